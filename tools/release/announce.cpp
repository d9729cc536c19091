// Answer changes: publish's announcement, promote, rollout.
#include "tools/release/announce.h"

#include "tools/release/keylist.h"
#include "tools/release/publish.h"
#include "update/apply.h"
#include "update/manifest.h"

namespace qx::release {
namespace {

namespace fs = std::filesystem;

// Gives "target/channel" for messages, e.g. "windows/stable".
std::string where_text(std::string_view target, std::string_view channel) {
  return std::string(target) + "/" + std::string(channel);
}

bool percent_ok(int percent, std::string& error) {
  if (percent >= 0 && percent <= 100) return true;
  error = "bad rollout: " + std::to_string(percent) + " (0 to 100 percent)";
  return false;
}

// A release named by an answer must be on the site before anything announces it.
bool release_on_site(const fs::path& site, const AnnouncedRelease& r, std::string& error) {
  // The manifest path must pass the relative-path check, resolve through site_path and name a
  // regular file; any failure, site_path's own included, leaves only this message.
  fs::path manifest;
  std::error_code ec;
  if (!update::is_safe_relative_path(r.manifest) || !site_path(site, r.manifest, manifest, error) ||
      !fs::is_regular_file(manifest, ec)) {
    error = "the manifest of " + r.version + " is not on the site: " + r.manifest;
    return false;
  }
  return true;
}

// On a site with a key list, what is announced must be signed by a key it
// lets sign now: installations that check the list would refuse it.
bool signed_for_site(const fs::path& site, const AnnouncedRelease& r, std::int64_t now, bool force,
                     std::string& error) {
  bool found = false;
  update::KeyList list;
  // A failed read of the key list stops the announcement even with force; force waives only the
  // checks after a successful read.
  if (!read_site_key_list(site, found, list, error)) return false;
  if (!found || force) return true;
  if (r.key.empty()) {
    error = r.version + " was signed before the site had a key list: publish it again (--force announces it anyway)";
    return false;
  }
  const update::ListedKey* key = update::find_listed_key(list, r.key);
  // A key missing from the list counts as Unlisted; any verdict other than Accepted, Unlisted or
  // Revoked is reported as expiry.
  const update::KeyVerdict state = key ? update::listed_key_state(*key, now) : update::KeyVerdict::Unlisted;
  if (state != update::KeyVerdict::Accepted) {
    error = r.version + " is signed by the key " + r.key + ", which the site's key list " +
            (state == update::KeyVerdict::Unlisted ? "does not name"
             : state == update::KeyVerdict::Revoked ? "revokes"
                                                    : "lets expire") +
            ": publish it again with a listed key";
    return false;
  }
  return true;
}

bool read_channel(const fs::path& site, std::string_view target, std::string_view channel, Announcement& a,
                  std::string& error) {
  bool found = false;
  // Unlike promote's read of the destination, an absent answer is an error here: there is nothing
  // to promote from or to change.
  if (!read_announcement(site, target, channel, found, a, error)) return false;
  if (!found) {
    error = "nothing is announced on " + where_text(target, channel);
    return false;
  }
  return true;
}

bool write_answer(const fs::path& site, std::string_view target, std::string_view channel, const Announcement& a,
                  std::string& error) {
  fs::path file;
  if (!site_path(site, answer_relative(target, channel), file, error)) return false;
  std::error_code ec;
  // The error code is ignored; only write_atomically's result decides success.
  fs::create_directories(file.parent_path(), ec);
  return write_atomically(file, answer_json(a), error);
}

}  // namespace

bool next_announcement(bool announced, const Announcement& current, const std::string& base,
                       const AnnouncedRelease& release, int rollout_percent, bool force, std::string_view where,
                       Announcement& next, std::string& error) {
  // Checked first, so a bad percentage fails even when nothing is announced.
  if (rollout_percent != kNoRollout && !percent_ok(rollout_percent, error)) return false;
  if (announced) {
    // With a rollout in progress the new release must beat the rollout's version too: latest 1.0.0
    // with 1.1.0 rolling out refuses 1.0.5.
    const std::string& newest = current.has_rollout ? current.rollout.version : current.version;
    if (!force && update::compare_versions(release.version, newest) <= 0) {
      error = "the site already announces " + newest + " for " + std::string(where) + ": " + release.version +
              " is not newer (--force publishes it anyway)";
      return false;
    }
  }
  // Full release: the whole answer is replaced, any rollout in progress ends, and the base comes
  // from the argument.
  if (rollout_percent == kNoRollout) {
    next = Announcement{};
    static_cast<AnnouncedRelease&>(next) = release;
    next.base = base;
    return true;
  }
  if (!announced) {
    error = "nothing is announced on " + std::string(where) +
            " yet: its first release goes to every installation (leave out --rollout)";
    return false;
  }
  // Checked even with force, which waives only the check above: a rollout must be newer than the
  // latest it runs beside.
  if (update::compare_versions(release.version, current.version) <= 0) {
    error = "a rollout offers a newer release than " + current.version + ", not " + release.version;
    return false;
  }
  if (current.base != base) {
    error = "the rollout's base URL " + base + " differs from the announced one, " + current.base;
    return false;
  }
  // Keeps the latest and base and replaces the rollout: 1.0.0 with 1.0.1 at 10 %, then 1.0.2 at
  // 20, gives 1.0.0 and 1.0.2 at 20 %.
  next = current;
  next.has_rollout = true;
  next.rollout = release;
  next.rollout_percent = rollout_percent;
  return true;
}

bool change_rollout(const Announcement& current, RolloutAction action, int percent, std::string_view where,
                    Announcement& next, std::string& error) {
  // Only Set reads percent; Halt and Complete ignore it.
  if (action == RolloutAction::Set && !percent_ok(percent, error)) return false;
  if (!current.has_rollout) {
    error = "no rollout in progress on " + std::string(where);
    return false;
  }
  next = current;
  switch (action) {
    case RolloutAction::Set: next.rollout_percent = percent; break;
    case RolloutAction::Halt: next.rollout_percent = 0; break;
    // The rollout's release becomes the only release under the same base, and every other field
    // takes a default Announcement's value.
    case RolloutAction::Complete: {
      const std::string base = current.base;
      next = Announcement{};
      static_cast<AnnouncedRelease&>(next) = current.rollout;
      next.base = base;
      break;
    }
  }
  return true;
}

bool promote(const PromoteOptions& o, std::int64_t now, Announcement& written, std::string& error) {
  if (!is_release_name(o.target)) {
    error = "bad target: \"" + o.target + "\" (letters, digits, '-' and '.')";
    return false;
  }
  for (const std::string* channel : {&o.from, &o.to}) {
    if (!is_release_name(*channel)) {
      error = "bad channel: \"" + *channel + "\" (letters, digits, '-' and '.')";
      return false;
    }
  }
  // A channel promoted onto itself is refused before any file is read.
  if (o.from == o.to) {
    error = "promote moves a release between two channels: --from and --to are both " + o.from;
    return false;
  }
  if (!is_release_version(o.version)) {
    error = "bad version: \"" + o.version + "\"";
    return false;
  }
  if (o.rollout != kNoRollout && !percent_ok(o.rollout, error)) return false;
  Announcement source;
  if (!read_channel(o.site_dir, o.target, o.from, source, error)) return false;
  const AnnouncedRelease* release = nullptr;
  // The version may be the source's latest or its rollout; when both carry it, the rollout's
  // record wins.
  if (source.version == o.version) release = &source;
  if (source.has_rollout && source.rollout.version == o.version) release = &source.rollout;
  if (!release) {
    error = where_text(o.target, o.from) + " announces " + announcement_text(source) + ", not " + o.version;
    return false;
  }
  // Run before the destination is read, so a release missing from the site or unsigned for it
  // fails whatever the destination holds.
  if (!release_on_site(o.site_dir, *release, error) || !signed_for_site(o.site_dir, *release, now, o.force, error))
    return false;
  bool announced = false;
  Announcement current;
  // A missing destination answer is no error: announced stays false and the release becomes its
  // first announcement. An unreadable one fails unless forced.
  if (!read_announcement(o.site_dir, o.target, o.to, announced, current, error)) {
    if (!o.force) return false;
    error.clear();  // --force replaces an unreadable answer
    announced = false;
  }
  // The base URL comes from the source channel's answer. written holds the new answer even when
  // the write then fails.
  return next_announcement(announced, current, source.base, *release, o.rollout, o.force,
                           where_text(o.target, o.to), written, error) &&
         write_answer(o.site_dir, o.target, o.to, written, error);
}

bool change_site_rollout(const RolloutOptions& o, Announcement& written, std::string& error) {
  if (!is_release_name(o.target) || !is_release_name(o.channel)) {
    error = "bad target or channel: \"" + o.target + "\", \"" + o.channel + "\"";
    return false;
  }
  Announcement current;
  // Each step runs only after the previous one succeeds, so the file is written only once
  // change_rollout has built the new answer.
  return read_channel(o.site_dir, o.target, o.channel, current, error) &&
         change_rollout(current, o.action, o.percent, where_text(o.target, o.channel), written, error) &&
         write_answer(o.site_dir, o.target, o.channel, written, error);
}

std::string announcement_text(const Announcement& a) {
  // rollout_percent is printed as is, so a halted rollout reads "to 0 % of installations".
  if (!a.has_rollout) return a.version + " to every installation";
  return a.version + ", and " + a.rollout.version + " to " + std::to_string(a.rollout_percent) +
         " % of installations";
}

}  // namespace qx::release
