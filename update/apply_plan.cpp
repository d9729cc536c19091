// The apply's plan, from a view of the installation and the staging.
#include "update/apply_plan.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "platform/name_case.h"
#include "platform/utf8.h"
#include "update/file_io.h"
#include "update/layout.h"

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
    if (install.far_area && install.far_area(folder)) continue;  // no rename reaches it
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

std::function<std::optional<std::string>(const std::string& path)> far_areas_on_disk(const fs::path& install,
                                                                                    const fs::path& update_folder) {
  // Volumes by folder, as far as asked (none: missing).
  auto volumes = std::make_shared<std::map<std::string, std::optional<platform::VolumeId>>>();
  auto volume = [install, volumes](const std::string& folder) {
    const auto known = volumes->find(folder);
    if (known != volumes->end()) return known->second;
    fs::path native = install;
    std::string ignored;
    platform::VolumeId id;
    std::optional<platform::VolumeId> found;
    if ((folder.empty() || native_file_path(install, folder, native, ignored)) && platform::volume_id(native, id)) {
      found = id;
    }
    volumes->emplace(folder, found);
    return found;
  };
  platform::VolumeId home_id;
  std::optional<platform::VolumeId> home;
  if (platform::volume_id(update_folder, home_id)) home = home_id;
  return [volume, home](const std::string& path) -> std::optional<std::string> {
    if (!home) return std::nullopt;
    // The folders on the way, from the install folder down to the path's
    // own; only those that exist tell a volume (a new folder is made on
    // its parent's).
    std::vector<std::string> way{""};
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      way.push_back(path.substr(0, slash));
    }
    std::size_t deepest = 0;
    std::optional<platform::VolumeId> there = volume(way[0]);
    if (!there) return std::nullopt;
    for (std::size_t i = 1; i < way.size(); ++i) {
      const std::optional<platform::VolumeId> v = volume(way[i]);
      if (!v) break;
      deepest = i;
      there = v;
    }
    if (*there == *home) return std::nullopt;
    std::size_t top = deepest;
    while (top > 0 && volume(way[top - 1]) == there) --top;
    return way[top];
  };
}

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
  if (!install.far_area) return true;
  const std::u16string area_key = platform::name_case_key(volume_area_name());
  for (JournalStep& s : journal.steps) {
    if (s.kind == JournalStep::Kind::Tree) continue;
    std::optional<std::string> area = install.far_area(s.path);
    if (!area) continue;
    // The area's own folder cannot also hold the game's files.
    const std::string below = area->empty() ? s.path : s.path.substr(area->size() + 1);
    if (platform::name_case_key(below.substr(0, below.find('/'))) == area_key) {
      return error.fail(FailureKind::BadRelease, "cannot place " + s.path + ": " + volume_area_name() +
                                                     " is the update's own folder on that drive");
    }
    s.far_step = true;
    s.area = std::move(*area);
  }
  return true;
}

}  // namespace qx::update
