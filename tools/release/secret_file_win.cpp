// Secret files on Windows: created exclusively; a file in the user's own
// folders inherits an ACL that keeps other users out.
#include <windows.h>

#include "platform/handles_win.h"
#include "platform/utf8.h"
#include "tools/release/keys.h"

namespace qx::release {
bool create_private_file(const std::filesystem::path& path, std::string_view bytes,
                         std::string& error) {
  std::string name, convert_error;
  if (!path_to_utf8(path, name, convert_error)) name = "?";
  bool ok = true;
  {
    const platform::KernelHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      error = GetLastError() == ERROR_FILE_EXISTS ? "refusing to overwrite " + name
                                                  : "cannot create " + name;
      return false;
    }
    DWORD written = 0;
    ok = WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size() && FlushFileBuffers(file.get());
  }
  if (!ok) {
    error = "cannot write " + name;
    DeleteFileW(path.c_str());
  }
  return ok;
}

}  // namespace qx::release
