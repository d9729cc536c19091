// The folder cache of platform/file_writer.h.
#include "platform/file_writer.h"

namespace qx::platform {

bool FolderCache::ensure(const std::filesystem::path& folder) {
  {
    std::lock_guard lock(mutex_);
    if (known_.count(folder)) return true;
  }
  // Made outside the lock: two threads making one folder both succeed.
  if (!make_folders(folder)) return false;
  std::lock_guard lock(mutex_);
  for (std::filesystem::path p = folder; !p.empty() && known_.insert(p).second; p = p.parent_path()) {
    if (p == p.parent_path()) break;
  }
  return true;
}

void FolderCache::clear() {
  std::lock_guard lock(mutex_);
  known_.clear();
}

}  // namespace qx::platform
