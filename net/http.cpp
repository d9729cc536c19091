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

namespace qx::net {

namespace {

std::atomic<bool> g_network_stop{false};

constexpr char kCut[] = "the download was cut";
constexpr char kTooBig[] = "the download is bigger than expected";

// The thread's one kept connection and the origin it belongs to.
struct ConnectionCache {
  std::optional<HttpConnection> connection;
  std::string origin;

  void drop() {
    connection.reset();
    origin.clear();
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

std::uint64_t leading_hex(std::string_view s) {
  std::uint64_t v = 0;
  for (char c : s) {
    int d = hex_digit(c);
    if (d < 0) break;
    v = v > (std::numeric_limits<std::uint64_t>::max() >> 4) ? std::numeric_limits<std::uint64_t>::max()
                                                             : (v << 4) | static_cast<unsigned>(d);
  }
  return v;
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

// Received bytes not yet consumed; consumed bytes are dropped from the front
// only now and then, so a body costs no quadratic moves.
struct ReadBuffer {
  std::string data;
  std::size_t start = 0;

  std::string_view view() const { return std::string_view(data).substr(start); }
  std::size_t size() const { return data.size() - start; }
  void consume(std::size_t n) {
    start += n;
    if (start == data.size()) {
      data.clear();
      start = 0;
    }
  }
};

// Where a body goes: into a string, or piece by piece to a sink.
struct BodyOut {
  std::string* text = nullptr;
  const BodySink* sink = nullptr;
  std::uint64_t size = 0;  // bytes taken so far

  bool take(const char* data, std::size_t n) {
    size += n;
    if (text) {
      text->append(data, n);
      return true;
    }
    return n == 0 || (*sink)(data, n);
  }
};

// The message when the sink refuses a piece: its owner knows the reason.
constexpr char kRefused[] = "stopped";

enum class Fill : std::uint8_t { Ok, Closed, Failed };

// One read appended to the buffer; the stop flag is tested before it.
Fill fill(HttpConnection& c, ReadBuffer& b) {
  if (network_stop_raised()) return Fill::Failed;
  if (b.start > 0 && b.start >= b.data.size() / 2) {
    b.data.erase(0, b.start);
    b.start = 0;
  }
  std::size_t old = b.data.size();
  b.data.resize(old + kReadSize);
  std::size_t got = 0;
  ReadStatus r = read_some(c, b.data.data() + old, kReadSize, got);
  b.data.resize(old + got);
  if (r == ReadStatus::Data) return Fill::Ok;
  return r == ReadStatus::Closed ? Fill::Closed : Fill::Failed;
}

enum class HeaderRead : std::uint8_t { Complete, Incomplete, TooBig };

// Reads until the blank line; the bytes after it stay in the buffer.
HeaderRead read_header(HttpConnection& c, ReadBuffer& b, std::string& header) {
  for (;;) {
    std::size_t searched_from = b.data.size() >= 3 ? b.data.size() - 3 : 0;
    if (fill(c, b) != Fill::Ok) return HeaderRead::Incomplete;
    if (b.data.size() >= 4) {
      std::size_t end = b.data.find("\r\n\r\n", searched_from);
      if (end != std::string::npos) {
        header.assign(b.data, 0, end);
        b.consume(end + 4);
        return HeaderRead::Complete;
      }
    }
    if (b.data.size() > kMaxHeaderBytes) return HeaderRead::TooBig;
  }
}

// Makes sure the buffer holds a line ending in "\r\n"; returns its length
// without the line end.
bool read_line(HttpConnection& c, ReadBuffer& b, std::size_t& length) {
  std::size_t searched = 0;
  for (;;) {
    std::string_view v = b.view();
    std::size_t end = v.find("\r\n", searched);
    if (end != std::string_view::npos) {
      length = end;
      return true;
    }
    // Bounded like the header, so a line that never ends cannot fill memory.
    if (v.size() > kMaxHeaderBytes) return false;
    searched = v.size() > 0 ? v.size() - 1 : 0;
    if (fill(c, b) != Fill::Ok) return false;
  }
}

void reserve_body(BodyOut& body, std::uint64_t length) {
  // Only a hint: a length the allocator refuses is grown into instead.
  try {
    if (body.text && length <= body.text->max_size()) body.text->reserve(static_cast<std::size_t>(length));
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
}

bool read_sized_or_closed_body(HttpConnection& c, ReadBuffer& b, const ResponseHead& head,
                               std::uint64_t limit, BodyOut& body, std::string& error,
                               const ProgressFn& progress) {
  if (head.has_length) reserve_body(body, head.length);
  // The bytes that came with the header count against the length and the
  // limit too.
  if (head.has_length && b.size() > head.length) {
    error = kCut;
    return false;
  }
  if (b.size() > limit) {
    error = kTooBig;
    return false;
  }
  if (!body.take(b.view().data(), b.size())) {
    error = kRefused;
    return false;
  }
  b.consume(b.size());
  char chunk[kReadSize];
  for (;;) {
    if (head.has_length && body.size >= head.length) {
      if (body.size == head.length) {
        c.reusable = head.keep_alive;
        return true;
      }
      error = kCut;
      return false;
    }
    if (network_stop_raised()) {
      error = kCut;
      return false;
    }
    std::size_t got = 0;
    ReadStatus r = read_some(c, chunk, sizeof chunk, got);
    if (r == ReadStatus::Data) {
      if (got > limit - body.size) {
        error = kTooBig;
        return false;
      }
      if (!body.take(chunk, got)) {
        error = kRefused;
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

bool read_chunked_body(HttpConnection& c, ReadBuffer& b, const ResponseHead& head,
                       std::uint64_t limit, BodyOut& body, std::string& error,
                       const ProgressFn& progress) {
  for (;;) {
    std::size_t line = 0;
    if (!read_line(c, b, line)) {
      error = kCut;
      return false;
    }
    std::uint64_t size = leading_hex(b.view().substr(0, line));
    b.consume(line + 2);
    if (size == 0) break;
    if (size > limit || body.size > limit - size) {
      error = kTooBig;
      return false;
    }
    // The chunk's data goes straight into the body as it arrives; the two
    // bytes after it are dropped unread.
    std::uint64_t left = size + 2;
    while (left > 0) {
      if (b.size() == 0 && fill(c, b) != Fill::Ok) {
        error = kCut;
        return false;
      }
      std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, b.size()));
      std::size_t data = static_cast<std::size_t>(std::min<std::uint64_t>(
          take, left > 2 ? left - 2 : 0));
      if (!body.take(b.view().data(), data)) {
        error = kRefused;
        return false;
      }
      b.consume(take);
      left -= take;
    }
    if (progress) progress(body.size, 0);
  }
  for (;;) {
    std::size_t line = 0;
    if (!read_line(c, b, line)) {
      error = kCut;
      return false;
    }
    b.consume(line + 2);
    if (line == 0) break;
  }
  c.reusable = b.size() == 0 && head.keep_alive;
  return true;
}

bool read_response(HttpConnection& c, ReadBuffer& b, const std::string& header, const UrlParts& url,
                   std::uint64_t limit, BodyOut& body, std::string& error,
                   const ProgressFn& progress) {
  c.reusable = false;
  ResponseHead head = parse_response_head(header);
  if (head.status != 200) {
    error = url.host_port + " answered " + std::to_string(head.status) + " for " + url.path;
    return false;
  }
  if (head.has_length && head.length > limit) {
    error = kTooBig;
    return false;
  }
  if (head.chunked) return read_chunked_body(c, b, head, limit, body, error, progress);
  return read_sized_or_closed_body(c, b, head, limit, body, error, progress);
}

}  // namespace

bool request_network_stop() { return g_network_stop.exchange(true); }
void reset_network_stop() { g_network_stop.exchange(false); }
bool network_stop_raised() { return g_network_stop.load(); }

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
  std::size_t slash = rest.find('/');
  std::string_view host_port = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? "/" : rest.substr(slash);
  if (host_port.empty() || forbidden_in(host_port, std::string_view(" \r\n@", 4)) ||
      forbidden_in(path, std::string_view(" \r\n", 3)))
    return false;
  std::size_t colon = host_port.rfind(':');
  std::string_view host = host_port.substr(0, colon);
  if (host.empty()) return false;
  parts.host_port = host_port;
  parts.path = path;
  parts.host = host;
  if (colon != std::string_view::npos)
    parts.port = host_port.substr(colon + 1);
  else
    parts.port = parts.secure ? "443" : "80";
  return true;
}

std::string request_text(const UrlParts& url) {
  return "GET " + url.path + " HTTP/1.1\r\nHost: " + url.host_port +
         "\r\nUser-Agent: Quorvex-update\r\nAccept-Encoding: identity\r\n\r\n";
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
  std::string_view length = header_value(lower_header, "content-length");
  head.has_length = !length.empty();
  head.length = leading_decimal(length);
  head.keep_alive = header_value(lower_header, "connection").find("close") == std::string_view::npos;
  return head;
}

namespace {

bool get(const std::string& url, std::uint64_t limit, BodyOut& body, std::string& error, const ProgressFn& progress) {
  if (network_stop_raised()) {
    error = "stopped";
    return false;
  }
  UrlParts parts;
  if (!parse_url(url, parts)) {
    error = "not a web address: " + url;
    return false;
  }
  const std::string request = request_text(parts);
  const std::string origin = (parts.secure ? "https://" : "http://") + parts.host_port;
  ConnectionCache& cache = thread_cache();
  bool may_retry = true;
  for (;;) {
    if (!cache.connection || cache.origin != origin) {
      cache.drop();
      cache.connection.emplace();
      cache.origin = origin;
      may_retry = false;
      if (!open_connection(*cache.connection, parts, error)) {
        cache.drop();
        return false;
      }
    }
    HttpConnection& c = *cache.connection;
    ReadBuffer buffer;
    std::string header;
    bool sent = write_all(c, request);
    HeaderRead h = sent ? read_header(c, buffer, header) : HeaderRead::Incomplete;
    if (h == HeaderRead::TooBig) {
      cache.drop();
      error = "a bad answer from " + parts.host_port;
      return false;
    }
    if (h == HeaderRead::Incomplete) {
      cache.drop();
      // A kept connection the server has closed meanwhile: once more, fresh.
      if (may_retry && buffer.data.empty() && !network_stop_raised()) {
        may_retry = false;
        continue;
      }
      error = network_stop_raised() ? "stopped" : "no answer from " + parts.host_port;
      return false;
    }
    bool ok = read_response(c, buffer, header, parts, limit, body, error, progress);
    if (!ok || !c.reusable) cache.drop();
    return ok;
  }
}

}  // namespace

bool http_get(const std::string& url, std::uint64_t limit, std::string& body, std::string& error,
              const ProgressFn& progress) {
  body.clear();
  BodyOut out;
  out.text = &body;
  return get(url, limit, out, error, progress);
}

bool http_get_stream(const std::string& url, std::uint64_t limit, const BodySink& sink, std::string& error,
                     const ProgressFn& progress) {
  BodyOut out;
  out.sink = &sink;
  return get(url, limit, out, error, progress);
}

}  // namespace qx::net
