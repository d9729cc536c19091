// Stamping index entries from verified content.
#include "update/index_stamp.h"

#include "platform/file_time.h"
#include "update/file_io.h"
#include "update/sha256.h"

namespace qx::update {

// The manifest's hash is recorded without reading the file: only the size is checked against the
// manifest. A file that cannot be queried or has another size loses its entry, so indexed_sha256
// hashes it next time.
void stamp_index_entries(FileIndex& index, const std::filesystem::path& folder,
                         const std::vector<const ManifestFile*>& files) {
  for (const ManifestFile* f : files) {
    std::filesystem::path file;
    std::string error;
    FileStamp stamp;
    if (!native_file_path(folder, f->path, file, error) || !file_stamp(file, stamp) || stamp.size != f->size) {
      index.erase(f->path);
      continue;
    }
    FileIndexEntry& e = index[f->path];
    e.size = static_cast<std::int64_t>(stamp.size);
    e.time = index_time(stamp.modified);
    e.sha256 = f->sha256;
  }
}

// Unlike indexed_sha256, the index is const: a mismatch hashes the file but records nothing, and a
// missing file returns empty.
std::string stamped_sha256(const FileIndex& index, const std::filesystem::path& folder,
                           const std::string& manifest_path) {
  std::filesystem::path file;
  std::string error;
  FileStamp stamp;
  if (!native_file_path(folder, manifest_path, file, error) || !file_stamp(file, stamp)) return {};
  const auto it = index.find(manifest_path);
  if (it != index.end() && it->second.size == static_cast<std::int64_t>(stamp.size) &&
      it->second.time == index_time(stamp.modified)) {
    return it->second.sha256;
  }
  return sha256_file_hex(file);
}

}  // namespace qx::update
