// The per-process side of the named lock: which thread holds which name and
// how often, so that the holder can take it again without waiting on
// itself; the system lock below is taken once per name.
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "platform/named_lock.h"
#include "platform/named_lock_native.h"

namespace qx::platform {
namespace {

// How often a waiting thread looks again.
constexpr int kLockPollMs = 20;

struct Holder {
  std::thread::id thread;
  int count = 0;
  NativeLock native;
};

std::mutex g_mutex;
std::map<std::string, Holder>& holders() {
  static std::map<std::string, Holder> map;
  return map;
}

}  // namespace

bool NamedLock::acquire(const std::string& name, int wait_ms) {
  release();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  const std::thread::id self = std::this_thread::get_id();
  for (;;) {
    {
      std::lock_guard lock(g_mutex);
      auto it = holders().find(name);
      if (it != holders().end() && it->second.thread == self) {
        ++it->second.count;
        name_ = name;
        held_ = true;
        return true;
      }
      if (it == holders().end()) {
        NativeLock native;
        const NativeResult r = native_try_lock(name, native);
        if (r == NativeResult::Failed) return false;
        if (r == NativeResult::Taken) {
          holders()[name] = Holder{self, 1, std::move(native)};
          name_ = name;
          held_ = true;
          return true;
        }
      }
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kLockPollMs));
  }
}

void NamedLock::release() {
  if (!held_) return;
  held_ = false;
  std::lock_guard lock(g_mutex);
  auto it = holders().find(name_);
  if (it == holders().end() || --it->second.count > 0) return;
  native_unlock(it->second.native);
  holders().erase(it);
}

}  // namespace qx::platform
