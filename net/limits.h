// Every limit of the network layer, in one place.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qx::net {

// Connecting: every resolved address is tried at once, for at most
// kConnectSteps waits of kConnectStepMs each (about ten seconds), watching
// at most kConnectWatchMax pending sockets per wait.
inline constexpr int kConnectSteps = 100;
inline constexpr int kConnectStepMs = 100;
inline constexpr std::size_t kConnectWatchMax = 64;

// No wait lasts longer than this before the stop flag is looked at again,
// so a stop takes effect within about this long.
inline constexpr int kStopCheckMs = 50;

// Reading: each connection receives into a buffer of its own, as much as is
// there in one call, and waits only when nothing is. TLS records are cut
// from the same kind of buffer. The kernel's receive buffer is left alone:
// setting it switches off the system's own sizing of the TCP window, on
// Windows and on Linux (so under Wine) alike.
inline constexpr std::size_t kReceiveBufferBytes = 262144;

// The low-speed limit: a connection that receives fewer than kLowSpeedBytes
// within any kLowSpeedWindowMs while a request waits for it has timed out.
inline constexpr std::uint64_t kLowSpeedBytes = 1024;
inline constexpr int kLowSpeedWindowMs = 30000;

// Whole-phase bounds, however fast the bytes trickle: name resolution, the
// TLS handshake (also with a proxy's CONNECT answer), the response header
// from the moment the request is sent, and the trailer after the last chunk.
inline constexpr int kResolveTimeoutMs = 20000;
// Look-ups of names run on at most this many long-lived threads; a caller
// that gives up leaves its look-up to finish there. The time-out counts from
// a look-up's start; one still queued after twice that is given up.
inline constexpr std::size_t kResolverThreads = 4;
inline constexpr int kHandshakeTimeoutMs = 30000;
inline constexpr int kHeaderTimeoutMs = 30000;
inline constexpr int kTrailerTimeoutMs = 30000;
// A request sent ahead whose answer is still unread after this long is
// given up with its connection and asked again on a fresh one: servers cut
// an answer nobody reads (nginx's send_timeout), and the part that arrived
// before the cut would fail the download half way.
inline constexpr int kAheadIdleMs = 1000;

// A response header (and any chunk-size or trailer line) may not grow past
// this many bytes without its end; all trailer lines together neither.
inline constexpr std::size_t kMaxHeaderBytes = 65536;
inline constexpr std::size_t kMaxTrailerBytes = 65536;

// Interim answers (100 Continue, 103 Early Hints) skipped before the final
// one of a request; more than this many is a bad answer.
inline constexpr int kMaxInterimAnswers = 16;

// The update service's answer is at most 1 MiB; the texts of a query are
// 1 to kMaxQueryText bytes.
inline constexpr std::uint64_t kUpdateAnswerLimit = 1048576;
inline constexpr std::size_t kMaxQueryText = 32;

// The time limits in force: the constants above, which only tests change
// (to shrink waits of many seconds to a fraction of one).
struct NetTiming {
  std::uint64_t low_speed_bytes = kLowSpeedBytes;
  int low_speed_window_ms = kLowSpeedWindowMs;
  int resolve_timeout_ms = kResolveTimeoutMs;
  int handshake_timeout_ms = kHandshakeTimeoutMs;
  int header_timeout_ms = kHeaderTimeoutMs;
  int trailer_timeout_ms = kTrailerTimeoutMs;
  int ahead_idle_ms = kAheadIdleMs;
};
NetTiming net_timing();
// Test-only: set before any request runs; NetTiming{} restores the constants.
void set_net_timing_for_tests(const NetTiming& timing);

}  // namespace qx::net
