// The proxy choice (pure) and the reading of the environment's settings.
#include "platform/proxy.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/whole_file.h"

namespace qx::platform {

namespace {

constexpr char kEnvDefaultPort[] = "1080";  // curl's default for a proxy without a port
constexpr char kWindowsDefaultPort[] = "80";
constexpr char kWindowsSource[] = "the Windows settings";

// ASCII only: bytes outside A to Z, UTF-8 included, pass unchanged, so matching does not depend on
// the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && same_text(text.substr(0, prefix.size()), prefix);
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && same_text(text.substr(text.size() - suffix.size()), suffix);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The non-empty items of a list separated by any of the separators.
std::vector<std::string_view> items(std::string_view list, std::string_view separators) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  // The <= lets the text after the last separator be read, and empty items between adjacent
  // separators are dropped: "a,,b" gives "a" and "b".
  while (pos <= list.size()) {
    std::size_t end = list.find_first_of(separators, pos);
    if (end == std::string_view::npos) end = list.size();
    std::string_view item = trim(list.substr(pos, end - pos));
    if (!item.empty()) out.push_back(item);
    pos = end + 1;
  }
  return out;
}

std::string_view strip_brackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return host.substr(1, host.size() - 2);
  return host;
}

// Splits "host", "host:port", "[v6]" or "[v6]:port"; a bare IPv6 address
// (more than one colon, no brackets) is all host.
void split_host_port(std::string_view text, std::string_view& host, std::string_view& port) {
  port = {};
  if (!text.empty() && text.front() == '[') {
    // "[::1]:8080" gives host "::1" and port "8080"; without ']' the whole rest is host.
    std::size_t close = text.find(']');
    host = text.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    if (close != std::string_view::npos && close + 1 < text.size() && text[close + 1] == ':')
      port = text.substr(close + 2);
    return;
  }
  std::size_t colon = text.find(':');
  // Exactly one colon means "host:port"; "fe80::1" has two and stays host.
  if (colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  } else {
    host = text;
  }
}

