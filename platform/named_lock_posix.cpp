// flock(2) on $TMPDIR/<name>.lock: the kernel drops it with the process.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/named_lock_native.h"

namespace qx::platform {

NativeLock::~NativeLock() {
  if (handle >= 0) ::close(static_cast<int>(handle));
}

NativeResult native_try_lock(const std::string& name, NativeLock& lock) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string file = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + ".lock";
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return NativeResult::Failed;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? NativeResult::Busy : NativeResult::Failed;
  }
  lock.handle = fd;
  return NativeResult::Taken;
}

void native_unlock(NativeLock& lock) {
  if (lock.handle >= 0) ::close(static_cast<int>(lock.handle));  // closing drops the flock
  lock.handle = -1;
}

}  // namespace qx::platform
