// TLS transport over Mbed TLS: one client configuration per process, built
// on first use (trust anchors: the system store plus QX_UPDATE_CA_FILE), and
// per connection a context that verifies the server's chain and host name.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/connection.h"

namespace qx::net {

// Binds the connected socket to a new TLS context and runs the handshake
// within the handshake time-out. Messages: "no certificates to check " +
// host + " with", "TLS setup failed", "cannot open a secure connection to " + host.
bool secure_connection(HttpConnection& c, const std::string& host, std::string& error);

// One step of the transport; WantRead/WantWrite: wait, then call again.
enum class TransportStatus : std::uint8_t { Data, Closed, Failed, WantRead, WantWrite };

// Decrypts what is there into buffer (at most capacity bytes).
TransportStatus tls_read(HttpConnection& c, char* buffer, std::size_t capacity,
                         std::size_t& received);
TransportStatus tls_write(HttpConnection& c, std::string_view data, std::size_t& sent);

// Tells the peer the connection ends (the context is freed separately).
void tls_close_notify(HttpConnection& c);

// The cipher suites offered, best first, as the library names them.
std::string offered_cipher_suites();

}  // namespace qx::net
