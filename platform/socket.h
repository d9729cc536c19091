// TCP sockets for the HTTP client: start-up, name resolution, non-blocking
// connect with a writability wait, send, receive with a time-out, close.
// Winsock on Windows, BSD sockets elsewhere; the decisions stay in net/.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qx::platform {

#ifdef _WIN32
using NativeSocket = std::uintptr_t;  // SOCKET
inline constexpr NativeSocket kNoSocket = ~static_cast<NativeSocket>(0);
#else
using NativeSocket = int;
inline constexpr NativeSocket kNoSocket = -1;
#endif

// Owns one socket; closes it when destroyed or reset.
class Socket {
 public:
  Socket() = default;
  explicit Socket(NativeSocket s) : s_(s) {}
  Socket(Socket&& other) noexcept : s_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { reset(); }

  bool valid() const { return s_ != kNoSocket; }
  NativeSocket native() const { return s_; }
  NativeSocket release() {
    NativeSocket s = s_;
    s_ = kNoSocket;
    return s;
  }
  void reset(NativeSocket s = kNoSocket);

 private:
  NativeSocket s_ = kNoSocket;
};

// One resolved address, kept as raw bytes so callers need no socket headers.
struct SocketAddress {
  int family = 0;
  int socktype = 0;
  int protocol = 0;
  int length = 0;
  std::array<unsigned char, 128> bytes{};  // a sockaddr_storage
};

// Once per process: Winsock 2.2 on Windows; elsewhere a write to a closed
// peer must fail instead of raising SIGPIPE. False when start-up failed.
bool start_sockets();

// Every address of host and port (a service string) for TCP stream sockets,
// any family, in resolver order. False when resolution failed or gave none.
bool resolve_stream(const std::string& host, const std::string& port,
                    std::vector<SocketAddress>& out);
// The same for a host written as an IPv4 or IPv6 address only; never asks
// a name server. False for a name.
bool resolve_numeric(const std::string& host, const std::string& port,
                     std::vector<SocketAddress>& out);

// A new socket for the address's family; invalid when creation failed.
Socket open_socket(const SocketAddress& address);

bool set_non_blocking(const Socket& s, bool non_blocking);

// Starts a connect on a non-blocking socket. True when it is pending (or
// already done); false when it failed at once.
bool start_connect(const Socket& s, const SocketAddress& address);

enum class ConnectState : std::uint8_t { Pending, Connected, Failed };

// Waits up to timeout_ms until any socket becomes writable or reports an
// error; states[i] tells what happened to sockets[i]. Sockets must be
// non-blocking with a connect started.
void wait_connect(const std::vector<const Socket*>& sockets, int timeout_ms,
                  std::vector<ConnectState>& states);

// Sends up to size bytes; the count sent, or -1 on error.
long send_some(const Socket& s, const char* data, std::size_t size);

enum class RecvStatus : std::uint8_t { Data, Closed, Failed, TimedOut };

// Waits up to timeout_ms for data, then receives up to capacity bytes.
RecvStatus receive(const Socket& s, char* buffer, std::size_t capacity, int timeout_ms,
                   std::size_t& received);

// The calls of a non-blocking connection: nothing in them waits. Empty: no
// bytes are there yet (or, for a send, no room); wait_socket says when.
enum class IoStatus : std::uint8_t { Done, Empty, Closed, Failed };
IoStatus receive_now(const Socket& s, char* buffer, std::size_t capacity, std::size_t& received);
IoStatus send_now(const Socket& s, const char* data, std::size_t size, std::size_t& sent);

enum class WaitStatus : std::uint8_t { Ready, TimedOut, Failed };
// Waits up to timeout_ms until the socket is readable (or writable).
WaitStatus wait_socket(const Socket& s, bool for_write, int timeout_ms);

}  // namespace qx::platform
