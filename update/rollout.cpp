// The rollout decision and the installation's bucket.
#include "update/rollout.h"

#include <sodium.h>

#include "update/apply.h"

namespace qx::update {

std::uint32_t draw_rollout_bucket() {
  static const bool ready = sodium_init() >= 0;
  (void)ready;  // randombytes works without it, only slower to start
  return randombytes_uniform(kRolloutBuckets);
}

bool in_rollout(std::uint32_t bucket, int percent) {
  if (percent <= 0) return false;
  if (percent >= 100) return true;
  return bucket < static_cast<std::uint32_t>(percent) * (kRolloutBuckets / 100);
}

RolloutChoice choose_release(const UpdateAnswer& answer, std::string_view installed, std::uint32_t bucket) {
  RolloutChoice choice = RolloutChoice::Latest;
  std::string_view version = answer.latest_version;
  if (answer.update_available && answer.has_rollout) {
    // An installation that already has the rollout's release (or a newer
    // one) stays with it whatever the percentage says now.
    const bool has_it = !installed.empty() && compare_versions(installed, answer.rollout.version) >= 0;
    if (has_it || in_rollout(bucket, answer.rollout.percent)) {
      choice = RolloutChoice::Rollout;
      version = answer.rollout.version;
    }
  }
  if (answer.update_available && !installed.empty() && compare_versions(installed, version) > 0)
    return RolloutChoice::Installed;
  return choice;
}

UpdateAnswer offered_answer(const UpdateAnswer& answer, RolloutChoice choice) {
  UpdateAnswer out = answer;
  out.has_rollout = false;
  out.rollout = UpdateRollout{};
  if (choice == RolloutChoice::Rollout && answer.has_rollout) {
    const UpdateRollout& r = answer.rollout;
    out.required = r.required.empty() ? "none" : r.required;
    out.latest_version = r.version;
    out.latest_compat = r.compat;
    out.latest_manifest = r.manifest;
    out.latest_signature = r.signature;
    out.latest_key = r.key;
    out.latest_key_signature = r.key_signature;
  }
  return out;
}

}  // namespace qx::update
