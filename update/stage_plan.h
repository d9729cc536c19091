// Planning the downloads of a staging: one download per distinct content.
// Files that share a blob (the same sha256) fetch it once; the others are
// copied from the first staged copy, or from a copy staged earlier.
#pragma once
#include <vector>

#include "update/manifest.h"

namespace qx::update {

struct BlobJob {
  ManifestFile source;               // staged from its blob, or already staged
  bool source_staged = false;        // true: nothing to download
  std::vector<ManifestFile> copies;  // same content, copied from the source
};

// Groups `queue` (files still to stage, in manifest order) by content: a job
// per distinct sha256, in the order of its first file, whose source is an
// already staged file of that content when `staged` has one, else the
// first queued file. Jobs of already staged sources come only with copies.
std::vector<BlobJob> plan_blob_jobs(const std::vector<ManifestFile>& queue, const std::vector<ManifestFile>& staged);

}  // namespace qx::update
