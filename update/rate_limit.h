// A download rate limit for a background update: one token bucket shared by
// every download worker, applied where the body's pieces reach their sink,
// so the socket is read no faster than the rate and the link stays free
// for the game.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "update/fetch_stream.h"

namespace qx::update {

// The highest rate a limit may name: above it a limit means nothing.
inline constexpr std::uint64_t kRateLimitMaxBytes = std::uint64_t{1} << 40;

// "250000", "512K", "2M" or "1G" (K = 1024 bytes, any letter case) per
// second: false, with a message, for anything else, 0, or above
// kRateLimitMaxBytes.
bool parse_rate(std::string_view text, std::uint64_t& bytes_per_second, std::string& error);

// The bucket itself, on a clock the caller gives (seconds), so that it is
// tested without waiting. It fills at `rate` up to `burst`; taking more than
// it holds runs it into debt, which the caller waits off.
class TokenBucket {
 public:
  TokenBucket(std::uint64_t rate, std::uint64_t burst);
  // Takes n bytes at `now`; how many seconds to wait before going on.
  double take(std::uint64_t n, double now);

 private:
  double rate_;
  double burst_;
  double tokens_;
  double last_ = 0;
  bool started_ = false;
};

// The bucket on the steady clock for several threads. The burst is a
// quarter second of the rate, at least 16 KiB, so small rates stay smooth.
class RateLimiter {
 public:
  explicit RateLimiter(std::uint64_t bytes_per_second);
  // Waits as long as n more bytes need; a raised stop flag ends the wait
  // early (the download then fails on its own stop check).
  void pass(std::uint64_t n);

 private:
  std::mutex mutex_;
  TokenBucket bucket_;
  std::chrono::steady_clock::time_point epoch_ = std::chrono::steady_clock::now();
};

// The fetches with every body piece passed through `limiter` first; with
// no limiter they are returned unchanged.
StreamFetchFn limited(StreamFetchFn fetch, std::shared_ptr<RateLimiter> limiter);
RangeFetchFn limited(RangeFetchFn fetch, std::shared_ptr<RateLimiter> limiter);

}  // namespace qx::update
