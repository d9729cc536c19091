// File size and last-write time from GetFileAttributesExW (no handle opened).
#include <windows.h>

#include "platform/file_time.h"
#include "platform/long_path.h"

namespace qx {
namespace {

// FILETIME counts 100 ns ticks from 1601-01-01; Unix time starts 11644473600 s later.
constexpr std::uint64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kSeconds1601To1970 = 11'644'473'600;

}  // namespace

bool file_stamp(const std::filesystem::path& file, FileStamp& stamp) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(qx::platform::win32_path(file).c_str(), GetFileExInfoStandard, &data)) return false;
  if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return false;
  const std::uint64_t ticks =
      std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32 | data.ftLastWriteTime.dwLowDateTime;
  stamp.size = std::uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
  stamp.modified = static_cast<std::int64_t>(ticks / kTicksPerSecond) - kSeconds1601To1970;
  return true;
}

}  // namespace qx
