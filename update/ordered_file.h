// Large files written front to back. NTFS zero-fills the gap before a write
// past a file's valid data length (the highest end written), so pieces that
// arrive out of order would make a large file be written nearly twice. A
// piece beyond a file's end waits in a bounded window shared by all files of
// a staging and is written as soon as the end reaches it; a full window
// writes its lowest piece anyway (a gap, never a stall). A repeated piece's
// later place waits without memory: it is read back from its first place.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/file_writer.h"

namespace qx::update {

class ReorderWindow;

// What the window saw: bytes a file system zero-fills (for each write, how
// far it starts past the end written before it), pieces written out of
// order because the window was full, and the most bytes held at once.
struct WriteOrderStats {
  std::uint64_t gap_bytes = 0;
  std::uint64_t forced = 0;
  std::uint64_t peak_held = 0;
};

// One file being assembled through `out`, whose first `end` bytes count as
// written already (a kept file from an earlier run). Thread-safe.
class OrderedFile {
 public:
  OrderedFile(platform::PositionalFile& out, ReorderWindow& window, std::uint64_t end);
  ~OrderedFile();
  OrderedFile(const OrderedFile&) = delete;
  OrderedFile& operator=(const OrderedFile&) = delete;

  // n bytes at offset: now, or copied into the window until the end reaches
  // them. False when a write failed (this one or a held one written now).
  bool write(std::uint64_t offset, const char* data, std::size_t n);
  // The same bytes as given to write() at `from` (< offset) of this file:
  // written now when the end is there, else later, read back from `from`.
  bool write_again(std::uint64_t offset, std::uint64_t from, const char* data, std::size_t n);
  // Writes everything still held for this file, in order.
  bool flush();
  platform::PositionalFile& out() { return out_; }

 private:
  friend class ReorderWindow;
  struct Held {
    std::uint64_t from = 0;  // a repeated piece's first place
    std::size_t n = 0;
    std::vector<char> data;  // empty: read back from `from`
  };
  // Caller holds the window's lock.
  bool put(std::uint64_t offset, const char* data, std::size_t n);
  bool put_held(std::uint64_t offset, Held& h);
  bool drain();
  bool hold(std::uint64_t offset, const char* data, std::size_t n);

  platform::PositionalFile& out_;
  ReorderWindow& window_;
  std::uint64_t end_;
  std::multimap<std::uint64_t, Held> held_;
};

// The pieces held for all files of one staging, at most `limit` bytes.
class ReorderWindow {
 public:
  explicit ReorderWindow(std::uint64_t limit) : limit_(limit) {}
  void set_limit(std::uint64_t limit) { limit_ = limit; }
  WriteOrderStats stats();

 private:
  friend class OrderedFile;
  // Caller holds the lock: the held piece with the lowest offset, or null.
  OrderedFile* lowest(std::uint64_t& offset);

  std::mutex mutex_;
  std::uint64_t limit_;
  std::uint64_t held_ = 0;
  std::vector<OrderedFile*> files_;
  std::vector<char> scratch_;  // read-back buffer
  // Buffers of pieces written, reused: fresh ones for every piece would
  // fault in each page anew. Counted with held_ against the limit.
  std::vector<std::vector<char>> spare_;
  std::uint64_t spare_bytes_ = 0;
  WriteOrderStats stats_;
};

}  // namespace qx::update
