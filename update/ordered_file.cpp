// The reorder window: see ordered_file.h.
#include "update/ordered_file.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace qx::update {

// Registering under the lock lets lowest() pick this file's pieces when the window is full; the
// window is held by reference and must outlive the file.
OrderedFile::OrderedFile(platform::PositionalFile& out, ReorderWindow& window, std::uint64_t end)
    : out_(out), window_(window), end_(end) {
  std::lock_guard lock(window_.mutex_);
  window_.files_.push_back(this);
}

// Only pieces carrying bytes were added to the window's total, so only they are taken off; leaving
// files_ keeps lowest() away from this object.
OrderedFile::~OrderedFile() {
  std::lock_guard lock(window_.mutex_);
  for (const auto& [offset, h] : held_) {
    if (!h.data.empty()) window_.held_ -= h.n;
  }
  std::erase(window_.files_, this);
}

bool OrderedFile::put(std::uint64_t offset, const char* data, std::size_t n) {
  // Records how far this write starts past the end: with end_ at 100, a piece at 150 adds 50 gap
  // bytes.
  if (offset > end_) window_.stats_.gap_bytes += offset - end_;
  end_ = std::max(end_, offset + n);
  return out_.write_at(offset, data, n);
}

bool OrderedFile::put_held(std::uint64_t offset, Held& h) {
  if (!h.data.empty()) {
    window_.held_ -= h.n;
    const bool ok = put(offset, h.data.data(), h.n);
    // The buffer is kept as a spare only while held bytes, spares and it together fit the limit;
    // otherwise it is freed with the piece.
    if (window_.held_ + window_.spare_bytes_ + h.data.capacity() <= window_.limit_) {
      window_.spare_bytes_ += h.data.capacity();
      window_.spare_.push_back(std::move(h.data));
    }
    return ok;
  }
  // The first place was written before this one: it is lower, and pieces
  // leave the window lowest first.
  window_.scratch_.resize(std::max(window_.scratch_.size(), h.n));
  return out_.read_at(h.from, window_.scratch_.data(), h.n) && put(offset, window_.scratch_.data(), h.n);
}

bool OrderedFile::drain() {
  bool ok = true;
  // A piece starting at or before end_ continues the file; each write may raise end_ and let the
  // next one through.
  while (!held_.empty() && held_.begin()->first <= end_) {
    auto node = held_.extract(held_.begin());
    if (!put_held(node.key(), node.mapped())) ok = false;
  }
  return ok;
}

bool OrderedFile::hold(std::uint64_t offset, const char* data, std::size_t n) {
  ReorderWindow& win = window_;
  // A piece bigger than the whole window can never be held, so it is written now and counted as
  // forced.
  if (n > win.limit_) {
    ++win.stats_.forced;
    return put(offset, data, n) && drain();
  }
  // A full window writes its lowest piece, unless this one is lower.
  while (win.held_ + n > win.limit_) {
    std::uint64_t low = 0;
    OrderedFile* f = win.lowest(low);
    ++win.stats_.forced;
    // With nothing held, or this piece lower than all held ones, writing this piece is the least
    // out-of-order choice.
    if (f == nullptr || offset < low) return put(offset, data, n) && drain();
    auto it = f->held_.lower_bound(low);
    while (it->second.data.empty()) ++it;
    auto node = f->held_.extract(it);
    const bool ok = f->put_held(low, node.mapped()) && f->drain();
    if (!ok) return false;
    // Writing that lowest piece may have moved this file's end up to this offset, and then this
    // piece goes straight out.
    if (offset <= end_) return put(offset, data, n) && drain();
  }
  Held h;
  h.n = n;
  // A spare buffer when one is large enough; else room for it is made.
  auto spare = std::find_if(win.spare_.begin(), win.spare_.end(), [n](const auto& b) { return b.capacity() >= n; });
  if (spare != win.spare_.end()) {
    win.spare_bytes_ -= spare->capacity();
    h.data = std::move(*spare);
    win.spare_.erase(spare);
  } else {
    // No spare fits, so spares are dropped from the back until a new buffer of n bytes fits under
    // the limit.
    while (!win.spare_.empty() && win.held_ + win.spare_bytes_ + n > win.limit_) {
      win.spare_bytes_ -= win.spare_.back().capacity();
      win.spare_.pop_back();
    }
  }
  try {
    h.data.resize(n);
  } catch (const std::bad_alloc&) {
    // Out of memory, the piece is written now, out of order, rather than failing.
    return put(offset, data, n) && drain();
  }
  std::memcpy(h.data.data(), data, n);
  held_.emplace(offset, std::move(h));
  win.held_ += n;
  win.stats_.peak_held = std::max(win.stats_.peak_held, win.held_);
  return true;
}

bool OrderedFile::write(std::uint64_t offset, const char* data, std::size_t n) {
  std::lock_guard lock(window_.mutex_);
  if (offset <= end_) return put(offset, data, n) && drain();
  return hold(offset, data, n);
}

bool OrderedFile::write_again(std::uint64_t offset, std::uint64_t from, const char* data, std::size_t n) {
  std::lock_guard lock(window_.mutex_);
  if (offset <= end_) return put(offset, data, n) && drain();
  // A read-back piece holds no bytes and adds nothing to the window's total, so it never forces a
  // write; drain or flush writes it.
  Held h;
  h.from = from;
  h.n = n;
  held_.emplace(offset, std::move(h));
  return true;
}

bool OrderedFile::flush() {
  std::lock_guard lock(window_.mutex_);
  bool ok = true;
  // Everything is written lowest first whatever the end, so gaps are allowed; a failure is
  // reported after the rest are still tried.
  while (!held_.empty()) {
    auto node = held_.extract(held_.begin());
    if (!put_held(node.key(), node.mapped())) ok = false;
  }
  return ok;
}

OrderedFile* ReorderWindow::lowest(std::uint64_t& offset) {
  OrderedFile* best = nullptr;
  for (OrderedFile* f : files_) {
    for (const auto& [at, h] : f->held_) {
      if (h.data.empty()) continue;
      // The held map is ordered, so each file's first piece with bytes is its lowest; break leaves
      // the file there.
      if (best == nullptr || at < offset) {
        best = f;
        offset = at;
      }
      break;
    }
  }
  return best;
}

WriteOrderStats ReorderWindow::stats() {
  std::lock_guard lock(mutex_);
  return stats_;
}

}  // namespace qx::update
