// The system half of NamedLock (private to platform/named_lock*).
#pragma once
#include <cstdint>
#include <string>
#include <utility>

namespace qx::platform {

struct NativeLock {
  std::intptr_t handle = -1;  // a HANDLE or a file descriptor
  std::string file;           // natively: removed by its holder on release
  NativeLock() = default;
  NativeLock(NativeLock&& o) noexcept : handle(o.handle), file(std::move(o.file)) { o.handle = -1; }
  NativeLock& operator=(NativeLock&& o) noexcept {
    std::swap(handle, o.handle);
    std::swap(file, o.file);
    return *this;
  }
  NativeLock(const NativeLock&) = delete;
  NativeLock& operator=(const NativeLock&) = delete;
  ~NativeLock();
};

enum class NativeResult : std::uint8_t { Taken, Busy, Failed };

// One attempt, without waiting.
NativeResult native_try_lock(const std::string& name, NativeLock& lock);
void native_unlock(NativeLock& lock);

}  // namespace qx::platform
