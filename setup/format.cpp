// Texts built from numbers: printf-style rounding, decimal units.
#include "setup/format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace qx::setup {
namespace {

// Bytes from this count up are shown as whole gigabytes, so 118,400,000,000 reads "118 GB"; from
// kGigabytesFrom up to it, two decimals, so 2,610,000,000 reads "2.61 GB".
constexpr std::uint64_t kWholeGigabytesFrom = 100'000'000'000ull;
constexpr std::uint64_t kGigabytesFrom = 1'000'000'000ull;
constexpr std::uint64_t kMegabytesFrom = 1'000'000ull;

constexpr double kOneDecimalBelow = 10.0;

// snprintf's output is ASCII, so each byte widens unchanged; every '.' becomes the language's
// separator, and the unit words contain none.
std::wstring widen_ascii(const char* s, wchar_t decimal_separator) {
  std::wstring out;
  for (; *s; ++s) out.push_back(*s == '.' ? decimal_separator : static_cast<wchar_t>(*s));
  return out;
}

// "%.1f" below ten (as rounded), else whole units; zero stays "0".
void small_unit(char* buf, std::size_t size, double value, const char* unit) {
  // Rounding to tenths before the test makes the chosen format match what "%.1f" would print, so a
  // value that would print as "10.0" takes the whole-unit branch instead.
  const double tenths = std::round(value * 10) / 10;
  if (tenths > 0 && tenths < kOneDecimalBelow) std::snprintf(buf, size, "%.1f %s", value, unit);
  else std::snprintf(buf, size, "%.0f %s", value, unit);
}

}  // namespace

// Each branch takes values up to the next threshold, so rounding can show its upper edge: 999,999
// bytes is 999.999 KB, which rounds past ten and prints "1000 KB".
std::wstring size_text(std::uint64_t bytes, wchar_t decimal_separator) {
  const double b = static_cast<double>(bytes);
  char buf[64];
  if (bytes >= kWholeGigabytesFrom) std::snprintf(buf, sizeof buf, "%.0f GB", b / 1e9);
  else if (bytes >= kGigabytesFrom) std::snprintf(buf, sizeof buf, "%.2f GB", b / 1e9);
  else if (bytes >= kMegabytesFrom) small_unit(buf, sizeof buf, b / 1e6, "MB");
  else small_unit(buf, sizeof buf, b / 1e3, "KB");
  return widen_ascii(buf, decimal_separator);
}

std::wstring count_text(std::uint64_t count, wchar_t group_separator) {
  const std::string digits = std::to_string(count);
  std::wstring out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A separator goes before a digit whenever the digits left from it are a multiple of three,
    // never before the first: for "3400", at i = 1 three digits remain, giving "3,400".
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(group_separator);
    out.push_back(static_cast<wchar_t>(digits[i]));
  }
  return out;
}

// Samples must arrive in time order; the loop stops below three, so two samples stay even when
// both are older than the window.
void add_speed_sample(SpeedSamples& samples, double now, std::uint64_t done_bytes) {
  samples.emplace_back(now, done_bytes);
  while (samples.size() >= 3 && now - samples.front().first > kSpeedWindowSeconds) samples.pop_front();
}

double speed_from_samples(const SpeedSamples& samples) {
  if (samples.size() < 2) return 0;
  const auto& first = samples.front();
  const auto& last = samples.back();
  const double span = last.first - first.first;
  // The negated test also returns 0 when the span is NaN; for (0 s, 0) and (2 s, 4,000,000) the
  // speed is 2,000,000 bytes per second.
  if (!(span > kMinSpeedSpanSeconds)) return 0;
  return (static_cast<double>(last.second) - static_cast<double>(first.second)) / span;
}

std::optional<TimeLeft> time_left(double speed, std::uint64_t done_bytes, std::uint64_t total_bytes) {
  // For 10,000,000 bytes left at 100,000 bytes per second, 100 seconds is at least 90, so it reads
  // 2 minutes (lround of 1.67); 0.3 seconds is shown as 1.
  if (!(speed > kMinShownSpeed) || done_bytes >= total_bytes) return std::nullopt;
  const double seconds = static_cast<double>(total_bytes - done_bytes) / speed;
  if (seconds >= kMinutesFromSeconds) return TimeLeft{true, static_cast<int>(std::lround(seconds / 60))};
  return TimeLeft{false, std::max(1, static_cast<int>(std::lround(seconds)))};
}

}  // namespace qx::setup
