// Large files assembled from pieces that arrive in any order (chunks over
// parallel downloads) are written in ascending order where that costs little
// memory. NTFS keeps a valid data length per file and zero-fills the gap
// before any write beyond it, so writing the last chunk of a fresh 4 GiB
// file first writes 4 GiB of zeros that the other chunks then write again.
// A piece beyond the written prefix is held while the window has room and
// written as soon as the prefix reaches it; beyond the window it is written
// at once (the gap is then filled, bounded by the window).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace qx::platform {

// Bytes held per file by default: about as many chunks as downloads run at
// once (32 workers of chunks averaging 1 MiB).
constexpr std::uint64_t kOrderedWriteWindowBytes = std::uint64_t{32} << 20;

// The window every OrderedWrites starts with from now on (benchmarks compare
// 0, every piece written where it arrives, with the default).
void set_ordered_write_window(std::uint64_t bytes);

// Over the process: bytes that lay between the written prefix and a write
// beyond it, which such a file system zero-filled first.
std::uint64_t zero_filled_bytes();

class OrderedWrites {
 public:
  using WriteFn = std::function<bool(std::uint64_t offset, const char* data, std::size_t n)>;

  // Writing continues at `written_to`: 0 for a fresh file, its size for a
  // file whose bytes were kept (its valid length is unknown: no ordering).
  void reset(std::uint64_t written_to);
  // Thread-safe. `write` runs outside the lock: the thread that extends
  // the prefix writes what that lets through, while other threads' pieces
  // are held, or written at once when the window is full. False once any
  // write failed.
  bool write(std::uint64_t offset, const char* data, std::size_t n, const WriteFn& write);
  // Writes everything held, in order.
  bool drain(const WriteFn& write);
  std::uint64_t held_bytes() const;

 private:
  bool write_unlocked(std::unique_lock<std::mutex>& lock, std::uint64_t offset, const char* data, std::size_t n,
                      const WriteFn& write);

  mutable std::mutex mutex_;
  std::uint64_t written_to_ = 0;
  std::uint64_t window_ = 0;
  std::uint64_t held_ = 0;
  bool failed_ = false;
  bool draining_ = false;  // a thread is writing the prefix and what it reaches
  std::map<std::uint64_t, std::vector<char>> pending_;  // by offset
};

}  // namespace qx::platform
