// The update service's answer: which release of a target and channel is
// current. The network layer fills it; staging reads it.
#pragma once
#include <cstdint>
#include <string>

namespace qx {

struct UpdateAnswer {
  bool update_available = false;
  std::string required;  // "none" when the service leaves it out
  std::string base;      // without trailing '/'
  std::string latest_version;
  std::int64_t latest_compat = 0;
  std::string latest_manifest;
  std::string latest_signature;  // 128 hexadecimal digits
};

}  // namespace qx
