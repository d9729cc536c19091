// The background download's rate limit: the rate's grammar, the bucket's
// arithmetic on a simulated clock, and the fetch wrappers.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/stop_flag.h"
#include "update/rate_limit.h"

namespace qx::update {
namespace {

TEST(RateLimit, RateGrammar) {
  const struct {
    const char* text;
    std::uint64_t bytes;  // 0: refused
  } cases[] = {
      {"1", 1},
      {"250000", 250000},
      {"500K", 500 << 10},
      {"500k", 500 << 10},
      {"2M", 2 << 20},
      {"1G", std::uint64_t{1} << 30},
      {"1024G", std::uint64_t{1} << 40},
      {"1025G", 0},
      {"1099511627777", 0},  // one byte above the cap
      {"0", 0},
      {"0K", 0},
      {"", 0},
      {"K", 0},
      {"1.5M", 0},
      {"-1", 0},
      {"12KB", 0},
      {" 5", 0},
      {"99999999999999", 0},  // would overflow once multiplied
  };
  for (const auto& c : cases) {
    std::uint64_t got = 0;
    std::string error;
    const bool ok = parse_rate(c.text, got, error);
    EXPECT_EQ(ok, c.bytes != 0) << c.text;
    if (ok) EXPECT_EQ(got, c.bytes) << c.text;
    if (!ok) EXPECT_NE(error.find(c.text), std::string::npos) << error;
  }
}

// The time a stream of pieces takes when every wait is waited off.
double simulated_seconds(TokenBucket& bucket, double start, std::uint64_t total, std::uint64_t piece) {
  double now = start;
  for (std::uint64_t sent = 0; sent < total; sent += piece) now += bucket.take(piece, now);
  return now - start;
}

TEST(RateLimit, BucketHoldsTheRateAfterItsBurst) {
  const struct {
    std::uint64_t rate, burst, total, piece;
  } cases[] = {
      {1 << 20, 256 << 10, 20 << 20, 64 << 10},  // 1 MiB/s in 64 KiB reads
      {100 << 10, 16 << 10, 1 << 20, 16 << 10},   // a slow link, small reads
      {1 << 20, 256 << 10, 9 << 20, 3 << 20},     // pieces larger than the burst
  };
  for (const auto& c : cases) {
    TokenBucket bucket(c.rate, c.burst);
    const double want = static_cast<double>(c.total - c.burst) / static_cast<double>(c.rate);
    EXPECT_NEAR(simulated_seconds(bucket, 5.0, c.total, c.piece), want, want * 0.01 + 1e-9) << c.rate << " " << c.piece;
  }
}

TEST(RateLimit, IdleTimeRefillsOnlyUpToTheBurst) {
  TokenBucket bucket(1000, 500);
  EXPECT_EQ(bucket.take(500, 0), 0.0);
  EXPECT_DOUBLE_EQ(bucket.take(500, 0), 0.5);  // in debt: half a second
  // A long pause pays the debt and fills the bucket, never beyond its burst.
  EXPECT_EQ(bucket.take(500, 100), 0.0);
  EXPECT_DOUBLE_EQ(bucket.take(100, 100), 0.1);
  // A clock that goes back adds nothing.
  EXPECT_DOUBLE_EQ(bucket.take(100, 50), 0.2);
}

TEST(RateLimit, LimiterWaitsOnTheRealClockAndStopsOnTheStopFlag) {
  RateLimiter limiter(2 << 20);  // burst 512 KiB
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 96; ++i) limiter.pass(16 << 10);  // 1.5 MiB
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(took, 0.45);  // (1.5 MiB - 512 KiB) at 2 MiB/s

  RateLimiter slow(1024);
  platform::raise_stop();
  const auto stopped = std::chrono::steady_clock::now();
  slow.pass(100 << 20);  // 100 000 s of debt
  platform::lower_stop();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count(), 1.0);
}

TEST(RateLimit, WrappedFetchesPassEveryPieceUnchanged) {
  int calls = 0;
  const StreamFetchFn stream = [&](const std::string& url, std::uint64_t, const BodySink& sink, std::string&,
                                   const ProgressFn&, const std::string& then) {
    ++calls;
    EXPECT_EQ(url, "u");
    EXPECT_EQ(then, "next");
    return sink("ab", 2) && sink("cde", 3);
  };
  const RangeFetchFn range = [&](const std::string&, std::uint64_t from, std::uint64_t, const BodySink& sink,
                                 std::string&, const ProgressFn&) {
    ++calls;
    EXPECT_EQ(from, 7u);
    return sink("xyz", 3);
  };
  auto limiter = std::make_shared<RateLimiter>(1 << 30);
  std::string got, error;
  const BodySink keep = [&](const char* d, std::size_t n) {
    got.append(d, n);
    return true;
  };
  EXPECT_TRUE(limited(stream, limiter)("u", 10, keep, error, {}, "next"));
  EXPECT_TRUE(limited(range, limiter)("u", 7, 10, keep, error, {}));
  EXPECT_EQ(got, "abcdexyz");
  EXPECT_EQ(calls, 2);
  // A sink that refuses still stops the download.
  const BodySink refuse = [](const char*, std::size_t) { return false; };
  EXPECT_FALSE(limited(stream, limiter)("u", 10, refuse, error, {}, "next"));
  // No limiter: the fetch itself.
  EXPECT_TRUE(static_cast<bool>(limited(stream, nullptr)));
  EXPECT_FALSE(static_cast<bool>(limited(StreamFetchFn(), limiter)));
}

}  // namespace
}  // namespace qx::update
