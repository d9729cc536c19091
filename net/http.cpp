// The HTTP/1.1 client: request, response header, and the three ways a body
// ends (content-length, close, chunked). Connections live in connection.cpp.
#include "net/http.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <new>
#include <optional>
#include <pthread.h>
#include <stdexcept>

#include "net/connection.h"
#include "net/limits.h"
#include "net/tls.h"
#include "platform/stop_flag.h"

namespace qx::net {

namespace {

constexpr char kCut[] = "the download was cut";
constexpr char kTooBig[] = "the download is bigger than expected";

// The thread's one kept connection and the origin it belongs to, and the
// request sent ahead on it whose answer nobody has read yet.
struct ConnectionCache {
  std::optional<HttpConnection> connection;
  std::string origin;
  std::string ahead;
  Clock::time_point idle_since{};  // when the last answer on it was read

  void drop() {
    connection.reset();
    origin.clear();
    ahead.clear();
  }
};

// The cache is owned through a pthread key rather than a thread_local with a
// destructor: MinGW's thread_local destructors corrupt the heap when several
// download threads end at once. The key's destructor closes the connection
// when its thread ends, on every platform.
pthread_key_t cache_key() {
  static const pthread_key_t key = [] {
    pthread_key_t k;
    pthread_key_create(&k, [](void* p) { delete static_cast<ConnectionCache*>(p); });
    return k;
  }();
  return key;
}

ConnectionCache& thread_cache() {
  auto* cache = static_cast<ConnectionCache*>(pthread_getspecific(cache_key()));
  if (!cache) {
    cache = new ConnectionCache;
    pthread_setspecific(cache_key(), cache);
  }
  return *cache;
}

bool forbidden_in(std::string_view text, std::string_view bytes) {
  return text.find_first_of(bytes) != std::string_view::npos;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Saturating decimal and hexadecimal prefixes: a huge number stays huge.
std::uint64_t leading_decimal(std::string_view s) {
  std::uint64_t v = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : s) {
    if (c < '0' || c > '9') break;
    unsigned d = static_cast<unsigned>(c - '0');
    v = v > (kMax - d) / 10 ? kMax : v * 10 + d;
  }
  return v;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A chunk-size line: hexadecimal digits, then nothing or an extension after
// ';' (blanks allowed before it). False for anything else, a sign or a
// leading blank included, and for a size past 64 bits.
bool chunk_size(std::string_view line, std::uint64_t& size) {
  std::size_t i = 0;
  std::uint64_t v = 0;
  for (; i < line.size() && hex_digit(line[i]) >= 0; ++i) {
    if (v >> 60) return false;
    v = (v << 4) | static_cast<unsigned>(hex_digit(line[i]));
  }
  if (i == 0) return false;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i < line.size() && line[i] != ';') return false;
  size = v;
  return true;
}

// sscanf's "%d" on s from pos: optional white space and sign, then digits.
bool scan_int(std::string_view s, std::size_t& pos, long long& value) {
  while (pos < s.size() && (s[pos] == ' ' || (s[pos] >= '\t' && s[pos] <= '\r'))) ++pos;
  bool negative = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
  std::size_t start = pos;
  long long v = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    if (v < 1'000'000'000'000LL) v = v * 10 + (s[pos] - '0');
    ++pos;
  }
  if (pos == start) return false;
  value = negative ? -v : v;
  return true;
}

// The "http/1.%*d %d" status line of a lower-cased header; 0 without one.
int status_code(std::string_view lower_header) {
  constexpr std::string_view kPrefix = "http/1.";
  if (lower_header.substr(0, kPrefix.size()) != kPrefix) return 0;
  std::size_t pos = kPrefix.size();
  long long minor = 0, code = 0;
  if (!scan_int(lower_header, pos, minor) || !scan_int(lower_header, pos, code)) return 0;
  if (code > std::numeric_limits<int>::max() || code < std::numeric_limits<int>::min()) return 0;
  return static_cast<int>(code);
}

enum class HeaderRead : std::uint8_t { Complete, Incomplete, TooBig };

// Reads until the blank line; the bytes after it stay unread. why tells
// how an incomplete header ended.
HeaderRead read_header(HttpConnection& c, std::string& header, ReadStatus& why) {
  std::size_t searched = 0;
  for (;;) {
    std::string_view v = available(c);
    std::size_t end = v.find("\r\n\r\n", searched);
    // One large read may bring a whole oversized header at once.
    if (end != std::string_view::npos && end > kMaxHeaderBytes) return HeaderRead::TooBig;
    if (end != std::string_view::npos) {
      header.assign(v.substr(0, end));
      consume(c, end + 4);
      return HeaderRead::Complete;
    }
    if (v.size() > kMaxHeaderBytes) return HeaderRead::TooBig;
    searched = v.size() >= 3 ? v.size() - 3 : 0;
    why = receive_more(c);
    if (why != ReadStatus::Data) return HeaderRead::Incomplete;
  }
}

// Reads the header of the final answer: interim ones (100 Continue, 103
// Early Hints) have no body and are skipped. Too many of them is TooBig.
HeaderRead read_final_header(HttpConnection& c, std::string& header, ReadStatus& why) {
  for (int interim = 0;; ++interim) {
    HeaderRead h = read_header(c, header, why);
    if (h != HeaderRead::Complete) return h;
    const int status = parse_response_head(header).status;
    // 101 switches protocols, which a GET never asks for: the caller refuses it.
    if (status < 100 || status > 199 || status == 101) return h;
    if (interim == kMaxInterimAnswers) return HeaderRead::TooBig;
  }
}

// Makes sure the unread bytes begin with a line ending in "\r\n"; returns
// its length without the line end.
bool read_line(HttpConnection& c, std::size_t& length) {
  std::size_t searched = 0;
  for (;;) {
    std::string_view v = available(c);
    std::size_t end = v.find("\r\n", searched);
    if (end != std::string_view::npos) {
      length = end;
      return end <= kMaxHeaderBytes;
    }
    // Bounded like the header, so a line that never ends cannot fill memory.
    if (v.size() > kMaxHeaderBytes) return false;
    searched = v.size() > 0 ? v.size() - 1 : 0;
    if (receive_more(c) != ReadStatus::Data) return false;
  }
}

// Where a body goes: into a string, or piece by piece to a sink. The size
// counts every byte received, so the checks below read the same either
// way; a sink is never handed bytes past `cap` (those fail the checks).
struct BodyOut {
  std::string* text = nullptr;
  const BodySink* sink = nullptr;
  std::uint64_t size = 0;
  std::uint64_t cap = ~std::uint64_t{0};
  // Bytes at the body's start that are not handed on: a server that ignored
  // a range request sends again what the caller already has.
  std::uint64_t skip = 0;

