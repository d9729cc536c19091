// The local file index: for each installed file, the size and modification
// time it had when it was last hashed, and the hash. Unchanged files are
// then known without reading them. Only a cache: losing it costs time.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace qx::update {

struct FileIndexEntry {
  std::int64_t size = 0;
  std::int64_t time = 0;  // see index_time
  std::string sha256;     // empty when reading the file failed
};

// Keyed by the manifest path, in unsigned byte order.
using FileIndex = std::map<std::string, FileIndexEntry>;

// The index's time value: nanoseconds relative to 2174-01-01 00:00:00 UTC
// from a modification time in whole seconds since 1970. Only ever compared.
std::int64_t index_time(std::int64_t unix_seconds);

// `update/index.toml` below the installation; empty when missing or bad.
FileIndex load_file_index(const std::filesystem::path& install);

// The installed file's SHA-256 (lower-case hexadecimal), from the index when
// its size and time still match, else hashed and recorded (and `changed`
// set). Empty when the file is missing or not a regular file.
std::string indexed_sha256(FileIndex& index, const std::filesystem::path& install, const std::string& manifest_path,
                           bool& changed);

// Which folders of an installation exist, each looked up once: the files of
// a missing folder are known absent without a look each (a fresh install
// asks about thousands; under Wine a name that is not there costs a scan
// of the folder above it).
class FolderPresence {
 public:
  explicit FolderPresence(std::filesystem::path install) : install_(std::move(install)) {}
  // False when the folder holding this manifest path, or one above it, is
  // not there as a folder.
  bool holds(std::string_view manifest_path);

 private:
  bool folder(const std::string& manifest_folder);
  std::filesystem::path install_;
  std::unordered_map<std::string, bool> known_;
};

// Writes the index atomically (and durably when asked); a failure is
// ignored (the next run hashes more).
void save_file_index(const std::filesystem::path& install, const FileIndex& index, bool durable = false);

// The same at any file of that form (staging keeps one of its own).
FileIndex load_file_index_from(const std::filesystem::path& file);
void save_file_index_to(const std::filesystem::path& file, const FileIndex& index, bool durable = false);

}  // namespace qx::update
