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
#include "platform/file_writer.h"
#include "platform/name_case.h"
#include "platform/named_lock.h"
#include "platform/utf8.h"
#include "update/apply_plan.h"
#include "update/file_io.h"
#include "update/index.h"
#include "update/journal.h"
#include "update/layout.h"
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

// The reason a rename failed, when a message can say more than "cannot".
std::string because(FileFault fault) {
  if (fault == FileFault::Full) return ": the disk is full";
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

namespace {

// Copies a staged file to its far step's place on another volume: a
// ".part" file renamed when whole, its bytes checked against the release.
bool copy_staged(const fs::path& from, const fs::path& to, const ManifestFile& f, std::vector<char>& buffer,
                 Failure& error) {
  const FileHandle in = open_for_reading(from);
  if (!in) return error.fail(FailureKind::Disk, "cannot read " + shown_path(from));
  fs::path part = to;
  part += ".part";
  if (!platform::make_folders(to.parent_path())) return error.fail(FailureKind::Disk, "cannot write " + shown_path(to));
  platform::FileWriter out;
  if (!out.open(part, f.size)) return write_failed(error, out.out_of_space(), to);
  Sha256 hash = sha256_begin();
  std::uint64_t total = 0;
  for (;;) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get());
    if (n == 0) break;
    sha256_update(hash, buffer.data(), n);
    total += n;
    if (!out.write(buffer.data(), n)) return write_failed(error, out.out_of_space(), to);
  }
  if (std::ferror(in.get())) return error.fail(FailureKind::Disk, "cannot read " + shown_path(from));
  if (total != f.size || to_hex(sha256_end(hash)) != f.sha256) {
    return error.fail(FailureKind::Damaged, "the staged " + f.path + " is damaged");
  }
  return out.close_as(to, platform::Flush::Batched) || write_failed(error, out.out_of_space(), to);
}

// Runs the journal's steps, then commits: the new record pair waits whole
// beside the old one, then the journal says committed; finishing renames it
// into place and clears up. Any failure before the commit rolls back.
bool execute_apply(const UpdateFolder& u, const Manifest& release, Journal& journal, const std::string& release_text,
                   Failure& error) {
  const fs::path& install = u.install;
  const fs::path staged_files = u.staged_files();
  if (!start_rollback_area(install, journal, error)) return false;
  const bool any_far = std::any_of(journal.steps.begin(), journal.steps.end(), [](const JournalStep& s) { return s.far_step; });
  journal.copying = any_far;
  if (!write_journal(install, journal)) {
    return error.fail(FailureKind::Disk, "cannot write in " + shown_path(u.root()));
  }

  auto undo = [&](const std::string& message, FileFault fault = FileFault::None) {
    std::string ignored;
    roll_back(install, journal, ignored);  // what it cannot put back waits for the next start
    const FailureKind kind = fault == FileFault::InUse  ? FailureKind::InUse
                             : fault == FileFault::Full ? FailureKind::DiskFull
                                                        : FailureKind::Disk;
    return error.fail(kind, message + because(fault));
  };
  if (any_far) {
    // Each far place's staged file is copied to its volume first, and the
    // copies reach the disk before any step may count on them.
    std::map<std::string, const ManifestFile*> by_path;
    for (const ManifestFile& f : release.files) by_path.emplace(f.path, &f);
    std::vector<char> buffer(std::size_t{1} << 20);
    for (const VolumeArea& area : journal_areas(install, journal)) {
      const bool fresh = entry_kind(area.root()) == EntryKind::Missing;
      if (!platform::make_folders(area.rollback_entry(journal.id)) || !platform::make_folders(area.files())) {
        return undo("cannot write in " + shown_path(area.folder));
      }
      if (fresh) platform::hide_entry(area.root());
    }
    for (const JournalStep& s : journal.steps) {
      if (!s.far_step || s.kind != JournalStep::Kind::Place) continue;
      StepPlaces places;
      fs::path staged;
      std::string ignored;
      const auto f = by_path.find(s.path);
      if (f == by_path.end() || !step_places(install, journal, s, places) ||
          !native_file_path(staged_files, s.path, staged, ignored)) {
        return undo("cannot put " + s.path + " in place");
      }
      Failure copy_error;
      if (!copy_staged(staged, places.staged, *f->second, buffer, copy_error)) {
        std::string ignored_too;
        roll_back(install, journal, ignored_too);
        if (copy_error.kind == FailureKind::Damaged) {  // the next staging fetches it again
          platform::remove_file(u.ready());
          platform::remove_file(staged);
        }
        return error.fail(copy_error.kind, copy_error.message);
      }
    }
    for (const VolumeArea& area : journal_areas(install, journal)) {
      if (!platform::sync_file_system(area.root())) return undo("cannot write " + shown_path(area.root()));
    }
    journal.copying = false;
    if (!write_journal(install, journal)) return undo("cannot write " + shown_path(u.journal()));
  }
  for (const JournalStep& s : journal.steps) {
    StepPlaces places;
    step_places(install, journal, s, places);  // the plan's paths all have their native form
    const fs::path& installed = places.installed;
    const fs::path& staged = places.staged;
    const fs::path& aside = places.aside;
    FileFault fault = FileFault::None;
    switch (s.kind) {
      case JournalStep::Kind::Remove:
        if (!platform::rename_path(installed, aside, false, platform::Flush::No, &fault)) {
          return undo("cannot remove " + s.path, fault);
        }
        break;
      case JournalStep::Kind::Folder:
        if (!platform::rename_path(installed, aside, false, platform::Flush::No, &fault)) {
          return undo("cannot move " + s.path + " aside", fault);
        }
        break;
      case JournalStep::Kind::Tree:
        if (!platform::make_folders(installed.parent_path())) return undo("cannot put " + s.path + " in place");
        if (!platform::rename_path(staged, installed, false, platform::Flush::No, &fault) &&
            !platform::move_files_below(staged, installed, &fault)) {
          return undo("cannot put " + s.path + " in place", fault);
        }
        break;
      case JournalStep::Kind::Place:
        if (s.aside >= 0 && !platform::rename_path(installed, aside, false, platform::Flush::No, &fault)) {
          return undo("cannot move " + s.path + " aside", fault);
        }
        if (!platform::make_folders(installed.parent_path()) ||
            !platform::rename_path(staged, installed, false, platform::Flush::No, &fault)) {
          return undo("cannot put " + s.path + " in place", fault);
        }
        break;
    }
  }

  std::string sig_bytes;
  read_whole_file(u.staged_sig(), sig_bytes);
  flush_step_folders(install, journal);
  journal.committed = true;
  if (!write_new_record(install, release_text, sig_bytes) || !write_journal(install, journal)) {
    journal.committed = false;
    return undo("cannot write " + shown_path(u.installed_toml()));
  }
  std::string message;
  return finish(install, journal, message) || error.fail(FailureKind::Disk, message);
}

}  // namespace

