// Apply with rollback, the installed record, version order, release check.
#include "update/apply.h"

#include <algorithm>
#include <climits>
#include <set>
#include <utility>
#include <vector>

#include "update/file_io.h"
#include "update/index.h"
#include "update/index_stamp.h"
#include "update/sha256.h"
#include "update/staging.h"

namespace qx::update {
namespace {

std::filesystem::path installed_toml(const std::filesystem::path& install) {
  return update_dir(install) / "installed.toml";
}
std::filesystem::path installed_sig(const std::filesystem::path& install) {
  return update_dir(install) / "installed.sig";
}

bool read_installed_record(const std::filesystem::path& install, Manifest& record) {
  std::string text, error;
  return read_signed_manifest(installed_toml(install), installed_sig(install), record, text, error);
}

// Sets files aside into the rollback folder and remembers each move.
struct Mover {
  std::filesystem::path install;
  std::filesystem::path rollback;
  std::error_code ec;
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> moves;  // (aside, installed)

  // Moves the installed copy of `relative` aside; nothing to do when absent.
  bool set_aside(const std::filesystem::path& relative) {
    const std::filesystem::path installed = install / relative;
    if (!std::filesystem::exists(installed, ec)) return true;
    const std::filesystem::path aside = rollback / relative;
    std::filesystem::create_directories(aside.parent_path(), ec);
    std::filesystem::rename(installed, aside, ec);
    if (ec) return false;
    moves.emplace_back(aside, installed);
    return true;
  }
};

// Puts the previous installation back after a failed move; errors ignored.
struct Rollback {
  std::vector<std::filesystem::path> created;
  std::error_code ec;
  const Mover* mover = nullptr;
  std::filesystem::path staging;

  void run() {
    for (const auto& file : created) std::filesystem::remove(file, ec);
    for (auto it = mover->moves.rbegin(); it != mover->moves.rend(); ++it) {
      std::filesystem::remove(it->second, ec);
      std::filesystem::rename(it->first, it->second, ec);
    }
    std::filesystem::remove(staging / "ready", ec);
  }
};

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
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

bool apply(const std::filesystem::path& install, std::string& error) {
  const std::filesystem::path staging = staging_dir(install);
  const std::filesystem::path staged_files = staging / "files";
  std::error_code ec;
  if (!std::filesystem::exists(staging / "ready", ec)) {
    error = "nothing is staged";
    return false;
  }
  Manifest release;
  std::string release_text;
  if (!read_signed_manifest(staging / "manifest.toml", staging / "manifest.sig", release, release_text, error)) {
    return false;
  }
  Manifest record;
  const bool have_record = read_installed_record(install, record);
  FileIndex index = load_file_index(install);
  // Staging's own record of what it verified spares reading the staged
  // files again while their size and time are as staging left them.
  const FileIndex staged_index = load_file_index_from(staged_index_file(install));

  // Every file must be staged intact, or already installed intact.
  std::vector<std::pair<const ManifestFile*, std::filesystem::path>> to_move;  // (file, relative native path)
  bool index_learned = false;
  for (const ManifestFile& f : release.files) {
    std::filesystem::path staged;
    if (!native_file_path(staged_files, f.path, staged, error)) return false;
    if (std::filesystem::exists(staged, ec)) {
      if (stamped_sha256(staged_index, staged_files, f.path) != f.sha256) {
        error = "the staged " + f.path + " is damaged";
        return false;
      }
      std::filesystem::path relative;
      native_file_path({}, f.path, relative, error);
      to_move.emplace_back(&f, relative);
    } else if (indexed_sha256(index, install, f.path, index_learned) != f.sha256) {
      error = "the update lacks " + f.path;
      return false;
    }
  }

  // Files the release drops. Paths are unique without regard to ASCII case,
  // and on Windows two spellings name one file: a path that only changed its
  // case is the file just put in place, never obsolete.
  std::vector<std::pair<std::string, std::filesystem::path>> obsolete;
  if (have_record) {
    std::set<std::string> kept;
    for (const ManifestFile& f : release.files) kept.insert(ascii_lower(f.path));
    for (const ManifestFile& f : record.files) {
      std::filesystem::path relative;
      std::string ignored;
      if (kept.count(ascii_lower(f.path)) || !native_file_path({}, f.path, relative, ignored)) continue;
      if (std::filesystem::exists(install / relative, ec)) obsolete.emplace_back(f.path, relative);
    }
  }

  const std::filesystem::path rollback = rollback_dir(install);
  std::filesystem::remove_all(rollback, ec);
  Mover mover{install, rollback, {}, {}};
  Rollback undo{{}, {}, &mover, staging};

  for (const auto& [f, relative] : to_move) {
    const std::filesystem::path installed = install / relative;
    const bool existed = std::filesystem::exists(installed, ec);
    if (!mover.set_aside(relative)) {
      undo.run();
      error = "cannot move " + f->path + " aside";
      return false;
    }
    std::filesystem::create_directories(installed.parent_path(), ec);
    std::filesystem::rename(staged_files / relative, installed, ec);
    if (ec) {
      undo.run();
      error = "cannot put " + f->path + " in place";
      return false;
    }
    if (!existed) undo.created.push_back(installed);
  }
  for (const auto& [path, relative] : obsolete) {
    if (!mover.set_aside(relative)) {
      undo.run();
      error = "cannot remove " + path;
      return false;
    }
  }

  std::string sig_bytes;
  read_whole_file(staging / "manifest.sig", sig_bytes);
  write_file_atomically(installed_toml(install), release_text);
  write_file_atomically(installed_sig(install), sig_bytes);
  std::filesystem::remove_all(rollback, ec);
  std::filesystem::remove_all(staging, ec);

  // The moved files are known by what was verified: no re-reading next time.
  std::vector<const ManifestFile*> moved;
  moved.reserve(to_move.size());
  for (const auto& [f, relative] : to_move) moved.push_back(f);
  stamp_index_entries(index, install, moved);
  save_file_index(install, index);
  return true;
}

}  // namespace qx::update