  // False when the sink refused the piece.
  bool take(std::string_view v) {
    const std::uint64_t before = size;
    size += v.size();
    if (skip > before) v.remove_prefix(static_cast<std::size_t>(std::min<std::uint64_t>(v.size(), skip - before)));
    if (text) {
      text->append(v);
      return true;
    }
    return v.empty() || size > cap || (*sink)(v.data(), v.size());
  }
};

// The message when the sink refuses a piece: its owner knows the reason.
constexpr const char* kRefused = platform::kStoppedMessage;

void reserve_body(BodyOut& body, std::uint64_t length) {
  // Only a hint: a length the allocator refuses is grown into instead.
  try {
    if (body.text && length <= body.text->max_size()) body.text->reserve(static_cast<std::size_t>(length));
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
}

// Moves the unread bytes into the body, up to the end of a body of known
// length (what follows is the next answer); false when the sink refused
// them.
bool take_all(HttpConnection& c, const ResponseHead& head, BodyOut& body) {
  std::string_view v = available(c);
  if (head.has_length) v = v.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(
                                           v.size(), head.length - std::min(head.length, body.size))));
  const bool taken = body.take(v);
  consume(c, v.size());
  return taken;
}

bool read_sized_or_closed_body(HttpConnection& c, const ResponseHead& head, std::uint64_t limit,
                               BodyOut& body, std::string& error, const ProgressFn& progress) {
  if (head.has_length) reserve_body(body, head.length);
  body.cap = head.has_length ? std::min(head.length, limit) : limit;
  if (!take_all(c, head, body)) {
    error = kRefused;
    return false;
  }
  // Large reads often bring a small body whole with the header.
  if (progress && body.size > 0 && body.size <= limit)
    progress(body.size, head.has_length ? head.length : 0);
  for (;;) {
    if (head.has_length && body.size >= head.length) {
      if (body.size == head.length) {
        c.reusable = head.keep_alive;
        return true;
      }
      error = kCut;
      return false;
    }
    // The bytes that came with the header count against the limit too.
    if (body.size > limit) {
      error = kTooBig;
      return false;
    }
    ReadStatus r = receive_more(c);
    if (r == ReadStatus::Data) {
      if (!take_all(c, head, body)) {
        error = kRefused;
        return false;
      }
      if (body.size > limit) {
        error = kTooBig;
        return false;
      }
      if (progress) progress(body.size, head.has_length ? head.length : 0);
      continue;
    }
    if (r == ReadStatus::Closed && !head.has_length) {
      c.reusable = false;
      return true;
    }
    error = kCut;
    return false;
  }
}

