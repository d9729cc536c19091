// TLS transport over Mbed TLS: one client configuration per process, built
// on first use (trust anchors: the system store plus QX_UPDATE_CA_FILE), and
// per connection a context that verifies the server's chain and host name.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "net/connection.h"

namespace qx::net {

// Binds the connected, blocking socket to a new TLS context and runs the
// handshake. Messages: "no certificates to check " + host + " with",
// "TLS setup failed", "cannot open a secure connection to " + host.
bool secure_connection(HttpConnection& c, const std::string& host, std::string& error);

// Reads and writes on a secured connection; both retry what the library asks
// to be called again for.
ReadStatus tls_read(TlsSession& s, char* buffer, std::size_t capacity, std::size_t& received);
bool tls_write_all(TlsSession& s, std::string_view data);

// Tells the peer the connection ends (the context is freed separately).
void tls_close_notify(TlsSession& s);

}  // namespace qx::net
