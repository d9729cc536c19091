// A lock file in the machine's program-data folder, opened without sharing
// and deleted when its handle closes: one holder across every logon
// session, with no kernel object namespace involved. The folder's identity
// is the final path of an open handle.
#include <windows.h>

#include <string>

#include "platform/handles_win.h"
#include "platform/named_lock.h"
#include "platform/named_lock_native.h"
#include "platform/utf8.h"

namespace qx::platform {
namespace {

std::wstring environment(const wchar_t* name) {
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), n));
  return value;
}

// Every session's and every user's: ProgramData, else the temporary folder.
std::wstring lock_folder() {
  std::wstring base = environment(L"ProgramData");
  if (!base.empty()) {
    base += L"\\Quorvex Setup";
    CreateDirectoryW(base.c_str(), nullptr);
    if (GetFileAttributesW(base.c_str()) != INVALID_FILE_ATTRIBUTES) return base;
  }
  wchar_t temp[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  std::wstring folder(temp, n);
  while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  return folder;
}

}  // namespace

bool folder_identity(const std::filesystem::path& folder, std::filesystem::path& identity) {
  std::error_code ec;
  std::filesystem::path at = std::filesystem::absolute(folder, ec).lexically_normal();
  if (ec) return false;
  std::filesystem::path rest;  // the part that does not exist yet, as written
  for (;;) {
    KernelHandle h(CreateFileW(at.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (h) {
      const DWORD size = GetFinalPathNameByHandleW(h.get(), nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      if (size == 0) return false;
      std::wstring final_path(size, L'\0');
      final_path.resize(
          GetFinalPathNameByHandleW(h.get(), final_path.data(), size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS));
      if (final_path.empty()) return false;
      if (final_path.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        final_path = L"\\\\" + final_path.substr(8);
      } else if (final_path.rfind(L"\\\\?\\", 0) == 0) {
        final_path = final_path.substr(4);
      }
      identity = rest.empty() ? std::filesystem::path(final_path) : std::filesystem::path(final_path) / rest;
      return true;
    }
    const std::filesystem::path up = at.parent_path();
    if (up.empty() || up == at) return false;
    rest = rest.empty() ? at.filename() : at.filename() / rest;
    at = up;
  }
}

NativeLock::~NativeLock() {
  if (handle != -1) CloseHandle(reinterpret_cast<HANDLE>(handle));
}

NativeResult native_try_lock(const std::string& name, NativeLock& lock) {
  std::wstring wide;
  std::string error;
  if (!utf8_to_wide(name, wide, error)) return NativeResult::Failed;
  const std::wstring file = lock_folder() + L"\\" + wide + L".lock";
  KernelHandle h(CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (h) {
    lock.handle = reinterpret_cast<std::intptr_t>(h.release());
    return NativeResult::Taken;
  }
  const DWORD code = GetLastError();
  if (code == ERROR_SHARING_VIOLATION) return NativeResult::Busy;
  // Another user's file, or one being deleted as its holder lets go.
  if (code == ERROR_ACCESS_DENIED && GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return NativeResult::Busy;
  }
  return NativeResult::Failed;
}

void native_unlock(NativeLock& lock) {
  if (lock.handle == -1) return;
  CloseHandle(reinterpret_cast<HANDLE>(lock.handle));  // the file goes with it
  lock.handle = -1;
}

}  // namespace qx::platform
