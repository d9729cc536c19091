/*
 * Throttles downloads to a rate in bytes per second. parse_rate turns a text such as "500K" into
 * that rate. RateLimiter keeps a TokenBucket behind a mutex, timed in seconds from its epoch_, and
 * makes each caller sleep off the debt its bytes left in the bucket. limited() wraps a streaming
 * or ranged fetch so every chunk passes the limiter before its sink sees it; fetches sharing one
 * limiter share its rate.
 */
#include "update/rate_limit.h"

#include <algorithm>
#include <thread>

#include "platform/stop_flag.h"

namespace qx::update {
namespace {

// The burst is a quarter second of the rate but at least 16 KiB: a 2M rate gives 524288 bytes, a
// 40K rate gives 10240, raised to 16384.
constexpr std::uint64_t kMinBurstBytes = 16 << 10;
constexpr double kBurstSeconds = 0.25;
constexpr double kWaitSliceSeconds = 0.05;  // a stop is seen within this

}  // namespace

bool parse_rate(std::string_view text, std::uint64_t& bytes_per_second, std::string& error) {
  const std::string shown(text);
  std::uint64_t unit = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'k': case 'K': unit = std::uint64_t{1} << 10; break;
      case 'm': case 'M': unit = std::uint64_t{1} << 20; break;
      case 'g': case 'G': unit = std::uint64_t{1} << 30; break;
      default: break;
    }
    if (unit != 1) text.remove_suffix(1);
  }
  // At most 13 digits keeps number * 10 below 2^64 in the loop; the unit suffix was already
  // stripped.
  if (text.empty() || text.size() > 13 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    error = "the rate limit must be a number of bytes per second, such as 500K or 2M: " + shown;
    return false;
  }
  std::uint64_t number = 0;
  for (const char c : text) number = number * 10 + static_cast<std::uint64_t>(c - '0');
  // Dividing the maximum by the unit avoids overflowing number * unit: "2M" passes and gives 2 *
  // 1048576 = 2097152.
  if (number == 0 || number > kRateLimitMaxBytes / unit) {
    error = "the rate limit must be above 0 and at most 1024G: " + shown;
    return false;
  }
  bytes_per_second = number * unit;
  return true;
}

TokenBucket::TokenBucket(std::uint64_t rate, std::uint64_t burst)
    : rate_(static_cast<double>(std::max<std::uint64_t>(rate, 1))),
      burst_(static_cast<double>(std::max<std::uint64_t>(burst, 1))),
      tokens_(burst_) {}

// The first call only sets the clock. Tokens refill by elapsed seconds times rate, capped at
// burst, and may go negative; the debt over the rate is the wait. At rate 1000 with 200 tokens,
// taking 700 leaves -500, a 0.5 s wait.
double TokenBucket::take(std::uint64_t n, double now) {
  if (!started_) {
    started_ = true;
    last_ = now;
  }
  // A now at or before last_ adds nothing, so time never runs backwards in the bucket.
  if (now > last_) {
    tokens_ = std::min(burst_, tokens_ + (now - last_) * rate_);
    last_ = now;
  }
  tokens_ -= static_cast<double>(n);
  return tokens_ >= 0 ? 0.0 : -tokens_ / rate_;
}

RateLimiter::RateLimiter(std::uint64_t bytes_per_second)
    : bucket_(bytes_per_second,
              std::max<std::uint64_t>(kMinBurstBytes, static_cast<std::uint64_t>(bytes_per_second * kBurstSeconds))) {}

void RateLimiter::pass(std::uint64_t n) {
  double wait;
  {
    std::lock_guard lock(mutex_);
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - epoch_).count();
    wait = bucket_.take(n, now);
  }
  // Each thread waits off the debt it found; the next taker sees the bucket
  // already in debt and waits its own share after it.
  while (wait > 0 && !platform::stop_raised()) {
    const double slice = std::min(wait, kWaitSliceSeconds);
    std::this_thread::sleep_for(std::chrono::duration<double>(slice));
    wait -= slice;
  }
}

StreamFetchFn limited(StreamFetchFn fetch, std::shared_ptr<RateLimiter> limiter) {
  // Without a limiter, or with an empty function, the fetch is returned unchanged.
  if (!limiter || !fetch) return fetch;
  return [fetch = std::move(fetch), limiter = std::move(limiter)](
             const std::string& url, std::uint64_t limit, const BodySink& sink, std::string& error,
             const ProgressFn& progress, const std::string& then) {
    const BodySink slowed = [&](const char* data, std::size_t n) {
      // The wait comes before the sink, so the delay lands before the chunk is delivered.
      limiter->pass(n);
      return sink(data, n);
    };
    return fetch(url, limit, slowed, error, progress, then);
  };
}

RangeFetchFn limited(RangeFetchFn fetch, std::shared_ptr<RateLimiter> limiter) {
  if (!limiter || !fetch) return fetch;
  return [fetch = std::move(fetch), limiter = std::move(limiter)](
             const std::string& url, std::uint64_t from, std::uint64_t limit, const BodySink& sink,
             std::string& error, const ProgressFn& progress) {
    const BodySink slowed = [&](const char* data, std::size_t n) {
      limiter->pass(n);
      return sink(data, n);
    };
    return fetch(url, from, limit, slowed, error, progress);
  };
}

}  // namespace qx::update
