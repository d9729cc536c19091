// POSIX side of platform/file_writer.h: open, posix_fallocate, write, close.
#include <errno.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/file_ops_gate.h"
#include "platform/file_writer.h"

namespace qx::platform {

namespace {

// Writes all n bytes, at *offset or (without one) where the file stands.
bool write_fully(int fd, const char* p, std::size_t n, const std::uint64_t* offset) {
  // With an offset, `at` follows each pwrite; without one it is unused and write advances the file
  // position itself.
  std::uint64_t at = offset ? *offset : 0;
  while (n > 0) {
    const ssize_t got = offset ? ::pwrite(fd, p, n, static_cast<off_t>(at)) : ::write(fd, p, n);
    // An interrupted call is retried; a write of zero bytes counts as failure so the loop cannot
    // spin forever.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
    at += static_cast<std::uint64_t>(got);
  }
  return true;
}

// The last call failed because the disk (or the user's quota) is full.
bool no_room() { return errno == ENOSPC || errno == EDQUOT; }

}  // namespace

// The destructor reports nothing; only close() tells whether the bytes landed.
FileWriter::~FileWriter() { release(); }

void FileWriter::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool FileWriter::open(const std::filesystem::path& file, std::uint64_t final_size) {
  // Every field is reset so one writer can be opened again for another file.
  release();
  written_ = 0;
  final_size_ = 0;
  failed_ = false;
  full_ = false;
  torn_ = false;
  // Frozen refuses the open outright; Torn opens it but marks the writer so its first write is
  // cut.
  const Gate gate = pass_gate();
  if (gate == Gate::Frozen) return false;
  torn_ = gate == Gate::Torn;
  fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    full_ = no_room();
    return false;
  }
  // Kept for close_as, which renames by this path after closing.
  file_ = file;
  // Reserving the blocks up front keeps the file in one extent; where the
  // file system cannot, the writes simply allocate as they go.
  if (final_size > kPresizeAboveBytes && posix_fallocate(fd_, 0, static_cast<off_t>(final_size)) == 0) final_size_ = final_size;
  return true;
}

bool FileWriter::is_open() const { return fd_ >= 0; }

bool FileWriter::write(const void* data, std::size_t n) {
  if (fd_ < 0 || failed_) return false;
  // A torn writer writes half the bytes, e.g. 10 asked gives 5, then reports failure and refuses
  // every later write.
  if (torn_) {
    failed_ = true;
    n /= 2;
  }
  if (!write_fully(fd_, static_cast<const char*>(data), n, nullptr)) {
    failed_ = true;
    full_ = no_room();
    return false;
  }
  written_ += n;
  return !failed_;
}

bool FileWriter::close(Flush flush) {
  if (fd_ < 0) return false;
  bool ok = !failed_ && !torn_;
  // final_size_ is nonzero only when posix_fallocate succeeded: 4 MiB reserved with 3 MiB written
  // is cut back to 3 MiB.
  if (ok && written_ < final_size_) ok = ::ftruncate(fd_, static_cast<off_t>(written_)) == 0;
  if (ok && flush == Flush::Yes) ok = ::fsync(fd_) == 0;
#ifdef __linux__
  // Started now, waited for by sync_file_system.
  if (ok && flush == Flush::Batched) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  // Without sync_file_range, Batched flushes fully here.
  if (ok && flush == Flush::Batched) ok = ::fsync(fd_) == 0;
#endif
  // errno here comes from the ftruncate or fsync that failed; a failed write already set full_.
  if (!ok && !failed_) full_ = no_room();
  // The descriptor is cleared before ::close so that even a failing close leaves the writer closed
  // and the destructor does not close it twice.
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    full_ = full_ || no_room();
    return false;
  }
  return ok;
}

bool FileWriter::close_as(const std::filesystem::path& to, Flush flush) {
  // The rename runs only after a successful close; the name is not flushed here.
  return close(flush) && rename_path(file_, to, true, Flush::No);
}

PositionalFile::~PositionalFile() { release(); }

void PositionalFile::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool PositionalFile::open(const std::filesystem::path& file, std::uint64_t final_size, bool& kept) {
  release();
  kept = false;
  failed_ = false;
  full_ = false;
  // Unlike FileWriter, any gate answer but Go refuses the open.
  if (pass_gate() != Gate::Go) return false;
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    full_ = no_room();
    return false;
  }
  struct stat st {};
  // Only the size is compared: an earlier run's pieces are kept unread.
  if (::fstat(fd_, &st) == 0 && static_cast<std::uint64_t>(st.st_size) == final_size) {
    kept = true;
    return true;
  }
  const off_t size = static_cast<off_t>(final_size);
  if (::ftruncate(fd_, 0) != 0 ||
      (final_size > 0 && posix_fallocate(fd_, 0, size) != 0 && ::ftruncate(fd_, size) != 0)) {
    full_ = no_room();
    release();
    return false;
  }
  return true;
}

bool PositionalFile::open_for_reading(const std::filesystem::path& file) {
  release();
  failed_ = false;
  // Not gated and full_ is not reset: reading changes nothing.
  fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  return fd_ >= 0;
}

bool PositionalFile::is_open() const { return fd_ >= 0; }

bool PositionalFile::write_at(std::uint64_t offset, const void* data, std::size_t n) {
  // failed_ is shared by all threads, so one failed write stops every later one.
  if (fd_ < 0 || failed_) return false;
  const Gate gate = pass_gate();
  if (gate != Gate::Go) {
    failed_ = true;
    if (gate == Gate::Frozen) return false;
    n /= 2;  // a write cut short, then nothing
  }
  if (!write_fully(fd_, static_cast<const char*>(data), n, &offset)) {
    if (no_room()) full_ = true;
    failed_ = true;
    return false;
  }
  return !failed_;
}

bool PositionalFile::read_at(std::uint64_t offset, void* data, std::size_t n) const {
  if (fd_ < 0) return false;
  char* p = static_cast<char*>(data);
  while (n > 0) {
    // pread names its own offset, so concurrent readers and writers never move a shared position;
    // zero bytes means the file ended early.
    const ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

bool PositionalFile::close(Flush flush) {
  if (fd_ < 0) return false;
  bool ok = !failed_;
  // Batched is not acted on here; only Yes flushes.
  if (ok && flush == Flush::Yes && ::fsync(fd_) != 0) {
    ok = false;
    if (no_room()) full_ = true;
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    if (no_room()) full_ = true;
    return false;
  }
  return ok;
}

}  // namespace qx::platform
