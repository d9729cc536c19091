// The apply journal: its text form, rolling back and finishing, recovery.
#include "update/journal.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <iterator>
#include <map>
#include <set>

#include "platform/file_ops.h"
#include "platform/named_lock.h"
#include "platform/utf8.h"
#include "toml/reader.h"
#include "toml/writer.h"
#include "update/file_io.h"
#include "update/index.h"
#include "update/index_stamp.h"
#include "update/layout.h"
#include "update/lock.h"
#include "update/manifest.h"
#include "update/record.h"

namespace qx::update {
namespace {

namespace fs = std::filesystem;
using platform::EntryKind;
using platform::entry_kind;

constexpr const char* kKindNames[] = {"remove", "folder", "place", "tree"};
constexpr int kKinds = static_cast<int>(std::size(kKindNames));
// The same steps on another volume; a tree never crosses (its files are
// placed one by one there).
constexpr const char* kFarKindNames[] = {"far-remove", "far-folder", "far-place"};
constexpr int kFarKinds = static_cast<int>(std::size(kFarKindNames));

bool has_far_steps(const Journal& journal) {
  return std::any_of(journal.steps.begin(), journal.steps.end(), [](const JournalStep& s) { return s.far_step; });
}

// The volume area of a far step, and the step's path below the area's
// folder (parse_journal and the plan keep the path below it).
bool far_area(const fs::path& install, const JournalStep& step, VolumeArea& area, std::string& below) {
  std::string ignored;
  area.folder = install;
  below = step.path;
  if (step.area.empty()) return true;
  below = step.path.substr(step.area.size() + 1);
  return native_file_path(install, step.area, area.folder, ignored);
}

// Drops an area's copies and set-aside entries; its kept copies stay, and
// with them the area.
void drop_area(const VolumeArea& area) {
  platform::remove_tree(area.files());
  platform::remove_tree(area.rollback());
  platform::remove_empty_folder(area.root());
}

// An id whose entry (`entry_of(id)`) is not there yet: the time in
// hexadecimal, counted up past any name taken.
template <typename EntryOf>
std::string fresh_id(const EntryOf& entry_of) {
  auto n = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  for (;; ++n) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(n));
    if (entry_kind(entry_of(std::string(text))) == EntryKind::Missing) return text;
  }
}

// True when something other than a folder stands on the way from `install`
// down to `path`'s parent (the game or the player put a file there).
bool parent_blocked(const fs::path& install, const fs::path& path) {
  const fs::path rel = path.parent_path().lexically_relative(install);
  fs::path at = install;
  for (const fs::path& part : rel) {
    if (part == ".") continue;
    at /= part;
    const EntryKind kind = entry_kind(at);
    if (kind == EntryKind::Missing) return false;
    if (kind != EntryKind::Folder && !platform::is_folder(at)) return true;
  }
  return false;
}

// Puts a folder the release brought back into the staging: whole when it
// holds exactly the release's files, else each of the release's files that
// stands there, leaving whatever the game or the player wrote meanwhile.
// The folders the release's files needed go when they end up empty.
bool put_back_tree(const fs::path& installed, const fs::path& staged, const JournalStep& s) {
  if (s.files.empty()) {  // an earlier build's journal: all of it came from the staging
    const bool whole = entry_kind(staged) == EntryKind::Missing && platform::make_folders(staged.parent_path()) &&
                       platform::rename_path(installed, staged, false, platform::Flush::No);
    return whole || platform::move_files_below(installed, staged);
  }
  std::set<fs::path> placed;
  for (const std::string& f : s.files) {
    fs::path rel;
    std::string ignored;
    if (!f.starts_with(s.path + "/") || !native_file_path({}, f.substr(s.path.size() + 1), rel, ignored)) return false;
    placed.insert(rel.lexically_normal());
  }
  std::vector<fs::path> below;
  platform::files_below(installed, below);
  std::set<fs::path> found;
  for (const fs::path& rel : below) found.insert(rel.lexically_normal());
  if (found == placed && entry_kind(staged) == EntryKind::Missing && platform::make_folders(staged.parent_path()) &&
      platform::rename_path(installed, staged, false, platform::Flush::No)) {
    return true;
  }
  bool ok = true;
  std::set<fs::path> folders;
  for (const fs::path& rel : placed) {
    for (fs::path up = rel.parent_path(); !up.empty(); up = up.parent_path()) folders.insert(up);
    const fs::path from = installed / rel, to = staged / rel;
    if (entry_kind(from) != EntryKind::File || entry_kind(to) != EntryKind::Missing) continue;
    if (!platform::make_folders(to.parent_path()) || !platform::rename_path(from, to, false, platform::Flush::No)) {
      ok = false;
    }
  }
  // Deepest first; a folder holding anything of the player's stays.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) platform::remove_empty_folder(installed / *it);
  platform::remove_empty_folder(installed);
  return ok;
}

}  // namespace

