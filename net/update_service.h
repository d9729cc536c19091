// The update-service query; the answer type lives with the engine that reads it.
#pragma once
#include <cstdint>
#include <string>

#include "net/fetch.h"
#include "update/answer.h"

namespace qx {

bool query_update_service(const std::string& base_url, const std::string& target,
                          const std::string& channel, const std::string& version,
                          std::int64_t compat, const FetchFn& fetch, UpdateAnswer& answer,
                          std::string& error);

}  // namespace qx
