// The publish progress bar (bytes, rate, time left) on a terminal, and the
// number formats of the summary line.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace qx::release {

// "0 B", "999 B", "1.5 KB", "12.3 MB", "4.00 GB" (decimal units).
std::string format_bytes(std::uint64_t bytes);
// "0.4 s", "12 s", "3 min 05 s", "2 h 01 min".
std::string format_duration(double seconds);
// One line: label, bar, done / total, rate and time left.
std::string progress_line(const std::string& label, std::uint64_t done, std::uint64_t total,
                          double elapsed_seconds);

// Thread-safe; draws only when out is a terminal, at most every few tenths.
class ProgressBar {
 public:
  ProgressBar(std::FILE* out, std::string label, std::uint64_t total);
  ~ProgressBar();  // clears the line
  void add(std::uint64_t bytes);
  std::uint64_t done() const;

 private:
  void draw_locked(bool force);
  std::FILE* out_;
  bool terminal_;
  std::string label_;
  std::uint64_t total_;
  std::uint64_t done_ = 0;
  std::size_t last_width_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
  mutable std::mutex mutex_;
};

}  // namespace qx::release
