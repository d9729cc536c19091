// The one conversion between UTF-8 (file contents, manifests, messages) and
// the platform's native text: UTF-16 paths and strings on Windows, validated
// UTF-8 bytes elsewhere. Never goes through a narrow code page.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace qx {

inline constexpr char kConvertError[] = "Cannot convert character sequence";

// True when text is well-formed UTF-8 (no overlongs, surrogates or values
// above U+10FFFF).
bool utf8_valid(std::string_view text);

// UTF-8 -> native path and back. On failure: false, error = kConvertError.
bool path_from_utf8(std::string_view text, std::filesystem::path& path, std::string& error);
bool path_to_utf8(const std::filesystem::path& path, std::string& text, std::string& error);

// A path as a message shows it: UTF-8 with the platform's separators, or
// kConvertError when it has none.
std::string shown_path(const std::filesystem::path& path);

#ifdef _WIN32
// UTF-8 <-> UTF-16 for Win32 calls. On failure: false, error = kConvertError.
bool utf8_to_wide(std::string_view text, std::wstring& wide, std::string& error);
bool wide_to_utf8(std::wstring_view wide, std::string& text, std::string& error);
#endif

}  // namespace qx
