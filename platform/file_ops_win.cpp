// Windows side of the file seam: CreateFileW/WriteFile/FlushFileBuffers,
// MoveFileExW (write-through when durable), DeleteFileW and RemoveDirectoryW
// after clearing the read-only attribute, FindFirstFileExW listings.
#include <windows.h>

#include <climits>

#include "platform/long_path.h"
#include "platform/file_ops.h"
#include "platform/file_ops_gate.h"
#include "platform/handles_win.h"

namespace qx::platform {
namespace {

// Largest single WriteFile.
constexpr DWORD kWriteChunkBytes = 1u << 30;

// WriteFile takes a DWORD count, so larger buffers go in 1 GiB pieces: 3 GiB takes three calls; a
// call that writes nothing ends in failure.
bool write_all(HANDLE h, const char* data, std::size_t size) {
  while (size > 0) {
    const DWORD piece = size > kWriteChunkBytes ? kWriteChunkBytes : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(h, data, piece, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

// Players and some tools set files read-only; the installer may still
// replace and remove the game's own files.
void clear_read_only(const std::filesystem::path& path) {
  // Nothing happens when the path is missing or not read-only; a failed change is ignored.
  const DWORD attributes = GetFileAttributesW(win32_path(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesW(win32_path(path).c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
}

FileFault fault_of(DWORD error) {
  // Sharing and lock violations mean another program has the file open; the two disk-full codes
  // mean Full; anything else is Other.
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return FileFault::InUse;
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? FileFault::Full : FileFault::Other;
}

EntryKind kind_of(DWORD attributes) {
  // Checked before the folder bit, since a junction carries both: it is Other, as entry_kind
  // promises.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::Other;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::Folder;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::Other;
  return EntryKind::File;
}

}  // namespace

bool write_file(const std::filesystem::path& file, std::string_view bytes, Flush flush) {
  const Gate gate = pass_gate();
  if (gate == Gate::Frozen) return false;
  // A read-only file would make CREATE_ALWAYS fail, so the attribute goes first, even before a
  // torn write.
  clear_read_only(file);
  // Others may read the file while it is written, but not write or delete it.
  KernelHandle f(CreateFileW(win32_path(file).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return false;
  // A torn write truncates, keeps half the bytes (5 of 10) and reports failure, as natively.
  if (gate == Gate::Torn) {
    write_all(f.get(), bytes.data(), bytes.size() / 2);
    return false;
  }
  if (!write_all(f.get(), bytes.data(), bytes.size())) return false;
  // Only Flush::Yes calls FlushFileBuffers before the handle is closed.
  if (flush == Flush::Yes && !FlushFileBuffers(f.get())) return false;
  return close_now(f);
}

// No gate is passed and nothing is flushed, so this always succeeds and never counts as an
// operation.
bool sync_file_system(const std::filesystem::path&) { return true; }

void flush_folder(const std::filesystem::path&) {}

bool rename_path(const std::filesystem::path& from, const std::filesystem::path& to, bool replace, Flush flush,
                 FileFault* fault) {
  if (fault) *fault = FileFault::Other;
  if (pass_gate() != Gate::Go) return false;
  if (folder_renames_refused() && entry_kind(from) == EntryKind::Folder) {
    if (fault) *fault = FileFault::InUse;
    return false;
  }
  // A read-only target would refuse MOVEFILE_REPLACE_EXISTING, so its attribute is cleared;
  // without replace, MoveFileExW fails on an existing target.
  if (replace) clear_read_only(to);
  DWORD flags = replace ? MOVEFILE_REPLACE_EXISTING : 0;
  // Write-through makes MoveFileExW return only once the move has reached the disk; Batched and No
  // skip it.
  if (flush == Flush::Yes) flags |= MOVEFILE_WRITE_THROUGH;
  if (!MoveFileExW(win32_path(from).c_str(), win32_path(to).c_str(), flags)) {
    if (fault) *fault = fault_of(GetLastError());
    return false;
  }
  if (fault) *fault = FileFault::None;
  return true;
}

bool remove_file(const std::filesystem::path& file, FileFault* fault) {
  if (fault) *fault = FileFault::Other;
  if (pass_gate() != Gate::Go) return false;
  const std::wstring name = win32_path(file);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  // A file whose attributes cannot be read because it or its folder is missing counts as removed;
  // other errors fail with Other.
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      if (fault) *fault = FileFault::None;
      return true;
    }
    return false;
  }
  if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(name.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  // A link to a folder (junction) is removed as a folder, never entered.
  const BOOL removed =
      (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(name.c_str()) : DeleteFileW(name.c_str());
  if (!removed) {
    const DWORD error = GetLastError();
    // Gone between the attribute read and the delete: still a success.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      if (fault) *fault = FileFault::None;
      return true;
    }
    if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(name.c_str(), attributes);  // it stays: as it was
    if (fault) *fault = fault_of(error);
    return false;
  }
  if (fault) *fault = FileFault::None;
  return true;
}

bool make_one_folder(const std::filesystem::path& folder) {
  return CreateDirectoryW(win32_path(folder).c_str(), nullptr) != 0;
}

bool remove_empty_folder(const std::filesystem::path& folder) {
  if (pass_gate() != Gate::Go) return false;
  clear_read_only(folder);
  // Fails when the folder holds anything; a folder already gone counts as removed.
  if (RemoveDirectoryW(win32_path(folder).c_str())) return true;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool is_gone(const std::filesystem::path& path) {
  // Any other error, access denied included, leaves the name counted as present.
  if (GetFileAttributesW(win32_path(path).c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

EntryKind entry_kind(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(win32_path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::Missing;
  return kind_of(attributes);
}

bool is_folder(const std::filesystem::path& path) {
  // A junction or folder link is itself marked a folder.
  const DWORD attributes = GetFileAttributesW(win32_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool list_folder(const std::filesystem::path& folder, std::vector<FolderEntry>& entries) {
  entries.clear();
  const std::filesystem::path pattern = folder / L"*";
  WIN32_FIND_DATAW data;
  // FindExInfoBasic skips short 8.3 names and LARGE_FETCH asks for bigger batches; kinds come from
  // the find data, with no call per entry.
  FindHandle find(FindFirstFileExW(win32_path(pattern).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH));
  // A first call that finds nothing is an empty folder, true with no entries; any other error is
  // false.
  if (!find) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    entries.push_back({std::filesystem::path(std::wstring(name)), kind_of(data.dwFileAttributes)});
  } while (FindNextFileW(find.get(), &data));
  return true;
}

bool volume_id(const std::filesystem::path& path, VolumeId& id) {
  id = VolumeId{};
  // No FILE_FLAG_OPEN_REPARSE_POINT: a junction's target volume is the one asked.
  KernelHandle h(CreateFileW(win32_path(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return false;
  FILE_ID_INFO info;
  // FileIdInfo gives the 64-bit volume serial; where that class fails, the 32-bit serial from the
  // basic information is used.
  if (GetFileInformationByHandleEx(h.get(), FileIdInfo, &info, sizeof info)) {
    id.device = info.VolumeSerialNumber;
    return true;
  }
  BY_HANDLE_FILE_INFORMATION basic;
  if (!GetFileInformationByHandle(h.get(), &basic)) return false;
  id.device = basic.dwVolumeSerialNumber;
  return true;
}

void hide_entry(const std::filesystem::path& path) {
  if (pass_gate() != Gate::Go) return;
  const DWORD attributes = GetFileAttributesW(win32_path(path).c_str());
  // The attribute is added only when missing; the other attributes are kept.
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_HIDDEN)) {
    SetFileAttributesW(win32_path(path).c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
  }
}

}  // namespace qx::platform