bool read_chunked_body(HttpConnection& c, const ResponseHead& head, std::uint64_t limit,
                       BodyOut& body, const std::string& bad_answer, std::string& error,
                       const ProgressFn& progress) {
  for (;;) {
    std::size_t line = 0;
    if (!read_line(c, line)) {
      error = kCut;
      return false;
    }
    std::uint64_t size = 0;
    if (!chunk_size(available(c).substr(0, line), size)) {
      error = bad_answer;
      return false;
    }
    consume(c, line + 2);
    if (size == 0) break;
    if (size > limit || body.size > limit - size) {
      error = kTooBig;
      return false;
    }
    // The chunk's data goes straight into the body as it arrives.
    std::uint64_t left = size;
    while (left > 0) {
      if (available(c).empty() && receive_more(c) != ReadStatus::Data) {
        error = kCut;
        return false;
      }
      std::string_view v = available(c);
      std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, v.size()));
      if (!body.take(v.substr(0, take))) {
        error = kRefused;
        return false;
      }
      consume(c, take);
      left -= take;
    }
    // Its line end, checked: anything else means the size was wrong.
    while (available(c).size() < 2) {
      if (receive_more(c) != ReadStatus::Data) {
        error = kCut;
        return false;
      }
    }
    if (available(c).substr(0, 2) != "\r\n") {
      error = bad_answer;
      return false;
    }
    consume(c, 2);
    if (progress) progress(body.size, 0);
  }
  // The trailer: bounded in time and in size, however slowly or endlessly
  // its lines come.
  begin_phase(c, net_timing().trailer_timeout_ms);
  std::size_t trailer = 0;
  for (;;) {
    std::size_t line = 0;
    if (!read_line(c, line) || (trailer += line + 2) > kMaxTrailerBytes) {
      error = kCut;
      return false;
    }
    consume(c, line + 2);
    if (line == 0) break;
  }
  c.reusable = head.keep_alive;
  return true;
}

std::string base64(std::string_view in) {
  static const char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
    out.push_back(digits[(v >> 18) & 63]);
    out.push_back(digits[(v >> 12) & 63]);
    out.push_back(i + 1 < in.size() ? digits[(v >> 6) & 63] : '=');
    out.push_back(i + 2 < in.size() ? digits[v & 63] : '=');
  }
  return out;
}

