// Every limit of the network layer, in one place.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qx::net {

// Connecting: every resolved address is tried at once, for at most
// kConnectSteps waits of kConnectStepMs each (about ten seconds), watching
// at most kConnectWatchMax pending sockets per wait.
inline constexpr int kConnectSteps = 100;
inline constexpr int kConnectStepMs = 100;
inline constexpr std::size_t kConnectWatchMax = 64;

// Every read asks for at most kReadSize bytes and waits at most
// kReadTimeoutMs for them, over TCP and over TLS alike.
inline constexpr std::size_t kReadSize = 16384;
inline constexpr int kReadTimeoutMs = 30000;

// A response header (and any chunk-size or trailer line) may not grow past
// this many bytes without its end.
inline constexpr std::size_t kMaxHeaderBytes = 65536;

// The update service's answer is at most 1 MiB; the texts of a query are
// 1 to kMaxQueryText bytes.
inline constexpr std::uint64_t kUpdateAnswerLimit = 1048576;
inline constexpr std::size_t kMaxQueryText = 32;

}  // namespace qx::net
