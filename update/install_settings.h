// What an installation keeps about how it updates, beside its record: the
// channel it follows (update/channel.txt, absent for stable) and its rollout
// bucket (update/rollout-bucket.txt), drawn once at random and never tied to
// the player or the machine. Both are one line of text.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "update/answer.h"
#include "update/rollout.h"

namespace qx::update {

inline constexpr char kDefaultChannel[] = "stable";
// A channel's name: 1 to 32 of letters, digits, '-' and '.', starting with a
// letter or digit (what the publishing tool and the service accept).
constexpr std::size_t kChannelMaxBytes = 32;
bool is_channel_name(std::string_view name);

// The channel the installation follows: the stored one, or stable when
// none is stored or the file is not a channel's name.
std::string stored_channel(const std::filesystem::path& install);
// Stores the channel (removes the file for stable); false when it cannot be
// written or the name is not a channel's.
bool store_channel(const std::filesystem::path& install, std::string_view channel, std::string& error);

// The stored bucket; false when there is none (or it is not a bucket).
bool stored_rollout_bucket(const std::filesystem::path& install, std::uint32_t& bucket);
// The stored bucket, else `fallback` stored (a caller draws it once, with
// draw_rollout_bucket()); false when it had to be stored and could not be.
bool keep_rollout_bucket(const std::filesystem::path& install, std::uint32_t fallback, std::uint32_t& bucket);

// The service's answer as this installation acts on it: the rollout's
// release when the bucket falls in its share or the installation already
// has it, else the latest; never a rollout field left over.
UpdateAnswer answer_for_installation(const UpdateAnswer& answer, std::string_view installed_version,
                                     std::uint32_t bucket);

}  // namespace qx::update