bool apply(const std::filesystem::path& install, Failure& error) {
  platform::NamedLock lock;
  if (!lock_folder(install, lock, error.message)) return error.fail(FailureKind::FolderBusy, error.message);
  if (!recover(install, error)) return false;
  const UpdateFolder u{install};
  const fs::path staged_files = u.staged_files();
  if (entry_kind(u.ready()) == EntryKind::Missing) return error.fail(FailureKind::NoRelease, "nothing is staged");
  Manifest release;
  std::string release_text;
  if (!read_signed_manifest(u.staged_manifest(), u.staged_sig(), release, release_text, error.message)) {
    return error.fail(FailureKind::Damaged, error.message);
  }
  // A stale staging never takes an installation back to an older release.
  if (!check_release(install, release, error.message, true)) return error.fail(FailureKind::BadRelease, error.message);
  Manifest record;
  const bool have_record = read_installed_record(install, record);
  FileIndex index = load_file_index(install);
  // Staging's own record of what it verified spares reading the staged
  // files again while their size and time are as staging left them.
  const FileIndex staged_index = load_file_index_from(u.staged_index());

  // Every file must be staged intact, or already installed intact. A
  // damaged staged file is dropped with `ready`, so the next staging
  // fetches just that file.
  std::vector<std::string> to_move;
  bool index_learned = false;
  for (const ManifestFile& f : release.files) {
    fs::path staged;
    if (!native_file_path(staged_files, f.path, staged, error.message)) {
      return error.fail(FailureKind::BadRelease, error.message);
    }
    const EntryKind kind = entry_kind(staged);
    if (kind != EntryKind::Missing) {
      if (kind != EntryKind::File || !staged_file_intact(staged_index, staged, f)) {
        platform::remove_file(u.ready());
        platform::remove_tree(staged);
        return error.fail(FailureKind::Damaged, "the staged " + f.path + " is damaged");
      }
      to_move.push_back(f.path);
    } else if (indexed_sha256(index, install, f.path, index_learned) != f.sha256) {
      return error.fail(FailureKind::Damaged, "the update lacks " + f.path);
    }
  }

  Journal journal;
  TreeView install_view = folder_view(install);
  install_view.far_area = far_areas_on_disk(install, u.root());
  if (!plan_apply(release, have_record ? &record : nullptr, to_move, install_view, folder_view(staged_files),
                  journal, error)) {
    return false;
  }
  return execute_apply(u, release, journal, release_text, error);
}

}  // namespace qx::update