std::string proxy_authorization(const platform::ProxyRoute& proxy) {
  if (proxy.direct || proxy.credentials.empty()) return {};
  return "Proxy-Authorization: Basic " + base64(proxy.credentials) + "\r\n";
}

std::string proxy_refusal(const platform::ProxyRoute& proxy) {
  return proxy.credentials.empty()
             ? "the proxy " + proxy.host_port + " asks for a user name and password"
             : "the proxy " + proxy.host_port + " refused the user name and password";
}

// host:port of the URL with the port always written, as CONNECT needs it.
std::string authority(const UrlParts& url) {
  bool v6 = url.host.find(':') != std::string::npos;
  return (v6 ? "[" + url.host + "]" : url.host) + ":" + url.port;
}

// Asks the proxy for a tunnel to the URL's host; TLS then runs through it
// to the real host, checked as if there were no proxy.
bool open_tunnel(HttpConnection& c, const UrlParts& url, const platform::ProxyRoute& proxy,
                 std::string& error) {
  const std::string target = authority(url);
  begin_phase(c, net_timing().handshake_timeout_ms);
  std::string header;
  ReadStatus why = ReadStatus::Failed;
  HeaderRead h = HeaderRead::Incomplete;
  if (write_all(c, "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n" +
                       proxy_authorization(proxy) + "\r\n"))
    h = read_header(c, header, why);
  if (h != HeaderRead::Complete) {
    error = h == HeaderRead::TooBig          ? "a bad answer from the proxy " + proxy.host_port
            : why == ReadStatus::Stopped     ? std::string(platform::kStoppedMessage)
                                             : "no answer from the proxy " + proxy.host_port;
    return false;
  }
  int status = parse_response_head(header).status;
  // Before the tunnel stands only the proxy answers, and some answer 401
  // to credentials they refuse.
  if (status == 407 || status == 401) {
    error = proxy_refusal(proxy);
    return false;
  }
  if (status < 200 || status > 299) {
    error = "the proxy " + proxy.host_port + " answered " + std::to_string(status) + " for " + target;
    return false;
  }
  // Nothing may come before the server's own TLS bytes.
  if (!available(c).empty()) {
    error = "a bad answer from the proxy " + proxy.host_port;
    return false;
  }
  return true;
}

// A fresh connection for the URL, directly or through the proxy.
bool connect_for(HttpConnection& c, const UrlParts& url, const platform::ProxyRoute& proxy,
                 std::string& error) {
  if (proxy.direct ? !open_connection(c, url.host, url.port)
                   : !open_connection(c, proxy.host, proxy.port)) {
    error = proxy.direct ? "cannot reach " + url.host_port : "cannot reach the proxy " + proxy.host_port;
    return false;
  }
  if (!proxy.direct && url.secure && !open_tunnel(c, url, proxy, error)) return false;
  return !url.secure || secure_connection(c, url.host, error);
}

// A 206 answer to a request for the bytes from `from` on: its range must
// start exactly there and run to the end of the body.
bool range_answers(std::string_view header, std::uint64_t from) {
  std::string lower_header(header);
  std::transform(lower_header.begin(), lower_header.end(), lower_header.begin(), lower);
  const std::string_view range = header_value(lower_header, "content-range");
  const std::string start = "bytes " + std::to_string(from) + "-";
  if (range.substr(0, start.size()) != start) return false;
  const std::string_view rest = range.substr(start.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0) return false;
  const std::uint64_t last = leading_decimal(rest.substr(0, slash)), whole = leading_decimal(rest.substr(slash + 1));
  return rest.substr(slash + 1) == "*" || last + 1 == whole;
}

