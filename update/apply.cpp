// Apply with rollback, the installed record, version order, release check.
#include "update/apply.h"

#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "platform/file_ops.h"
#include "platform/file_time.h"
#include "platform/name_case.h"
#include "platform/named_lock.h"
#include "platform/utf8.h"
#include "update/file_io.h"
#include "update/index.h"
#include "update/journal.h"
#include "update/lock.h"
#include "update/record.h"
#include "update/sha256.h"
#include "update/staging.h"

namespace qx::update {
namespace {

namespace fs = std::filesystem;
using platform::EntryKind;
using platform::entry_kind;
using platform::FileFault;

std::string utf8_of(const fs::path& path) {
  std::string text, error;
  fs::path shown = path;
  return path_to_utf8(shown.make_preferred(), text, error) ? text : error;
}

// The reason a rename failed, when a message can say more than "cannot".
std::string because(FileFault fault) {
  return fault == FileFault::InUse ? kInUseReason : "";
}

// A staged file is right when its size and hash are.
// Staging's record of what it verified is believed while the file's size
// and time are as staging left them; otherwise the file is read.
bool staged_file_intact(const FileIndex& verified, const fs::path& file, const ManifestFile& f) {
  FileStamp stamp;
  if (!file_stamp(file, stamp) || stamp.size != f.size) return false;
  const auto it = verified.find(f.path);
  if (it != verified.end() && it->second.size == static_cast<std::int64_t>(stamp.size) &&
      it->second.time == index_time(stamp.modified)) {
    return it->second.sha256 == f.sha256;
  }
  return sha256_file_hex(file) == f.sha256;
}

// A file's manifest path from its folder's and its native path below that
// folder; false when the name has no UTF-8 form.
bool manifest_path_below(const std::string& folder, const fs::path& relative, std::string& path) {
  std::string name, ignored;
  const bool ok = path_to_utf8(relative, name, ignored);
  std::replace(name.begin(), name.end(), '\\', '/');
  path = folder + "/" + name;
  return ok;
}

// A piece's leading decimal number as a saturating signed 32-bit value.
std::int64_t piece_value(std::string_view piece) {
  std::size_t i = 0;
  while (i < piece.size() && (piece[i] == ' ' || (piece[i] >= '\t' && piece[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) negative = piece[i++] == '-';
  std::int64_t v = 0;
  for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i) {
    v = std::min<std::int64_t>(v * 10 + (piece[i] - '0'), std::int64_t{INT_MAX} + 1);
  }
  v = negative ? -v : v;
  return std::clamp<std::int64_t>(v, INT_MIN, INT_MAX);
}

}  // namespace

std::filesystem::path rollback_dir(const std::filesystem::path& install) { return update_dir(install) / "rollback"; }

int compare_versions(std::string_view a, std::string_view b) {
  std::size_t ia = 0, ib = 0;
  bool a_done = false, b_done = false;
  auto next_piece = [](std::string_view s, std::size_t& at, bool& done) -> std::int64_t {
    if (done) return 0;
    const std::size_t dot = s.find('.', at);
    const std::string_view piece = s.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
    if (dot == std::string_view::npos) {
      done = true;
    } else {
      at = dot + 1;
    }
    return piece_value(piece);
  };
  while (!a_done || !b_done) {
    const std::int64_t va = next_piece(a, ia, a_done);
    const std::int64_t vb = next_piece(b, ib, b_done);
    if (va != vb) return va < vb ? -1 : 1;
  }
  return 0;
}

bool check_release(const std::filesystem::path& install, const Manifest& release, std::string& error,
                   bool allow_same) {
  Manifest record;
  if (!read_installed_record(install, record)) return true;
  if (release.target != record.target) {
    error = "the release is for " + release.target + ", this install is " + record.target;
    return false;
  }
  const int c = compare_versions(release.version, record.version);
  if (c == 1 || (c == 0 && allow_same)) return true;
  error = "the release " + release.version + " is not newer than the installed " + record.version;
  return false;
}

std::string installed_version(const std::filesystem::path& install) {
  Manifest record;
  return read_installed_record(install, record) ? record.version : std::string();
}

// Folders the installation lacks, whose staged copy holds exactly the files
// to place there, move in one rename each ("tree" steps): a fresh install
// moves a handful of folders instead of every file, and far fewer names are
// looked up. Returns the manifest paths those folders carry.
std::set<std::string> plan_trees(const fs::path& install, const fs::path& staged_files,
                                 const std::vector<std::pair<const ManifestFile*, fs::path>>& to_move,
                                 Journal& journal) {
  std::map<std::string, bool> missing;  // folder's manifest path -> lacking in the install
  std::map<std::string, std::set<std::string>> trees;  // outermost lacking folder -> its files
  for (const auto& [f, relative] : to_move) {
    for (std::size_t slash = f->path.find('/'); slash != std::string::npos; slash = f->path.find('/', slash + 1)) {
      const std::string folder = f->path.substr(0, slash);
      auto known = missing.find(folder);
      if (known == missing.end()) {
        fs::path native;
        std::string ignored;
        const bool lacking = native_file_path(install, folder, native, ignored) &&
                             entry_kind(native) == EntryKind::Missing;
        known = missing.emplace(folder, lacking).first;
      }
      if (known->second) {
        trees[folder].insert(f->path);
        break;
      }
    }
  }
  std::set<std::string> carried;
  for (const auto& [folder, files] : trees) {
    // Anything else in the staged folder (a leftover of an earlier staging)
    // must not ride along into the game: then file by file.
    fs::path staged;
    std::string ignored;
    if (!native_file_path(staged_files, folder, staged, ignored)) continue;
    std::vector<fs::path> below;
    platform::files_below(staged, below);
    std::set<std::string> found;
    for (const fs::path& rel : below) {
      std::string path;
      if (!manifest_path_below(folder, rel, path)) break;
      found.insert(path);
    }
    if (found != files) continue;
    journal.steps.push_back({JournalStep::Kind::Tree, folder, -1, {files.begin(), files.end()}});
    carried.insert(files.begin(), files.end());
  }
  return carried;
}

bool apply(const std::filesystem::path& install, std::string& error) {
  platform::NamedLock lock;
  if (!lock_folder(install, lock, error) || !recover(install, error)) return false;
  const fs::path staging = staging_dir(install);
  const fs::path staged_files = staging / "files";
  if (entry_kind(staging / "ready") == EntryKind::Missing) {
    error = "nothing is staged";
    return false;
  }
  Manifest release;
  std::string release_text;
  if (!read_signed_manifest(staging / "manifest.toml", staging / "manifest.sig", release, release_text, error)) {
    return false;
  }
  // A stale staging never takes an installation back to an older release.
  if (!check_release(install, release, error, true)) return false;
  Manifest record;
  const bool have_record = read_installed_record(install, record);
  FileIndex index = load_file_index(install);
  // Staging's own record of what it verified spares reading the staged
  // files again while their size and time are as staging left them.
  const FileIndex staged_index = load_file_index_from(staged_index_file(install));

  // Every file must be staged intact, or already installed intact. A
  // damaged staged file is dropped with `ready`, so the next staging
  // fetches just that file.
  std::vector<std::pair<const ManifestFile*, fs::path>> to_move;  // (file, relative native path)
  bool index_learned = false;
  for (const ManifestFile& f : release.files) {
    fs::path staged, relative;
    if (!native_file_path(staged_files, f.path, staged, error) || !native_file_path({}, f.path, relative, error)) {
      return false;
    }
    const EntryKind kind = entry_kind(staged);
    if (kind != EntryKind::Missing) {
      if (kind != EntryKind::File || !staged_file_intact(staged_index, staged, f)) {
        platform::remove_file(staging / "ready");
        platform::remove_tree(staged);
        error = "the staged " + f.path + " is damaged";
        return false;
      }
      to_move.emplace_back(&f, relative);
    } else if (indexed_sha256(index, install, f.path, index_learned) != f.sha256) {
      error = "the update lacks " + f.path;
      return false;
    }
  }

  // Files the release drops, compared as the file system compares names: a
  // path that only changed its case is the file just put in place.
  std::set<std::u16string> kept;
  for (const ManifestFile& f : release.files) kept.insert(platform::name_case_key(f.path));
  std::vector<std::string> obsolete;
  std::set<std::u16string> obsolete_keys;
  if (have_record) {
    for (const ManifestFile& f : record.files) {
      std::u16string key = platform::name_case_key(f.path);
      fs::path file;
      std::string ignored;
      if (kept.count(key) || !native_file_path(install, f.path, file, ignored)) continue;
      if (entry_kind(file) == EntryKind::File && obsolete_keys.insert(std::move(key)).second) {
        obsolete.push_back(f.path);
      }
    }
  }

  // The plan: dropped files first (a file may become a folder), then each
  // file to place, a folder in its way set aside first. A folder is only
  // set aside when it holds nothing but dropped files: a player's own file
  // inside it stops the apply before anything changes.
  Journal journal;
  auto next_aside = [&journal] { return static_cast<std::int64_t>(journal.steps.size()); };
  for (const std::string& path : obsolete) journal.steps.push_back({JournalStep::Kind::Remove, path, next_aside()});
  const std::set<std::string> in_trees = plan_trees(install, staged_files, to_move, journal);
  for (const auto& [f, relative] : to_move) {
    if (in_trees.count(f->path)) continue;
    const fs::path installed = install / relative;
    const EntryKind kind = entry_kind(installed);
    if (kind == EntryKind::Folder) {
      std::vector<fs::path> inside;
      platform::files_below(installed, inside);
      for (const fs::path& rel : inside) {
        std::string name;
        manifest_path_below(f->path, rel, name);
        if (!obsolete_keys.count(platform::name_case_key(name))) {
          error = "cannot replace the folder " + f->path + " with a file: it holds " + name +
                  ", which no release listed";
          return false;
        }
      }
      journal.steps.push_back({JournalStep::Kind::Folder, f->path, next_aside()});
      journal.steps.push_back({JournalStep::Kind::Place, f->path, -1});
    } else {
      journal.steps.push_back({JournalStep::Kind::Place, f->path, kind == EntryKind::File ? next_aside() : -1});
    }
  }

  if (!start_rollback_area(install, journal, error)) return false;
  if (!write_journal(install, journal)) {
    error = "cannot write in " + utf8_of(update_dir(install));
    return false;
  }

  auto undo = [&](std::string message) {
    std::string ignored;
    roll_back(install, journal, ignored);  // what it cannot put back waits for the next start
    error = std::move(message);
    return false;
  };
  for (const JournalStep& s : journal.steps) {
    fs::path installed, staged;
    native_file_path(install, s.path, installed, error);
    native_file_path(staged_files, s.path, staged, error);
    const fs::path aside = aside_path(install, journal, s);
    FileFault fault = FileFault::None;
    switch (s.kind) {
      case JournalStep::Kind::Remove:
        if (!platform::rename_path(installed, aside, false, platform::Flush::No, &fault)) {
          return undo("cannot remove " + s.path + because(fault));
        }
        break;
      case JournalStep::Kind::Folder:
        if (!platform::rename_path(installed, aside, false, platform::Flush::No, &fault)) {
          return undo("cannot move " + s.path + " aside" + because(fault));
        }
        break;
      case JournalStep::Kind::Tree:
        if (!platform::make_folders(installed.parent_path())) return undo("cannot put " + s.path + " in place");
        if (!platform::rename_path(staged, installed, false, platform::Flush::No, &fault) &&
            !platform::move_files_below(staged, installed, &fault)) {
          return undo("cannot put " + s.path + " in place" + because(fault));
        }
        break;
      case JournalStep::Kind::Place:
        if (s.aside >= 0 && !platform::rename_path(installed, aside, false, platform::Flush::No, &fault)) {
          return undo("cannot move " + s.path + " aside" + because(fault));
        }
        if (!platform::make_folders(installed.parent_path()) ||
            !platform::rename_path(staged, installed, false, platform::Flush::No, &fault)) {
          return undo("cannot put " + s.path + " in place" + because(fault));
        }
        break;
    }
  }

  // The commit: the new record pair waits whole beside the old one, then the
  // journal says committed; finishing renames it into place and clears up.
  std::string sig_bytes;
  read_whole_file(staging / "manifest.sig", sig_bytes);
  flush_step_folders(install, journal);
  journal.committed = true;
  if (!write_new_record(install, release_text, sig_bytes) || !write_journal(install, journal)) {
    journal.committed = false;
    return undo("cannot write " + utf8_of(installed_toml(install)));
  }
  return finish(install, journal, error);
}

}  // namespace qx::update
