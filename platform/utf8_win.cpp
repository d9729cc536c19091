// UTF-8 <-> UTF-16 through the Win32 converters with strict error checking;
// the narrow (ANSI) code page is never involved.
#include <windows.h>

#include <climits>

#include "platform/utf8.h"

namespace qx {

bool utf8_to_wide(std::string_view text, std::wstring& wide, std::string& error) {
  wide.clear();
  // Empty input is handled here because the converter treats a length of 0 as an error.
  if (text.empty()) return true;
  // The same strict rules as elsewhere, whatever this Windows version accepts.
  if (text.size() > static_cast<std::size_t>(INT_MAX) || !utf8_valid(text)) {
    error = kConvertError;
    return false;
  }
  // The sizing pass with no buffer returns the UTF-16 units needed: "é" (2 bytes) gives 1, a
  // character outside the BMP (4 bytes) gives 2.
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                              static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) {
    error = kConvertError;
    return false;
  }
  wide.resize(static_cast<std::size_t>(n));
  // The second pass must write exactly n units; any other count clears the partial output.
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                          static_cast<int>(text.size()), wide.data(), n) != n) {
    wide.clear();
    error = kConvertError;
    return false;
  }
  return true;
}

bool wide_to_utf8(std::wstring_view wide, std::string& text, std::string& error) {
  text.clear();
  if (wide.empty()) return true;
  if (wide.size() > static_cast<std::size_t>(INT_MAX)) {
    error = kConvertError;
    return false;
  }
  // The sizing pass counts bytes. WC_ERR_INVALID_CHARS makes a lone surrogate fail instead of
  // becoming U+FFFD.
  int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(),
                              static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) {
    error = kConvertError;
    return false;
  }
  text.resize(static_cast<std::size_t>(n));
  // As above, a count other than n clears the partial text.
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(),
                          static_cast<int>(wide.size()), text.data(), n, nullptr,
                          nullptr) != n) {
    text.clear();
    error = kConvertError;
    return false;
  }
  return true;
}

bool path_from_utf8(std::string_view text, std::filesystem::path& path, std::string& error) {
  std::wstring wide;
  if (!utf8_to_wide(text, wide, error)) return false;
  // The wide string is moved into the path, whose native form on Windows is UTF-16.
  path = std::filesystem::path(std::move(wide));
  return true;
}

bool path_to_utf8(const std::filesystem::path& path, std::string& text, std::string& error) {
  // path.native() is already UTF-16 here, so it converts with no copy into a temporary.
  return wide_to_utf8(path.native(), text, error);
}

}  // namespace qx
