// A lock shared by every process that names it alike, released by the
// system when its holder ends, however it ends: a lock file, held with
// flock(2) in the temporary folder natively, opened without sharing (and
// deleted on close) in the machine's program-data folder on Windows, which
// every logon session sees. A holder removes its file when it lets go.
// Re-entrant for the thread that holds it (a second take only counts);
// other threads, of this process or another, wait. Release it on the thread
// that took it.
#pragma once
#include <filesystem>
#include <string>

namespace qx::platform {

// The folder as the system resolves it, whatever the spelling: links,
// junctions, 8.3 names and substituted drives followed for the deepest part
// that exists, the rest appended as written. False when nothing resolves.
bool folder_identity(const std::filesystem::path& folder, std::filesystem::path& identity);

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
