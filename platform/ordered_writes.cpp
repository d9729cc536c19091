// Ascending writes through a bounded window; see ordered_writes.h.
#include "platform/ordered_writes.h"

#include <algorithm>
#include <atomic>

namespace qx::platform {
namespace {

std::atomic<std::uint64_t> g_window{kOrderedWriteWindowBytes};
std::atomic<std::uint64_t> g_zero_filled{0};

// What a write may carry of held pieces besides twice its own size.
constexpr std::uint64_t kDrainFloorBytes = std::uint64_t{256} << 10;

}  // namespace

void set_ordered_write_window(std::uint64_t bytes) { g_window = bytes; }

std::uint64_t zero_filled_bytes() { return g_zero_filled.load(); }

void OrderedWrites::reset(std::uint64_t written_to) {
  std::lock_guard lock(mutex_);
  written_to_ = written_to;
  window_ = g_window.load();
  held_ = 0;
  failed_ = false;
  pending_.clear();
}

// One write of `n` bytes at `offset`, made without the lock so that other
// threads go on holding or writing meanwhile; the lock is held on entry and
// on return.
bool OrderedWrites::write_unlocked(std::unique_lock<std::mutex>& lock, std::uint64_t offset, const char* data,
                                   std::size_t n, const WriteFn& write) {
  if (offset > written_to_) g_zero_filled += offset - written_to_;
  if (offset + n > written_to_) written_to_ = offset + n;
  lock.unlock();
  const bool ok = write(offset, data, n);
  lock.lock();
  if (!ok) failed_ = true;
  return ok;
}

bool OrderedWrites::write(std::uint64_t offset, const char* data, std::size_t n, const WriteFn& write) {
  std::unique_lock lock(mutex_);
  if (failed_) return false;
  // Beyond the written prefix, or while another thread writes it: held if
  // the window has room (the writing thread takes it in turn).
  const bool hold = (offset > written_to_ || draining_) && held_ + n <= window_ && !pending_.count(offset);
  if (hold) {
    pending_.emplace(offset, std::vector<char>(data, data + n));
    held_ += n;
  }
  if (draining_) return hold || write_unlocked(lock, offset, data, n, write);
  // This thread writes its piece and then some of what the prefix reaches,
  // each taken from the map before it is written: at most about twice its
  // own size, so that no download stalls long behind a burst of writes (a
  // request sent ahead on its connection is given up after a second). The
  // rest goes with the next pieces, and at the close.
  draining_ = true;
  bool ok = hold || write_unlocked(lock, offset, data, n, write);
  std::uint64_t budget = 2 * static_cast<std::uint64_t>(n) + kDrainFloorBytes;
  while (ok && budget > 0 && !pending_.empty() && pending_.begin()->first <= written_to_) {
    auto node = pending_.extract(pending_.begin());
    held_ -= node.mapped().size();
    budget -= std::min<std::uint64_t>(budget, node.mapped().size());
    ok = write_unlocked(lock, node.key(), node.mapped().data(), node.mapped().size(), write);
  }
  draining_ = false;
  return ok && !failed_;
}

bool OrderedWrites::drain(const WriteFn& write) {
  std::unique_lock lock(mutex_);
  while (!pending_.empty() && !failed_) {
    auto node = pending_.extract(pending_.begin());
    held_ -= node.mapped().size();
    write_unlocked(lock, node.key(), node.mapped().data(), node.mapped().size(), write);
  }
  pending_.clear();
  held_ = 0;
  return !failed_;
}

std::uint64_t OrderedWrites::held_bytes() const {
  std::lock_guard lock(mutex_);
  return held_;
}

}  // namespace qx::platform
