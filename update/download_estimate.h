// What an update would download, told before anything is fetched or written:
// the compressed blobs of the release's files that the installation lacks,
// each distinct content once, less what is installed (files, and chunks of
// the installed release's large files) or already staged.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "update/manifest.h"

namespace qx::update {

// What an earlier staging of the same release holds: paths whose staged
// copy is complete, and the kept first bytes of cut blob downloads by the
// blob's sha256.
struct StagedShare {
  std::map<std::string, bool> complete_files;
  std::map<std::string, std::uint64_t> partial_blobs;
};

// The bytes to download for `release` over `installed` (null: a fresh
// folder), trusting the installed record for the installed files (a repair
// finds files damaged since).
std::uint64_t download_estimate(const Manifest& release, const Manifest* installed, const StagedShare& staged);

// What the folder's staging holds for `release`, read without writing and
// without hashing: staged files of the release's size (staging only ever
// leaves complete files under their own names), and partial blobs. Empty
// when the staging is of another release.
StagedShare read_staged_share(const std::filesystem::path& install, const Manifest& release);

}  // namespace qx::update
