// Windows Sockets 2.2 behind platform/socket.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>
#include <cstring>
#include <mutex>

#include "platform/socket.h"

namespace qx::platform {

void Socket::reset(NativeSocket s) {
  // closesocket takes a SOCKET, so the stored integer is cast back.
  if (s_ != kNoSocket) closesocket(static_cast<SOCKET>(s_));
  s_ = s;
}

bool start_sockets() {
  static std::once_flag once;
  // started is written only inside call_once, so every later call returns the first outcome; a
  // failed WSAStartup is not retried.
  static bool started = false;
  std::call_once(once, [] {
    WSADATA data;
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return started;
}

Socket open_socket(const SocketAddress& address) {
  // WSA_FLAG_NO_HANDLE_INHERIT keeps the socket out of child processes; INVALID_SOCKET is mapped
  // to kNoSocket so valid() reports the failure.
  SOCKET s = WSASocketW(address.family, address.socktype, address.protocol, nullptr, 0,
                        WSA_FLAG_NO_HANDLE_INHERIT);
  return Socket(s == INVALID_SOCKET ? kNoSocket : static_cast<NativeSocket>(s));
}

bool set_non_blocking(const Socket& s, bool non_blocking) {
  u_long mode = non_blocking ? 1 : 0;
  return ioctlsocket(static_cast<SOCKET>(s.native()), FIONBIO, &mode) == 0;
}

bool start_connect(const Socket& s, const SocketAddress& address) {
  if (connect(static_cast<SOCKET>(s.native()),
              reinterpret_cast<const sockaddr*>(address.bytes.data()), address.length) == 0)
    return true;
  // A non-blocking connect in progress reports WSAEWOULDBLOCK here rather than EINPROGRESS.
  return WSAGetLastError() == WSAEWOULDBLOCK;
}

void wait_connect(const std::vector<const Socket*>& sockets, int timeout_ms,
                  std::vector<ConnectState>& states) {
  states.assign(sockets.size(), ConnectState::Pending);
  // Winsock select reports a failed non-blocking connect in the except set, not as writable, so
  // each socket goes into both sets.
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  // An fd_set holds at most FD_SETSIZE sockets, and any beyond that stay Pending: with FD_SETSIZE
  // 64 and 70 sockets, the last 6 are never watched.
  std::size_t watched = sockets.size() < FD_SETSIZE ? sockets.size() : FD_SETSIZE;
  for (std::size_t i = 0; i < watched; ++i) {
    FD_SET(static_cast<SOCKET>(sockets[i]->native()), &writable);
    FD_SET(static_cast<SOCKET>(sockets[i]->native()), &failed);
  }
  // The milliseconds are split into seconds and microseconds: 2500 ms gives {2, 500000}.
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  // Winsock ignores the first argument of select. A time-out or error leaves every state Pending.
  if (select(0, nullptr, &writable, &failed, &tv) <= 0) return;
  for (std::size_t i = 0; i < watched; ++i) {
    SOCKET s = static_cast<SOCKET>(sockets[i]->native());
    // The except set is checked first, since a failed connect need not show as writable.
    if (FD_ISSET(s, &failed)) {
      states[i] = ConnectState::Failed;
    } else if (FD_ISSET(s, &writable)) {
      int err = 0;
      int len = sizeof err;
      bool ok = getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) == 0 &&
                err == 0;
      states[i] = ok ? ConnectState::Connected : ConnectState::Failed;
    }
  }
}

long send_some(const Socket& s, const char* data, std::size_t size) {
  int n = send(static_cast<SOCKET>(s.native()), data,
               static_cast<int>(size > INT_MAX ? INT_MAX : size), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

RecvStatus receive(const Socket& s, char* buffer, std::size_t capacity, int timeout_ms,
                   std::size_t& received) {
  received = 0;
  SOCKET sock = static_cast<SOCKET>(s.native());
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(sock, &readable);
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  // Always waits in select before recv, even when data is already queued.
  int ready = select(0, &readable, nullptr, nullptr, &tv);
  if (ready == 0) return RecvStatus::TimedOut;
  if (ready < 0) return RecvStatus::Failed;
  // Clamped to INT_MAX for the same reason as in send_some.
  int n = recv(sock, buffer, static_cast<int>(capacity > INT_MAX ? INT_MAX : capacity), 0);
  if (n > 0) {
    received = static_cast<std::size_t>(n);
    return RecvStatus::Data;
  }
  return n == 0 ? RecvStatus::Closed : RecvStatus::Failed;
}

IoStatus receive_now(const Socket& s, char* buffer, std::size_t capacity, std::size_t& received) {
  received = 0;
  // No flag here prevents blocking: the call returns at once only if the socket was put in
  // non-blocking mode.
  int n = recv(static_cast<SOCKET>(s.native()), buffer,
               static_cast<int>(capacity > INT_MAX ? INT_MAX : capacity), 0);
  if (n > 0) {
    received = static_cast<std::size_t>(n);
    return IoStatus::Done;
  }
  if (n == 0) return IoStatus::Closed;
  return WSAGetLastError() == WSAEWOULDBLOCK ? IoStatus::Empty : IoStatus::Failed;
}

IoStatus send_now(const Socket& s, const char* data, std::size_t size, std::size_t& sent) {
  sent = 0;
  int n = send(static_cast<SOCKET>(s.native()), data,
               static_cast<int>(size > INT_MAX ? INT_MAX : size), 0);
  // n is 0 only when size was 0; a full send buffer gives WSAEWOULDBLOCK, reported as Empty.
  if (n >= 0) {
    sent = static_cast<std::size_t>(n);
    return IoStatus::Done;
  }
  return WSAGetLastError() == WSAEWOULDBLOCK ? IoStatus::Empty : IoStatus::Failed;
}

WaitStatus wait_socket(const Socket& s, bool for_write, int timeout_ms) {
  SOCKET sock = static_cast<SOCKET>(s.native());
  fd_set set, failed;
  FD_ZERO(&set);
  FD_ZERO(&failed);
  FD_SET(sock, &set);
  FD_SET(sock, &failed);
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  // The socket goes in the read or the write slot according to for_write; the except set catches a
  // failed connect or out-of-band data either way.
  int ready = select(0, for_write ? nullptr : &set, for_write ? &set : nullptr, &failed, &tv);
  if (ready == 0) return WaitStatus::TimedOut;
  // An error is "ready" too: the next call reports it.
  return ready > 0 ? WaitStatus::Ready : WaitStatus::Failed;
}

}  // namespace qx::platform
