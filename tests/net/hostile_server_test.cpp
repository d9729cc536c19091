// The HTTP client against servers that trickle, stall or never finish: the
// stop flag ends every wait within 200 ms over HTTP and HTTPS and during
// name resolution, and the low-speed limit and the phase deadlines fire
// (shrunk from their real values so that the cases take seconds) while
// memory stays bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "net/connection.h"
#include "net/http.h"
#include "net/limits.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_servers.h"
#include "tests/support/tls_server.h"

namespace {

using qx::test::ScriptedServer;
using qx::test::ServerConnection;
using qx::test::TlsServerConnection;
using Clock = std::chrono::steady_clock;

constexpr long long kStopWithinMs = 200;

long long ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

struct Outcome {
  bool ok = false;
  std::string error;
  long long total_ms = 0;      // from the start of the request
  long long after_stop_ms = -1;  // from raising the stop flag to the return
};

// One request on a fresh thread; the stop flag is raised stop_ms after the
// start, or after the first body bytes when after_body (never for a
// negative stop_ms).
Outcome fetch(const std::string& url, int stop_ms = -1, bool after_body = false) {
  Outcome o;
  std::atomic<bool> finished{false};
  std::atomic<bool> body_started{false};
  Clock::time_point stopped_at{};
  std::atomic<bool> stopped{false};
  std::thread stopper;
  if (stop_ms >= 0) {
    stopper = std::thread([&] {
      auto give_up = Clock::now() + std::chrono::seconds(10);
      while (after_body && !body_started && !finished && Clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      auto until = Clock::now() + std::chrono::milliseconds(stop_ms);
      while (!finished && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (finished) return;
      stopped_at = Clock::now();
      stopped = true;
      qx::net::request_network_stop();
    });
  }
  Clock::time_point returned{};
  std::thread([&] {
    std::string body;
    auto start = Clock::now();
    o.ok = qx::net::http_get(url, 1 << 30, body, o.error,
                             [&](std::uint64_t, std::uint64_t) { body_started = true; });
    returned = Clock::now();
    o.total_ms = ms_since(start);
    finished = true;
  }).join();
  if (stopper.joinable()) stopper.join();
  if (stopped)
    o.after_stop_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(returned - stopped_at).count();
  return o;
}

// A server that reads the request, sends head, then sends piece every
// step_ms until the client goes.
ScriptedServer::Handler endless(std::string head, std::string piece, int step_ms,
                                bool read_request = true) {
  return [=](ServerConnection& c) {
    std::string request;
    if (read_request && !c.read_request(request)) return;
    if (!c.send(head)) return;
    for (int i = 0; i < 100000 && c.send(piece); ++i) c.pause(step_ms);
  };
}

const std::string kChunkedHead =
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n";
// A TLS record header announcing a large handshake record, whose body then
// trickles.
const std::string kRecordStart("\x16\x03\x03\x3f\xf0", 5);

std::atomic<bool> g_release_resolver{false};
// Never answers for never.invalid; every other name resolves as usual.
bool resolver_that_never_answers(const std::string& host, const std::string& port,
                                 std::vector<qx::platform::SocketAddress>& out) {
  if (host != "never.invalid") return qx::platform::resolve_stream(host, port, out);
  while (!g_release_resolver) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return false;
}

// Answers every name with loopback after 400 ms, counting the look-ups.
std::atomic<int> g_slow_lookups{0};
bool slow_resolver(const std::string&, const std::string& port,
                   std::vector<qx::platform::SocketAddress>& out) {
  ++g_slow_lookups;
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  return qx::platform::resolve_numeric("127.0.0.1", port, out);
}

std::string tls_url(const ScriptedServer& s) {
  return "https://127.0.0.1:" + std::to_string(s.port()) + "/";
}

class Hostile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    servers_ = qx::test::test_servers(error);
    if (servers_) qx::test::set_environment("QX_UPDATE_CA_FILE", servers_->ca_file);
    // The process's one-time TLS set-up (reading the system's roots) is no
    // network wait: done here, before any stop is timed.
    ScriptedServer closes([](ServerConnection& c) { c.close(); });
    std::string body, ignored;
    std::thread([&] { qx::net::http_get(tls_url(closes), 1, body, ignored, {}); }).join();
  }
  static void TearDownTestSuite() {
    // Let abandoned look-ups end before the process does.
    g_release_resolver = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  void TearDown() override {
    qx::net::set_net_timing_for_tests({});
    qx::net::set_resolver_for_tests(nullptr);
    qx::net::reset_network_stop();
  }
  // Limits of about a second instead of half a minute.
  static qx::net::NetTiming short_limits() {
    qx::net::NetTiming t;
    t.low_speed_bytes = 1024;
    t.low_speed_window_ms = 1000;
    t.resolve_timeout_ms = 600;
    t.handshake_timeout_ms = 1500;
    t.header_timeout_ms = 1500;
    t.trailer_timeout_ms = 1500;
    return t;
  }
  static const qx::test::TestServers* servers_;
};
const qx::test::TestServers* Hostile::servers_ = nullptr;

// Records that are legal but rare: empty application data (two in a row
// read as nothing at all) is no end of the stream, and a warning alert
// between records leaves the records after it to be read at once.
TEST_F(Hostile, RareTlsRecordsMidBody) {
  ASSERT_NE(servers_, nullptr);
  // A wait on the socket for bytes already received would end only at the
  // low-speed limit: 5 s here, far past the handshake on a busy machine.
  qx::net::NetTiming t = short_limits();
  t.low_speed_window_ms = 5000;
  qx::net::set_net_timing_for_tests(t);
  struct Case {
    const char* what;
    std::function<void(TlsServerConnection&)> play;
  };
  const Case cases[] = {
      {"two empty records, the body ended by close-notify",
       [](TlsServerConnection& t) {
         t.send_record("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello ");
         t.send_record("");
         t.send_record("");
         t.send_record("world");
         t.close_notify();
       }},
      {"a warning alert with the next record behind it",
       [](TlsServerConnection& t) {
         t.send_record("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello ");
         std::this_thread::sleep_for(std::chrono::milliseconds(100));
         t.hold();
         t.send_warning_alert();
         t.send_record("world");
         t.release();
       }},
  };
  for (const Case& k : cases) {
    ScriptedServer server([&k](ServerConnection& c) {
      TlsServerConnection tls(c, servers_->ca_file);
      std::string request;
      if (!tls.handshake() || !tls.read_request(request)) return;
      k.play(tls);
      c.wait_closed(3000);
    });
    std::string body, error;
    const auto start = Clock::now();
    bool ok = false;
    std::thread([&] { ok = qx::net::http_get(tls_url(server), 1000, body, error, {}); }).join();
    EXPECT_TRUE(ok) << k.what << ": " << error;
    EXPECT_EQ(body, "hello world") << k.what;
    EXPECT_LT(ms_since(start), 4000) << k.what << ": no wait for bytes already received";
  }
}

// Many workers asking for one name at once: one look-up, which they share,
// timed from its own start (here 400 ms of a 1 s limit), not from a wait
// behind their own copies in the resolver's queue.
TEST_F(Hostile, NameLookupsAreSharedAndTimedFromTheirStart) {
  qx::net::NetTiming t = short_limits();
  t.resolve_timeout_ms = 1000;
  qx::net::set_net_timing_for_tests(t);
  qx::net::set_resolver_for_tests(slow_resolver);
  g_slow_lookups = 0;
  std::atomic<int> resolved{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 24; ++i) {
    workers.emplace_back([&] {
      std::vector<qx::platform::SocketAddress> out;
      if (qx::net::resolve("shared.test", "443", out) && !out.empty()) ++resolved;
    });
  }
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(resolved, 24);
  EXPECT_EQ(g_slow_lookups, 1);
  // Its answer serves the rest of the run without another look-up.
  std::vector<qx::platform::SocketAddress> again;
  EXPECT_TRUE(qx::net::resolve("shared.test", "443", again));
  EXPECT_EQ(g_slow_lookups, 1);
}

TEST_F(Hostile, StopEndsEveryWaitAtOnce) {
  // With the real limits in force, only the stop can end these.
  ScriptedServer header(endless("HTTP/1.1 200 OK\r\n", "X", 20));
  ScriptedServer handshake(endless(kRecordStart, std::string(1, '\0'), 20, false));
  ScriptedServer trailer(endless(kChunkedHead, "X-More: 1\r\n", 20));
  ScriptedServer body(endless("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n", "z", 20));
  ASSERT_TRUE(header.ok() && handshake.ok() && trailer.ok() && body.ok());
  struct Case {
    const char* name;
    std::string url;
    std::string error;
    bool after_body;  // the stop comes once the body flows
  };
  std::vector<Case> cases = {
      {"header that never ends", header.url("/"), "stopped", false},
      {"handshake trickle", tls_url(handshake), "stopped", false},
      {"endless trailer", trailer.url("/"), "the download was cut", false},
      {"plain body trickle", body.url("/"), "the download was cut", true},
      {"resolver that never answers", "https://never.invalid/", "cannot reach never.invalid", false},
  };
  if (servers_)  // nginx sends this one at 1 KiB a second over TLS
    cases.push_back({"TLS body trickle", servers_->https_url("/slow/big.bin"), "the download was cut", true});
  qx::net::set_resolver_for_tests(resolver_that_never_answers);
  for (const Case& c : cases) {
    qx::net::reset_network_stop();
    Outcome o = fetch(c.url, c.after_body ? 300 : 400, c.after_body);
    EXPECT_FALSE(o.ok) << c.name;
    EXPECT_EQ(o.error, c.error) << c.name;
    EXPECT_GE(o.after_stop_ms, 0) << c.name << ": ended before the stop";
    EXPECT_LE(o.after_stop_ms, kStopWithinMs) << c.name;
  }
}

TEST_F(Hostile, LimitsEndWhatNeverEnds) {
  qx::net::set_net_timing_for_tests(short_limits());
  // 50 bytes a second: under the low-speed limit.
  ScriptedServer slow_header(endless("HTTP/1.1 200 OK\r\n", "X", 20));
  ScriptedServer slow_handshake(endless(kRecordStart, std::string(1, '\0'), 20, false));
  ScriptedServer slow_trailer(endless(kChunkedHead, "X: 1\r\n", 20));
  ScriptedServer stalled_body(endless("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" +
                                          std::string(20000, 'a'), "", 60000));
  // About 3 KiB a second: fast enough, but never done.
  ScriptedServer long_header(endless("HTTP/1.1 200 OK\r\n", "X-Filler: " + std::string(52, 'x') + "\r\n", 20));
  ScriptedServer long_handshake(endless(kRecordStart, std::string(64, '\0'), 20, false));
  ScriptedServer long_trailer(endless(kChunkedHead, "X-Filler: " + std::string(52, 'x') + "\r\n", 20));
  // As fast as the socket goes: stopped by size before memory grows.
  ScriptedServer flood_trailer(endless(kChunkedHead, "X-Filler: " + std::string(1000, 'x') + "\r\n", 0));
  struct Case {
    const char* name;
    std::string url;
    std::string error;
    long long at_least_ms, at_most_ms;
  };
  const std::string cut = "the download was cut";
  const Case cases[] = {
      {"slow header", slow_header.url("/"), "no answer from 127.0.0.1:" + std::to_string(slow_header.port()), 900, 6000},
      {"slow handshake", tls_url(slow_handshake), "cannot open a secure connection to 127.0.0.1", 900, 6000},
      {"slow trailer", slow_trailer.url("/"), cut, 900, 6000},
      {"body that stalls", stalled_body.url("/"), cut, 900, 6000},
      {"header past its deadline", long_header.url("/"), "no answer from 127.0.0.1:" + std::to_string(long_header.port()), 1400, 6000},
      {"handshake past its deadline", tls_url(long_handshake), "cannot open a secure connection to 127.0.0.1", 1400, 6000},
      {"trailer past its deadline", long_trailer.url("/"), cut, 1400, 6000},
  };
  for (const Case& c : cases) {
    Outcome o = fetch(c.url);
    EXPECT_FALSE(o.ok) << c.name;
    EXPECT_EQ(o.error, c.error) << c.name;
    EXPECT_GE(o.total_ms, c.at_least_ms) << c.name;
    EXPECT_LE(o.total_ms, c.at_most_ms) << c.name;
  }
  qx::net::set_resolver_for_tests(resolver_that_never_answers);
  Outcome o = fetch("http://never.invalid:8080/");
  EXPECT_EQ(o.error, "cannot reach never.invalid:8080");
  EXPECT_GE(o.total_ms, 500);
  // Under the real limits, so only its size can end the flood this soon.
  qx::net::set_net_timing_for_tests({});
  o = fetch(flood_trailer.url("/"));
  EXPECT_EQ(o.error, cut);
  EXPECT_LE(o.total_ms, 10000);
}

TEST_F(Hostile, SlowButSteadyBodiesArrive) {
  qx::net::set_net_timing_for_tests(short_limits());
  // 40 pieces of 1.5 KiB, one every 50 ms: longer than every shrunk limit
  // in total, above the low-speed limit throughout.
  ScriptedServer steady([](ServerConnection& c) {
    std::string request;
    if (!c.read_request(request)) return;
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 61440\r\n\r\n");
    for (int i = 0; i < 40 && c.send(std::string(1536, 's')); ++i) c.pause(50);
  });
  Outcome o = fetch(steady.url("/"));
  EXPECT_TRUE(o.ok) << o.error;
  EXPECT_GE(o.total_ms, 1800);
  if (servers_) {
    // And over TLS with the real limits: 1 KiB a second passes them.
    qx::net::set_net_timing_for_tests({});
    std::string body, error;
    std::thread([&] {
      EXPECT_TRUE(qx::net::http_get(servers_->https_url("/slow/small.txt"), 100, body, error, {})) << error;
    }).join();
    EXPECT_EQ(body, "hello from nginx\n");
  }
}

}  // namespace
