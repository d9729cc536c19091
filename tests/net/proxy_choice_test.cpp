// The proxy choice: which setting applies to which request, the bypass
// lists of curl and of Windows, and proxy addresses that cannot be used.
#include <gtest/gtest.h>

#include "platform/proxy.h"

namespace {

using qx::platform::ProxyRoute;
using qx::platform::ProxySettings;

// One row of the table below: the settings, whether the request is secure, its host and port, and
// the expected outcome of choose_proxy. In every row the five settings strings are, as the case
// names show, the HTTPS proxy, the HTTP proxy, the no-proxy list, the Windows proxy and the
// Windows bypass list.
struct ChoiceCase {
  const char* name;
  ProxySettings settings;
  bool secure;
  const char* host;
  const char* port;
  // How the loop reads it: an empty text expects a direct route. Any other text expects
  // route.host_port to equal it. A leading '!' expects a failure whose error is the rest, so
  // "!cannot use the proxy set in HTTPS_PROXY" is compared with "cannot use the proxy set in
  // HTTPS_PROXY".
  const char* want;  // proxy host_port, "" for direct, or "!" + message
};

// The table fixes these rules. The environment proxy wins over the Windows one. A missing port
// becomes 1080 in the environment but 80 in the Windows settings. The no-proxy list also covers
// the Windows proxy. A proxy that is not plain http, or whose port is not 1 to 65535 in plain
// digits, is an error rather than a direct connection.
TEST(ProxyChoice, SettingsAndBypassLists) {
  const ChoiceCase cases[] = {
      {"nothing set", {}, true, "example.com", "443", ""},
      {"https proxy for https", {"http://p:3128", "", "", "", ""}, true, "example.com", "443", "p:3128"},
      {"https proxy not for http", {"http://p:3128", "", "", "", ""}, false, "example.com", "80", ""},
      {"http proxy for http", {"", "p:8080", "", "", ""}, false, "example.com", "80", "p:8080"},
      {"no port: curl's 1080", {"p", "", "", "", ""}, true, "h", "443", "p:1080"},
      {"loopback is not bypassed", {"http://127.0.0.1:3128/", "", "", "", ""}, true, "localhost",
       "443", "127.0.0.1:3128"},
      {"IPv6 proxy", {"http://[::1]:3128", "", "", "", ""}, true, "h", "443", "[::1]:3128"},
      {"no_proxy names the host", {"p:1", "", "example.com", "", ""}, true, "example.com", "443", ""},
      {"no_proxy domain covers subdomains", {"p:1", "", ".example.com", "", ""}, true,
       "a.b.Example.COM", "443", ""},
      {"no_proxy is not a substring match", {"p:1", "", "example.com", "", ""}, true,
       "badexample.com", "443", "p:1"},
      {"no_proxy star", {"p:1", "", "*", "", ""}, true, "anything", "443", ""},
      {"no_proxy list with spaces and a port", {"p:1", "", "a.com, localhost:8443 ,b", "", ""},
       true, "localhost", "443", ""},
      {"no_proxy IPv6", {"p:1", "", "[::1]", "", ""}, true, "::1", "443", ""},
      {"no_proxy applies to Windows too", {"", "", "h", "w:8080", ""}, true, "h", "443", ""},
      {"environment before Windows", {"e:1", "", "", "w:8080", ""}, true, "h", "443", "e:1"},
      {"Windows one proxy for all", {"", "", "", "w:8080", ""}, false, "h", "80", "w:8080"},
      {"Windows no port: 80", {"", "", "", "w", ""}, true, "h", "443", "w:80"},
      {"Windows per scheme", {"", "", "", "http=a:1;https=b:2;socks=c:3", ""}, true, "h", "443", "b:2"},
      {"Windows per scheme, http", {"", "", "", "http=a:1; https=b:2", ""}, false, "h", "80", "a:1"},
      // Windows sends a scheme without its own proxy through the SOCKS one.
      {"Windows per scheme without https but socks", {"", "", "", "http=a:1;socks=c:3", ""}, true, "h",
       "443", "!cannot use the proxy set in the Windows settings"},
      {"Windows socks only", {"", "", "", "socks=c:3", ""}, false, "h", "80",
       "!cannot use the proxy set in the Windows settings"},
      {"Windows per scheme without https", {"", "", "", "http=a:1", ""}, true, "h", "443", ""},
      {"Windows bypass wildcard", {"", "", "", "w:1", "*.corp.example;10.*"}, true,
       "files.corp.example", "443", ""},
      {"Windows bypass address", {"", "", "", "w:1", "*.corp.example;10.*"}, true, "10.1.2.3",
       "443", ""},
      {"Windows bypass misses", {"", "", "", "w:1", "*.corp.example;10.*"}, true, "corp.example",
       "443", "w:1"},
      {"Windows <local>", {"", "", "", "w:1", "<local>"}, true, "intranet", "443", ""},
      {"Windows <local> not for dotted names", {"", "", "", "w:1", "<local>"}, true, "127.0.0.1",
       "443", "w:1"},
      {"Windows bypass with scheme and port", {"", "", "", "w:1", "https://h:8443"}, true, "h",
       "8443", ""},
      {"Windows bypass other port", {"", "", "", "w:1", "https://h:8443"}, true, "h", "443", "w:1"},
      {"Windows bypass other scheme", {"", "", "", "w:1", "http://h"}, true, "h", "443", "w:1"},
      {"https proxy is not spoken", {"https://p:443", "", "", "", ""}, true, "h", "443",
       "!cannot use the proxy set in HTTPS_PROXY"},
      {"socks is not spoken", {"", "socks5://p:1080", "", "", ""}, false, "h", "80",
       "!cannot use the proxy set in HTTP_PROXY"},
      {"bad port", {"p:99999", "", "", "", ""}, true, "h", "443",
       "!cannot use the proxy set in HTTPS_PROXY"},
      {"Windows garbage", {"", "", "", "w:x", ""}, true, "h", "443",
       "!cannot use the proxy set in the Windows settings"},
      {"port past 65535", {"p:108295", "", "", "", ""}, true, "h", "443",
       "!cannot use the proxy set in HTTPS_PROXY"},
      {"port with a sign", {"p:+3128", "", "", "", ""}, true, "h", "443",
       "!cannot use the proxy set in HTTPS_PROXY"},
      {"port with a leading zero", {"p:03128", "", "", "", ""}, true, "h", "443",
       "!cannot use the proxy set in HTTPS_PROXY"},
      {"query after the port", {"http://p:3128?x=1", "", "", "", ""}, true, "h", "443", "p:3128"},
      // NO_PROXY: address ranges, trailing dots, every form of an IPv6 address.
      {"no_proxy range", {"p:1", "", "127.0.0.0/8", "", ""}, true, "127.1.2.3", "443", ""},
      {"no_proxy range misses", {"p:1", "", "127.0.0.0/8", "", ""}, true, "128.0.0.1", "443", "p:1"},
      {"no_proxy range is no name", {"p:1", "", "10.0.0.0/8", "", ""}, true, "10.example", "443", "p:1"},
      {"no_proxy IPv6 range", {"p:1", "", "fe80::/10", "", ""}, true, "fe80::1:2", "443", ""},
      {"no_proxy IPv6 range in brackets", {"p:1", "", "[fd00::]/8", "", ""}, true, "fd12::1", "443", ""},
      {"no_proxy IPv6 range misses", {"p:1", "", "fe80::/10", "", ""}, true, "fec0::1", "443", "p:1"},
      {"no_proxy IPv6 long form", {"p:1", "", "0:0:0:0:0:0:0:1", "", ""}, true, "::1", "443", ""},
      {"no_proxy IPv6 with a port", {"p:1", "", "[::1]:8443", "", ""}, true, "0::0:1", "443", ""},
      {"no_proxy IPv6 other address", {"p:1", "", "::2", "", ""}, true, "::1", "443", "p:1"},
      {"no_proxy entry with a trailing dot", {"p:1", "", "example.com.", "", ""}, true, "a.example.com",
       "443", ""},
      {"no_proxy host with a trailing dot", {"p:1", "", "example.com", "", ""}, true, "example.com.",
       "443", ""},
  };
  for (const ChoiceCase& c : cases) {
    ProxyRoute route;
    std::string error;
    // choose_proxy reports success in its return value and fills route or error. Both start fresh
    // for each row, so nothing carries over from the previous case.
    bool ok = qx::platform::choose_proxy(c.secure, c.host, c.port, c.settings, route, error);
    std::string want = c.want;
    if (!want.empty() && want[0] == '!') {
      EXPECT_FALSE(ok) << c.name;
      EXPECT_EQ(error, want.substr(1)) << c.name;
      // Even a failed choice must leave a direct route behind; the row's name is printed with each
      // failed check.
      EXPECT_TRUE(route.direct) << c.name;
      continue;
    }
    EXPECT_TRUE(ok) << c.name << ": " << error;
    // Without this, a failed choice would also report route mismatches on top of the error text
    // already shown.
    if (!ok) continue;
    // Direct exactly when no proxy is expected; host_port is then expected empty, as want is.
    EXPECT_EQ(route.direct, want.empty()) << c.name;
    EXPECT_EQ(route.host_port, want) << c.name;
  }
}

// parse_proxy_address takes the address text and the port to use when the address has none, and
// fills host, port and credentials. Credentials come back percent-decoded as "user:password", so
// "us%65r:p%3Aw%40rd" gives "user:p:w@rd". A user without a password gives "user:", and no user
// part gives an empty string.
TEST(ProxyChoice, Credentials) {
  const std::pair<const char*, const char*> good[] = {
      {"http://user:secret@p:3128", "user:secret"},
      {"http://us%65r:p%3Aw%40rd@p:3128/", "user:p:w@rd"},
      {"http://user@p:3128", "user:"},
      {"p:3128", ""},
  };
  for (const auto& [text, credentials] : good) {
    ProxyRoute route;
    // Every good address names port 3128, so the "1080" fallback is never taken here. ASSERT stops
    // the test at the first address that fails to parse.
    ASSERT_TRUE(qx::platform::parse_proxy_address(text, "1080", route)) << text;
    EXPECT_EQ(route.credentials, credentials) << text;
    EXPECT_EQ(route.host, "p") << text;
    EXPECT_EQ(route.port, "3128") << text;
  }
  // Escapes that are broken or would end the header line they go into.
  for (const char* bad : {"http://u:%0d%0aX:y@p:1", "http://u:%zz@p:1", "http://u:%4@p:1",
                          "http://@:1", "http://p:0"}) {
    // Besides the escapes, an empty host and port 0 are refused too; route is fresh for each
    // address.
    ProxyRoute route;
    EXPECT_FALSE(qx::platform::parse_proxy_address(bad, "1080", route)) << bad;
  }
}

}  // namespace
