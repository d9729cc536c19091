// Windows side of platform/whole_file.h: CreateFileW and
// GetEnvironmentVariableW, never a narrow code page.
#include <windows.h>

#include "platform/long_path.h"
#include "platform/handles_win.h"
#include "platform/utf8.h"
#include "platform/whole_file.h"

namespace qx::platform {

// The UTF-8 path is converted to UTF-16 and passed through extended_path before CreateFileW. A bad
// conversion or failed open returns false with bytes empty. Sharing read and write lets a file
// that another process holds open for writing still be read.
bool read_whole_file(const std::string& path, std::string& bytes) {
  bytes.clear();
  std::wstring wide;
  std::string error;
  if (!utf8_to_wide(path, wide, error)) return false;
  const KernelHandle f(CreateFileW(extended_path(wide).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return false;
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    // A failed read returns false with bytes holding what came before; a successful read of zero
    // bytes is end of file.
    if (!ReadFile(f.get(), buffer, sizeof buffer, &n, nullptr)) return false;
    if (n == 0) return true;
    bytes.append(buffer, n);
  }
}

bool environment_value(const char* name, std::string& value) {
  std::wstring wide_name;
  std::string error;
  if (!utf8_to_wide(name, wide_name, error)) return false;
  // Asking with a zero-size buffer returns the size needed including the terminating null; 0 is
  // taken as unset.
  DWORD n = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (n == 0) return false;
  std::wstring wide(n, L'\0');
  DWORD got = GetEnvironmentVariableW(wide_name.c_str(), wide.data(), n);
  // On success the second call returns the length without the null, so got < n; a larger result
  // means the value grew between the calls.
  if (got >= n) return false;  // changed meanwhile
  wide.resize(got);
  return wide_to_utf8(wide, value, error);
}

}  // namespace qx::platform
