// Free space from statvfs, a file's blocks from stat.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "platform/disk_space.h"

namespace qx::platform {

bool system_free_bytes(const std::filesystem::path& path, std::uint64_t& bytes) {
  struct statvfs s {};
  if (::statvfs(path.c_str(), &s) != 0) return false;
  // f_bavail: what an unprivileged writer gets, not the root reserve.
  bytes = static_cast<std::uint64_t>(s.f_bavail) * static_cast<std::uint64_t>(s.f_frsize);
  return true;
}

std::uint64_t allocated_bytes(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

}  // namespace qx::platform
