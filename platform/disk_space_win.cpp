// Free space from GetDiskFreeSpaceExW, a file's allocation from
// GetCompressedFileSizeW (what a sparse or compressed file really holds).
#include <windows.h>

#include "platform/long_path.h"
#include "platform/disk_space.h"

namespace qx::platform {

bool system_free_bytes(const std::filesystem::path& path, std::uint64_t& bytes) {
  ULARGE_INTEGER available{}, total{}, free_total{};
  // The caller's quota counts, not the volume's whole free space.
  if (!GetDiskFreeSpaceExW(path.c_str(), &available, &total, &free_total)) return false;
  bytes = available.QuadPart;
  return true;
}

std::uint64_t allocated_bytes(const std::filesystem::path& file) {
  DWORD high = 0;
  const DWORD low = GetCompressedFileSizeW(win32_path(file).c_str(), &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return 0;
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

}  // namespace qx::platform