fs::path aside_path(const fs::path& install, const Journal& journal, const JournalStep& step) {
  StepPlaces places;
  if (step.far_step && step_places(install, journal, step, places)) return places.aside;
  return UpdateFolder{install}.aside(journal.id, step.aside);
}

bool step_places(const fs::path& install, const Journal& journal, const JournalStep& step, StepPlaces& places) {
  std::string ignored;
  places = StepPlaces{};
  if (!native_file_path(install, step.path, places.installed, ignored)) return false;
  if (!step.far_step) {
    const UpdateFolder u{install};
    if (step.aside >= 0) places.aside = u.aside(journal.id, step.aside);
    return native_file_path(u.staged_files(), step.path, places.staged, ignored) &&
           native_file_path(u.kept_copies(journal.id), step.path, places.keep, ignored);
  }
  VolumeArea area;
  std::string below;
  if (!far_area(install, step, area, below)) return false;
  if (step.aside >= 0) places.aside = area.aside(journal.id, step.aside);
  return native_file_path(area.files(), below, places.staged, ignored) &&
         native_file_path(area.kept_copies(journal.id), below, places.keep, ignored);
}

std::vector<VolumeArea> journal_areas(const fs::path& install, const Journal& journal) {
  std::set<std::string> seen;
  std::vector<VolumeArea> areas;
  for (const JournalStep& s : journal.steps) {
    VolumeArea area;
    std::string below;
    if (s.far_step && seen.insert(s.area).second && far_area(install, s, area, below)) areas.push_back(std::move(area));
  }
  return areas;
}

bool start_rollback_area(const fs::path& install, Journal& journal, Failure& error) {
  // No journal exists here (recover ran): anything in the area is a
  // leftover, and whatever of it stays cannot carry the new id.
  const UpdateFolder u{install};
  platform::remove_tree(u.rollback());
  for (const VolumeArea& area : journal_areas(install, journal)) {
    platform::remove_tree(area.files());
    platform::remove_tree(area.rollback());
  }
  journal.id = fresh_id([&](const std::string& id) { return u.rollback_entry(id); });
  if (!platform::make_folders(u.rollback_entry(journal.id))) {
    return error.fail(FailureKind::Disk, "cannot write in " + shown_path(u.root()));
  }
  return true;
}

void flush_step_folders(const fs::path& install, const Journal& journal) {
  const UpdateFolder u{install};
  const fs::path staged_files = u.staged_files();
  std::set<fs::path> folders;
  // A rename changes the folders it leaves and enters; a folder made for it
  // changes its parent, up to the roots.
  auto touched = [&](const fs::path& root, const std::string& path) {
    fs::path native;
    std::string ignored;
    if (!native_file_path(root, path, native, ignored)) return;
    for (fs::path up = native.parent_path(); up != root && up.has_relative_path(); up = up.parent_path()) {
      if (!folders.insert(up).second) return;
    }
    folders.insert(root);
  };
  for (const JournalStep& s : journal.steps) {
    touched(install, s.path);
    for (const std::string& f : s.files) {
      touched(install, f);
      touched(staged_files, f);
    }
    VolumeArea area;
    std::string below;
    if (!s.far_step) {
      touched(staged_files, s.path);
    } else if (far_area(install, s, area, below)) {
      touched(area.files(), below);
    }
    if (s.aside >= 0) folders.insert(aside_path(install, journal, s).parent_path());
  }
  for (const VolumeArea& area : journal_areas(install, journal)) {
    folders.insert(area.rollback());
    folders.insert(area.root());
  }
  folders.insert(install);
  folders.insert(u.root());
  folders.insert(u.rollback());
  for (const fs::path& folder : folders) platform::flush_folder(folder);
}