bool read_response(HttpConnection& c, const std::string& header, const UrlParts& url,
                   const platform::ProxyRoute& proxy, std::uint64_t limit, BodyOut& body,
                   std::string& error, const ProgressFn& given_progress, std::uint64_t from) {
  c.reusable = false;
  ResponseHead head = parse_response_head(header);
  if (head.status == 407 && !proxy.direct && !url.secure) {
    error = proxy_refusal(proxy);
    return false;
  }
  const bool ranged = from > 0 && head.status == 206;
  if (head.status != 200 && !ranged) {
    error = url.host_port + " answered " + std::to_string(head.status) + " for " + url.path;
    return false;
  }
  const std::string bad_answer = "a bad answer from " + url.host_port;
  if (ranged && !range_answers(header, from)) {
    error = bad_answer;
    return false;
  }
  // Asked for a range and given the whole body: what the caller has is skipped.
  if (from > 0 && !ranged) body.skip = from;
  // Progress counts bytes of the whole body either way.
  ProgressFn progress = given_progress;
  if (ranged && given_progress) {
    progress = [&given_progress, from](std::uint64_t done, std::uint64_t total) {
      given_progress(from + done, total == 0 ? 0 : from + total);
    };
  } else if (from > 0 && given_progress) {
    progress = [&given_progress, from](std::uint64_t done, std::uint64_t total) {
      given_progress(std::max(from, done), total);
    };
  }
  if (head.bad_framing && !head.chunked) {
    error = bad_answer;
    return false;
  }
  if (head.chunked) return read_chunked_body(c, head, limit, body, bad_answer, error, progress);
  if (head.has_length && head.length > limit) {
    error = kTooBig;
    return false;
  }
  return read_sized_or_closed_body(c, head, limit, body, error, progress);
}

}  // namespace

// The program's stop flag, which the engine's local work looks at too.
bool request_network_stop() { return platform::raise_stop(); }
void reset_network_stop() { platform::lower_stop(); }
bool network_stop_raised() { return platform::stop_raised(); }

bool parse_url(std::string_view url, UrlParts& parts) {
  parts = UrlParts{};
  std::string_view rest;
  if (url.substr(0, 8) == "https://") {
    parts.secure = true;
    rest = url.substr(8);
  } else if (url.substr(0, 7) == "http://") {
    rest = url.substr(7);
  } else {
    return false;
  }
  // The authority ends at the path, the query or the fragment.
  std::size_t end = rest.find_first_of("/?#");
  std::string_view host_port = rest.substr(0, end);
  std::string path = end == std::string_view::npos ? "/"
                     : rest[end] == '/'            ? std::string(rest.substr(end))
                                                   : "/" + std::string(rest.substr(end));
  if (host_port.empty() || forbidden_in(host_port, std::string_view(" \r\n@", 4)) ||
      forbidden_in(path, std::string_view(" \r\n", 3)))
    return false;
  std::string_view host, port;
  if (host_port.front() == '[') {
    // An IPv6 address: brackets around it, then nothing or ":port".
    std::size_t close = host_port.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    host = host_port.substr(1, close - 1);
    std::string_view after = host_port.substr(close + 1);
    if (!after.empty() && after.front() != ':') return false;
    if (!after.empty()) port = after.substr(1);
    else port = parts.secure ? "443" : "80";
    if (forbidden_in(host, "[]")) return false;
  } else {
    std::size_t colon = host_port.rfind(':');
    host = host_port.substr(0, colon);
    if (colon != std::string_view::npos) port = host_port.substr(colon + 1);
    else port = parts.secure ? "443" : "80";
  }
  // 1 to 65535 in plain decimal: a port that would wrap, a sign or a
  // leading zero is no port.
  if (host.empty() || port.empty() || port.size() > 5 || port.front() == '0' ||
      port.find_first_not_of("0123456789") != std::string_view::npos ||
      std::stoul(std::string(port)) > 65535)
    return false;
  parts.host_port = host_port;
  parts.path = path;
  parts.host = host;
  parts.port = port;
  return true;
}

