// The download callback the update engine is handed. The engine only ever
// sees this signature, never sockets; the network layer provides one.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace qx {

// (done bytes, total bytes); total is 0 when the sender gives none.
using ProgressFn = std::function<void(std::uint64_t, std::uint64_t)>;

// fetch(url, byte limit, body out, error out, progress) -> whole body arrived.
// Called from several threads at once.
using FetchFn = std::function<bool(const std::string& url, std::uint64_t limit, std::string& body,
                                   std::string& error, const ProgressFn& progress)>;

}  // namespace qx
