// What a channel's answer announces after publish, promote or a rollout
// change, and the promote and rollout commands. Only answer files change:
// nothing is uploaded, and each is written atomically like publish's.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "tools/release/release_limits.h"
#include "tools/release/site.h"

namespace qx::release {

// The answer after announcing `release` on a channel (announced: whether it
// has one now). rollout_percent kNoRollout offers it to every installation;
// 0 to 100 offers it to that share while the current latest stays for the
// rest, replacing any rollout in progress. Pure.
bool next_announcement(bool announced, const Announcement& current, const std::string& base,
                       const AnnouncedRelease& release, int rollout_percent, bool force,
                       std::string_view where, Announcement& next, std::string& error);

enum class RolloutAction { Set, Halt, Complete };

// A rollout in progress raised or lowered to percent, halted (0 %), or
// completed (its release becomes latest). Pure.
bool change_rollout(const Announcement& current, RolloutAction action, int percent, std::string_view where,
                    Announcement& next, std::string& error);

struct PromoteOptions {
  std::filesystem::path site_dir;
  std::string target = kDefaultTarget;
  std::string from;
  std::string to;
  std::string version;
  int rollout = kNoRollout;
  bool force = false;
};

struct RolloutOptions {
  std::filesystem::path site_dir;
  std::string target = kDefaultTarget;
  std::string channel = kDefaultChannel;
  RolloutAction action = RolloutAction::Set;
  int percent = 0;
};

// now: for the site's key list (seconds since 1970 UTC).
bool promote(const PromoteOptions& options, std::int64_t now, Announcement& written, std::string& error);
bool change_site_rollout(const RolloutOptions& options, Announcement& written, std::string& error);

// "1.0.0 to every installation" / "1.0.0, and 1.0.1 to 10 % of installations"
std::string announcement_text(const Announcement& announcement);

}  // namespace qx::release
