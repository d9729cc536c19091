// Index entries from what staging verified: after apply has moved files into
// place, each one's entry gets the hash staging checked and the size and time
// the file has now, so the next comparison reads none of them again.
#pragma once
#include <filesystem>
#include <vector>

#include "update/index.h"
#include "update/manifest.h"

namespace qx::update {

// For each file now at its place below `folder`: its entry becomes (size,
// time, sha256) when the file has the manifest's size; an entry is dropped
// when the file cannot be queried or has another size (then it is hashed
// the next time it is compared).
void stamp_index_entries(FileIndex& index, const std::filesystem::path& folder,
                         const std::vector<const ManifestFile*>& files);

// The SHA-256 of the file at `manifest_path` below `folder` as `index` knows
// it, when its size and time still match the entry; else the file is hashed
// (empty when it cannot be read). Nothing is recorded.
std::string stamped_sha256(const FileIndex& index, const std::filesystem::path& folder,
                           const std::string& manifest_path);

}  // namespace qx::update