// Case-insensitive match with '*' standing for any run of characters.
bool glob_matches(std::string_view pattern, std::string_view text) {
  // star remembers the last '*' and mark the text position it began to cover; on a mismatch the
  // star takes one more character and matching resumes after it, so "*.corp" matches "a.b.corp".
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && lower(pattern[p]) == lower(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// 1 to 65535 in plain decimal: no sign, no leading zero.
bool valid_port(std::string_view port) {
  // At most five digits keeps v small; "0", "080" and "65536" all fail.
  if (port.empty() || port.size() > 5 || port.front() == '0') return false;
  unsigned v = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v >= 1 && v <= 65535;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Percent-decoding of a user name or password; false for a broken escape or
// a control character, which could end the header line it goes into.
bool decode_credential(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // A missing digit at the end reads as -1, so "%4" fails.
      int hi = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
      int lo = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
      if (hi < 0 || lo < 0) return false;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // Checked after decoding, so "%0A" is refused just like a raw newline.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    out.push_back(c);
  }
  return true;
}

// An IP address as 16 bytes (IPv4 in the first four), or false for a name.
struct IpAddress {
  bool v6 = false;
  unsigned char bytes[16] = {};
};

bool parse_ipv4(std::string_view text, unsigned char* out) {
  int parts = 0;
  while (parts < 4) {
    std::size_t n = 0;
    unsigned v = 0;
    while (n < text.size() && n < 4 && text[n] >= '0' && text[n] <= '9') v = v * 10 + (text[n++] - '0');
    if (n == 0 || n > 3 || v > 255 || (n > 1 && text[0] == '0')) return false;
    out[parts++] = static_cast<unsigned char>(v);
    text.remove_prefix(n);
    if (parts < 4) {
      if (text.empty() || text.front() != '.') return false;
      text.remove_prefix(1);
    }
  }
  // Nothing may follow the fourth group, so "1.2.3.4.5" fails.
  return text.empty();
}

// The textual forms of RFC 4291: groups of up to four hexadecimal digits,
// one "::" for a run of zero groups, an IPv4 address in the last 32 bits.
bool parse_ipv6(std::string_view text, unsigned char* out) {
  unsigned char head[16] = {}, tail[16] = {};
  int head_n = 0, tail_n = 0;
  bool gap = false;
  if (text.substr(0, 2) == "::") {
    gap = true;
    text.remove_prefix(2);
  }
  while (!text.empty()) {
    // Groups before a "::" fill head, groups after it fill tail.
    unsigned char* bytes = gap ? tail : head;
    int& n = gap ? tail_n : head_n;
    std::size_t colon = text.find(':');
    std::string_view group = text.substr(0, colon);
    // A dotted final group is an IPv4 address; n > 12 keeps its four bytes within the 16.
    if (colon == std::string_view::npos && group.find('.') != std::string_view::npos) {
      if (n > 12 || !parse_ipv4(group, bytes + n)) return false;
      n += 4;
      text = {};
      break;
    }
    // n > 14 means no room is left for two more bytes.
    if (group.empty() || group.size() > 4 || n > 14) return false;
    unsigned v = 0;
    for (char c : group) {
      int d = hex_value(c);
      if (d < 0) return false;
      v = v * 16 + static_cast<unsigned>(d);
    }
    bytes[n++] = static_cast<unsigned char>(v >> 8);
    bytes[n++] = static_cast<unsigned char>(v & 0xff);
    if (colon == std::string_view::npos) {
      text = {};
    } else if (text.substr(colon, 2) == "::") {
      // Only one "::" is allowed.
      if (gap) return false;
      gap = true;
      text.remove_prefix(colon + 2);
    } else {
      text.remove_prefix(colon + 1);
      // A single trailing colon fails.
      if (text.empty()) return false;
    }
  }
  // With a gap at least one zero group must be left out, so at most 14 bytes; without one exactly
  // 16. "1::2" gives 00 01, twelve zero bytes, 00 02.
  if (gap ? head_n + tail_n > 14 : head_n != 16) return false;
  std::copy(head, head + head_n, out);
  std::fill(out + head_n, out + 16 - tail_n, 0);
  std::copy(tail, tail + tail_n, out + 16 - tail_n);
  return true;
}

bool parse_ip(std::string_view text, IpAddress& ip) {
  ip = IpAddress{};
  // ip is reset first, so IPv4 bytes land in the first four with the rest zero; IPv6 parsing is
  // tried only when a colon is present.
  if (parse_ipv4(text, ip.bytes)) return true;
  ip.v6 = true;
  return text.find(':') != std::string_view::npos && parse_ipv6(text, ip.bytes);
}

// The first bits of a and b agree.
bool same_prefix(const IpAddress& a, const IpAddress& b, unsigned bits) {
  // Bits count from the top of byte 0: a prefix of 24 compares bytes 0 to 2.
  for (unsigned i = 0; i < bits; ++i) {
    unsigned mask = 0x80u >> (i % 8);
    if ((a.bytes[i / 8] & mask) != (b.bytes[i / 8] & mask)) return false;
  }
  return true;
}

std::string_view without_trailing_dot(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

// One NO_PROXY entry against a host: an address range "addr/bits", an
// address in any of its forms, or a name covering its subdomains.
bool no_proxy_entry_matches(std::string_view entry, std::string_view host, bool host_is_ip,
                            const IpAddress& host_ip) {
  std::size_t slash = entry.find('/');
  if (slash != std::string_view::npos) {
    IpAddress range;
    std::string_view bits = entry.substr(slash + 1);
    if (!host_is_ip || !parse_ip(strip_brackets(entry.substr(0, slash)), range) || range.v6 != host_ip.v6 ||
        bits.empty() || bits.size() > 3 || bits.find_first_not_of("0123456789") != std::string_view::npos)
      return false;
    unsigned n = 0;
    for (char c : bits) n = n * 10 + static_cast<unsigned>(c - '0');
    return n <= (range.v6 ? 128u : 32u) && same_prefix(range, host_ip, n);
  }
  std::string_view name, port;
  split_host_port(entry, name, port);  // a port in an entry is not compared
  IpAddress entry_ip;
  // An address entry matches only the same bytes in the same family, whatever its spelling.
  if (host_is_ip && parse_ip(name, entry_ip))
    return entry_ip.v6 == host_ip.v6 && std::equal(entry_ip.bytes, entry_ip.bytes + 16, host_ip.bytes);
  // "*.corp" and ".corp" both reduce to "corp", which matches "corp" and "a.corp".
  if (!name.empty() && name.front() == '*') name.remove_prefix(1);
  if (!name.empty() && name.front() == '.') name.remove_prefix(1);
  name = without_trailing_dot(name);
  if (name.empty()) return false;
  if (same_text(host, name)) return true;
  // The dot check keeps "xcorp" from matching "corp".
  return host.size() > name.size() && ends_with(host, name) && host[host.size() - name.size() - 1] == '.';
}

}  // namespace

bool parse_proxy_address(std::string_view text, std::string_view default_port, ProxyRoute& route) {
  // The route is reset first, so a failed parse leaves no partial fields.
  route = ProxyRoute{};
  text = trim(text);
  if (starts_with(text, "http://")) text.remove_prefix(7);
  else if (text.find("://") != std::string_view::npos) return false;  // https, socks: not spoken
  // Any path, query or fragment is cut off.
  text = text.substr(0, text.find_first_of("/?#"));
  // The host follows the last '@', so an unescaped '@' earlier stays in the user info.
  std::size_t at = text.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = text.substr(0, at);
    // The first colon splits user from password, so the password may itself contain ':'.
    std::size_t colon = userinfo.find(':');
    std::string user, password;
    if (!decode_credential(userinfo.substr(0, colon), user)) return false;
    if (colon != std::string_view::npos && !decode_credential(userinfo.substr(colon + 1), password))
      return false;
    // Without a colon the password is empty and the credentials read "user:".
    route.credentials = user + ":" + password;
    text = text.substr(at + 1);
  }
  std::string_view host, port;
  split_host_port(text, host, port);
  if (port.empty()) port = default_port;
  // The port is checked after the default is applied, so a bad default fails too.
  if (host.empty() || host.find_first_of(" \t\r\n@[]/") != std::string_view::npos ||
      !valid_port(port))
    return false;
  route.direct = false;
  route.host = host;
  route.port = port;
  bool v6 = host.find(':') != std::string_view::npos;
  // An IPv6 host is bracketed: "::1" with port 3128 gives "[::1]:3128".
  route.host_port = (v6 ? "[" + route.host + "]" : route.host) + ":" + route.port;
  return true;
}

bool no_proxy_matches(std::string_view list, std::string_view host) {
  // Brackets and a trailing dot are removed so "host." and "[::1]" compare like their plain forms.
  host = without_trailing_dot(strip_brackets(host));
  IpAddress host_ip;
  const bool host_is_ip = parse_ip(host, host_ip);
  for (std::string_view entry : items(list, ", \t")) {
    // A lone "*" bypasses the proxy for every host.
    if (entry == "*") return true;
    if (no_proxy_entry_matches(entry, host, host_is_ip, host_ip)) return true;
  }
  return false;
}

bool windows_bypass_matches(std::string_view list, bool secure, std::string_view host,
                            std::string_view port) {
  host = strip_brackets(host);
  for (std::string_view entry : items(list, "; \t,")) {
    if (same_text(entry, "<local>")) {
      // A plain name: no dot, and not an IPv6 address either.
      if (host.find_first_of(".:") == std::string_view::npos) return true;
      continue;
    }
    // An entry with a scheme applies only to requests of that scheme.
    if (starts_with(entry, "https://")) {
      if (!secure) continue;
      entry.remove_prefix(8);
    } else if (starts_with(entry, "http://")) {
      if (secure) continue;
      entry.remove_prefix(7);
    }
    std::string_view name, entry_port;
    split_host_port(entry, name, entry_port);
    // An entry's port must equal the request's port as text; "*" or no port matches any.
    if (!entry_port.empty() && entry_port != "*" && entry_port != port) continue;
    if (glob_matches(name, host)) return true;
  }
  return false;
}

std::string windows_proxy_for(std::string_view server, bool secure) {
  server = trim(server);
  // Without '=' the one server serves every scheme.
  if (server.find('=') == std::string_view::npos) return std::string(server);
  const std::string_view want = secure ? "https=" : "http=";
  for (std::string_view entry : items(server, "; \t")) {
    // "http=a:80;https=b:443" gives "b:443" for a secure request.
    if (starts_with(entry, want)) return std::string(trim(entry.substr(want.size())));
  }
  // Windows sends every scheme without a proxy of its own through the SOCKS
  // proxy when one is set: named as such, so that the choice refuses it
  // rather than going direct.
  for (std::string_view entry : items(server, "; \t")) {
    // parse_proxy_address refuses the socks scheme, so choose_proxy reports an error instead of
    // going direct.
    if (starts_with(entry, "socks=")) return "socks://" + std::string(trim(entry.substr(6)));
  }
  // Empty means no proxy for this scheme.
  return {};
}

bool choose_proxy(bool secure, std::string_view host, std::string_view port,
                  const ProxySettings& settings, ProxyRoute& route, std::string& error) {
  route = ProxyRoute{};
  // NO_PROXY is consulted before either source, the Windows settings included; the reset route is
  // returned.
  if (no_proxy_matches(settings.no_proxy, host)) return true;
  const std::string& env = secure ? settings.https_proxy : settings.http_proxy;
  // A proxy variable of only whitespace counts as unset.
  if (!trim(env).empty()) {
    const char* source = secure ? "HTTPS_PROXY" : "HTTP_PROXY";
    if (!parse_proxy_address(env, kEnvDefaultPort, route)) {
      route = ProxyRoute{};
      error = std::string("cannot use the proxy set in ") + source;
      return false;
    }
    route.source = source;
    return true;
  }
  std::string entry = windows_proxy_for(settings.windows_server, secure);
  // The Windows bypass list applies only to the Windows proxy, never to the environment's.
  if (entry.empty() || windows_bypass_matches(settings.windows_bypass, secure, host, port))
    return true;
  if (!parse_proxy_address(entry, kWindowsDefaultPort, route)) {
    route = ProxyRoute{};
    error = std::string("cannot use the proxy set in ") + kWindowsSource;
    return false;
  }
  route.source = kWindowsSource;
  return true;
}

ProxySettings read_proxy_settings() {
  // The user's setting once per process; the environment every time, as it
  // is only a look-up in the process's own memory.
  static std::once_flag once;
  static std::string server, bypass;
  std::call_once(once, [] {
    // A failed read clears both values so no partial setting is used.
    if (!read_user_proxy(server, bypass)) server.clear(), bypass.clear();
  });
  ProxySettings s;
  // The lower-case variable wins; the upper-case one is read when the lower-case is unset or
  // blank, and the result is empty when both are missing.
  auto first = [](const char* a, const char* b, std::string& out) {
    if (!environment_value(a, out) || trim(out).empty()) {
      if (!environment_value(b, out)) out.clear();
    }
  };
  first("https_proxy", "HTTPS_PROXY", s.https_proxy);
  first("http_proxy", "HTTP_PROXY", s.http_proxy);
  first("no_proxy", "NO_PROXY", s.no_proxy);
  s.windows_server = server;
  s.windows_bypass = bypass;
  return s;
}

}  // namespace qx::platform
