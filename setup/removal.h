// Removing an installation's files: the files the installed record lists,
// the folders they leave empty, then the update engine's own entries with
// the record last. Every step goes through the platform file seam, so the
// fault gate sees an uninstall as it sees an update; platform-neutral, so
// a crash after any step is tested natively.
#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>
#include <vector>

namespace qx::setup {

// Told (files removed, files listed): once before the first removal, then
// after each file.
using RemovalProgressFn = std::function<void(std::size_t removed, std::size_t total)>;

// The installed record's files, relative to the folder. Not verified, and a
// damaged record still yields the entries read before the damage: whatever
// it names is the game's to remove.
std::vector<std::filesystem::path> recorded_files(const std::filesystem::path& folder);

// Everything, for an uninstall; a reinstall keeps the installed record, so
// that until the new release is in place the folder still says what belongs
// there and a repair can bring it back.
enum class RemovalScope { Everything, KeepRecord };

// Deletes every file the record lists (read-only ones too), the folders they
// leave empty, and the engine's entries in the update folder (nothing else
// there). A removal counts only once the name is gone from the disk, not
// when the delete call says so. False when something stayed: `left` names
// it, and the record stays so that a retry can finish. An empty folder is
// refused without touching anything (true): it would resolve against the
// current directory.
bool remove_installation(const std::filesystem::path& folder, std::vector<std::filesystem::path>& left,
                         const RemovalProgressFn& progress, RemovalScope scope = RemovalScope::Everything);

}  // namespace qx::setup
