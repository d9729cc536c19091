// The HTTP client against real nginx and openssl on loopback: HTTPS with a
// private CA named by QX_UPDATE_CA_FILE (under a non-ASCII name), refused
// certificates and protocol versions, keep-alive across many requests and
// large bodies over HTTP and HTTPS, and many threads at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "net/http.h"
#include "platform/utf8.h"
#include "platform/whole_file.h"
#include "tests/support/test_servers.h"

namespace {

using qx::test::TestServers;

// Outcome of one download: whether http_get succeeded, the body it read, and its error text.
struct Result {
  bool ok = false;
  std::string body;
  std::string error;
};

// Runs http_get on the calling thread with a body limit that defaults to 1 << 20, or 1048576
// bytes. The empty last argument is where the large-body tests pass a progress callback.
Result get(const std::string& url, std::uint64_t limit = 1 << 20) {
  Result r;
  r.ok = qx::net::http_get(url, limit, r.body, r.error, {});
  return r;
}

// Runs f on a new thread and waits for it. The tests expect a new thread to start without a kept
// connection: the first /conn answer on it must end in " 1".
template <class F>
void on_fresh_thread(F f) {
  std::thread t(f);
  t.join();
}

std::string port_url(const char* scheme, const std::string& host, int port, const char* path) {
  return std::string(scheme) + "://" + host + ":" + std::to_string(port) + path;
}

class Tls : public ::testing::Test {
 protected:
  // Runs once before the first test, so QX_UPDATE_CA_FILE is set before any secure connection.
  // servers_ is stored before the assertion, so when no servers start it stays null and SetUp
  // skips each test.
  static void SetUpTestSuite() {
    std::string error;
    servers_ = qx::test::test_servers(error);
    ASSERT_NE(servers_, nullptr) << error;
    // The CA goes in under a name only the wide file API can open on Windows.
    std::string dir = servers_->www + "/../tls-test-certificação";
    std::filesystem::path p;
    ASSERT_TRUE(qx::path_from_utf8(dir, p, error));
    std::filesystem::create_directories(p);
    std::string pem;
    ASSERT_TRUE(qx::platform::read_whole_file(servers_->ca_file, pem));
    // Binary mode copies the PEM bytes unchanged. The stream is a temporary, so it is closed
    // before the variable names the file.
    std::ofstream(p / "ca.pem", std::ios::binary) << pem;
    qx::test::set_environment("QX_UPDATE_CA_FILE", dir + "/ca.pem");
  }
  void SetUp() override {
    if (!servers_) GTEST_SKIP() << "no servers";
  }
  static const TestServers* servers_;
};
const TestServers* Tls::servers_ = nullptr;

// First, so that the one-time TLS set-up happens under concurrent first use.
TEST_F(Tls, ManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  // One counter per thread, each written only by its own thread, so no atomic is needed. A request
  // counts only if its body is the full 4096 bytes.
  std::vector<int> good(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        Result r = get(servers_->https_url("/4k.bin"));
        if (r.ok && r.body.size() == 4096) ++good[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(good[t], 10) << "thread " << t;
}

TEST_F(Tls, TrustsTheCaFileForNameAndAddress) {
  on_fresh_thread([&] {
    Result r = get(servers_->https_url("/small.txt"));
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.body, "hello from nginx\n");
    r = get(servers_->https_url("/small.txt", "127.0.0.1"));
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.body, "hello from nginx\n");
  });
}

TEST_F(Tls, ReachesAnIpv6LiteralHost) {
  on_fresh_thread([&] {
    Result r = get("https://[::1]:" + std::to_string(servers_->https_port) + "/small.txt");
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.body, "hello from nginx\n");
  });
}

// The servers have a certificate for another name, an expired one, or only old protocol versions.
// The error names the host as written in the URL, whether a name or an address.
TEST_F(Tls, RefusesWrongNameExpiredAndOldProtocols) {
  const std::pair<int, const char*> cases[] = {
      {servers_->other_host_port, "localhost"},
      {servers_->expired_port, "localhost"},
      {servers_->old_tls_port, "localhost"},
      {servers_->old_tls_port, "127.0.0.1"},
  };
  for (const auto& [port, host] : cases) {
    on_fresh_thread([&] {
      Result r = get(port_url("https", host, port, "/small.txt"));
      EXPECT_FALSE(r.ok) << port;
      EXPECT_EQ(r.error, std::string("cannot open a secure connection to ") + host);
    });
  }
}

