// The parts of the file-operation seam both platforms share: the fault
// gate, new folder chains and the folder walks.
#include "platform/file_ops.h"

#include <atomic>
#include <system_error>
#include <utility>

#include "platform/file_ops_gate.h"

namespace qx::platform {
namespace {

// Operations allowed before the disk freezes; a negative value means no limit.
std::atomic<std::int64_t> g_limit{-1};
// Calls that reached the gate since the last freeze_disk_after, stopped ones included.
std::atomic<std::int64_t> g_count{0};
std::atomic<bool> g_refuse_folder_renames{false};

}  // namespace

// With a limit of 3, calls 1 to 3 go, call 4 is Torn and every later call is Frozen; with a
// negative limit every call goes.
Gate pass_gate() {
  const std::int64_t n = ++g_count;
  const std::int64_t limit = g_limit.load();
  if (limit < 0 || n <= limit) return Gate::Go;
  return n == limit + 1 ? Gate::Torn : Gate::Frozen;
}

// The count is cleared before the limit is set, so the new limit counts from this call on.
void freeze_disk_after(std::int64_t operations) {
  g_count = 0;
  g_limit = operations;
}

std::int64_t disk_operations() { return g_count.load(); }

void refuse_folder_renames(bool refuse) { g_refuse_folder_renames = refuse; }

bool folder_renames_refused() { return g_refuse_folder_renames.load(); }

// Walks up to the first folder, or link to one, collecting missing names, then creates them top
// down, each behind the gate: with only "a" present, "a/b/c" gives "a/b" then "a/b/c".
bool make_folders(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path p = folder; !p.empty(); p = p.parent_path()) {
    const EntryKind kind = entry_kind(p);
    if (kind == EntryKind::Folder || (kind == EntryKind::Other && is_folder(p))) break;
    if (kind != EntryKind::Missing) return false;  // a file stands where a folder must be
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (pass_gate() != Gate::Go) return false;
    // A folder that appeared meanwhile, made by someone else, counts as made.
    if (!make_one_folder(*it) && entry_kind(*it) != EntryKind::Folder) return false;
  }
  return true;
}

bool remove_tree(const std::filesystem::path& path) {
  const EntryKind kind = entry_kind(path);
  if (kind == EntryKind::Missing) return true;
  if (kind != EntryKind::Folder) return remove_file(path);
  bool ok = true;
  // (folder, listed): a folder is listed once, then removed once emptied.
  std::vector<std::pair<std::filesystem::path, bool>> stack{{path, false}};
  while (!stack.empty()) {
    if (stack.back().second) {
      // The removal is written before && ok so that it still runs after an earlier failure.
      ok = remove_empty_folder(stack.back().first) && ok;
      stack.pop_back();
      continue;
    }
    stack.back().second = true;
    const std::filesystem::path folder = stack.back().first;
    std::vector<FolderEntry> entries;
    list_folder(folder, entries);
    for (const FolderEntry& e : entries) {
      // Subfolders are pushed above their parent, so each is removed before the parent's second
      // visit; links are not Folder and go to remove_file, never entered.
      if (e.kind == EntryKind::Folder) {
        stack.emplace_back(folder / e.name, false);
      } else {
        ok = remove_file(folder / e.name) && ok;
      }
    }
  }
  return ok;
}

void files_below(const std::filesystem::path& folder, std::vector<std::filesystem::path>& relative) {
  // The empty path stands for the folder itself.
  std::vector<std::filesystem::path> pending{std::filesystem::path()};
  while (!pending.empty()) {
    const std::filesystem::path at = std::move(pending.back());
    pending.pop_back();
    std::vector<FolderEntry> entries;
    list_folder(at.empty() ? folder : folder / at, entries);
    for (const FolderEntry& e : entries) {
      (e.kind == EntryKind::Folder ? pending : relative).push_back(at / e.name);
    }
  }
}

bool move_files_below(const std::filesystem::path& from, const std::filesystem::path& to, FileFault* fault) {
  if (fault) *fault = FileFault::None;
  std::vector<std::filesystem::path> files;
  files_below(from, files);
  for (const std::filesystem::path& rel : files) {
    if (!make_folders((to / rel).parent_path())) {
      if (fault) *fault = FileFault::Other;
      return false;
    }
    // replace is false, so a file already at the target stops the move with rename_path's fault;
    // files moved so far stay moved.
    if (!rename_path(from / rel, to / rel, false, Flush::No, fault)) return false;
  }
  // Deepest first, so each folder is empty when its turn comes; one that is
  // not (something new appeared) simply stays.
  std::vector<std::filesystem::path> folders{from};
  // An index loop, as the vector grows while it is read; the list comes out parents first, so the
  // reverse pass removes children first.
  for (std::size_t i = 0; i < folders.size(); ++i) {
    std::vector<FolderEntry> entries;
    list_folder(folders[i], entries);
    for (const FolderEntry& e : entries) {
      if (e.kind == EntryKind::Folder) folders.push_back(folders[i] / e.name);
    }
  }
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) remove_empty_folder(*it);
  return true;
}


}  // namespace qx::platform
