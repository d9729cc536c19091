// One open connection of the HTTP client: name resolution that can be
// abandoned, connecting to every resolved address at once, and reading and
// writing over TCP or TLS with waits that watch the stop flag, the
// low-speed limit and the current phase's deadline.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/socket.h"

namespace qx::net {

using Clock = std::chrono::steady_clock;

// A TLS session lives in tls.cpp, next to the library that defines it.
struct TlsSession;
struct TlsSessionFree {
  void operator()(TlsSession* session) const;
};

struct HttpConnection {
  platform::Socket socket;  // non-blocking once connected
  std::unique_ptr<TlsSession, TlsSessionFree> tls;
  bool tls_active = false;  // bound to TLS: closing sends a close-notify first
  bool reusable = false;    // the last response left it fit for another request

  // Received bytes not yet used: the plain stream, or what TLS decrypted.
  std::vector<char> in;
  std::size_t in_begin = 0, in_end = 0;
  // Raw bytes TLS cuts its records from, received in large pieces.
  std::vector<char> wire;
  std::size_t wire_begin = 0, wire_end = 0;
  bool wire_closed = false;  // the peer ended the TCP stream under TLS

  // The low-speed window: when it started and what arrived since.
  Clock::time_point window_start{};
  std::uint64_t window_bytes = 0;
  Clock::time_point deadline = Clock::time_point::max();  // of the current phase

  HttpConnection() = default;
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;
  ~HttpConnection();
};

// Resolves a name on one of the resolver threads so that the caller can give
// up at the stop flag or after the resolve time-out (counted from the
// look-up's start); an abandoned look-up finishes there. Each name and port
// is looked up once per run, callers at the same time sharing the look-up.
// A numeric address is taken as it is. False when resolution failed, gave
// nothing, or was given up.
bool resolve(const std::string& host, const std::string& port,
             std::vector<platform::SocketAddress>& out);

// Test-only: replaces the system's resolver (nullptr restores it).
using ResolveFn = bool (*)(const std::string& host, const std::string& port,
                           std::vector<platform::SocketAddress>& out);
void set_resolver_for_tests(ResolveFn resolver);

// Resolves and connects a fresh connection to host and port (no TLS yet).
bool open_connection(HttpConnection& c, const std::string& host, const std::string& port);

// Connects to whichever address answers first, trying all of them in
// parallel within the connect budget; gives up early when the network stop
// is raised. Returns a non-blocking socket, or an invalid one.
platform::Socket connect_first(const std::vector<platform::SocketAddress>& addresses);

// Starts a phase of a request: a fresh low-speed window, and a deadline
// timeout_ms from now (none for 0).
void begin_phase(HttpConnection& c, int timeout_ms);

enum class ReadStatus : std::uint8_t { Data, Closed, Failed, TimedOut, Stopped };

// The received bytes not yet consumed.
std::string_view available(const HttpConnection& c);
void consume(HttpConnection& c, std::size_t n);

// Adds at least one byte to available(), waiting as long as the limits
// allow. Closed: the peer closed (over TLS: by close-notify).
ReadStatus receive_more(HttpConnection& c);

// Sends every byte; false when the transport failed, timed out or stopped.
bool write_all(HttpConnection& c, std::string_view data);

// For the TLS layer: waits until the socket can be read (or written), the
// stop flag is raised, or a limit passes.
ReadStatus wait_io(HttpConnection& c, bool for_write);
// Counts received bytes towards the low-speed window.
void note_received(HttpConnection& c, std::size_t n);

// Close-notify first when TLS is active, then the TLS context, then the socket.
void close_connection(HttpConnection& c);

}  // namespace qx::net
