// Staged rollouts, decided by the installation: the answer offers a newer
// release to `percent` of installations, each of which drew a stable random
// bucket once. Halting (percent 0) sends new installations to the release
// before it and never downgrades one that already has the new release.
#pragma once
#include <cstdint>
#include <string_view>

#include "update/answer.h"
#include "update/limits.h"

namespace qx::update {

// A bucket in [0, kRolloutBuckets), drawn from the system's random source.
std::uint32_t draw_rollout_bucket();

// Whether a bucket falls inside a rollout of this percentage (0 to 100):
// the lowest percent hundredths of the buckets, so raising the percentage
// only ever adds installations.
bool in_rollout(std::uint32_t bucket, int percent);

enum class RolloutChoice {
  Latest,     // the answer's latest release
  Rollout,    // the release being rolled out
  Installed,  // both are older than the installed release: keep it
};

// installed_version: the installed release, empty when there is none.
RolloutChoice choose_release(const UpdateAnswer& answer, std::string_view installed_version,
                             std::uint32_t bucket);

// The answer as this installation acts on it: latest_* the chosen release
// (the rollout's for Rollout), without the rollout. For Installed it keeps
// latest_*, which the caller must not install over the newer release.
UpdateAnswer offered_answer(const UpdateAnswer& answer, RolloutChoice choice);

}  // namespace qx::update