std::string journal_text(const Journal& journal) {
  TomlTable root;
  toml_set(root, "phase", toml_string(journal.committed ? "committed" : journal.copying ? "copying" : "placing"));
  toml_set(root, "id", toml_string(journal.id));
  toml_set(root, "count", toml_integer(static_cast<std::int64_t>(journal.steps.size())));
  TomlValue steps = toml_array();
  steps.array->reserve(journal.steps.size());
  for (const JournalStep& s : journal.steps) {
    TomlValue t = toml_table();
    const int k = static_cast<int>(s.kind);
    toml_set(*t.table, "kind", toml_string(s.far_step && k < kFarKinds ? kFarKindNames[k] : kKindNames[k]));
    toml_set(*t.table, "path", toml_string(s.path));
    toml_set(*t.table, "aside", toml_integer(s.aside));
    if (s.far_step) toml_set(*t.table, "area", toml_string(s.area));
    if (s.kind == JournalStep::Kind::Tree) {
      TomlValue files = toml_array();
      files.array->reserve(s.files.size());
      for (const std::string& f : s.files) files.array->push_back(toml_string(f));
      toml_set(*t.table, "files", std::move(files));
    }
    steps.array->push_back(std::move(t));
  }
  toml_set(root, "steps", std::move(steps));
  return toml_write(root);
}

bool parse_journal(const std::string& text, Journal& journal) {
  journal = Journal{};
  const TomlDocument doc = toml_parse(text);
  if (!doc.error.empty()) return false;
  const std::string phase = toml_get_string(doc.root, "phase", "");
  if (phase != "placing" && phase != "committed" && phase != "copying") return false;
  journal.committed = phase == "committed";
  journal.copying = phase == "copying";
  journal.id = toml_get_string(doc.root, "id", "");
  if (!journal.id.empty() && (journal.id.size() > 16 || !std::all_of(journal.id.begin(), journal.id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
      }))) {
    return false;
  }
  const TomlArray* steps = toml_get_array(doc.root, "steps");
  if (!steps) return false;
  // A journal with an id carries its step count: one cut short between two
  // steps still reads as TOML, and must not pass for a shorter apply.
  const std::int64_t count = toml_get_integer(doc.root, "count", -1);
  if (!journal.id.empty() && count != static_cast<std::int64_t>(steps->size())) return false;
  for (const TomlValue& element : *steps) {
    if (element.kind != TomlKind::Table || !element.table) return false;
    JournalStep s;
    const std::string kind = toml_get_string(*element.table, "kind", "");
    int k = 0;
    while (k < kKinds && kind != kKindNames[k]) ++k;
    if (k == kKinds) {
      for (k = 0; k < kFarKinds && kind != kFarKindNames[k]; ++k) {
      }
      if (k == kFarKinds) return false;
      s.far_step = true;
    }
    s.kind = static_cast<JournalStep::Kind>(k);
    s.path = toml_get_string(*element.table, "path", "");
    s.aside = toml_get_integer(*element.table, "aside", -2);
    if (!is_safe_relative_path(s.path) || s.aside < -1 || (s.kind == JournalStep::Kind::Tree && s.aside != -1))
      return false;
    // A far step names its area's folder, above its path; no other step does.
    const TomlValue* area = toml_find(*element.table, "area");
    if (s.far_step != (area != nullptr)) return false;
    if (area) {
      if (area->kind != TomlKind::String) return false;
      s.area = area->text;
      if (!s.area.empty() && (!is_safe_relative_path(s.area) || !s.path.starts_with(s.area + "/"))) return false;
    }
    if (const TomlArray* files = toml_get_array(*element.table, "files")) {
      if (s.kind != JournalStep::Kind::Tree) return false;
      for (const TomlValue& f : *files) {
        if (f.kind != TomlKind::String || !f.text.starts_with(s.path + "/") || !is_safe_relative_path(f.text))
          return false;
        s.files.push_back(f.text);
      }
    }
    journal.steps.push_back(std::move(s));
  }
  return true;
}

bool write_journal(const fs::path& install, const Journal& journal) {
  return write_file_durably(UpdateFolder{install}.journal(), journal_text(journal));
}

