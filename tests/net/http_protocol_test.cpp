// The HTTP client against the in-process scripted server: exact requests,
// status handling, every way a body ends or breaks, keep-alive with its one
// silent retry, the stop flag, and the parallel connect.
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

namespace {

using qx::test::ScriptedServer;
using qx::test::ServerConnection;
using Clock = std::chrono::steady_clock;

struct Result {
  bool ok = false;
  std::string body;
  std::string error;
};

Result get(const std::string& url, std::uint64_t limit = 1 << 20,
           const qx::ProgressFn& progress = {}) {
  Result r;
  r.ok = qx::net::http_get(url, limit, r.body, r.error, progress);
  return r;
}

// The same request with the body handed to a sink, gathered here.
Result get_streamed(const std::string& url, std::uint64_t limit = 1 << 20) {
  Result r;
  const qx::BodySink sink = [&r](const char* data, std::size_t n) {
    r.body.append(data, n);
    return true;
  };
  r.ok = qx::net::http_get_stream(url, limit, sink, r.error, {});
  return r;
}

// Each test's requests run on a thread of their own, so no kept connection
// leaks from one test into the next.
template <class F>
void on_fresh_thread(F f) {
  std::thread t(f);
  t.join();
}

long long ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Serves the same response to every request of every connection.
ScriptedServer::Handler serve(std::string response, bool close_after = false) {
  return [response, close_after](ServerConnection& c) {
    std::string request;
    while (c.read_request(request)) {
      c.send(response);
      if (close_after) return;
    }
  };
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class HttpProtocol : public ::testing::Test {
 protected:
  void TearDown() override { qx::net::reset_network_stop(); }
};

TEST_F(HttpProtocol, SendsExactRequestsOverOneKeptConnection) {
  ScriptedServer server(serve("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"));
  ASSERT_TRUE(server.ok());
  const std::string host_port = "127.0.0.1:" + std::to_string(server.port());
  on_fresh_thread([&] {
    EXPECT_EQ(get(server.url("/a/b?c=%41")).body, "hello");
    EXPECT_EQ(get(server.url("")).body, "hello");
  });
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], "GET /a/b?c=%41 HTTP/1.1\r\nHost: " + host_port +
                             "\r\nUser-Agent: Quorvex-update\r\nAccept-Encoding: identity\r\n\r\n");
  EXPECT_EQ(requests[1].substr(0, 16), "GET / HTTP/1.1\r\n");
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(HttpProtocol, OnlyStatus200Succeeds) {
  const std::pair<const char*, int> cases[] = {
      {"HTTP/1.1 301 Moved Permanently\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n", 301},
      {"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n", 302},
      {"HTTP/1.1 204 No Content\r\n\r\n", 204},
      {"HTTP/1.1 206 Partial Content\r\nContent-Length: 1\r\n\r\nx", 206},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", 404},
      {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n", 101},
      {"SOMETHING ELSE\r\n\r\n", 0},
  };
  for (const auto& [response, code] : cases) {
    ScriptedServer server(serve(response));
    ASSERT_TRUE(server.ok());
    on_fresh_thread([&] {
      Result r = get(server.url("/r?x=1"));
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.error, "127.0.0.1:" + std::to_string(server.port()) + " answered " +
                             std::to_string(code) + " for /r?x=1");
    });
    EXPECT_EQ(server.connections(), 1) << "no redirect is followed";
  }
  ScriptedServer http10(serve("HTTP/1.0 200 OK\r\n\r\nold", true));
  on_fresh_thread([&] { EXPECT_EQ(get(http10.url("/")).body, "old"); });
}

// The rest of a body from a byte on: a 206 for exactly that range, or a
// server that ignores the range and sends it all (the start is dropped).
TEST_F(HttpProtocol, TheRestOfABodyByRangeOrFromAServerThatIgnoresRanges) {
  const struct {
    const char* name;
    std::string response;
    bool ok;
    std::string expected;  // the rest, or the message's start
  } cases[] = {
      {"206 for the range", "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4-9/10\r\nContent-Length: 6\r\n\r\n456789",
       true, "456789"},
      {"206, length unknown", "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4-9/*\r\nContent-Length: 6\r\n\r\n456789",
       true, "456789"},
      {"200, the whole body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", true, "456789"},
      {"200 chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n012\r\n7\r\n3456789\r\n0\r\n\r\n",
       true, "456789"},
      {"206 from elsewhere", "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/10\r\nContent-Length: 10\r\n\r\n0123456789",
       false, "a bad answer from "},
      {"206 short of the end", "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4-6/10\r\nContent-Length: 3\r\n\r\n456",
       false, "a bad answer from "},
      {"206 without its range", "HTTP/1.1 206 Partial Content\r\nContent-Length: 6\r\n\r\n456789", false,
       "a bad answer from "},
      {"416", "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n", false, "127.0.0.1:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(serve(c.response));
    ASSERT_TRUE(server.ok());
    on_fresh_thread([&] {
      std::string rest, error;
      std::uint64_t last = 0;
      const qx::BodySink sink = [&rest](const char* data, std::size_t n) {
        rest.append(data, n);
        return true;
      };
      const bool ok = qx::net::http_get_from(server.url("/blobs/x"), 4, 10, sink, error,
                                             [&last](std::uint64_t done, std::uint64_t) { last = done; });
      EXPECT_EQ(ok, c.ok) << error;
      if (c.ok) {
        EXPECT_EQ(rest, c.expected);
        EXPECT_EQ(last, 10u);  // counted in bytes of the whole body
      } else {
        EXPECT_EQ(error.substr(0, c.expected.size()), c.expected);
      }
    });
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("\r\nRange: bytes=4-\r\n"), std::string::npos) << requests[0];
  }
}

struct BodyCase {
  const char* name;
  std::string response;
  bool close_after;
  std::uint64_t limit;
  bool ok;
  std::string expected;  // the body, or the message
};

TEST_F(HttpProtocol, BodiesEndOrBreak) {
  const std::string big_header =
      "HTTP/1.1 200 OK\r\nX-Filler: " + std::string(200000, 'a') + "\r\n\r\n";
  const BodyCase cases[] = {
      {"length 0", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, 10, true, ""},
      {"length", "HTTP/1.1 200 OK\r\ncontent-length: 11\r\n\r\nhello world", false, 11, true,
       "hello world"},
      {"cut before the length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", true, 100,
       false, "the download was cut"},
      {"past the length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nhello", false, 100, false,
       "the download was cut"},
      {"length over the limit", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n", false, 10, false,
       "the download is bigger than expected"},
      {"delimited by close", "HTTP/1.1 200 OK\r\n\r\nuntil the end", true, 100, true,
       "until the end"},
      {"close-delimited over the limit", "HTTP/1.1 200 OK\r\n\r\nuntil the end", true, 5, false,
       "the download is bigger than expected"},
      {"chunked with extensions and trailers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;name=value\r\nhello\r\n"
       "6\r\n world\r\n0\r\nX-Check: 1\r\nX-More: 2\r\n\r\n",
       false, 11, true, "hello world"},
      {"chunked upper-case size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "A\r\n0123456789\r\n0\r\n\r\n", false, 100, true, "0123456789"},
      {"chunked over the limit", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", false, 10, false,
       "the download is bigger than expected"},
      {"chunked cut in a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "a\r\nhello", true, 100, false, "the download was cut"},
      {"chunked without the last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5\r\nhello\r\n", true, 100, false, "the download was cut"},
      {"chunked cut in the trailer", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5\r\nhello\r\n0\r\nX-Check: 1\r\n", true, 100, false, "the download was cut"},
      {"header too big", big_header, false, 100, false, "a bad answer from "},
      // A chunk-size line is bounded like the header, so it cannot fill memory.
      {"chunk-size line without end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
       std::string(200000, '0'), false, 100, false, "the download was cut"},
      {"closed after the header", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", true, 100,
       false, "the download was cut"},
      // Interim answers have no body and come before the final one.
      {"interim answers skipped", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\n"
       "Link: </style.css>; rel=preload\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       false, 100, true, "ok"},
      {"interim answers without end", repeat("HTTP/1.1 103 Early Hints\r\n\r\n", 17) +
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false, 100, false, "a bad answer from "},
      // Framing that cannot be trusted fails this answer, not the next one.
      {"length after a tab", "HTTP/1.1 200 OK\r\nContent-Length:\t5\r\n\r\nhello", false, 100, true,
       "hello"},
      {"length with letters", "HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello", false, 100, false,
       "a bad answer from "},
      {"two lengths that differ", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 3\r\n\r\n"
       "hello", false, 100, false, "a bad answer from "},
      {"chunk size after a blank", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       " 5\r\nhello\r\n0\r\n\r\n", false, 100, false, "a bad answer from "},
      {"chunk size with a sign", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "+5\r\nhello\r\n0\r\n\r\n", false, 100, false, "a bad answer from "},
      {"chunk size without digits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "\r\nhello\r\n0\r\n\r\n", false, 100, false, "a bad answer from "},
      {"chunk size past 64 bits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "10000000000000005\r\nhello\r\n0\r\n\r\n", false, 100, false, "a bad answer from "},
      {"chunk size with blanks before an extension", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5 ;a=b\r\nhello\r\n0\r\n\r\n", false, 100, true, "hello"},
      {"chunk data longer than its size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3\r\nhello\r\n0\r\n\r\n", false, 100, false, "a bad answer from "},
      {"chunk data shorter than its size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "7\r\nhello\r\n0\r\n\r\n", false, 100, false, "a bad answer from "},
  };
  for (const BodyCase& c : cases) {
    for (bool streamed : {false, true}) {
      ScriptedServer server(serve(c.response, c.close_after));
      ASSERT_TRUE(server.ok());
      on_fresh_thread([&] {
        Result r = streamed ? get_streamed(server.url("/body"), c.limit) : get(server.url("/body"), c.limit);
        EXPECT_EQ(r.ok, c.ok) << c.name << (streamed ? " (streamed)" : "") << ": " << r.error;
        if (c.ok) {
          EXPECT_EQ(r.body, c.expected) << c.name;
        } else if (c.expected == "a bad answer from ") {
          EXPECT_EQ(r.error, c.expected + "127.0.0.1:" + std::to_string(server.port())) << c.name;
        } else {
          EXPECT_EQ(r.error, c.expected) << c.name;
        }
      });
    }
  }
}

// A sink that refuses a piece ends the request; the connection, with the
// rest of that body still in it, is not used again.
TEST_F(HttpProtocol, RefusingSinkStopsTheBodyAndDropsTheConnection) {
  const std::string body(300000, 'z');
  ScriptedServer server(serve("HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n" + body));
  ASSERT_TRUE(server.ok());
  on_fresh_thread([&] {
    std::size_t taken = 0;
    const qx::BodySink refuse_late = [&taken](const char*, std::size_t n) {
      taken += n;
      return taken < 50000;
    };
    std::string error;
    EXPECT_FALSE(qx::net::http_get_stream(server.url("/a"), 1 << 20, refuse_late, error, {}));
    EXPECT_EQ(error, "stopped");
    EXPECT_LT(taken, body.size());
    EXPECT_EQ(get_streamed(server.url("/b")).body, body);
  });
  EXPECT_EQ(server.connections(), 2);
}

TEST_F(HttpProtocol, ChunkCrossingTheLimitIsRefusedBeforeItsData) {
  // The server announces a chunk that crosses the limit and then stalls.
  ScriptedServer server([](ServerConnection& c) {
    std::string request;
    if (!c.read_request(request)) return;
    c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n10\r\n");
    c.pause(5000);
  });
  on_fresh_thread([&] {
    auto start = Clock::now();
    Result r = get(server.url("/"), 10);
    EXPECT_EQ(r.error, "the download is bigger than expected");
    EXPECT_LT(ms_since(start), 2000);
  });
}

TEST_F(HttpProtocol, ProgressReportsBodyAndTotal) {
  const std::string data(100000, 'x');
  ScriptedServer sized(serve("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + data));
  ScriptedServer chunked(serve("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                               "186a0\r\n" + data + "\r\n0\r\n\r\n"));
  for (ScriptedServer* server : {&sized, &chunked}) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    on_fresh_thread([&] {
      Result r = get(server->url("/"), 100000,
                     [&](std::uint64_t done, std::uint64_t total) { calls.emplace_back(done, total); });
      EXPECT_TRUE(r.ok) << r.error;
      EXPECT_EQ(r.body.size(), 100000u);
    });
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().first, 100000u);
    EXPECT_EQ(calls.back().second, server == &sized ? 100000u : 0u);
    for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_GT(calls[i].first, calls[i - 1].first);
  }
}

TEST_F(HttpProtocol, KeepsOnlyCleanlyDelimitedConnections) {
  // Requests 1-3 are delimited and kept; 3 says close; 4 ends by close.
  int served = 0;
  ScriptedServer server([&served](ServerConnection& c) {
    const std::string responses[] = {
        "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nb\r\n0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\nc",
        "HTTP/1.1 200 OK\r\n\r\nd",
        "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\ne",
    };
    std::string request;
    while (served < 5 && c.read_request(request)) {
      c.send(responses[served]);
      if (++served == 3 || served == 4) return;  // close after c and after d
    }
  });
  on_fresh_thread([&] {
    std::string all;
    for (int i = 0; i < 5; ++i) all += get(server.url("/k")).body;
    EXPECT_EQ(all, "abcde");
  });
  EXPECT_EQ(server.connections(), 3);
  EXPECT_EQ(server.requests().size(), 5u);
}

// An HTTP/1.0 server may close after any answer: its connection is never
// kept, even when it leaves it open.
TEST_F(HttpProtocol, Http10AnswersAreNotKept) {
  ScriptedServer server(serve("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  on_fresh_thread([&] {
    EXPECT_EQ(get(server.url("/1")).body, "ok");
    EXPECT_EQ(get(server.url("/2")).body, "ok");
  });
  EXPECT_EQ(server.connections(), 2);
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(HttpProtocol, KeptConnectionClosedByServerCostsOneSilentRetry) {
  ScriptedServer server(serve("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true));
  on_fresh_thread([&] {
    EXPECT_EQ(get(server.url("/1")).body, "ok");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the server has closed
    Result second = get(server.url("/2"));
    EXPECT_TRUE(second.ok) << second.error;
    EXPECT_EQ(second.body, "ok");
  });
  EXPECT_EQ(server.connections(), 2);
}

TEST_F(HttpProtocol, FreshConnectionIsNeverRepeated) {
  ScriptedServer server([](ServerConnection& c) {
    std::string request;
    c.read_request(request);  // and close without a word
  });
  on_fresh_thread([&] {
    Result r = get(server.url("/"));
    EXPECT_EQ(r.error, "no answer from 127.0.0.1:" + std::to_string(server.port()));
  });
  EXPECT_EQ(server.connections(), 1);
}

// A request with the URL asked for next named: its request goes out at
// once, pipelined on the kept connection.
Result get_then(const std::string& url, const std::string& then) {
  Result r;
  const qx::BodySink sink = [&r](const char* data, std::size_t n) {
    r.body.append(data, n);
    return true;
  };
  r.ok = qx::net::http_get_stream(url, 1 << 20, sink, r.error, {}, then);
  return r;
}

// An answer whose body is the request's path.
std::string echo_path(const std::string& request, const std::string& extra_header = "") {
  const std::size_t start = request.find(' ') + 1;
  const std::string path = request.substr(start, request.find(' ', start) - start);
  return "HTTP/1.1 200 OK\r\n" + extra_header + "Content-Length: " + std::to_string(path.size()) + "\r\n\r\n" +
         path;
}

std::vector<std::string> request_paths(const ScriptedServer& server) {
  std::vector<std::string> paths;
  for (const std::string& r : server.requests()) {
    const std::size_t start = r.find(' ') + 1;
    paths.push_back(r.substr(start, r.find(' ', start) - start));
  }
  return paths;
}

// The server reads the second request before it answers the first: only a
// request sent ahead gets anything back.
TEST_F(HttpProtocol, NamedNextRequestGoesOutWithThisOne) {
  ScriptedServer server([](ServerConnection& c) {
    std::string first, second, third;
    if (!c.read_request(first) || !c.read_request(second)) return;
    c.send(echo_path(first) + echo_path(second));
    while (c.read_request(third)) c.send(echo_path(third));
  });
  on_fresh_thread([&] {
    EXPECT_EQ(get_then(server.url("/1"), server.url("/2")).body, "/1");
    EXPECT_EQ(get_then(server.url("/2"), server.url("/3")).body, "/2");
    EXPECT_EQ(get_then(server.url("/3"), "").body, "/3");
  });
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(request_paths(server), (std::vector<std::string>{"/1", "/2", "/3"}));
}

// A request sent ahead whose connection does not last is asked again on a
// fresh one; asking for something else next leaves its answer behind with
// the connection.
TEST_F(HttpProtocol, RequestSentAheadOutlivesItsConnection) {
  struct Case {
    const char* what;
    std::function<void(ServerConnection&)> first_connection;
    const char* next;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"closed after the first answer, the second request read",
       [](ServerConnection& c) {
         std::string r, ahead;
         if (c.read_request(r) && c.read_request(ahead)) c.send(echo_path(r));
       },
       "/2", {"/1", "/2", "/2"}},
      {"the first answer says close",
       [](ServerConnection& c) {
         std::string r;
         if (c.read_request(r)) c.send(echo_path(r, "Connection: close\r\n"));
       },
       "/2", {"/1", "/2"}},
      {"another URL asked for",
       [](ServerConnection& c) {
         std::string r;
         while (c.read_request(r)) c.send(echo_path(r));
       },
       "/3", {"/1", "/2", "/3"}},
  };
  for (const Case& k : cases) {
    ScriptedServer server([&k](ServerConnection& c) {
      if (c.index() == 0) return k.first_connection(c);
      std::string r;
      while (c.read_request(r)) c.send(echo_path(r));
    });
    on_fresh_thread([&] {
      EXPECT_EQ(get_then(server.url("/1"), server.url("/2")).body, "/1") << k.what;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const Result next = get_then(server.url(k.next), "");
      EXPECT_TRUE(next.ok) << k.what << ": " << next.error;
      EXPECT_EQ(next.body, k.next) << k.what;
    });
    EXPECT_EQ(server.connections(), 2) << k.what;
    EXPECT_EQ(request_paths(server), k.paths) << k.what;
  }
}

// Faults of pipelined answers stay with the answer they belong to: bytes
// past a body that do not begin the next answer fail this one; a connection
// that breaks under the next send, or an answer sent ahead that the server
// cut while this thread did other work, costs a fresh connection and nothing
// else.
TEST_F(HttpProtocol, PipelinedFaultsStayWithTheirAnswer) {
  struct Case {
    const char* what;
    std::function<void(ServerConnection&)> first_connection;
    bool first_ok;        // the answer to /1
    int pause_ms;         // local work before asking for /2
    std::string second;   // /2's body
  };
  const Case cases[] = {
      {"a stray line end between the answers",
       [](ServerConnection& c) {
         std::string r, ahead;
         if (c.read_request(r) && c.read_request(ahead)) c.send(echo_path(r) + "\r\n" + echo_path(ahead));
         c.wait_closed();
       },
       false, 0, "/2"},
      {"a body longer than its length",
       [](ServerConnection& c) {
         std::string r, ahead;
         if (c.read_request(r) && c.read_request(ahead)) c.send(echo_path(r) + "xx" + echo_path(ahead));
         c.wait_closed();
       },
       false, 0, "/2"},
      {"reset with the next answer already sent",
       [](ServerConnection& c) {
         std::string r, ahead;
         if (c.read_request(r) && c.read_request(ahead)) c.send(echo_path(r) + echo_path(ahead));
         c.pause(100);
         c.reset();
       },
       true, 300, "/2"},
      {"the answer sent ahead cut while unread",
       [](ServerConnection& c) {
         std::string r, ahead;
         if (!c.read_request(r) || !c.read_request(ahead)) return;
         const std::string second = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(50000, 's');
         c.send(echo_path(r) + second);
         c.pause(100);  // the server's send timeout
       },
       true, 400, std::string(100000, 's')},
  };
  qx::net::NetTiming timing;
  timing.ahead_idle_ms = 200;
  qx::net::set_net_timing_for_tests(timing);
  for (const Case& k : cases) {
    ScriptedServer server([&k](ServerConnection& c) {
      if (c.index() == 0) return k.first_connection(c);
      std::string r;
      while (c.read_request(r)) {
        if (r.find("GET /2 ") == 0 && k.second.size() > 2)
          c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + k.second);
        else
          c.send(echo_path(r));
      }
    });
    on_fresh_thread([&] {
      const Result first = get_then(server.url("/1"), server.url("/2"));
      EXPECT_EQ(first.ok, k.first_ok) << k.what << ": " << first.error;
      if (!k.first_ok) {
        EXPECT_EQ(first.error, "the download was cut") << k.what;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(k.pause_ms));
      const Result second = get_then(server.url("/2"), server.url("/3"));
      EXPECT_TRUE(second.ok) << k.what << ": " << second.error;
      EXPECT_EQ(second.body, k.second) << k.what;
      const Result third = get_then(server.url("/3"), "");
      EXPECT_TRUE(third.ok) << k.what << ": " << third.error;
      EXPECT_EQ(third.body, "/3") << k.what;
    });
  }
  qx::net::set_net_timing_for_tests({});
}

TEST_F(HttpProtocol, ClosedPortCannotBeReached) {
  int port;
  {
    ScriptedServer gone(serve(""));
    port = gone.port();
  }
  on_fresh_thread([&] {
    auto start = Clock::now();
    Result r = get("http://127.0.0.1:" + std::to_string(port) + "/");
    EXPECT_EQ(r.error, "cannot reach 127.0.0.1:" + std::to_string(port));
    EXPECT_LT(ms_since(start), 2000);
  });
}

TEST_F(HttpProtocol, StopFlagFailsNewRequestsUntilLowered) {
  ScriptedServer server(serve("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx"));
  EXPECT_FALSE(qx::net::request_network_stop());
  EXPECT_TRUE(qx::net::request_network_stop());
  on_fresh_thread([&] {
    Result r = get(server.url("/"));
    EXPECT_EQ(r.error, "stopped");
  });
  EXPECT_EQ(server.connections(), 0);
  qx::net::reset_network_stop();
  on_fresh_thread([&] { EXPECT_EQ(get(server.url("/")).body, "x"); });
}

TEST_F(HttpProtocol, StopFlagEndsConnecting) {
  qx::test::SilentListener silent;
  ASSERT_TRUE(silent.ok());
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    qx::net::request_network_stop();
  });
  on_fresh_thread([&] {
    auto start = Clock::now();
    Result r = get("http://127.0.0.1:" + std::to_string(silent.port()) + "/");
    EXPECT_EQ(r.error, "cannot reach 127.0.0.1:" + std::to_string(silent.port()));
    EXPECT_GE(ms_since(start), 250);
    EXPECT_LT(ms_since(start), 2000);
  });
  stopper.join();
}

TEST_F(HttpProtocol, StopFlagEndsWaitingForTheHeader) {
  ScriptedServer server([](ServerConnection& c) {
    std::string request;
    if (!c.read_request(request)) return;
    c.send("HTTP/1.1 200 OK\r\n");
    qx::net::request_network_stop();
    c.trickle("Content-Length: 1\r\n\r\nx", 50);
  });
  on_fresh_thread([&] {
    auto start = Clock::now();
    EXPECT_EQ(get(server.url("/")).error, "stopped");
    EXPECT_LT(ms_since(start), 2000);
  });
}

TEST_F(HttpProtocol, StopFlagCutsTheBody) {
  ScriptedServer server([](ServerConnection& c) {
    std::string request;
    if (!c.read_request(request)) return;
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n");
    for (int i = 0; i < 1000 && c.send(std::string(1000, 'z')); ++i) c.pause(5);
  });
  on_fresh_thread([&] {
    auto start = Clock::now();
    Result r = get(server.url("/"), 1000000, [](std::uint64_t done, std::uint64_t) {
      if (done >= 5000) qx::net::request_network_stop();
    });
    EXPECT_EQ(r.error, "the download was cut");
    EXPECT_LT(ms_since(start), 2000);
    EXPECT_EQ(get(server.url("/")).error, "stopped");
  });
}

TEST(HttpConnect, ReachesIpv6LiteralHosts) {
  ScriptedServer server(serve("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nv6"), true);
  ASSERT_TRUE(server.ok()) << "no IPv6 loopback";
  const std::string host_port = "[::1]:" + std::to_string(server.port());
  on_fresh_thread([&] { EXPECT_EQ(get("http://" + host_port + "/six").body, "v6"); });
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].find("\r\nHost: " + host_port + "\r\n"), std::string::npos) << requests[0];
}

// localhost as some systems resolve it: ::1 first, where nothing listens.
bool localhost_v6_first(const std::string& host, const std::string& port,
                        std::vector<qx::platform::SocketAddress>& out) {
  std::vector<qx::platform::SocketAddress> v4;
  if (host != "localhost") return qx::platform::resolve_stream(host, port, out);
  qx::platform::resolve_stream("::1", port, out);
  qx::platform::resolve_stream("127.0.0.1", port, v4);
  out.insert(out.end(), v4.begin(), v4.end());
  return !out.empty();
}

TEST(HttpConnect, LocalhostResolvingToIpv6FirstStillConnects) {
  ScriptedServer server(serve("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nv4"));
  ASSERT_TRUE(server.ok());
  qx::net::set_resolver_for_tests(localhost_v6_first);
  on_fresh_thread([&] {
    Result r = get("http://localhost:" + std::to_string(server.port()) + "/");
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.body, "v4");
  });
  qx::net::set_resolver_for_tests(nullptr);
}

std::atomic<bool> g_release_hung{false};
// Never answers for hung.invalid until released; localhost as usual.
bool resolver_hung_on_one_name(const std::string& host, const std::string& port,
                               std::vector<qx::platform::SocketAddress>& out) {
  if (host != "hung.invalid") return qx::platform::resolve_stream(host, port, out);
  while (!g_release_hung) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return false;
}

// Look-ups run on shared threads: one given up on may hold a thread, but
// names asked for at once from many downloads still resolve.
TEST(HttpConnect, NamesResolveAlongsideALookUpGivenUpOn) {
  ScriptedServer server(serve("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  ASSERT_TRUE(server.ok());
  qx::net::NetTiming timing;
  timing.resolve_timeout_ms = 300;
  qx::net::set_net_timing_for_tests(timing);
  qx::net::set_resolver_for_tests(resolver_hung_on_one_name);
  on_fresh_thread([&] {
    Result r = get("http://hung.invalid:8080/");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "cannot reach hung.invalid:8080");
  });
  constexpr int kThreads = 8, kEach = 4;
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        // A fresh thread has no kept connection: every request resolves anew.
        std::thread([&] {
          Result r = get("http://localhost:" + std::to_string(server.port()) + "/");
          if (r.ok && r.body == "ok") ++answered;
        }).join();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(answered.load(), kThreads * kEach);
  g_release_hung = true;
  qx::net::set_resolver_for_tests(nullptr);
  qx::net::set_net_timing_for_tests({});
}

TEST(HttpConnect, UnansweredAddressDoesNotHoldUpAReachableOne) {
  // The same port on ::1 (where nothing ever answers) and on 127.0.0.1.
  ScriptedServer server([](ServerConnection& c) { c.wait_closed(); });
  ASSERT_TRUE(server.ok());
  qx::test::SilentListener silent(true, server.port());
  ASSERT_TRUE(silent.ok()) << "no IPv6 loopback";
  std::vector<qx::platform::SocketAddress> addresses, v4;
  ASSERT_TRUE(qx::platform::resolve_stream("::1", std::to_string(server.port()), addresses));
  ASSERT_TRUE(qx::platform::resolve_stream("127.0.0.1", std::to_string(server.port()), v4));
  addresses.insert(addresses.end(), v4.begin(), v4.end());

  auto start = Clock::now();
  qx::platform::Socket s = qx::net::connect_first(addresses);
  EXPECT_TRUE(s.valid());
  EXPECT_LT(ms_since(start), 1000);
  s.reset();
  for (int i = 0; i < 100 && server.connections() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(server.connections(), 1);
}

}  // namespace
