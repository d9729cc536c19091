// The in-process scripted server and the silent listener (see the header).
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using socklen_t = int;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#endif

#include <chrono>
#include <cstring>

#include "tests/support/scripted_server.h"

namespace qx::test {

namespace {

using Clock = std::chrono::steady_clock;

int native_int(const platform::Socket& s) { return static_cast<int>(s.native()); }

// The timeout is split into whole seconds and microseconds, so 20 ms becomes {0, 20000}; true
// means the socket can be read or accepted from, and false covers both the timeout and a select
// error.
bool wait_readable(const platform::Socket& s, int ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s.native(), &set);
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  return select(native_int(s) + 1, &set, nullptr, nullptr, &tv) > 0;
}

// Binds a loopback listener; port 0 picks a free one.
platform::Socket listen_on(bool ipv6, int port, int backlog, int& bound_port) {
  platform::start_sockets();
  sockaddr_storage ss{};
  socklen_t len;
  // The address is built inside a sockaddr_storage so both families share one buffer, and len
  // records which size bind and getsockname must use.
  if (ipv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    a->sin6_port = htons(static_cast<unsigned short>(port));
    len = sizeof(sockaddr_in6);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a->sin_port = htons(static_cast<unsigned short>(port));
    len = sizeof(sockaddr_in);
  }
  platform::Socket s(static_cast<platform::NativeSocket>(socket(ss.ss_family, SOCK_STREAM, 0)));
  if (!s.valid()) return s;
  // Marking the socket IPv6-only keeps it from also taking IPv4 connections on the same port.
  if (ipv6) {
    int only = 1;
    setsockopt(s.native(), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&only),
               sizeof only);
  }
  // Reading the address back with getsockname is what reveals the port the system picked when port
  // was 0; on any failure the socket is closed and returned invalid, and bound_port is left
  // unchanged.
  if (bind(s.native(), reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
      listen(s.native(), backlog) != 0 ||
      getsockname(s.native(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    s.reset();
    return s;
  }
  bound_port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                          : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  return s;
}

}  // namespace

// stopping refers to the owning server's flag, so every wait in this class ends early once the
// server starts shutting down.
ServerConnection::ServerConnection(platform::Socket socket, int index,
                                   const std::atomic<bool>& stopping,
                                   std::function<void(const std::string&)> record)
    : socket_(std::move(socket)), index_(index), stopping_(stopping), record_(std::move(record)) {}

bool ServerConnection::read_request(std::string& request, int wait_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    // The buffer is checked before any read, so a second request that arrived in the same packet
    // as the first is returned without touching the socket. For example, pending "A\r\n\r\nB"
    // yields "A\r\n\r\n" and keeps "B". Only headers are split off: a request body stays in
    // pending_ and becomes the start of the next request.
    std::size_t end = pending_.find("\r\n\r\n");
    if (end != std::string::npos) {
      request = pending_.substr(0, end + 4);
      pending_.erase(0, end + 4);
      record_(request);
      return true;
    }
    // The deadline, the stop flag and a closed socket are checked only when no full request is
    // buffered. Receiving with a short wait and looping on TimedOut keeps these checks frequent.
    if (!socket_.valid() || stopping_ || Clock::now() > deadline) return false;
    char buffer[4096];
    std::size_t got = 0;
    platform::RecvStatus r = platform::receive(socket_, buffer, sizeof buffer, 20, got);
    if (r == platform::RecvStatus::Data) pending_.append(buffer, got);
    else if (r != platform::RecvStatus::TimedOut) return false;
  }
}

bool ServerConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // The loop continues after partial sends. A closed socket or a zero or negative result ends it
    // with false, and whatever was already sent stays sent.
    long n = socket_.valid() ? platform::send_some(socket_, bytes.data(), bytes.size()) : -1;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void ServerConnection::trickle(std::string_view bytes, int step_ms) {
  for (char c : bytes) {
    // Each byte is its own send followed by a pause, so the client sees the response arrive one
    // byte at a time.
    if (stopping_ || !send(std::string_view(&c, 1))) return;
    pause(step_ms);
  }
}

void ServerConnection::pause(int ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  // Sleeping in 5 ms steps lets a server shutdown end the pause within about one step.
  while (!stopping_ && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Anything the client sends meanwhile is read and thrown away. An orderly close and a receive
// failure both count as closed. The result is false on timeout, on shutdown, or when this side has
// already closed the socket.
bool ServerConnection::wait_closed(int wait_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
  while (socket_.valid() && !stopping_ && Clock::now() < deadline) {
    char buffer[4096];
    std::size_t got = 0;
    platform::RecvStatus r = platform::receive(socket_, buffer, sizeof buffer, 20, got);
    if (r == platform::RecvStatus::Closed || r == platform::RecvStatus::Failed) return true;
  }
  return false;
}

void ServerConnection::reset() {
  if (!socket_.valid()) return;
  // SO_LINGER switched on with a zero timeout makes the close that follows send a reset instead of
  // a normal end.
  linger l{};
  l.l_onoff = 1;
  l.l_linger = 0;
  setsockopt(socket_.native(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
  socket_.reset();
}

ScriptedServer::ScriptedServer(Handler handler, bool ipv6, int port)
    : handler_(std::move(handler)) {
  // The backlog of 16 lets clients connect while the handler is still busy with an earlier
  // connection. The thread is started only when listening succeeded, and this is what ok()
  // reports.
  listener_ = listen_on(ipv6, port, 16, port_);
  if (listener_.valid()) thread_ = std::thread([this] { run(); });
}

ScriptedServer::~ScriptedServer() {
  // The flag is set before the join so the accept loop and any wait inside the handler stop. The
  // join still waits for the current handler to return.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

std::string ScriptedServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> ScriptedServer::requests() const {
  // run appends from its own thread, so the list is copied under the lock.
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void ScriptedServer::run() {
  while (!stopping_) {
    // Polling with a 20 ms wait instead of blocking in accept lets the loop notice stopping_.
    if (!wait_readable(listener_, 20)) continue;
    platform::Socket s(static_cast<platform::NativeSocket>(accept(listener_.native(), nullptr, nullptr)));
    if (!s.valid()) continue;
    // Connections are handled one at a time on this thread, so a later connection waits in the
    // backlog until the handler returns. The post-increment gives the first connection index 0.
    int index = connections_++;
    ServerConnection c(std::move(s), index, stopping_, [this](const std::string& r) {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(r);
    });
    handler_(c);
  }
}

SilentListener::SilentListener(bool ipv6, int port) {
  listener_ = listen_on(ipv6, port, 0, port_);
  if (!listener_.valid()) return;
  // The smallest backlog still queues one connection; fill it, and the next
  // connect hears nothing.
  std::vector<platform::SocketAddress> addresses;
  if (!platform::resolve_stream(ipv6 ? "::1" : "127.0.0.1", std::to_string(port_), addresses))
    return;
  // Two non-blocking connects are started and kept open in fillers_, and the 20 ms sleep gives
  // each one time to reach the queue. ok_ is set only after both have started.
  for (int i = 0; i < 2; ++i) {
    platform::Socket s = platform::open_socket(addresses[0]);
    if (!s.valid() || !platform::set_non_blocking(s, true) ||
        !platform::start_connect(s, addresses[0]))
      return;
    fillers_.push_back(std::move(s));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ok_ = true;
}

}  // namespace qx::test
