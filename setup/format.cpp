// Texts built from numbers: printf-style rounding, decimal units.
#include "setup/format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qx::setup {
namespace {

constexpr std::uint64_t kWholeGigabytesFrom = 100'000'000'000ull;
constexpr std::uint64_t kGigabytesFrom = 1'000'000'000ull;
constexpr std::uint64_t kMegabytesFrom = 1'000'000ull;

std::wstring widen_ascii(const char* s) {
  std::wstring out;
  for (; *s; ++s) out.push_back(static_cast<wchar_t>(*s));
  return out;
}

}  // namespace

std::wstring size_text(std::uint64_t bytes) {
  const double b = static_cast<double>(bytes);
  char buf[64];
  if (bytes >= kWholeGigabytesFrom) std::snprintf(buf, sizeof buf, "%.0f GB", b / 1e9);
  else if (bytes >= kGigabytesFrom) std::snprintf(buf, sizeof buf, "%.2f GB", b / 1e9);
  else if (bytes >= kMegabytesFrom) std::snprintf(buf, sizeof buf, "%.0f MB", b / 1e6);
  else std::snprintf(buf, sizeof buf, "%.0f KB", b / 1e3);
  return widen_ascii(buf);
}

void add_speed_sample(SpeedSamples& samples, double now, std::uint64_t done_bytes) {
  samples.emplace_back(now, done_bytes);
  while (samples.size() >= 3 && now - samples.front().first > kSpeedWindowSeconds) samples.pop_front();
}

double speed_from_samples(const SpeedSamples& samples) {
  if (samples.size() < 2) return 0;
  const auto& first = samples.front();
  const auto& last = samples.back();
  const double span = last.first - first.first;
  if (!(span > kMinSpeedSpanSeconds)) return 0;
  return (static_cast<double>(last.second) - static_cast<double>(first.second)) / span;
}

std::optional<TimeLeft> time_left(double speed, std::uint64_t done_bytes, std::uint64_t total_bytes) {
  if (!(speed > kMinShownSpeed) || done_bytes >= total_bytes) return std::nullopt;
  const double seconds = static_cast<double>(total_bytes - done_bytes) / speed;
  if (seconds >= kMinutesFromSeconds) return TimeLeft{true, static_cast<int>(std::lround(seconds / 60))};
  return TimeLeft{false, std::max(1, static_cast<int>(std::lround(seconds)))};
}

}  // namespace qx::setup
