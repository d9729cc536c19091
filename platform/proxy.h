// Which HTTP proxy a request goes through, if any. The settings come from
// the environment (as curl reads them) and, on Windows, from the user's
// static proxy setting; the choice itself is a pure function of them.
#pragma once
#include <string>
#include <string_view>

namespace qx::platform {

// Everything the choice depends on, as read from the system.
struct ProxySettings {
  std::string https_proxy;  // https_proxy, else HTTPS_PROXY
  std::string http_proxy;   // http_proxy, else HTTP_PROXY
  std::string no_proxy;     // no_proxy, else NO_PROXY
  std::string windows_server;  // the user's static proxy ("h:p" or "http=h:p;https=h:p"), or empty
  std::string windows_bypass;  // its bypass list ("*.example.com;<local>")
};

// A proxy to go through; direct when none.
struct ProxyRoute {
  bool direct = true;
  std::string source;       // where it was set, for messages: "HTTPS_PROXY", "the Windows proxy setting"
  std::string host;         // without brackets
  std::string port;
  std::string host_port;    // host (bracketed when IPv6) + ":" + port
  std::string credentials;  // "user:password", decoded; empty when none
};

// The route for a request to host (without brackets) and port. False, with
// a message naming the setting, when the setting that applies is not an
// http:// proxy address this client can use.
bool choose_proxy(bool secure, std::string_view host, std::string_view port,
                  const ProxySettings& settings, ProxyRoute& route, std::string& error);

// The settings of this process: the environment now, and on Windows the
// user's setting, read once per process.
ProxySettings read_proxy_settings();

// Windows: the user's static proxy and bypass list (automatic configuration
// scripts and detection are not used). Elsewhere false.
bool read_user_proxy(std::string& server, std::string& bypass);

// Parts of the choice, for tests.
bool no_proxy_matches(std::string_view list, std::string_view host);
bool windows_bypass_matches(std::string_view list, bool secure, std::string_view host,
                            std::string_view port);
// The entry of a Windows proxy list for the scheme; empty when none applies.
std::string windows_proxy_for(std::string_view server, bool secure);
// "[http://][user:password@]host[:port][/]" -> route; false when unusable.
bool parse_proxy_address(std::string_view text, std::string_view default_port, ProxyRoute& route);

}  // namespace qx::platform
