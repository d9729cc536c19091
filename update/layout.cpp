// The update folder's names.
#include "update/layout.h"

#include <string>

namespace qx::update {
namespace {

namespace fs = std::filesystem;

// The entries directly in the update folder; engine_entries() lists them all.
constexpr char kInstalledToml[] = "installed.toml";
// Each name here is one entry directly under the update folder; adding a new one means adding it
// to engine_entries() too, or uninstall leaves it behind.
constexpr char kInstalledSig[] = "installed.sig";
// Appended to the whole file name ("installed.toml" becomes "installed.toml.new"), not joined as a
// path, so the waiting pair sits beside the current one in the same folder.
constexpr char kNewSuffix[] = ".new";
constexpr char kIndex[] = "index.toml";
constexpr char kJournal[] = "journal.toml";
constexpr char kRollback[] = "rollback";
constexpr char kStaging[] = "staged";
constexpr char kKept[] = "kept";
constexpr char kKeyList[] = "keylist.toml";
constexpr char kChannel[] = "channel.txt";
constexpr char kRolloutBucket[] = "rollout-bucket.txt";
constexpr char kCarriedSetups[] = "setup";
constexpr char kProgramNext[] = "program.next";
constexpr char kProgramOld[] = "program.old";
// Names the copies of an apply whose journal has no id (an earlier build's).
constexpr char kNoIdName[] = "earlier";
// kept_damaged() puts this before the id, so id "a7" gives kept/damaged-a7.
constexpr char kDamagedPrefix[] = "damaged-";
// Also returned by volume_area_name(). It starts with '.', a kind of name that is_safe_segment
// refuses in a manifest path.
constexpr char kVolumeArea[] = ".quorvex-update";
constexpr char kAreaFiles[] = "files";

// Shared by UpdateFolder and VolumeArea so both lay out set-aside copies the same way. ("a1", 3)
// gives rollback/a1/3, while an empty id gives rollback/3 with no id level.
fs::path aside_in(const fs::path& rollback, const std::string& apply_id, std::int64_t step) {
  const std::string n = std::to_string(step);
  return apply_id.empty() ? rollback / n : rollback / apply_id / n;
}

}  // namespace

// Every UpdateFolder path is built from this one, so changing it moves them all together.
fs::path UpdateFolder::root() const { return install / "update"; }

fs::path UpdateFolder::installed_toml() const { return root() / kInstalledToml; }
fs::path UpdateFolder::installed_sig() const { return root() / kInstalledSig; }
// The suffix is added to a std::string before the join, so the result is a single file name rather
// than a subfolder.
fs::path UpdateFolder::new_installed_toml() const { return root() / (std::string(kInstalledToml) + kNewSuffix); }
fs::path UpdateFolder::new_installed_sig() const { return root() / (std::string(kInstalledSig) + kNewSuffix); }
fs::path UpdateFolder::index() const { return root() / kIndex; }
fs::path UpdateFolder::key_list() const { return root() / kKeyList; }
fs::path UpdateFolder::channel() const { return root() / kChannel; }
fs::path UpdateFolder::rollout_bucket() const { return root() / kRolloutBucket; }
fs::path UpdateFolder::journal() const { return root() / kJournal; }
fs::path UpdateFolder::rollback() const { return root() / kRollback; }
fs::path UpdateFolder::rollback_entry(const std::string& apply_id) const { return rollback() / apply_id; }
fs::path UpdateFolder::aside(const std::string& apply_id, std::int64_t step) const {
  return aside_in(rollback(), apply_id, step);
}
fs::path UpdateFolder::kept() const { return root() / kKept; }
// An empty id maps to "earlier", so an id-less journal's copies still get a folder of their own
// under kept/ rather than kept/ itself.
fs::path UpdateFolder::kept_copies(const std::string& apply_id) const {
  return kept() / (apply_id.empty() ? kNoIdName : apply_id);
}
fs::path UpdateFolder::kept_damaged(const std::string& id) const { return kept() / (kDamagedPrefix + id); }

fs::path UpdateFolder::carried_setup(const std::string& sha256) const {
  return root() / kCarriedSetups / (sha256 + ".exe");
}
fs::path UpdateFolder::program_next() const { return root() / kProgramNext; }
fs::path UpdateFolder::program_old() const { return root() / kProgramOld; }

fs::path UpdateFolder::staging() const { return root() / kStaging; }
// The names inside staged/ are literals, not in engine_entries(), because uninstall reaches them
// through the staged entry.
fs::path UpdateFolder::staged_files() const { return staging() / "files"; }
fs::path UpdateFolder::staged_index() const { return staging() / "index.toml"; }
fs::path UpdateFolder::staged_manifest() const { return staging() / "manifest.toml"; }
fs::path UpdateFolder::staged_sig() const { return staging() / "manifest.sig"; }
fs::path UpdateFolder::ready() const { return staging() / "ready"; }
fs::path UpdateFolder::partial_blob(const std::string& sha256) const { return staging() / "partial" / sha256; }
fs::path UpdateFolder::chunks_arrived() const { return staging() / "chunks-arrived"; }

// The volume area reuses the update folder's rollback and kept names, so both sides keep matching
// layouts.
fs::path VolumeArea::root() const { return folder / kVolumeArea; }
fs::path VolumeArea::files() const { return root() / kAreaFiles; }
fs::path VolumeArea::rollback() const { return root() / kRollback; }
fs::path VolumeArea::rollback_entry(const std::string& apply_id) const { return rollback() / apply_id; }
fs::path VolumeArea::aside(const std::string& apply_id, std::int64_t step) const {
  return aside_in(rollback(), apply_id, step);
}
fs::path VolumeArea::kept() const { return root() / kKept; }
fs::path VolumeArea::kept_copies(const std::string& apply_id) const {
  return kept() / (apply_id.empty() ? kNoIdName : apply_id);
}
fs::path VolumeArea::kept_damaged(const std::string& id) const { return kept() / (kDamagedPrefix + id); }

const char* volume_area_name() { return kVolumeArea; }

// Lists 15 top-level names, including both ".new" names. Nested paths such as rollback/<id> and
// staged/files are covered by their folder's entry.
std::vector<std::string> engine_entries() {
  return {kInstalledToml, kInstalledSig, kIndex, kStaging, kRollback, kKept, kJournal,
          std::string(kInstalledToml) + kNewSuffix, std::string(kInstalledSig) + kNewSuffix,
          kKeyList, kChannel, kRolloutBucket, kCarriedSetups, kProgramNext, kProgramOld};
}

}  // namespace qx::update
