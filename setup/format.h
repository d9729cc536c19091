// Size, speed and time-left texts of the welcome and progress pages, and the
// speed measured from the window's progress samples.
#pragma once
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>

namespace qx::setup {

using SpeedSamples = std::deque<std::pair<double, std::uint64_t>>;

// Progress samples older than this (seconds) are dropped, keeping at least two.
constexpr double kSpeedWindowSeconds = 4.0;
// Two samples closer together than this give no speed.
constexpr double kMinSpeedSpanSeconds = 0.5;
// At or below this speed (bytes per second) no time left is shown.
constexpr double kMinShownSpeed = 1000.0;
// From this many seconds left on, the time is shown in minutes.
constexpr double kMinutesFromSeconds = 90.0;

// Decimal units: "118 GB", "2.61 GB", "1000 MB", "2.4 MB", "1.0 KB"; one
// decimal while the figure in its unit is below 10 (from the rounded figure,
// so 9.96 MB reads "10 MB"). The unit words are the same in every language;
// the decimal separator is the language's.
std::wstring size_text(std::uint64_t bytes, wchar_t decimal_separator = L'.');

// A count with its thousands grouped: "3,400" or "3.400".
std::wstring count_text(std::uint64_t count, wchar_t group_separator = L',');

// Appends (now, done) and drops samples older than the window while three or
// more remain.
void add_speed_sample(SpeedSamples& samples, double now, std::uint64_t done_bytes);

// Bytes per second between the first and the last sample; 0 without two
// samples more than half a second apart.
double speed_from_samples(const SpeedSamples& samples);

// The time left as either minutes or seconds, rounded half away from zero.
struct TimeLeft {
  bool minutes = false;
  int value = 0;
};
std::optional<TimeLeft> time_left(double speed, std::uint64_t done_bytes, std::uint64_t total_bytes);

}  // namespace qx::setup
