// quorvex-release verify: checks a site the way an installer will meet it —
// the answer, the manifest's signature under the given public key and/or by
// a key of the site's key list under the given root key, and every blob
// (present, its size, one frame of the right decompressed size, hash). Both
// releases of a rollout are checked; --version checks one release instead.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "tools/release/release_limits.h"

namespace qx::release {

struct VerifyOptions {
  std::filesystem::path site_dir;
  std::string key_hex;   // 64 hex digits: the single built-in key; may be empty
  std::string root_hex;  // 64 hex digits: the root key; may be empty (not both)
  std::string target = kDefaultTarget;
  std::string channel = kDefaultChannel;
  std::string version;  // empty: what the channel announces
  unsigned jobs = 0;  // 0: every core
};

struct VerifySummary {
  std::string version;  // the latest release, or the one asked for
  std::string signed_by;  // the listed key that signed it, when checked
  std::int64_t key_list_version = 0;
  std::string rollout;  // "1.0.1 to 10 %", when there is one
  std::size_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t zbytes = 0;
};

// False with the first problem, in manifest order. now: for key expiry
// (seconds since 1970 UTC).
bool verify_site(const VerifyOptions& options, std::int64_t now, VerifySummary& summary, std::string& error);
// At the current time.
bool verify_site(const VerifyOptions& options, VerifySummary& summary, std::string& error);

}  // namespace qx::release
