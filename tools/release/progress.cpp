// Progress bar and number formats.
#include "tools/release/progress.h"

#include <algorithm>
#include <cmath>

#include "tools/release/release_limits.h"

#ifdef _WIN32
#include <io.h>
// The Windows CRT names for isatty and fileno, so the code below uses one name on both platforms.
#define qx_isatty _isatty
#define qx_fileno _fileno
#else
#include <unistd.h>
#define qx_isatty isatty
#define qx_fileno fileno
#endif

namespace qx::release {

// 12,345,678 bytes: 12345.678 KB, then 12.345678 MB, below 99.95, so "12.3 MB". The loop stops at
// PB, so the largest value prints as "18447 PB".
std::string format_bytes(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes);
  int unit = -1;
  // Decide on the rounded figure, so 999.6 KB reads 1.00 MB, not 1000 KB.
  while (value >= 999.5 && unit < 4) {
    value /= 1000.0;
    ++unit;
  }
  char text[32];
  // The bounds are where rounding would add a digit: 9.996 with two decimals reads "10.00", so it
  // gets one decimal instead ("10.0").
  std::snprintf(text, sizeof text, value < 9.995 ? "%.2f %s" : value < 99.95 ? "%.1f %s" : "%.0f %s",
                value, kUnits[unit]);
  return text;
}

std::string format_duration(double seconds) {
  char text[32];
  // The negated test also catches NaN, which fails every comparison.
  if (!(seconds >= 0) || seconds > 1e9) return "?";
  if (seconds < 10) {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  } else if (seconds < 60) {
    // floor keeps 59.7 s from printing as "60 s".
    std::snprintf(text, sizeof text, "%.0f s", std::floor(seconds));
  } else if (seconds < 3600) {
    auto s = static_cast<long>(seconds);
    // 185 s gives "3 min 05 s".
    std::snprintf(text, sizeof text, "%ld min %02ld s", s / 60, s % 60);
  } else {
    // 3660 s gives 61 minutes, "1 h 01 min".
    auto m = static_cast<long>(seconds / 60);
    std::snprintf(text, sizeof text, "%ld h %02ld min", m / 60, m % 60);
  }
  return text;
}

std::string progress_line(const std::string& label, std::uint64_t done, std::uint64_t total,
                          double elapsed_seconds) {
  // A total of zero shows a full bar rather than dividing by zero.
  const double fraction =
      total == 0 ? 1.0 : std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
  // Truncation fills a cell only once the fraction has fully reached it.
  const int filled = static_cast<int>(fraction * kProgressBarCells);
  std::string line = label + " [" + std::string(filled, '#') +
                     std::string(kProgressBarCells - filled, '.') + "] " + format_bytes(done) +
                     " / " + format_bytes(total);
  // Rate and time left need both a positive elapsed time and some bytes done, so neither divides
  // by zero.
  if (elapsed_seconds > 0 && done > 0) {
    const double rate = static_cast<double>(done) / elapsed_seconds;
    line += "  " + format_bytes(static_cast<std::uint64_t>(rate)) + "/s";
    // Time left is the remaining bytes over the average rate since start.
    if (total > done) line += "  " + format_duration(static_cast<double>(total - done) / rate) + " left";
  }
  return line;
}

ProgressBar::ProgressBar(std::FILE* out, std::string label, std::uint64_t total)
    : out_(out),
      terminal_(out != nullptr && qx_isatty(qx_fileno(out))),
      label_(std::move(label)),
      total_(total),
      start_(std::chrono::steady_clock::now()),
      last_draw_(start_) {}

// Under the lock, the final state is drawn unthrottled, then a newline is printed so later output
// starts on its own line.
ProgressBar::~ProgressBar() {
  if (!terminal_) return;
  std::lock_guard lock(mutex_);
  draw_locked(true);
  std::fputs("\n", out_);
  std::fflush(out_);
}

void ProgressBar::add(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  // Workers may call add concurrently; the count and drawing share one mutex.
  done_ += bytes;
  draw_locked(false);
}

std::uint64_t ProgressBar::done() const {
  std::lock_guard lock(mutex_);
  return done_;
}

void ProgressBar::draw_locked(bool force) {
  if (!terminal_) return;
  const auto now = std::chrono::steady_clock::now();
  // Unless forced, redraws come at most once every kProgressRedrawMs.
  if (!force && now - last_draw_ < std::chrono::milliseconds(kProgressRedrawMs)) return;
  last_draw_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  // Back to the line's start; spaces wipe what a longer line left behind.
  std::string line = progress_line(label_, done_, total_, elapsed);
  // The unpadded width is kept, so the next draw pads only to the real text of this line.
  const std::size_t width = line.size();
  if (line.size() < last_width_) line.append(last_width_ - line.size(), ' ');
  last_width_ = width;
  std::fprintf(out_, "\r%s", line.c_str());
  std::fflush(out_);
}

}  // namespace qx::release
