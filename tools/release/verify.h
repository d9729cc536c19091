// quorvex-release verify: checks a site the way an installer will meet it —
// the answer, the manifest's signature under the given public key, and every
// blob (present, its size, one frame of the right decompressed size, hash).
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "tools/release/release_limits.h"

namespace qx::release {

struct VerifyOptions {
  std::filesystem::path site_dir;
  std::string key_hex;  // 64 hex digits
  std::string target = kDefaultTarget;
  std::string channel = kDefaultChannel;
  unsigned jobs = 0;  // 0: every core
};

struct VerifySummary {
  std::string version;
  std::size_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t zbytes = 0;
};

// False with the first problem, in manifest order.
bool verify_site(const VerifyOptions& options, VerifySummary& summary, std::string& error);

}  // namespace qx::release
