// The apply's plan, from a view of the installation and the staging.
#include "update/apply_plan.h"

#include <algorithm>
#include <map>
#include <set>

#include "platform/name_case.h"
#include "platform/utf8.h"
#include "update/file_io.h"

namespace qx::update {
namespace {

namespace fs = std::filesystem;
using platform::EntryKind;

// Folders the installation lacks, whose staged copy holds exactly the files
// to place there, move in one rename each ("tree" steps): a fresh install
// moves a handful of folders instead of every file, and far fewer names are
// looked up. Returns the manifest paths those folders carry.
std::set<std::string> plan_trees(const std::vector<std::string>& staged, const TreeView& install,
                                 const TreeView& staging, Journal& journal) {
  std::map<std::string, bool> missing;  // folder's manifest path -> lacking in the install
  std::map<std::string, std::set<std::string>> trees;  // outermost lacking folder -> its files
  for (const std::string& path : staged) {
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      const std::string folder = path.substr(0, slash);
      auto known = missing.find(folder);
      if (known == missing.end()) known = missing.emplace(folder, install.kind(folder) == EntryKind::Missing).first;
      if (known->second) {
        trees[folder].insert(path);
        break;
      }
    }
  }
  std::set<std::string> carried;
  for (const auto& [folder, files] : trees) {
    // Anything else in the staged folder (a leftover of an earlier staging)
    // must not ride along into the game: then file by file.
    std::vector<std::string> below;
    if (!staging.files_below(folder, below)) continue;
    std::set<std::string> found;
    for (const std::string& name : below) found.insert(folder + "/" + name);
    if (found != files) continue;
    journal.steps.push_back({JournalStep::Kind::Tree, folder, -1, {files.begin(), files.end()}});
    carried.insert(files.begin(), files.end());
  }
  return carried;
}

}  // namespace

TreeView folder_view(const fs::path& folder) {
  TreeView view;
  view.kind = [folder](const std::string& path) {
    fs::path native;
    std::string ignored;
    return native_file_path(folder, path, native, ignored) ? platform::entry_kind(native) : EntryKind::Missing;
  };
  view.files_below = [folder](const std::string& path, std::vector<std::string>& files) {
    fs::path native;
    std::string ignored;
    if (!native_file_path(folder, path, native, ignored)) return false;
    std::vector<fs::path> below;
    platform::files_below(native, below);
    bool named = true;
    for (const fs::path& rel : below) {
      std::string name;
      named = path_to_utf8(rel, name, ignored) && named;
      std::replace(name.begin(), name.end(), '\\', '/');
      files.push_back(std::move(name));
    }
    return named;
  };
  return view;
}

bool plan_apply(const Manifest& release, const Manifest* installed, const std::vector<std::string>& staged,
                const TreeView& install, const TreeView& staging, Journal& journal, Failure& error) {
  journal = Journal{};
  // Files the release drops, compared as the file system compares names: a
  // path that only changed its case is the file just put in place.
  std::set<std::u16string> kept;
  for (const ManifestFile& f : release.files) kept.insert(platform::name_case_key(f.path));
  std::vector<std::string> obsolete;
  std::set<std::u16string> obsolete_keys;
  if (installed) {
    for (const ManifestFile& f : installed->files) {
      std::u16string key = platform::name_case_key(f.path);
      if (kept.count(key)) continue;
      if (install.kind(f.path) == EntryKind::File && obsolete_keys.insert(std::move(key)).second) {
        obsolete.push_back(f.path);
      }
    }
  }

  auto next_aside = [&journal] { return static_cast<std::int64_t>(journal.steps.size()); };
  for (const std::string& path : obsolete) journal.steps.push_back({JournalStep::Kind::Remove, path, next_aside()});
  const std::set<std::string> in_trees = plan_trees(staged, install, staging, journal);
  for (const std::string& path : staged) {
    if (in_trees.count(path)) continue;
    const EntryKind kind = install.kind(path);
    if (kind == EntryKind::Folder) {
      std::vector<std::string> inside;
      install.files_below(path, inside);
      for (const std::string& rel : inside) {
        const std::string name = path + "/" + rel;
        if (!obsolete_keys.count(platform::name_case_key(name))) {
          return error.fail(FailureKind::Disk, "cannot replace the folder " + path + " with a file: it holds " + name +
                                                   ", which no release listed");
        }
      }
      journal.steps.push_back({JournalStep::Kind::Folder, path, next_aside()});
      journal.steps.push_back({JournalStep::Kind::Place, path, -1});
    } else {
      journal.steps.push_back({JournalStep::Kind::Place, path, kind == EntryKind::File ? next_aside() : -1});
    }
  }
  return true;
}

}  // namespace qx::update
