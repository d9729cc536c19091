// Windows paths past MAX_PATH: the engine's deepest paths (the staged files
// under update\staged\files\) pass 260 characters under an ordinary user
// folder, and Windows refuses those unless they are in the extended form
// "\\?\C:\..." that the system passes on unparsed. Every path the platform
// seam hands to Windows goes through win32_path; the conversion itself is
// pure, so it is tested on every platform.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace qx::platform {

// The extended form of an absolute path: "C:\a" -> "\\?\C:\a",
// "\\server\share\a" -> "\\?\UNC\server\share\a". Because Windows no longer
// parses such a path, the conversion does what it would have done: '/'
// becomes '\', repeated separators collapse, "." goes and ".." takes the
// name before it (never above the root). A path already in a "\\?\" or
// "\\.\" form, a relative path and a drive-relative one ("C:a") are
// returned unchanged: they have no extended form.
std::wstring extended_path(std::wstring_view path);

#ifdef _WIN32
// The path to give a Win32 call.
inline std::wstring win32_path(const std::filesystem::path& path) { return extended_path(path.native()); }
#endif

}  // namespace qx::platform
