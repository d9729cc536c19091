// A lock shared by every process of the user that names it alike, released
// by the system when its holder ends, however it ends: a named mutex on
// Windows, flock(2) on a file in the temporary folder elsewhere. Re-entrant
// for the thread that holds it (a second take only counts); other threads,
// of this process or another, wait. Release it on the thread that took it.
#pragma once
#include <string>

namespace qx::platform {

class NamedLock {
 public:
  NamedLock() = default;
  ~NamedLock() { release(); }
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  // Waits up to wait_ms for the lock; `name` is letters, digits and '-'.
  // False when another holder kept it that long, or the system refused.
  bool acquire(const std::string& name, int wait_ms);
  void release();
  bool held() const { return held_; }

 private:
  std::string name_;
  bool held_ = false;
};

}  // namespace qx::platform
