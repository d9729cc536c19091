// Removing an installation's files through the platform file seam.
#include "setup/removal.h"

#include <chrono>
#include <string>
#include <thread>

#include "platform/file_ops.h"
#include "platform/utf8.h"
#include "platform/whole_file.h"
#include "setup/install_plan.h"
#include "update/manifest.h"
#include "update/record.h"
#include "update/layout.h"
#include "update/staging.h"

namespace qx::setup {
namespace {

namespace fs = std::filesystem;

constexpr int kGoneChecks = 5;  // a delete waiting for a handle to close often ends within moments
constexpr auto kGoneCheckWait = std::chrono::milliseconds(20);

// True when nothing is at the path any more, after a short grace for a
// delete that waits on another handle.
bool confirmed_gone(const fs::path& path) {
  for (int check = 1;; ++check) {
    if (platform::is_gone(path)) return true;
    if (check == kGoneChecks) return false;
    std::this_thread::sleep_for(kGoneCheckWait);
  }
}

// Removes the engine's entries from the update folder, the record last, and
// the update folder itself when nothing else is in it. The first entry that
// stays goes to `left`, and the rest (the record among them) stay for a retry.
void remove_engine_entries(const fs::path& folder, std::vector<fs::path>& left, RemovalScope scope) {
  const fs::path update = update::UpdateFolder{folder}.root();
  std::vector<platform::FolderEntry> entries;
  platform::list_folder(update, entries);
  std::vector<std::wstring> names;
  for (const platform::FolderEntry& e : entries) names.push_back(e.name.wstring());
  for (const std::wstring& name : engine_removal_order(names)) {
    if (scope == RemovalScope::KeepRecord && is_record_entry(name)) continue;
    if (!platform::remove_tree(update / name) || !confirmed_gone(update / name)) {
      left.push_back(update / name);
      return;
    }
  }
  platform::remove_empty_folder(update);  // only when empty: another's files keep it
}

}  // namespace

std::vector<fs::path> recorded_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::string name, text, error;
  if (!path_to_utf8(update::UpdateFolder{folder}.installed_toml(), name, error)) return files;
  platform::read_whole_file(name, text);  // what was read before a fault still counts
  update::Manifest record;
  update::parse_manifest(text, record, error);  // not reported, as above
  for (const update::ManifestFile& f : record.files) {
    fs::path relative;
    if (path_from_utf8(f.path, relative, error)) files.push_back(std::move(relative));
  }
  return files;
}

bool remove_installation(const fs::path& folder, std::vector<fs::path>& left, const RemovalProgressFn& progress,
                         RemovalScope scope) {
  if (folder.empty()) return true;
  const RemovalPlan plan = removal_plan(folder, recorded_files(folder));
  const std::size_t already_left = left.size();
  if (progress) progress(0, plan.files.size());
  std::size_t removed = 0;
  for (const fs::path& file : plan.files) {
    if (!platform::remove_file(file) || !confirmed_gone(file)) left.push_back(file);
    ++removed;
    if (progress) progress(removed, plan.files.size());
  }
  // The update's own folders on other volumes (update/layout.h) hold only
  // its copies, and sit where the record's folders cross to that volume.
  for (const fs::path& dir : plan.folders) platform::remove_tree(update::VolumeArea{dir}.root());
  platform::remove_tree(update::VolumeArea{folder}.root());
  // The emptied folders go while the record still names them: after a crash
  // that took the record, a retry would no longer know they were the game's.
  // One that holds something stays by design; one said removed must be gone.
  for (const fs::path& dir : plan.folders)
    if (platform::remove_empty_folder(dir) && !confirmed_gone(dir)) left.push_back(dir);
  // The record goes only once every file it lists is gone.
  if (left.size() == already_left) remove_engine_entries(folder, left, scope);
  return left.size() == already_left;
}

}  // namespace qx::setup
