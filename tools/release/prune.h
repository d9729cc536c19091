// quorvex-release prune: removes releases beyond the newest N of each target
// and channel, and every blob no kept release uses. What any answer
// announces (a rollout's release and the latest beside it) always stays, so
// players downloading an announced release meanwhile lose nothing.
#pragma once
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tools/release/site.h"

namespace qx::release {

struct PruneOptions {
  std::filesystem::path site_dir;
  std::size_t keep = 0;  // at least 1
  bool dry_run = false;
};

struct PruneSummary {
  std::vector<std::string> releases;  // site-relative folders removed (or that would be)
  std::vector<std::string> blobs;     // site-relative blobs removed (or that would be)
  std::uint64_t bytes = 0;            // freed (or that would be)
  std::size_t kept_releases = 0;
  std::size_t kept_blobs = 0;
};

// The versions of one target to keep: every announced one, and per channel
// the newest `keep` not newer than what it announces, and the target's
// newest `keep` overall. Pure.
std::set<std::string> versions_to_keep(const std::vector<std::string>& versions,
                                       const std::vector<Announcement>& channels, std::size_t keep);

// Removes nothing when any kept release's manifest or any answer cannot be read.
bool prune(const PruneOptions& options, PruneSummary& summary, std::string& error);

}  // namespace qx::release
