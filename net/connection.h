// One open connection of the HTTP client: connecting to every resolved
// address at once, reading and writing over TCP or TLS, and closing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/socket.h"

namespace qx::net {

struct UrlParts;

// A TLS session lives in tls.cpp, next to the library that defines it.
struct TlsSession;
struct TlsSessionFree {
  void operator()(TlsSession* session) const;
};

struct HttpConnection {
  platform::Socket socket;
  std::unique_ptr<TlsSession, TlsSessionFree> tls;
  bool tls_active = false;  // bound to TLS: closing sends a close-notify first
  bool reusable = false;    // the last response left it fit for another request

  HttpConnection() = default;
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;
  ~HttpConnection();
};

// Connects (and secures, for https) a fresh connection to the URL's host.
// Messages: "cannot reach " + host_port, or those of secure_connection.
bool open_connection(HttpConnection& c, const UrlParts& url, std::string& error);

// Connects to whichever address answers first, trying all of them in
// parallel within the connect budget; gives up early when the network stop
// is raised. Returns a blocking socket, or an invalid one.
platform::Socket connect_first(const std::vector<platform::SocketAddress>& addresses);

enum class ReadStatus : std::uint8_t { Data, Closed, Failed };

// One read of at most kReadSize bytes, waiting at most kReadTimeoutMs.
// Closed: the peer closed (over TLS also by close-notify).
ReadStatus read_some(HttpConnection& c, char* buffer, std::size_t capacity,
                     std::size_t& received);

// Sends every byte; false when the transport failed.
bool write_all(HttpConnection& c, std::string_view data);

// Close-notify first when TLS is active, then the TLS context, then the socket.
void close_connection(HttpConnection& c);

}  // namespace qx::net
