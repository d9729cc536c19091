// Connections of the HTTP client: the parallel non-blocking connect over
// every resolved address, reads with a time-out, whole writes, closing.
#include "net/connection.h"

#include "net/http.h"
#include "net/limits.h"
#include "net/tls.h"

namespace qx::net {

HttpConnection::~HttpConnection() { close_connection(*this); }

void close_connection(HttpConnection& c) {
  if (c.tls && c.tls_active) tls_close_notify(*c.tls);
  c.tls_active = false;
  c.tls.reset();
  c.socket.reset();
}

platform::Socket connect_first(const std::vector<platform::SocketAddress>& addresses) {
  std::vector<platform::Socket> pending;  // in address order
  for (const platform::SocketAddress& a : addresses) {
    platform::Socket s = platform::open_socket(a);
    if (!s.valid()) continue;
    if (platform::set_non_blocking(s, true) && platform::start_connect(s, a))
      pending.push_back(std::move(s));
  }
  platform::Socket winner;
  std::vector<const platform::Socket*> watched;
  std::vector<platform::ConnectState> states;
  for (int step = 0; step < kConnectSteps && !winner.valid(); ++step) {
    if (pending.empty() || network_stop_raised()) break;
    watched.clear();
    for (std::size_t i = 0; i < pending.size() && i < kConnectWatchMax; ++i)
      watched.push_back(&pending[i]);
    platform::wait_connect(watched, kConnectStepMs, states);
    std::vector<platform::Socket> still;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      platform::ConnectState st = i < states.size() ? states[i] : platform::ConnectState::Pending;
      if (st == platform::ConnectState::Failed) continue;  // closed as it goes
      if (st == platform::ConnectState::Connected && !winner.valid()) {
        winner = std::move(pending[i]);
        continue;
      }
      still.push_back(std::move(pending[i]));
    }
    pending.swap(still);
  }
  if (winner.valid() && !platform::set_non_blocking(winner, false)) winner.reset();
  return winner;
}

bool open_connection(HttpConnection& c, const UrlParts& url, std::string& error) {
  std::vector<platform::SocketAddress> addresses;
  if (platform::start_sockets() && platform::resolve_stream(url.host, url.port, addresses))
    c.socket = connect_first(addresses);
  if (!c.socket.valid()) {
    error = "cannot reach " + url.host_port;
    return false;
  }
  return !url.secure || secure_connection(c, url.host, error);
}

ReadStatus read_some(HttpConnection& c, char* buffer, std::size_t capacity,
                     std::size_t& received) {
  received = 0;
  if (capacity > kReadSize) capacity = kReadSize;
  if (c.tls) return tls_read(*c.tls, buffer, capacity, received);
  switch (platform::receive(c.socket, buffer, capacity, kReadTimeoutMs, received)) {
    case platform::RecvStatus::Data:
      return ReadStatus::Data;
    case platform::RecvStatus::Closed:
      return ReadStatus::Closed;
    default:
      return ReadStatus::Failed;
  }
}

bool write_all(HttpConnection& c, std::string_view data) {
  if (c.tls) return tls_write_all(*c.tls, data);
  while (!data.empty()) {
    long n = platform::send_some(c.socket, data.data(), data.size());
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace qx::net
