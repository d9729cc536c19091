// Size and last-modification time of a file in one file-system query: the
// file index compares both to tell an unchanged file without reading it.
#pragma once
#include <cstdint>
#include <filesystem>

namespace qx {

struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // whole seconds since 1970-01-01 00:00:00 UTC
};

// False when the path does not exist, is not a regular file, or cannot be
// queried. Windows: last-write time; elsewhere: mtime.
bool file_stamp(const std::filesystem::path& file, FileStamp& stamp);

}  // namespace qx