std::string request_text(const UrlParts& url, const platform::ProxyRoute& proxy) {
  // A plain request through a proxy names the whole URL; a tunnelled one
  // goes to the server as if there were no proxy.
  bool absolute = !proxy.direct && !url.secure;
  return "GET " + (absolute ? "http://" + url.host_port + url.path : url.path) +
         " HTTP/1.1\r\nHost: " + url.host_port +
         "\r\nUser-Agent: Quorvex-update\r\nAccept-Encoding: identity\r\n" +
         (absolute ? proxy_authorization(proxy) : std::string()) + "\r\n";
}

std::string_view header_value(std::string_view lower_header, std::string_view name) {
  std::string key = "\r\n" + std::string(name) + ":";
  std::size_t at = lower_header.find(key);
  if (at == std::string_view::npos) return {};
  std::size_t start = at + key.size();
  while (start < lower_header.size() && lower_header[start] == ' ') ++start;
  std::size_t end = lower_header.find("\r\n", start);
  return lower_header.substr(start, end == std::string_view::npos ? end : end - start);
}

ResponseHead parse_response_head(std::string_view header) {
  std::string lower_header(header);
  std::transform(lower_header.begin(), lower_header.end(), lower_header.begin(), lower);
  ResponseHead head;
  head.status = status_code(lower_header);
  head.chunked = header_value(lower_header, "transfer-encoding").find("chunked") !=
                 std::string_view::npos;
  // Every Content-Length line, each only digits between blanks, all alike.
  constexpr std::string_view kLengthKey = "\r\ncontent-length:";
  for (std::size_t at = lower_header.find(kLengthKey); at != std::string::npos;
       at = lower_header.find(kLengthKey, at + kLengthKey.size())) {
    std::size_t start = at + kLengthKey.size();
    std::size_t end = std::min(lower_header.find("\r\n", start), lower_header.size());
    std::string_view v = std::string_view(lower_header).substr(start, end - start);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    const std::uint64_t length = leading_decimal(v);
    if (v.empty() || v.find_first_not_of("0123456789") != std::string_view::npos ||
        (head.has_length && length != head.length))
      head.bad_framing = true;
    head.has_length = true;
    head.length = length;
  }
  head.keep_alive = lower_header.compare(0, 8, "http/1.0") != 0 &&
                    header_value(lower_header, "connection").find("close") == std::string_view::npos;
  return head;
}

