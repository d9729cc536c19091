// BSD sockets behind platform/socket.h (Linux: the native build and its tests).
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include "platform/socket.h"

namespace qx::platform {

// Closes the descriptor held now, if any, before adopting s; with no argument the Socket is left
// empty.
void Socket::reset(NativeSocket s) {
  if (s_ != kNoSocket) ::close(s_);
  s_ = s;
}

// Always true on this platform: the only set-up is the SIGPIPE handler, and nothing in it reports
// failure.
bool start_sockets() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The TLS library writes with write(), which would raise SIGPIPE when
    // the server has gone; a failed write is what the client expects.
    struct sigaction current{};
    // The handler is replaced only while it is the default, so a handler or ignore set by the host
    // program stays as it was.
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
      std::signal(SIGPIPE, SIG_IGN);
  });
  return true;
}

Socket open_socket(const SocketAddress& address) {
  // SOCK_CLOEXEC keeps the descriptor out of programs started by exec; a failed socket() returns
  // -1, which equals kNoSocket, so the Socket comes back invalid.
  return Socket(::socket(address.family, address.socktype | SOCK_CLOEXEC, address.protocol));
}

bool set_non_blocking(const Socket& s, bool non_blocking) {
  // The current status flags are read and written back with only O_NONBLOCK changed, so other
  // flags on the descriptor survive.
  int flags = fcntl(s.native(), F_GETFL, 0);
  if (flags < 0) return false;
  flags = non_blocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(s.native(), F_SETFL, flags) == 0;
}

bool start_connect(const Socket& s, const SocketAddress& address) {
  if (::connect(s.native(), reinterpret_cast<const sockaddr*>(address.bytes.data()),
                static_cast<socklen_t>(address.length)) == 0)
    return true;
  // EINPROGRESS is the usual answer of a non-blocking connect, and after EINTR the connect goes on
  // in the background; both count as pending, and wait_connect learns the outcome.
  return errno == EINPROGRESS || errno == EINTR;
}

void wait_connect(const std::vector<const Socket*>& sockets, int timeout_ms,
                  std::vector<ConnectState>& states) {
  // Every socket starts Pending. One that poll does not report stays Pending, and so does every
  // socket when poll times out or fails.
  states.assign(sockets.size(), ConnectState::Pending);
  std::vector<pollfd> fds(sockets.size());
  for (std::size_t i = 0; i < sockets.size(); ++i) fds[i] = {sockets[i]->native(), POLLOUT, 0};
  if (poll(fds.data(), fds.size(), timeout_ms) <= 0) return;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    // Writable also after a failed connect: the pending error decides.
    int err = 0;
    socklen_t len = sizeof err;
    // SO_ERROR holds the connect result. A socket counts as connected only when that result is
    // zero and poll flagged neither an error nor an invalid descriptor.
    bool ok = getsockopt(fds[i].fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0 &&
              (fds[i].revents & (POLLERR | POLLNVAL)) == 0;
    states[i] = ok ? ConnectState::Connected : ConnectState::Failed;
  }
}

long send_some(const Socket& s, const char* data, std::size_t size) {
  for (;;) {
    // MSG_NOSIGNAL keeps this send from raising SIGPIPE whether or not start_sockets ran; an
    // interrupted send is retried, and any other error gives -1.
    ssize_t n = ::send(s.native(), data, size, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) return -1;
  }
}

RecvStatus receive(const Socket& s, char* buffer, std::size_t capacity, int timeout_ms,
                   std::size_t& received) {
  received = 0;
  // Data already waiting needs no wait: one system call instead of two
  // while a body streams in.
  for (bool waited = false;;) {
    // On the first pass MSG_DONTWAIT takes bytes already queued without blocking; only after poll
    // has reported the socket readable is a plain recv used.
    ssize_t n = ::recv(s.native(), buffer, capacity, waited ? 0 : MSG_DONTWAIT);
    if (n > 0) {
      received = static_cast<std::size_t>(n);
      return RecvStatus::Data;
    }
    if (n == 0) return RecvStatus::Closed;
    if (errno == EINTR) continue;
    // Only one wait per call: any error after the wait, or an error before it other than
    // would-block, is Failed.
    if (waited || (errno != EAGAIN && errno != EWOULDBLOCK)) return RecvStatus::Failed;
    pollfd fd{s.native(), POLLIN, 0};
    int ready;
    // EINTR restarts poll with the full timeout_ms, so signals can stretch the total wait.
    do ready = poll(&fd, 1, timeout_ms);
    while (ready < 0 && errno == EINTR);
    if (ready == 0) return RecvStatus::TimedOut;
    if (ready < 0) return RecvStatus::Failed;
    // Readiness includes error and hang-up; the next recv turns them into Closed or Failed.
    waited = true;
  }
}

IoStatus receive_now(const Socket& s, char* buffer, std::size_t capacity, std::size_t& received) {
  received = 0;
  for (;;) {
    ssize_t n = ::recv(s.native(), buffer, capacity, MSG_DONTWAIT);
    if (n > 0) {
      received = static_cast<std::size_t>(n);
      return IoStatus::Done;
    }
    // A zero return means an orderly close, so a call with capacity 0 also reports Closed.
    if (n == 0) return IoStatus::Closed;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? IoStatus::Empty : IoStatus::Failed;
  }
}

IoStatus send_now(const Socket& s, const char* data, std::size_t size, std::size_t& sent) {
  sent = 0;
  for (;;) {
    // Never blocks, whatever the socket's mode; a full send buffer shows as Empty, and Done with
    // sent 0 happens only for size 0.
    ssize_t n = ::send(s.native(), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      sent = static_cast<std::size_t>(n);
      return IoStatus::Done;
    }
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? IoStatus::Empty : IoStatus::Failed;
  }
}

WaitStatus wait_socket(const Socket& s, bool for_write, int timeout_ms) {
  pollfd fd{s.native(), static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
  int ready;
  // As in receive, EINTR restarts the wait with the full timeout_ms.
  do ready = poll(&fd, 1, timeout_ms);
  while (ready < 0 && errno == EINTR);
  if (ready == 0) return WaitStatus::TimedOut;
  // An error or hang-up is "ready" too: the next call reports it.
  return ready > 0 ? WaitStatus::Ready : WaitStatus::Failed;
}

}  // namespace qx::platform
