// Planning the downloads of a staging: one download per distinct content.
// Files that share a blob (the same sha256) fetch it once; the others are
// copied from the first staged copy, or from a copy staged earlier.
#pragma once
#include <cstdint>
#include <string>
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

// Where a chunk goes: the file (an index into the files planned) and the
// offset there.
struct ChunkPlaceRef {
  std::size_t file = 0;
  std::uint64_t offset = 0;
};

// One distinct chunk content of the chunked files being staged: fetched (or
// copied) once, written at every place that holds it.
struct ChunkJob {
  ManifestChunk chunk;
  std::vector<ChunkPlaceRef> places;  // in file order
  std::string installed_path;         // a file of the installed release that has it; "" when none
  std::uint64_t installed_offset = 0;
};

// The chunk jobs of `files` (chunked files still to stage), in the order of
// each content's first place; each job names where the installed release
// (`installed`, may be null) has that content, by its record's chunk list.
std::vector<ChunkJob> plan_chunk_jobs(const std::vector<const ManifestFile*>& files, const Manifest* installed);

}  // namespace qx::update
