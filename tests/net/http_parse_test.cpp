// The pure parts of the HTTP client: URL parts, request text, response head.
#include <gtest/gtest.h>

#include "net/http.h"

namespace {

using qx::net::UrlParts;

struct UrlCase {
  const char* url;
  bool secure;
  const char* host_port;
  const char* host;
  const char* port;
  const char* path;
};

TEST(HttpUrl, SplitsIntoParts) {
  const UrlCase cases[] = {
      {"https://updates.example.com/v1/updates?target=windows", true, "updates.example.com",
       "updates.example.com", "443", "/v1/updates?target=windows"},
      {"http://127.0.0.1:8080/a/b", false, "127.0.0.1:8080", "127.0.0.1", "8080", "/a/b"},
      {"http://example.com", false, "example.com", "example.com", "80", "/"},
      {"https://h:1/%20x?q=1#frag", true, "h:1", "h", "1", "/%20x?q=1#frag"},
      // An IPv6 host loses its brackets; host_port keeps them for the Host header.
      {"http://[::1]:81/", false, "[::1]:81", "::1", "81", "/"},
      {"https://[fe80::1%25eth0]/x", true, "[fe80::1%25eth0]", "fe80::1%25eth0", "443", "/x"},
      // A query or fragment right after the authority is no part of the port.
      {"http://h:8080?q=1", false, "h:8080", "h", "8080", "/?q=1"},
      {"https://h#top", true, "h", "h", "443", "/#top"},
      {"http://h:65535/", false, "h:65535", "h", "65535", "/"},
  };
  for (const UrlCase& c : cases) {
    UrlParts p;
    ASSERT_TRUE(qx::net::parse_url(c.url, p)) << c.url;
    EXPECT_EQ(p.secure, c.secure) << c.url;
    EXPECT_EQ(p.host_port, c.host_port) << c.url;
    EXPECT_EQ(p.host, c.host) << c.url;
    EXPECT_EQ(p.port, c.port) << c.url;
    EXPECT_EQ(p.path, c.path) << c.url;
  }
}

TEST(HttpUrl, BadAddressesFailWithoutNetwork) {
  const std::string cases[] = {
      "HTTP://example.com/",         "Https://example.com/", "ftp://example.com/",
      "example.com/",                "http://",              "https:///path",
      "http://user@example.com/",    "http://:8080/",        "http://exa mple.com/",
      "http://example.com/a b",      "http://example.com/a\r\nX: y",
      std::string("http://ex\nample.com/"),
      "http://[::1/",                "http://[]:80/",        "http://[::1]x/",
      "http://[::1]]:80/",
      // Ports that would wrap, carry a sign or a leading zero, or are empty.
      "http://h:108295/",            "http://h:65536/",      "http://h:+80/",
      "http://h:080/",               "http://h:0/",          "http://h:/",
      "http://[::1]:-1/",
  };
  for (const std::string& url : cases) {
    std::string body = "old", error;
    EXPECT_FALSE(qx::net::http_get(url, 100, body, error, {})) << url;
    EXPECT_EQ(error, "not a web address: " + url);
    EXPECT_EQ(body, "");
  }
}

TEST(HttpRequest, ExactText) {
  UrlParts p;
  ASSERT_TRUE(qx::net::parse_url("https://localhost:8443/x?y=1", p));
  EXPECT_EQ(qx::net::request_text(p),
            "GET /x?y=1 HTTP/1.1\r\nHost: localhost:8443\r\nUser-Agent: Quorvex-update\r\n"
            "Accept-Encoding: identity\r\n\r\n");
}

TEST(HttpRequest, ThroughAProxy) {
  UrlParts plain, secure;
  ASSERT_TRUE(qx::net::parse_url("http://[::1]:8080/x?y=1", plain));
  ASSERT_TRUE(qx::net::parse_url("https://localhost:8443/x", secure));
  qx::platform::ProxyRoute proxy;
  ASSERT_TRUE(qx::platform::parse_proxy_address("http://me:p%40ss@proxy:3128", "1080", proxy));
  // Plain HTTP: the absolute URL and the proxy's credentials.
  EXPECT_EQ(qx::net::request_text(plain, proxy),
            "GET http://[::1]:8080/x?y=1 HTTP/1.1\r\nHost: [::1]:8080\r\n"
            "User-Agent: Quorvex-update\r\nAccept-Encoding: identity\r\n"
            "Proxy-Authorization: Basic bWU6cEBzcw==\r\n\r\n");
  // Through a tunnel the server sees what it would see without a proxy.
  EXPECT_EQ(qx::net::request_text(secure, proxy), qx::net::request_text(secure));
}

TEST(HttpResponseHead, StatusLine) {
  const std::pair<const char*, int> cases[] = {
      {"HTTP/1.1 200 OK", 200},     {"http/1.0 404 Not Found", 404},
      {"HTTP/1.1 301", 301},        {"HTTP/2 200 OK", 0},
      {"ICY 200 OK", 0},            {"HTTP/1.1 OK", 0},
      {"", 0},                      {"HTTP/1.1   206 Partial", 206},
  };
  for (const auto& [line, code] : cases)
    EXPECT_EQ(qx::net::parse_response_head(line).status, code) << line;
}

struct FramingCase {
  const char* header;
  bool chunked;
  bool has_length;
  std::uint64_t length;
  bool keep_alive;
  bool bad_framing;
};

TEST(HttpResponseHead, FramingHeaders) {
  const FramingCase cases[] = {
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\nConnection: Keep-Alive", true, false, 0, true,
       false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 1234", false, true, 1234, true, false},
      // Blanks around the digits, a tab among them, are no part of the value.
      {"HTTP/1.1 200 OK\r\nContent-Length:\t5", false, true, 5, true, false},
      {"HTTP/1.1 200 OK\r\nContent-Length:  7 \t\r\nX: y", false, true, 7, true, false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\ncontent-length: 3", false, true, 3, true, false},
      {"HTTP/1.1 200 OK\r\nX-Content-Length: 5\r\nContent-Length: 99999999999999999999999", false, true,
       UINT64_MAX, true, false},  // too big stays too big
      // Where the body would end is unknown: refused.
      {"HTTP/1.1 200 OK\r\nContent-Length: 1234abc", false, true, 1234, true, true},
      {"HTTP/1.1 200 OK\r\ncontent-length: x", false, true, 0, true, true},
      {"HTTP/1.1 200 OK\r\nContent-Length:", false, true, 0, true, true},
      {"HTTP/1.1 200 OK\r\nContent-Length: +5", false, true, 0, true, true},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6", false, true, 6, true, true},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5, 5", false, true, 5, true, true},
      // Kept only by HTTP/1.1 without "close".
      {"HTTP/1.1 200 OK\r\nconnection: close\r\nContent-Length: 1", false, true, 1, false, false},
      {"HTTP/1.0 200 OK\r\nContent-Length: 1", false, true, 1, false, false},
      {"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 1", false, true, 1, false, false},
  };
  for (const FramingCase& c : cases) {
    const auto head = qx::net::parse_response_head(c.header);
    EXPECT_EQ(head.chunked, c.chunked) << c.header;
    EXPECT_EQ(head.has_length, c.has_length) << c.header;
    EXPECT_EQ(head.length, c.length) << c.header;
    EXPECT_EQ(head.keep_alive, c.keep_alive) << c.header;
    EXPECT_EQ(head.bad_framing, c.bad_framing) << c.header;
  }
}

TEST(HttpResponseHead, HeaderValue) {
  const std::string h = "http/1.1 200 ok\r\na: \tx\r\nb:   y z\r\nb: second\r\nc:";
  EXPECT_EQ(qx::net::header_value(h, "a"), "\tx");  // tabs are not skipped
  EXPECT_EQ(qx::net::header_value(h, "b"), "y z");
  EXPECT_EQ(qx::net::header_value(h, "c"), "");
  EXPECT_EQ(qx::net::header_value(h, "d"), "");
  EXPECT_EQ(qx::net::header_value(h, "http/1.1 200 ok"), "");  // only after a line break
}

}  // namespace
