// POSIX side of platform/file_writer.h: open, posix_fallocate, write, close.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/file_ops_gate.h"
#include "platform/file_writer.h"

namespace qx::platform {

FileWriter::~FileWriter() { release(); }

void FileWriter::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool FileWriter::open(const std::filesystem::path& file, std::uint64_t final_size) {
  release();
  written_ = 0;
  final_size_ = 0;
  failed_ = false;
  torn_ = false;
  const Gate gate = pass_gate();
  if (gate == Gate::Frozen) return false;
  torn_ = gate == Gate::Torn;
  fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) return false;
  file_ = file;
  // Reserving the blocks up front keeps the file in one extent; where the
  // file system cannot, the writes simply allocate as they go.
  if (final_size > kPresizeAboveBytes && posix_fallocate(fd_, 0, static_cast<off_t>(final_size)) == 0) final_size_ = final_size;
  return true;
}

bool FileWriter::is_open() const { return fd_ >= 0; }

bool FileWriter::write(const void* data, std::size_t n) {
  if (fd_ < 0 || failed_) return false;
  if (torn_) {
    failed_ = true;
    n /= 2;
  }
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t got = ::write(fd_, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      failed_ = true;
      return false;
    }
    p += got;
    n -= static_cast<std::size_t>(got);
    written_ += static_cast<std::uint64_t>(got);
  }
  return !failed_;
}

bool FileWriter::close(Flush flush) {
  if (fd_ < 0) return false;
  bool ok = !failed_ && !torn_;
  if (ok && written_ < final_size_) ok = ::ftruncate(fd_, static_cast<off_t>(written_)) == 0;
  if (ok && flush == Flush::Yes) ok = ::fsync(fd_) == 0;
  const int fd = fd_;
  fd_ = -1;
  return ::close(fd) == 0 && ok;
}

bool FileWriter::close_as(const std::filesystem::path& to, Flush flush) {
  return close(flush) && rename_path(file_, to, true, flush);
}

}  // namespace qx::platform