namespace {

bool get(const std::string& url, std::uint64_t limit, BodyOut& body, std::string& error, const ProgressFn& progress,
         const std::string& then, std::uint64_t from = 0) {
  if (network_stop_raised()) {
    error = platform::kStoppedMessage;
    return false;
  }
  UrlParts parts;
  if (!parse_url(url, parts)) {
    error = "not a web address: " + url;
    return false;
  }
  platform::ProxyRoute proxy;
  if (!platform::choose_proxy(parts.secure, parts.host, parts.port, platform::read_proxy_settings(),
                              proxy, error))
    return false;
  std::string request = request_text(parts, proxy);
  if (from > 0) request.insert(request.size() - 2, "Range: bytes=" + std::to_string(from) + "-\r\n");
  // The next request goes out with this one when it is for the same origin,
  // so its answer is on the way while this body is read; not through a
  // plain HTTP proxy, which need not keep pipelined requests apart.
  std::string next_request;
  UrlParts next;
  if (!then.empty() && (proxy.direct || parts.secure) && parse_url(then, next) && next.secure == parts.secure &&
      next.host_port == parts.host_port) {
    next_request = request_text(next, proxy);
  }
  // A kept connection serves only the same origin over the same route.
  const std::string origin = (parts.secure ? "https://" : "http://") + parts.host_port +
                             (proxy.direct ? "" : " via " + proxy.credentials + "@" + proxy.host_port);
  ConnectionCache& cache = thread_cache();
  bool may_retry = true;
  for (;;) {
    // An answer on its way to a request nobody asks for now cannot be
    // skipped cheaply: a fresh connection instead.
    if (cache.connection && !cache.ahead.empty() && cache.ahead != request) cache.drop();
    // One sent ahead and left unread while this thread worked locally may
    // have been cut by the server's send timeout meanwhile, after part of it
    // reached us: ask again on a fresh connection.
    if (cache.connection && !cache.ahead.empty() &&
        Clock::now() - cache.idle_since > std::chrono::milliseconds(net_timing().ahead_idle_ms))
      cache.drop();
    if (!cache.connection || cache.origin != origin) {
      cache.drop();
      cache.connection.emplace();
      cache.origin = origin;
      may_retry = false;
      if (!connect_for(*cache.connection, parts, proxy, error)) {
        cache.drop();
        return false;
      }
    }
    HttpConnection& c = *cache.connection;
    const bool asked_ahead = !cache.ahead.empty() && cache.ahead == request;
    std::string out = asked_ahead ? std::string() : request;
    out += next_request;
    cache.ahead = next_request;
    std::string header;
    begin_phase(c, net_timing().header_timeout_ms);
    ReadStatus why = ReadStatus::Failed;
    const bool sent = out.empty() || write_all(c, out);
    // A send that fails does not lose an answer already on its way (the
    // server may reset the connection right after it): that answer is still
    // read, and the connection is not used again.
    if (!sent) cache.ahead.clear();
    HeaderRead h = sent || asked_ahead ? read_final_header(c, header, why) : HeaderRead::Incomplete;
    if (h == HeaderRead::TooBig) {
      cache.drop();
      error = "a bad answer from " + parts.host_port;
      return false;
    }
    if (h == HeaderRead::Incomplete) {
      bool nothing = available(c).empty();
      cache.drop();
      // A kept connection the server has closed meanwhile (also after
      // answering the requests before one sent ahead, or part way into
      // the answer to one): once more, fresh.
      if (may_retry && (nothing || asked_ahead) && !network_stop_raised()) {
        may_retry = false;
        continue;
      }
      error = network_stop_raised() ? platform::kStoppedMessage : "no answer from " + parts.host_port;
      return false;
    }
    // The body: only the low-speed limit, however long it takes.
    begin_phase(c, 0);
    bool ok = read_response(c, header, parts, proxy, limit, body, error, progress, from);
    // Bytes after the body: with nothing sent ahead, the server sent more
    // than it said; with a request sent ahead they must begin its answer,
    // or this body was longer than it said (a stray line end included).
    if (ok && !available(c).empty()) {
      constexpr std::string_view kStatusStart = "http/1.";
      const std::string_view rest = available(c).substr(0, kStatusStart.size());
      bool starts_answer = !cache.ahead.empty();
      for (std::size_t i = 0; starts_answer && i < rest.size(); ++i)
        starts_answer = lower(rest[i]) == kStatusStart[i];
      if (!starts_answer) {
        ok = false;
        error = kCut;
      }
    }
    if (!ok || !c.reusable || !sent) {
      cache.drop();
    } else {
      cache.idle_since = Clock::now();
    }
    return ok;
  }
}

}  // namespace

bool http_get(const std::string& url, std::uint64_t limit, std::string& body, std::string& error,
              const ProgressFn& progress) {
  body.clear();
  BodyOut out;
  out.text = &body;
  return get(url, limit, out, error, progress, {});
}

bool http_get_stream(const std::string& url, std::uint64_t limit, const BodySink& sink, std::string& error,
                     const ProgressFn& progress, const std::string& then) {
  BodyOut out;
  out.sink = &sink;
  return get(url, limit, out, error, progress, then);
}

bool http_get_from(const std::string& url, std::uint64_t from, std::uint64_t limit, const BodySink& sink,
                   std::string& error, const ProgressFn& progress) {
  BodyOut out;
  out.sink = &sink;
  return get(url, limit, out, error, progress, {}, from);
}

}  // namespace qx::net
