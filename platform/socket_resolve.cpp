// Name resolution behind platform/socket.h: getaddrinfo is the same call on
// both platforms, only its headers differ.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <cstring>

#include "platform/socket.h"

namespace qx::platform {

namespace {

bool resolve_with(const std::string& host, const std::string& port, int flags,
                  std::vector<SocketAddress>& out) {
  // out is cleared first, so after a failure it holds nothing from an earlier call.
  out.clear();
  addrinfo hints{};
  hints.ai_flags = flags;
  // AF_UNSPEC asks for IPv4 and IPv6 alike. Fixing the stream type and TCP gives one entry per
  // address rather than one per socket type.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return false;
  for (addrinfo* a = list; a; a = a->ai_next) {
    // An address longer than the 128-byte buffer is skipped rather than truncated, which can leave
    // out empty and make the call false.
    if (a->ai_addrlen > sizeof(SocketAddress::bytes)) continue;
    SocketAddress s;
    s.family = a->ai_family;
    s.socktype = a->ai_socktype;
    s.protocol = a->ai_protocol;
    s.length = static_cast<int>(a->ai_addrlen);
    std::memcpy(s.bytes.data(), a->ai_addr, a->ai_addrlen);
    out.push_back(s);
  }
  // Every kept entry has been copied into out, so the resolver's list can be freed here.
  freeaddrinfo(list);
  return !out.empty();
}

}  // namespace

bool resolve_stream(const std::string& host, const std::string& port,
                    std::vector<SocketAddress>& out) {
  return resolve_with(host, port, 0, out);
}

bool resolve_numeric(const std::string& host, const std::string& port,
                     std::vector<SocketAddress>& out) {
  // AI_NUMERICHOST makes a name fail instead of reaching a name server; AI_NUMERICSERV requires
  // digits for the port, so "443" works and "https" fails.
  return resolve_with(host, port, AI_NUMERICHOST | AI_NUMERICSERV, out);
}

}  // namespace qx::platform