TEST_F(Tls, NotFoundIsAnAnsweredFailure) {
  on_fresh_thread([&] {
    Result r = get(servers_->https_url("/missing"));
    // A 404 comes back as an error with host:port, status and path, e.g. "localhost:8443 answered
    // 404 for /missing".
    EXPECT_EQ(r.error, "localhost:" + std::to_string(servers_->https_port) + " answered 404 for /missing");
  });
}

TEST_F(Tls, KeepsOneConnectionAcrossManyRequests) {
  for (bool secure : {false, true}) {
    on_fresh_thread([&] {
      std::string first_connection;
      for (int i = 1; i <= 100; ++i) {
        Result r = get(secure ? servers_->https_url("/conn") : servers_->http_url("/conn"));
        // ASSERT inside the lambda ends only the lambda, which stops this thread's loop at the
        // first failure.
        ASSERT_TRUE(r.ok) << r.error;
        // nginx answers "<connection number> <requests on it>".
        std::string connection = r.body.substr(0, r.body.find(' '));
        if (i == 1) first_connection = connection;
        // The same connection number with a count rising by one, "7 1", "7 2" and so on, shows all
        // 100 requests went over one connection.
        ASSERT_EQ(r.body, first_connection + " " + std::to_string(i) + "\n") << secure;
      }
    });
  }
}

TEST_F(Tls, ConnectionClosedWhileKeptIsRepeatedOnce) {
  on_fresh_thread([&] {
    const std::string url = port_url("https", "localhost", servers_->short_keepalive_port, "/conn");
    Result first = get(url);
    ASSERT_TRUE(first.ok) << first.error;
    // The substring from the space keeps " 1\n": the first request on its connection.
    EXPECT_EQ(first.body.substr(first.body.find(' ')), " 1\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // nginx closes it meanwhile
    Result second = get(url);
    ASSERT_TRUE(second.ok) << second.error;
    // Again the first request on its connection, so the closed connection was replaced and the
    // request sent once more.
    EXPECT_EQ(second.body.substr(second.body.find(' ')), " 1\n");
    EXPECT_NE(second.body, first.body);  // another connection
  });
}

// nginx serves ranges of its static files: the rest of a large body.
TEST_F(Tls, TheRestOfALargeBodyByRange) {
  on_fresh_thread([&] {
    const std::string url = servers_->https_url("/big.bin");
    Result whole = get(url, servers_->big_size);
    ASSERT_TRUE(whole.ok) << whole.error;
    // For a big_size of 3000000, from is 1000000, and the rest must be the 2000000 bytes of the
    // whole body from that offset on.
    const std::uint64_t from = servers_->big_size / 3;
    std::string rest, error;
    std::uint64_t first = 0, last = 0;
    const qx::BodySink sink = [&rest](const char* data, std::size_t n) {
      rest.append(data, n);
      return true;
    };
    ASSERT_TRUE(qx::net::http_get_from(url, from, servers_->big_size, sink, error,
                                       [&](std::uint64_t done, std::uint64_t total) {
                                         EXPECT_EQ(total, servers_->big_size);
                                         if (first == 0) first = done;
                                         last = done;
                                       }))
        << error;
    EXPECT_GT(first, from);
    EXPECT_EQ(last, servers_->big_size);
    EXPECT_EQ(rest.size(), servers_->big_size - from);
    // Compared with == inside EXPECT_TRUE, so a failure does not print both large bodies.
    EXPECT_TRUE(rest == whole.body.substr(from));
  });
}

TEST_F(Tls, LargeBodiesArriveWhole) {
  for (bool secure : {false, true}) {
    on_fresh_thread([&] {
      std::string url = secure ? servers_->https_url("/big.bin") : servers_->http_url("/big.bin");
      std::uint64_t last = 0;
      Result r;
      // A limit of exactly big_size must be accepted, with progress reaching big_size and the
      // body's SHA-256 matching the expected one.
      r.ok = qx::net::http_get(url, servers_->big_size, r.body, r.error,
                               [&](std::uint64_t done, std::uint64_t total) {
                                 EXPECT_EQ(total, servers_->big_size);
                                 last = done;
                               });
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(last, servers_->big_size);
      EXPECT_EQ(qx::test::sha256_hex(r.body), servers_->big_sha256);
      // One byte less of room is refused before the body is read.
      Result small = get(url, servers_->big_size - 1);
      EXPECT_EQ(small.error, "the download is bigger than expected");
      // And the connection after a refused body is a fresh one that works.
      EXPECT_TRUE(get(secure ? servers_->https_url("/small.txt") : servers_->http_url("/small.txt")).ok);
    });
  }
}

}  // namespace