bool roll_back(const fs::path& install, const Journal& journal, std::string& error) {
  const UpdateFolder u{install};
  bool ok = true;
  auto failed = [&](const std::string& path) {
    ok = false;
    if (error.empty()) error = "cannot put back " + path;
  };
  // While copying, no step is in effect.
  const auto first = journal.copying ? journal.steps.rend() : journal.steps.rbegin();
  for (auto it = first; it != journal.steps.rend(); ++it) {
    const JournalStep& s = *it;
    StepPlaces places;
    if (!step_places(install, journal, s, places)) {
      failed(s.path);
      continue;
    }
    const fs::path& installed = places.installed;
    const fs::path& staged = places.staged;
    fs::path keep = places.keep;
    if (s.kind == JournalStep::Kind::Tree) {
      if (entry_kind(installed) == EntryKind::Folder && !put_back_tree(installed, staged, s)) failed(s.path);
      continue;
    }
    const fs::path& aside = places.aside;
    const bool aside_there = s.aside >= 0 && entry_kind(aside) != EntryKind::Missing;
    if (s.kind == JournalStep::Kind::Place) {
      // With a set-aside copy the step began only if that copy is there;
      // without one, the file standing there is the placed one once the
      // staged copy is gone (before, it is the game's or the player's).
      const bool began = s.aside < 0 || aside_there;
      if (began && entry_kind(installed) == EntryKind::File && entry_kind(staged) == EntryKind::Missing) {
        if (!platform::make_folders(staged.parent_path()) ||
            !platform::rename_path(installed, staged, false, platform::Flush::No)) {
          failed(s.path);
          continue;
        }
      }
    }
    if (!aside_there) continue;
    // A folder that only the placed files made stands in the way; it is
    // empty now that they went back.
    if (entry_kind(installed) == EntryKind::Folder) platform::remove_empty_folder(installed);
    if (entry_kind(installed) == EntryKind::Missing && !parent_blocked(install, installed)) {
      if (!platform::make_folders(installed.parent_path()) ||
          !platform::rename_path(aside, installed, false, platform::Flush::No)) {
        failed(s.path);
      }
      continue;
    }
    // The game or the player filled the path again: theirs wins, and the
    // set-aside copy is kept where it can be found.
    if (entry_kind(keep) != EntryKind::Missing) keep += "." + std::to_string(s.aside);
    if (!platform::make_folders(keep.parent_path()) ||
        !platform::rename_path(aside, keep, false, platform::Flush::No)) {
      failed(s.path);
    }
  }
  if (!ok) return false;
  flush_step_folders(install, journal);
  if (has_far_steps(journal)) {
    // Everything is back: the areas hold only copies now, and the journal
    // must say so before any copy goes (see journal.h).
    if (!journal.copying) {
      Journal dropping = journal;
      dropping.copying = true;
      if (!write_journal(install, dropping)) {
        error = "cannot write " + shown_path(u.journal());
        return false;
      }
    }
    for (const VolumeArea& area : journal_areas(install, journal)) drop_area(area);
  }
  drop_new_record(install);
  platform::remove_tree(u.rollback());
  platform::remove_file(u.ready());
  platform::remove_file(u.journal());
  return true;
}

bool finish(const fs::path& install, const Journal& journal, std::string& error, bool stamp_placed) {
  const UpdateFolder u{install};
  if (!promote_new_record(install)) {
    error = "cannot write " + shown_path(u.installed_toml());
    return false;
  }
  platform::remove_tree(u.rollback());
  platform::remove_tree(u.staging());
  for (const VolumeArea& area : journal_areas(install, journal)) drop_area(area);
  // Placed files are known by the hashes the release names, which staging
  // verified, with the size and time they have now: the next comparison
  // reads none of them. Without a record they are hashed afresh next time.
  FileIndex index = load_file_index(install);
  Manifest record;
  const bool have_record = read_installed_record(install, record);
  std::map<std::string, const ManifestFile*> by_path;
  if (have_record) {
    for (const ManifestFile& f : record.files) by_path.emplace(f.path, &f);
  }
  std::vector<const ManifestFile*> placed;
  auto placed_path = [&](const std::string& path) {
    const auto it = by_path.find(path);
    if (stamp_placed && it != by_path.end()) {
      placed.push_back(it->second);
    } else {
      index.erase(path);
    }
  };
  for (const JournalStep& s : journal.steps) {
    if (s.kind == JournalStep::Kind::Tree) {
      for (const std::string& f : s.files) placed_path(f);
      if (s.files.empty() && have_record) {  // an earlier build's journal
        const std::string prefix = s.path + "/";
        for (const ManifestFile& f : record.files) {
          if (f.path.starts_with(prefix)) placed_path(f.path);
        }
      }
    }
    if (s.kind == JournalStep::Kind::Place) placed_path(s.path);
  }
  stamp_index_entries(index, install, placed);
  save_file_index(install, index, true);
  platform::remove_file(u.journal());
  return true;
}

