// The update service's answer: which release of a target and channel is
// current. The network layer fills it; staging reads it.
#pragma once
#include <cstdint>
#include <string>

namespace qx {

// A newer release offered to a share of installations (update/rollout.h
// picks one per installation). Installations outside the share, and setup
// programs that know no rollouts, take latest_*.
struct UpdateRollout {
  int percent = 0;  // 0 (halted) to 100
  std::string required;
  std::string version;
  std::int64_t compat = 0;
  std::string manifest;
  std::string signature;
  std::string key;  // see UpdateAnswer::latest_key
  std::string key_signature;
};

struct UpdateAnswer {
  bool update_available = false;
  std::string required;  // "none" when the service leaves it out
  std::string base;      // without trailing '/'
  std::string latest_version;
  std::int64_t latest_compat = 0;
  std::string latest_manifest;
  std::string latest_signature;  // 128 hexadecimal digits
  // On a site with a key list: the id of the listed key that signed, and its
  // signature (latest_signature is then the one programs with a single
  // built-in key check). Empty otherwise.
  std::string latest_key;
  std::string latest_key_signature;
  bool has_rollout = false;
  UpdateRollout rollout;
};

}  // namespace qx
