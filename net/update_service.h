// The update service's answer: which release of a target and channel is current.
#pragma once
#include <cstdint>
#include <string>

#include "net/fetch.h"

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

bool query_update_service(const std::string& base_url, const std::string& target,
                          const std::string& channel, const std::string& version,
                          std::int64_t compat, const FetchFn& fetch, UpdateAnswer& answer,
                          std::string& error);

}  // namespace qx
