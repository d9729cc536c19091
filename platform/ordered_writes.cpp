// Ascending writes through a bounded window; see ordered_writes.h.
#include "platform/ordered_writes.h"

#include <atomic>

namespace qx::platform {
namespace {

std::atomic<std::uint64_t> g_window{kOrderedWriteWindowBytes};
std::atomic<std::uint64_t> g_zero_filled{0};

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

bool OrderedWrites::write_locked(std::uint64_t offset, const char* data, std::size_t n, const WriteFn& write) {
  if (failed_) return false;
  if (offset > written_to_) g_zero_filled += offset - written_to_;
  if (!write(offset, data, n)) {
    failed_ = true;
    return false;
  }
  if (offset + n > written_to_) written_to_ = offset + n;
  return true;
}

// Writes the held pieces the prefix now reaches, each freeing the next.
bool OrderedWrites::release_reached(const WriteFn& write) {
  while (!pending_.empty() && pending_.begin()->first <= written_to_) {
    auto node = pending_.extract(pending_.begin());
    held_ -= node.mapped().size();
    if (!write_locked(node.key(), node.mapped().data(), node.mapped().size(), write)) return false;
  }
  return true;
}

bool OrderedWrites::write(std::uint64_t offset, const char* data, std::size_t n, const WriteFn& write) {
  std::lock_guard lock(mutex_);
  if (failed_) return false;
  if (offset > written_to_ && held_ + n <= window_ && !pending_.count(offset)) {
    pending_.emplace(offset, std::vector<char>(data, data + n));
    held_ += n;
    return true;
  }
  return write_locked(offset, data, n, write) && release_reached(write);
}

bool OrderedWrites::drain(const WriteFn& write) {
  std::lock_guard lock(mutex_);
  while (!pending_.empty() && !failed_) {
    auto node = pending_.extract(pending_.begin());
    held_ -= node.mapped().size();
    write_locked(node.key(), node.mapped().data(), node.mapped().size(), write);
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
