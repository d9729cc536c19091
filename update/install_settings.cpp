// The installation's channel and rollout bucket, and the answer it acts on.
#include "update/install_settings.h"

#include <charconv>

#include "platform/file_ops.h"
#include "platform/utf8.h"
#include "update/file_io.h"
#include "update/layout.h"
#include "update/limits.h"

namespace qx::update {
namespace {

// The file's one line, without its line end.
std::string first_line(const std::filesystem::path& file) {
  std::string text;
  // A file over 64 bytes reads as empty, as does an unreadable one, so a bad file falls back to
  // the caller's default.
  if (!read_whole_file(file, text) || text.size() > 64) return {};
  // The line ends at the first CR or LF, so both "beta\n" and "beta\r\n" give "beta".
  const std::size_t end = text.find_first_of("\r\n");
  return end == std::string::npos ? text : text.substr(0, end);
}

}  // namespace

// Only ASCII letters and digits count, and the first character must be one: "beta-2.x" passes,
// "-beta" fails, and 33 characters fail.
bool is_channel_name(std::string_view name) {
  if (name.empty() || name.size() > kChannelMaxBytes) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  if (!alnum(name.front())) return false;
  for (char c : name)
    if (!alnum(c) && c != '-' && c != '.') return false;
  return true;
}

std::string stored_channel(const std::filesystem::path& install) {
  const std::string channel = first_line(UpdateFolder{install}.channel());
  return is_channel_name(channel) ? channel : std::string(kDefaultChannel);
}

bool store_channel(const std::filesystem::path& install, std::string_view channel, std::string& error) {
  if (!is_channel_name(channel)) {
    error = "bad channel: \"" + std::string(channel) + "\" (letters, digits, '-' and '.', at most 32)";
    return false;
  }
  const UpdateFolder u{install};
  // Stable is stored as no file; if the removal fails, the same "cannot write" error is returned.
  if (channel == kDefaultChannel) {
    if (platform::remove_file(u.channel())) return true;
  } else if (write_file_durably(u.channel(), std::string(channel) + "\n")) {
    return true;
  }
  error = "cannot write " + shown_path(u.channel());
  return false;
}

bool stored_rollout_bucket(const std::filesystem::path& install, std::uint32_t& bucket) {
  const std::string line = first_line(UpdateFolder{install}.rollout_bucket());
  std::uint32_t value = 0;
  // The whole line must be digits: "12 " and "+3" fail on end or ec, and a value at or above
  // kRolloutBuckets is refused.
  const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
  if (line.empty() || ec != std::errc() || end != line.data() + line.size() || value >= kRolloutBuckets) return false;
  bucket = value;
  return true;
}

bool keep_rollout_bucket(const std::filesystem::path& install, std::uint32_t fallback, std::uint32_t& bucket) {
  if (stored_rollout_bucket(install, bucket)) return true;
  // The fallback is reduced into range, and bucket is set even when the write fails, so a caller
  // can still use it for this run.
  bucket = fallback % kRolloutBuckets;
  return write_file_durably(UpdateFolder{install}.rollout_bucket(), std::to_string(bucket) + "\n");
}

// Composes choose_release, which picks by installed version and bucket, with offered_answer, which
// builds the answer for that pick.
UpdateAnswer answer_for_installation(const UpdateAnswer& answer, std::string_view installed_version,
                                     std::uint32_t bucket) {
  return offered_answer(answer, choose_release(answer, installed_version, bucket));
}

}  // namespace qx::update
