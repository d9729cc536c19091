// The test override of free_bytes; the system's answer is in the _posix and
// _win files.
#include <mutex>

#include "platform/disk_space.h"

namespace qx::platform {
namespace {

std::mutex override_mutex;
FreeBytesFn override_fn;

}  // namespace

void set_free_bytes_for_tests(FreeBytesFn fn) {
  std::lock_guard lock(override_mutex);
  override_fn = std::move(fn);
}

bool free_bytes(const std::filesystem::path& path, std::uint64_t& bytes) {
  {
    std::lock_guard lock(override_mutex);
    if (override_fn) return override_fn(path, bytes);
  }
  return system_free_bytes(path, bytes);
}

}  // namespace qx::platform
