// Secret files on Windows: created exclusively; a file in the user's own
// folders inherits an ACL that keeps other users out.
#include <windows.h>

#include "platform/utf8.h"
#include "tools/release/keys.h"

namespace qx::release {
namespace {

struct FileHandle {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ~FileHandle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

}  // namespace

bool create_private_file(const std::filesystem::path& path, std::string_view bytes,
                         std::string& error) {
  std::string name, convert_error;
  if (!path_to_utf8(path, name, convert_error)) name = "?";
  bool ok = true;
  {
    FileHandle file;
    file.handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file.handle == INVALID_HANDLE_VALUE) {
      error = GetLastError() == ERROR_FILE_EXISTS ? "refusing to overwrite " + name
                                                  : "cannot create " + name;
      return false;
    }
    DWORD written = 0;
    ok = WriteFile(file.handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size() && FlushFileBuffers(file.handle);
  }
  if (!ok) {
    error = "cannot write " + name;
    DeleteFileW(path.c_str());
  }
  return ok;
}

}  // namespace qx::release
