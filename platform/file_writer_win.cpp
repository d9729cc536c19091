// Windows side of platform/file_writer.h: CreateFileW, the end of file set
// once through SetFileInformationByHandle, WriteFile, a rename through the
// same handle, CloseHandle. Under Wine every open, rename and close by name
// is a trip to the Wine server, which all threads share.
#include <windows.h>

#include <cstring>
#include <limits>
#include <vector>

#include "platform/file_ops_gate.h"
#include "platform/file_writer.h"
#include "platform/long_path.h"

namespace qx::platform {
namespace {

// WriteFile takes a 32-bit count; larger writes go in pieces of this size.
constexpr std::size_t kMaxWriteBytes = std::size_t{1} << 30;

bool set_end_of_file(HANDLE h, std::uint64_t size) {
  FILE_END_OF_FILE_INFO info{};
  info.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  return SetFileInformationByHandle(h, FileEndOfFileInfo, &info, sizeof info) != 0;
}

// Writes all n bytes, at *offset or (without one) where the file stands.
bool write_fully(HANDLE h, const char* p, std::size_t n, const std::uint64_t* offset) {
  std::uint64_t at = offset ? *offset : 0;
  while (n > 0) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const DWORD piece = static_cast<DWORD>(n < kMaxWriteBytes ? n : kMaxWriteBytes);
    DWORD done = 0;
    if (!WriteFile(h, p, piece, &done, offset ? &where : nullptr) || done == 0) return false;
    p += done;
    n -= done;
    at += done;
  }
  return true;
}

// Renames the open file (opened with DELETE access), replacing `to`.
bool rename_open_file(HANDLE h, const std::filesystem::path& to) {
  const std::wstring name = win32_path(to);
  const std::size_t name_bytes = name.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, name.c_str(), name_bytes + sizeof(wchar_t));
  return SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buffer.size())) != 0;
}

// The last call failed because the disk (or the user's quota) is full.
bool no_room() {
  const DWORD e = GetLastError();
  return e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL;
}

}  // namespace

FileWriter::~FileWriter() { release(); }

void FileWriter::release() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

bool FileWriter::open(const std::filesystem::path& file, std::uint64_t final_size) {
  release();
  written_ = 0;
  final_size_ = 0;
  failed_ = false;
  full_ = false;
  torn_ = false;
  const Gate gate = pass_gate();
  if (gate == Gate::Frozen) return false;
  torn_ = gate == Gate::Torn;
  HANDLE h = CreateFileW(win32_path(file).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    full_ = no_room();
    return false;
  }
  handle_ = h;
  file_ = file;
  // The file gets its final size in one step instead of growing per write.
  if (final_size > kPresizeAboveBytes && set_end_of_file(h, final_size)) final_size_ = final_size;
  return true;
}

bool FileWriter::is_open() const { return handle_ != nullptr; }

bool FileWriter::write(const void* data, std::size_t n) {
  if (!handle_ || failed_) return false;
  if (torn_) {
    failed_ = true;
    n /= 2;
  }
  if (!write_fully(static_cast<HANDLE>(handle_), static_cast<const char*>(data), n, nullptr)) {
    failed_ = true;
    full_ = no_room();
    return false;
  }
  written_ += n;
  return !failed_;
}

bool FileWriter::close(Flush flush) {
  if (!handle_) return false;
  bool ok = !failed_ && !torn_;
  if (ok && written_ < final_size_) ok = set_end_of_file(static_cast<HANDLE>(handle_), written_);
  if (ok && flush != Flush::No) ok = FlushFileBuffers(static_cast<HANDLE>(handle_)) != 0;
  if (!ok && !failed_) full_ = no_room();
  HANDLE h = static_cast<HANDLE>(handle_);
  handle_ = nullptr;
  return CloseHandle(h) != 0 && ok;
}

bool FileWriter::close_as(const std::filesystem::path& to, Flush flush) {
  if (!handle_) return false;
  HANDLE h = static_cast<HANDLE>(handle_);
  bool ok = !failed_ && !torn_;
  if (ok && written_ < final_size_) ok = set_end_of_file(h, written_);
  if (ok && flush != Flush::No) ok = FlushFileBuffers(h) != 0;
  if (!ok && !failed_) full_ = no_room();
  // The rename is one operation of the file seam, as rename_path is.
  const bool renamed = ok && pass_gate() == Gate::Go && rename_open_file(h, to);
  handle_ = nullptr;
  ok = CloseHandle(h) != 0 && ok;
  if (renamed || !ok) return ok && renamed;
  // Refused through the handle (a read-only file in the way, a file system
  // without it): by name, as everywhere else.
  return rename_path(file_, to, true, flush);
}

PositionalFile::~PositionalFile() { release(); }

void PositionalFile::release() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

bool PositionalFile::open(const std::filesystem::path& file, std::uint64_t final_size, bool& kept) {
  release();
  kept = false;
  failed_ = false;
  full_ = false;
  if (pass_gate() != Gate::Go) return false;
  HANDLE h = CreateFileW(win32_path(file).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    full_ = no_room();
    return false;
  }
  handle_ = h;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(h, &size) && static_cast<std::uint64_t>(size.QuadPart) == final_size) {
    kept = true;
    return true;
  }
  if (!set_end_of_file(h, 0) || !set_end_of_file(h, final_size)) {
    full_ = no_room();
    release();
    return false;
  }
  return true;
}

bool PositionalFile::open_for_reading(const std::filesystem::path& file) {
  release();
  failed_ = false;
  HANDLE h = CreateFileW(win32_path(file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  handle_ = h;
  return true;
}

bool PositionalFile::is_open() const { return handle_ != nullptr; }

// ReadFile and WriteFile at an offset on a synchronous handle: each call
// names its own position, so threads sharing the handle do not meet.
bool PositionalFile::write_at(std::uint64_t offset, const void* data, std::size_t n) {
  if (!handle_ || failed_) return false;
  const Gate gate = pass_gate();
  if (gate != Gate::Go) {
    failed_ = true;
    if (gate == Gate::Frozen) return false;
    n /= 2;  // a write cut short, then nothing
  }
  if (!write_fully(static_cast<HANDLE>(handle_), static_cast<const char*>(data), n, &offset)) {
    if (no_room()) full_ = true;
    failed_ = true;
    return false;
  }
  return !failed_;
}

bool PositionalFile::read_at(std::uint64_t offset, void* data, std::size_t n) const {
  if (!handle_) return false;
  char* p = static_cast<char*>(data);
  while (n > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD piece = static_cast<DWORD>(n < kMaxWriteBytes ? n : kMaxWriteBytes);
    DWORD done = 0;
    if (!ReadFile(static_cast<HANDLE>(handle_), p, piece, &done, &at) || done == 0) return false;
    p += done;
    n -= done;
    offset += done;
  }
  return true;
}

bool PositionalFile::close(Flush flush) {
  if (!handle_) return false;
  bool ok = !failed_;
  if (ok && flush == Flush::Yes && FlushFileBuffers(static_cast<HANDLE>(handle_)) == 0) {
    ok = false;
    if (no_room()) full_ = true;
  }
  HANDLE h = static_cast<HANDLE>(handle_);
  handle_ = nullptr;
  return CloseHandle(h) != 0 && ok;
}

}  // namespace qx::platform