namespace {

// The volume areas among the folders of the files the record, a waiting
// record and the staging name: a journal that cannot be read names none.
std::vector<VolumeArea> areas_on_disk(const fs::path& install) {
  const UpdateFolder u{install};
  std::set<std::string> folders{""};
  for (const fs::path& file : {u.installed_toml(), u.new_installed_toml(), u.staged_manifest()}) {
    std::string text, ignored;
    Manifest m;
    if (!read_whole_file(file, text)) continue;
    parse_manifest(text, m, ignored);  // what it read before any damage still counts
    for (const ManifestFile& f : m.files) {
      for (std::size_t slash = f.path.find('/'); slash != std::string::npos; slash = f.path.find('/', slash + 1)) {
        folders.insert(f.path.substr(0, slash));
      }
    }
  }
  std::vector<VolumeArea> areas;
  for (const std::string& folder : folders) {
    VolumeArea area{install};
    std::string ignored;
    if (!folder.empty() && !native_file_path(install, folder, area.folder, ignored)) continue;
    if (entry_kind(area.root()) == EntryKind::Folder) areas.push_back(std::move(area));
  }
  return areas;
}

// Moves a rollback folder whole to a fresh kept/damaged-<id>.
bool keep_damaged(const fs::path& rollback, const fs::path& kept,
                  const std::function<fs::path(const std::string&)>& damaged, Failure& error) {
  if (entry_kind(rollback) == EntryKind::Missing) return true;
  const fs::path target = damaged(fresh_id(damaged));
  if (!platform::make_folders(kept) || !platform::rename_path(rollback, target, false, platform::Flush::Yes)) {
    return error.fail(FailureKind::Disk, "cannot move " + shown_path(rollback) + " aside");
  }
  return true;
}

// A journal nobody can read: what it set aside moves whole to a kept folder
// (in the update folder, and in each volume area), and the installation
// counts as unknown (old record, no index).
bool set_aside_damaged_journal(const fs::path& install, Failure& error) {
  const UpdateFolder u{install};
  for (const VolumeArea& area : areas_on_disk(install)) {
    if (!keep_damaged(area.rollback(), area.kept(), [&](const std::string& id) { return area.kept_damaged(id); },
                      error)) {
      return false;
    }
    platform::remove_tree(area.files());  // copies of staged files: the staging keeps them
  }
  if (!keep_damaged(u.rollback(), u.kept(), [&](const std::string& id) { return u.kept_damaged(id); }, error)) {
    return false;
  }
  drop_new_record(install);
  platform::remove_file(u.ready());
  if (!platform::remove_file(u.index()) || !platform::remove_file(u.journal())) {
    return error.fail(FailureKind::Disk, "cannot remove " + shown_path(u.journal()));
  }
  return true;
}

}  // namespace

bool recover(const fs::path& install, Failure& error, RecoverMode mode) {
  platform::NamedLock lock;
  if (!lock_folder(install, lock, error.message)) return error.fail(FailureKind::FolderBusy, error.message);
  const fs::path file = UpdateFolder{install}.journal();
  std::string text;
  if (!read_whole_file(file, text)) return true;
  Journal journal;
  if (!parse_journal(text, journal)) {
    if (mode == RecoverMode::SetAsideDamaged) return set_aside_damaged_journal(install, error);
    return error.fail(FailureKind::Damaged, "the update journal is damaged: " + shown_path(file));
  }
  std::string message;
  const bool ok = journal.committed ? finish(install, journal, message, false) : roll_back(install, journal, message);
  return ok || error.fail(FailureKind::Disk, message);
}

}  // namespace qx::update
