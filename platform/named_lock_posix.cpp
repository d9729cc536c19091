// flock(2) on $TMPDIR/<name>.lock: the kernel drops it with the process. The
// holder removes the file before letting go; a taker that locked a file
// removed meanwhile tries again on the new one.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/named_lock.h"
#include "platform/named_lock_native.h"

namespace qx::platform {
namespace {

// Takes of a file that a letting-go holder removed, before saying busy.
constexpr int kRemovedFileRetries = 3;

}  // namespace

bool folder_identity(const std::filesystem::path& folder, std::filesystem::path& identity) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(folder, ec);
  if (ec) return false;
  identity = std::filesystem::weakly_canonical(full, ec);
  return !ec;
}

NativeLock::~NativeLock() {
  if (handle >= 0) ::close(static_cast<int>(handle));
}

NativeResult native_try_lock(const std::string& name, NativeLock& lock) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string file = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + ".lock";
  for (int attempt = 0; attempt < kRemovedFileRetries; ++attempt) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return NativeResult::Failed;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      return error == EWOULDBLOCK ? NativeResult::Busy : NativeResult::Failed;
    }
    struct stat held, named;
    if (::fstat(fd, &held) == 0 && ::lstat(file.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      lock.handle = fd;
      lock.file = file;
      return NativeResult::Taken;
    }
    ::close(fd);  // the file this lock is on was removed: it guards nothing
  }
  return NativeResult::Busy;
}

void native_unlock(NativeLock& lock) {
  if (lock.handle < 0) return;
  ::unlink(lock.file.c_str());  // while still held, so no taker keeps a removed file
  ::close(static_cast<int>(lock.handle));  // closing drops the flock
  lock.handle = -1;
}

}  // namespace qx::platform
