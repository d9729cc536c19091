// Secret files on POSIX: created exclusively with mode 0600.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/utf8.h"
#include "tools/release/keys.h"

namespace qx::release {

bool create_private_file(const std::filesystem::path& path, std::string_view bytes,
                         std::string& error) {
  std::string name, convert_error;
  if (!path_to_utf8(path, name, convert_error)) name = path.string();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = errno == EEXIST ? "refusing to overwrite " + name
                            : "cannot create " + name + ": " + std::strerror(errno);
    return false;
  }
  // The umask can only take bits away; set the mode anyway so it is exact.
  bool ok = ::fchmod(fd, 0600) == 0;
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    error = "cannot write " + name;
    ::unlink(path.c_str());
  }
  return ok;
}

}  // namespace qx::release
