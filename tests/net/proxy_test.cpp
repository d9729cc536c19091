// The HTTP client through a real proxy (tinyproxy on loopback) set in the
// environment: HTTPS through CONNECT with the server's certificate still
// checked, plain HTTP in absolute form, NO_PROXY, credentials from the
// proxy URL, and the 407 of a proxy that wants them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "net/http.h"
#include "platform/whole_file.h"
#include "tests/support/test_servers.h"

namespace {

using qx::test::set_environment;

struct Result {
  bool ok = false;
  std::string body;
  std::string error;
};

Result get(const std::string& url) {
  Result r;
  std::thread([&] { r.ok = qx::net::http_get(url, 1 << 20, r.body, r.error, {}); }).join();
  return r;
}

// How often text appears in the file (which the proxy may still be writing).
int count_in(const std::string& file, const std::string& text) {
  std::string log;
  int n = 0;
  for (int attempt = 0; attempt < 20; ++attempt) {
    qx::platform::read_whole_file(file, log);
    n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    if (n > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return n;
}

class Proxy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    servers_ = qx::test::test_servers(error);
    if (servers_) set_environment("QX_UPDATE_CA_FILE", servers_->ca_file);
  }
  void SetUp() override {
    if (!servers_) GTEST_SKIP() << "no servers";
  }
  void TearDown() override {
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"})
      set_environment(name, "");
  }
  static std::string proxy(int port, const std::string& credentials = "") {
    return "http://" + credentials + "127.0.0.1:" + std::to_string(port);
  }
  static const qx::test::TestServers* servers_;
};
const qx::test::TestServers* Proxy::servers_ = nullptr;

TEST_F(Proxy, HttpsGoesThroughConnect) {
  set_environment("HTTPS_PROXY", proxy(servers_->proxy_port));
  const std::string target = "localhost:" + std::to_string(servers_->https_port);
  int before = count_in(servers_->proxy_log, "CONNECT " + target);
  Result r = get("https://" + target + "/small.txt");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.body, "hello from nginx\n");
  EXPECT_EQ(count_in(servers_->proxy_log, "CONNECT " + target), before + 1);
  // The certificate is checked against the real host through the tunnel.
  Result wrong = get("https://localhost:" + std::to_string(servers_->other_host_port) + "/small.txt");
  EXPECT_EQ(wrong.error, "cannot open a secure connection to localhost");
  // And the IPv6 form of the target.
  Result v6 = get("https://[::1]:" + std::to_string(servers_->https_port) + "/small.txt");
  EXPECT_TRUE(v6.ok) << v6.error;
  EXPECT_GE(count_in(servers_->proxy_log, "CONNECT [::1]:" + std::to_string(servers_->https_port)), 1);
}

TEST_F(Proxy, PlainHttpAsksForTheWholeUrl) {
  set_environment("http_proxy", proxy(servers_->proxy_port));
  const std::string url = servers_->http_url("/small.txt?via-proxy");
  Result r = get(url);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.body, "hello from nginx\n");
  EXPECT_EQ(count_in(servers_->proxy_log, "GET " + url + " HTTP/1.1"), 1);
}

TEST_F(Proxy, NoProxyGoesDirect) {
  set_environment("HTTPS_PROXY", proxy(servers_->proxy_port));
  set_environment("NO_PROXY", "example.com, localhost");
  const std::string target = "localhost:" + std::to_string(servers_->https_port);
  int before = count_in(servers_->proxy_log, "CONNECT " + target);
  Result r = get("https://" + target + "/4k.bin");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(count_in(servers_->proxy_log, "CONNECT " + target), before);
}

TEST_F(Proxy, CredentialsAndTheirRefusal) {
  const std::string proxy_host_port = "127.0.0.1:" + std::to_string(servers_->proxy_auth_port);
  const std::string https = servers_->https_url("/small.txt");
  const std::string http = servers_->http_url("/small.txt");
  struct Case {
    std::string credentials;
    bool ok;
    std::string error;
  };
  const Case cases[] = {
      {"", false, "the proxy " + proxy_host_port + " asks for a user name and password"},
      {"quorvex:wrong@", false, "the proxy " + proxy_host_port + " refused the user name and password"},
      {"quorvex:proxy%2Dsecret@", true, ""},
  };
  for (const Case& c : cases) {
    set_environment("HTTPS_PROXY", proxy(servers_->proxy_auth_port, c.credentials));
    set_environment("HTTP_PROXY", proxy(servers_->proxy_auth_port, c.credentials));
    for (const std::string& url : {https, http}) {
      // tinyproxy refuses wrong credentials with a 401, which over plain
      // HTTP cannot be told from the server's own.
      if (url == http && c.credentials == "quorvex:wrong@") continue;
      Result r = get(url);
      EXPECT_EQ(r.ok, c.ok) << url << " " << c.credentials;
      EXPECT_EQ(r.error, c.error) << url << " " << c.credentials;
    }
  }
}

TEST_F(Proxy, UnreachableOrUnusableProxy) {
  set_environment("HTTPS_PROXY", "http://127.0.0.1:1");
  EXPECT_EQ(get(servers_->https_url("/small.txt")).error, "cannot reach the proxy 127.0.0.1:1");
  set_environment("HTTPS_PROXY", "socks5://127.0.0.1:1080");
  EXPECT_EQ(get(servers_->https_url("/small.txt")).error, "cannot use the proxy set in HTTPS_PROXY");
}

// Every download worker goes through the proxy at once, each with its own
// CONNECT and credentials, and every request arrives.
TEST_F(Proxy, ManyThreadsThroughTheGuardedProxy) {
  set_environment("HTTPS_PROXY", proxy(servers_->proxy_auth_port, "quorvex:proxy-secret@"));
  constexpr int kThreads = 32, kEach = 5;
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  std::vector<std::string> errors(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string body;
        if (qx::net::http_get(servers_->https_url("/4k.bin?" + std::to_string(i)), 1 << 20, body, errors[t], {}))
          ++good;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(good.load(), kThreads * kEach) << errors[0];
}

}  // namespace
