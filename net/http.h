// The HTTP/1.1 client: GET only, the whole body into memory under a byte
// limit, one kept-alive connection per thread, directly or through an HTTP
// proxy, and a process-wide stop flag that makes every running and later
// request give up within a fraction of a second.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "net/fetch.h"
#include "update/fetch_stream.h"
#include "platform/proxy.h"

namespace qx::net {

// The FetchFn of the program. On success body holds exactly the response
// body and error is untouched; on failure error holds one message.
bool http_get(const std::string& url, std::uint64_t limit, std::string& body, std::string& error,
              const ProgressFn& progress);

// The StreamFetchFn of the program: the same request, the body handed to
// `sink` as it arrives (nothing is gathered); a sink that refuses a piece
// ends the request with "stopped" and the connection is not kept. `then`,
// when not empty, is the URL this thread asks for next: its request is sent
// with this one (pipelined on the kept connection, when the connection runs
// to the server itself: directly or through a proxy's tunnel), and the next
// call for it only reads the answer. Asking for anything else next costs a fresh
// connection; an answer lost with a closed connection is asked for again.
bool http_get_stream(const std::string& url, std::uint64_t limit, const BodySink& sink, std::string& error,
                     const ProgressFn& progress, const std::string& then = {});

// The RangeFetchFn of the program: the bytes of the body from `from` on,
// asked for with a Range header. A server that answers 206 must give
// exactly that range; one that ignores the header and sends the whole body
// (200) still serves: its first `from` bytes are dropped here. `limit`
// bounds the whole body; progress counts bytes of the whole body.
bool http_get_from(const std::string& url, std::uint64_t from, std::uint64_t limit, const BodySink& sink,
                   std::string& error, const ProgressFn& progress);

// Raises the stop flag; returns its previous value.
bool request_network_stop();
// Lowers the stop flag.
void reset_network_stop();
bool network_stop_raised();

// The parts of a web address, as bytes: no decoding takes place.
struct UrlParts {
  bool secure = false;
  std::string host_port;  // as written, sent as the Host header
  std::string path;       // "/" when the URL has none
  std::string host;       // without the brackets of an IPv6 address
  std::string port;  // "443" or "80" when not written
};

// False for anything but an "http://" or "https://" URL with a host and no
// forbidden byte. An IPv6 host is written in brackets: "http://[::1]:8080/".
bool parse_url(std::string_view url, UrlParts& parts);

// The exact request text for the URL; through a proxy, plain HTTP asks for
// the absolute URL, and a proxy's credentials go along.
std::string request_text(const UrlParts& url, const platform::ProxyRoute& proxy = {});

// What the response header says about its body.
struct ResponseHead {
  int status = 0;  // 0 when there is no HTTP/1.x status line
  bool chunked = false;
  bool has_length = false;
  std::uint64_t length = 0;
  // HTTP/1.1 and "connection" does not say close: an HTTP/1.0 server may
  // close after any answer, and one sent ahead would be lost with it.
  bool keep_alive = true;
  // A Content-Length that is not only digits (blanks around them aside), or
  // two that differ: where the body ends is unknown, the answer is refused.
  bool bad_framing = false;
};

// Reads the header text (everything before the blank line).
ResponseHead parse_response_head(std::string_view header);

// The value of the first "\r\n" + name + ":" line of a lower-cased header,
// without leading spaces; empty when absent.
std::string_view header_value(std::string_view lower_header, std::string_view name);

}  // namespace qx::net
