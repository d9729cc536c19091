// The apply journal: its text form, rolling back and finishing, recovery.
#include "update/journal.h"

#include <iterator>
#include <map>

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

}  // namespace

std::string journal_text(const Journal& journal) {
  TomlTable root;
  toml_set(root, "phase", toml_string(journal.committed ? "committed" : "placing"));
  TomlValue steps = toml_array();
  steps.array->reserve(journal.steps.size());
  for (const JournalStep& s : journal.steps) {
    TomlValue t = toml_table();
    toml_set(*t.table, "kind", toml_string(kKindNames[static_cast<int>(s.kind)]));
    toml_set(*t.table, "path", toml_string(s.path));
    toml_set(*t.table, "aside", toml_integer(s.aside));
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
  if (phase != "placing" && phase != "committed") return false;
  journal.committed = phase == "committed";
  const TomlArray* steps = toml_get_array(doc.root, "steps");
  if (!steps) return false;
  for (const TomlValue& element : *steps) {
    if (element.kind != TomlKind::Table || !element.table) return false;
    JournalStep s;
    const std::string kind = toml_get_string(*element.table, "kind", "");
    int k = 0;
    while (k < kKinds && kind != kKindNames[k]) ++k;
    if (k == kKinds) return false;
    s.kind = static_cast<JournalStep::Kind>(k);
    s.path = toml_get_string(*element.table, "path", "");
    s.aside = toml_get_integer(*element.table, "aside", -2);
    if (!is_safe_relative_path(s.path) || s.aside < -1 || (s.kind == JournalStep::Kind::Tree && s.aside != -1))
      return false;
    journal.steps.push_back(std::move(s));
  }
  return true;
}

bool write_journal(const fs::path& install, const Journal& journal) {
  return write_file_durably(UpdateFolder{install}.journal(), journal_text(journal));
}

bool roll_back(const fs::path& install, const Journal& journal, std::string& error) {
  const UpdateFolder u{install};
  const fs::path staged_files = u.staged_files();
  bool ok = true;
  auto failed = [&](const std::string& path) {
    ok = false;
    if (error.empty()) error = "cannot put back " + path;
  };
  for (auto it = journal.steps.rbegin(); it != journal.steps.rend(); ++it) {
    const JournalStep& s = *it;
    fs::path installed, staged;
    std::string ignored;
    if (!native_file_path(install, s.path, installed, ignored) ||
        !native_file_path(staged_files, s.path, staged, ignored)) {
      failed(s.path);
      continue;
    }
    if (s.kind == JournalStep::Kind::Tree) {
      // The folder was not there before: all it holds came from the staging,
      // whole or file by file, and goes back the same way.
      if (entry_kind(installed) == EntryKind::Folder) {
        const bool whole = entry_kind(staged) == EntryKind::Missing && platform::make_folders(staged.parent_path()) &&
                           platform::rename_path(installed, staged, false, platform::Flush::No);
        if (!whole && !platform::move_files_below(installed, staged)) failed(s.path);
      }
      continue;
    }
    const fs::path aside = s.aside >= 0 ? u.aside(s.aside) : fs::path();
    const bool aside_there = s.aside >= 0 && entry_kind(aside) != EntryKind::Missing;
    if (s.kind == JournalStep::Kind::Place) {
      // With a set-aside copy the step began only if that copy is there;
      // without one, whatever file stands there now is the placed one.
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
    if (entry_kind(installed) != EntryKind::Missing || !platform::make_folders(installed.parent_path()) ||
        !platform::rename_path(aside, installed, false, platform::Flush::No)) {
      failed(s.path);
    }
  }
  if (!ok) return false;
  drop_new_record(install);
  platform::remove_tree(u.rollback());
  platform::remove_file(u.ready());
  platform::remove_file(u.journal());
  return true;
}

bool finish(const fs::path& install, const Journal& journal, std::string& error) {
  const UpdateFolder u{install};
  if (!promote_new_record(install)) {
    error = "cannot write " + shown_path(u.installed_toml());
    return false;
  }
  platform::remove_tree(u.rollback());
  platform::remove_tree(u.staging());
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
  for (const JournalStep& s : journal.steps) {
    if (s.kind == JournalStep::Kind::Tree && have_record) {
      const std::string prefix = s.path + "/";
      for (const ManifestFile& f : record.files) {
        if (f.path.starts_with(prefix)) placed.push_back(&f);
      }
    }
    if (s.kind != JournalStep::Kind::Place) continue;
    const auto it = by_path.find(s.path);
    if (it == by_path.end()) {
      index.erase(s.path);
    } else {
      placed.push_back(it->second);
    }
  }
  stamp_index_entries(index, install, placed);
  save_file_index(install, index, true);
  platform::remove_file(u.journal());
  return true;
}

bool recover(const fs::path& install, Failure& error) {
  platform::NamedLock lock;
  if (!lock_folder(install, lock, error.message)) return error.fail(FailureKind::FolderBusy, error.message);
  const fs::path file = UpdateFolder{install}.journal();
  std::string text;
  if (!read_whole_file(file, text)) return true;
  Journal journal;
  if (!parse_journal(text, journal)) {
    return error.fail(FailureKind::Damaged, "the update journal is damaged: " + shown_path(file));
  }
  std::string message;
  const bool ok = journal.committed ? finish(install, journal, message) : roll_back(install, journal, message);
  return ok || error.fail(FailureKind::Disk, message);
}

}  // namespace qx::update
