// Every change the update engine makes on disk goes through these calls:
// writes, renames, removals, new folders. Durable variants flush the data
// before the rename that publishes it and make the rename itself reach the
// disk (MoveFileExW with MOVEFILE_WRITE_THROUGH; fsync of file and folder
// elsewhere). Folder walks are our own loops over one listing per folder, so
// an entry that vanishes meanwhile is skipped, never waited on.
//
// The same calls are the fault-injection seam: a test can let exactly N
// operations happen and freeze the disk from then on (the (N+1)-th write
// leaves half its bytes, like a write cut short), which is what a killed
// process leaves behind.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qx::platform {

// Batched (FileWriter only): on disk once sync_file_system has run for a
// folder on the same disk. POSIX starts the write-back at close and waits
// for it there, so many files cost one wait; Windows has no such call for
// a user, and flushes at close as with Yes.
enum class Flush : std::uint8_t { No, Yes, Batched };

// Why an operation failed, as far as a message needs to know.
enum class FileFault : std::uint8_t { None, InUse, Full, Other };

// Makes everything written, created, renamed or removed on the disk that
// holds `folder` durable: Flush::Batched files and their names. On Windows
// the files were flushed at close and the file system's log keeps names.
bool sync_file_system(const std::filesystem::path& folder);

// Makes the renames into and out of `folder` durable: an fsync of the folder
// natively; nothing on Windows, whose file system's log keeps names.
void flush_folder(const std::filesystem::path& folder);

// Creates the file (truncating it) and writes all bytes; with Flush::Yes
// the data reaches the disk before this returns.
bool write_file(const std::filesystem::path& file, std::string_view bytes, Flush flush);

// Renames a file or folder. With `replace` an existing file at `to` is
// replaced (a read-only one too). With Flush::Yes the rename is durable.
bool rename_path(const std::filesystem::path& from, const std::filesystem::path& to, bool replace, Flush flush,
                 FileFault* fault = nullptr);

// Removes one file, clearing its read-only attribute first. True when the
// file is gone (also when it was never there).
bool remove_file(const std::filesystem::path& file, FileFault* fault = nullptr);

// Removes an empty folder; false when it holds anything or cannot go.
bool remove_empty_folder(const std::filesystem::path& folder);

// Creates the folder and its missing parents (a link to a folder on the
// way counts as a folder).
bool make_folders(const std::filesystem::path& folder);

// Removes the folder and everything below it, or a single file; links are
// removed, never followed. Best effort: false when anything stayed.
bool remove_tree(const std::filesystem::path& path);

// True only when nothing is at the path. A delete can report success while
// the name stays: Windows keeps a file whose deletion waits for another
// program's handle to close (and answers "access denied" about it), and Wine
// may fail the real removal after reporting success. Such a name is not gone.
bool is_gone(const std::filesystem::path& path);

enum class EntryKind : std::uint8_t { Missing, File, Folder, Other };

// What is at the path, without following a final link (a link or junction
// is Other).
EntryKind entry_kind(const std::filesystem::path& path);

// A folder, or a link or junction that leads to one (the folder a player
// moved elsewhere): the engine goes through it, and never removes it.
bool is_folder(const std::filesystem::path& path);

// The names directly inside a folder, with their kinds, from one listing.
struct FolderEntry {
  std::filesystem::path name;
  EntryKind kind = EntryKind::Other;
};
bool list_folder(const std::filesystem::path& folder, std::vector<FolderEntry>& entries);

// Everything below the folder that is not a folder (files, links), as paths
// relative to it; each folder is listed once.
void files_below(const std::filesystem::path& folder, std::vector<std::filesystem::path>& relative);

// Moves every file below `from` to the same place below `to`, making folders
// and replacing nothing, then removes the folders it left empty. For a folder
// that cannot move whole: on Windows any file open inside it (a virus
// scanner reading a new file) stops the folder's rename, not the files'.
bool move_files_below(const std::filesystem::path& from, const std::filesystem::path& to,
                      FileFault* fault = nullptr);

// Which volume holds the folder (or file) a path names, following links and
// junctions: two paths on the same volume can be renamed into each other.
// Natively the device and, on Linux, the mount (a bind mount refuses
// renames across it like another device); on Windows the volume's serial
// number. False when the path is missing.
struct VolumeId {
  std::uint64_t device = 0;
  std::uint64_t mount = 0;
  bool operator==(const VolumeId&) const = default;
};
bool volume_id(const std::filesystem::path& path, VolumeId& id);

// Hides a folder the engine keeps among the game's files (the hidden
// attribute on Windows; natively its name starts with a dot already).
void hide_entry(const std::filesystem::path& path);

// ---- Fault injection (tests) ----
// Lets `operations` more operations happen, then freezes the disk: every
// later call fails without effect. A negative count switches this off.
void freeze_disk_after(std::int64_t operations);
// Operations counted since the last freeze_disk_after (or process start).
std::int64_t disk_operations();
// Folder renames fail as in use, as on Windows while a file inside is open.
void refuse_folder_renames(bool refuse);

}  // namespace qx::platform
