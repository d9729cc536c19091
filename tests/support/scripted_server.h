// An HTTP server inside the test process for protocol cases: a thread with
// a listening socket on loopback that hands each accepted connection, one
// after another, to the test's handler, which reads requests and plays
// exact bytes (with pauses, early closes, stalls). It counts connections
// and keeps every request it read.
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace qx::test {

class ServerConnection {
 public:
  ServerConnection(platform::Socket socket, int index, const std::atomic<bool>& stopping,
                   std::function<void(const std::string&)> record);

  int index() const { return index_; }  // 0 for the first connection
  // The connection itself, for a layer of the test's own (TLS) on top.
  const platform::Socket& socket() const { return socket_; }
  // Reads one request up to its blank line; false when the client closed or
  // nothing came within the wait.
  bool read_request(std::string& request, int wait_ms = 5000);
  // False once the client is gone.
  bool send(std::string_view bytes);
  // Sends one byte every step_ms until the bytes run out, the client is
  // gone or the server stops.
  void trickle(std::string_view bytes, int step_ms);
  void pause(int ms);
  // Waits until the client closes its end (or the wait passes).
  bool wait_closed(int wait_ms = 5000);
  void close() { socket_.reset(); }
  // Closes with a reset instead of a clean end, as a server does that drops
  // a connection with unread requests in it.
  void reset();

 private:
  platform::Socket socket_;
  int index_;
  const std::atomic<bool>& stopping_;
  std::function<void(const std::string&)> record_;
  std::string pending_;  // bytes read past the last request
};

class ScriptedServer {
 public:
  using Handler = std::function<void(ServerConnection&)>;

  // Listens on 127.0.0.1 (or ::1), on the given port or a free one.
  explicit ScriptedServer(Handler handler, bool ipv6 = false, int port = 0);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  bool ok() const { return listener_.valid(); }
  int port() const { return port_; }
  std::string url(std::string_view path = "") const;
  int connections() const { return connections_.load(); }
  std::vector<std::string> requests() const;

 private:
  void run();

  Handler handler_;
  platform::Socket listener_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// A loopback listener whose accept queue is full: a connect to it neither
// succeeds nor fails, like an unreachable address that drops every packet.
class SilentListener {
 public:
  explicit SilentListener(bool ipv6 = false, int port = 0);
  bool ok() const { return ok_; }
  int port() const { return port_; }

 private:
  platform::Socket listener_;
  std::vector<platform::Socket> fillers_;
  int port_ = 0;
  bool ok_ = false;
};

}  // namespace qx::test
