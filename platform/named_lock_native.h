// The system half of NamedLock (private to platform/named_lock*).
#pragma once
#include <cstdint>
#include <string>
#include <utility>

namespace qx::platform {

struct NativeLock {
  std::intptr_t handle = -1;  // a HANDLE or a file descriptor
  NativeLock() = default;
  NativeLock(NativeLock&& o) noexcept : handle(o.handle) { o.handle = -1; }
  NativeLock& operator=(NativeLock&& o) noexcept {
    std::swap(handle, o.handle);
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
