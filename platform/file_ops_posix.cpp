// POSIX side of the file seam: open/write/fsync, rename plus an fsync of the
// folder, unlink, rmdir, lstat and readdir.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_ops.h"
#include "platform/file_ops_gate.h"

namespace qx::platform {
namespace {

// Owns a descriptor and closes it on leaving scope; -1 marks none.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // A write cut by a signal is retried, a short write goes on with the rest, and 0 bytes written
    // counts as failure rather than looping.
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

Fd open_folder(const std::filesystem::path& folder) {
  // The parent of a bare file name is empty, which means the current folder.
  return Fd{::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
}

void sync_folder(const std::filesystem::path& folder) {
  const Fd dir = open_folder(folder);
  if (dir.fd >= 0) ::fsync(dir.fd);
}

EntryKind kind_of(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return EntryKind::File;
  if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
  return EntryKind::Other;
}

}  // namespace

bool sync_file_system(const std::filesystem::path& folder) {
  const Fd dir = open_folder(folder);
  if (dir.fd < 0) return false;
#ifdef __linux__
  // syncfs flushes only the file system holding the folder; elsewhere sync flushes every one and
  // gives no result, so this reports true.
  return ::syncfs(dir.fd) == 0;
#else
  ::sync();
  return true;
#endif
}

void flush_folder(const std::filesystem::path& folder) { sync_folder(folder); }

bool write_file(const std::filesystem::path& file, std::string_view bytes, Flush flush) {
  const Gate gate = pass_gate();
  if (gate == Gate::Frozen) return false;
  Fd f{::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
  if (f.fd < 0) return false;
  // A torn write has already truncated the file, keeps the first half of the bytes (5 of 10) and
  // reports failure.
  if (gate == Gate::Torn) {
    write_all(f.fd, bytes.data(), bytes.size() / 2);
    return false;
  }
  if (!write_all(f.fd, bytes.data(), bytes.size())) return false;
  if (flush == Flush::Yes && ::fsync(f.fd) != 0) return false;
  const int fd = f.fd;
  // The descriptor is taken from the guard first, so close runs once and its error is the result.
  f.fd = -1;
  return ::close(fd) == 0;
}

bool rename_path(const std::filesystem::path& from, const std::filesystem::path& to, bool replace, Flush flush,
                 FileFault* fault) {
  // Set to Other first, so each early return below reports Other unless a case says otherwise.
  if (fault) *fault = FileFault::Other;
  if (pass_gate() != Gate::Go) return false;
  if (folder_renames_refused() && entry_kind(from) == EntryKind::Folder) {
    if (fault) *fault = FileFault::InUse;
    return false;
  }
  if (!replace) {
    struct stat st;
    // rename would replace silently, so the target is checked first; any entry there, a dangling
    // link too, refuses the move.
    if (::lstat(to.c_str(), &st) == 0) return false;
  }
  if (::rename(from.c_str(), to.c_str()) != 0) {
    // A folder that must grow to take the name can find the disk full.
    if (fault && (errno == ENOSPC || errno == EDQUOT)) *fault = FileFault::Full;
    return false;
  }
  if (flush == Flush::Yes) {
    // Both folders' entries changed, so both are synced when they differ; sync errors are not
    // reported.
    sync_folder(to.parent_path());
    if (from.parent_path() != to.parent_path()) sync_folder(from.parent_path());
  }
  if (fault) *fault = FileFault::None;
  return true;
}

bool remove_file(const std::filesystem::path& file, FileFault* fault) {
  if (fault) *fault = FileFault::Other;
  if (pass_gate() != Gate::Go) return false;
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return false;
  if (fault) *fault = FileFault::None;
  return true;
}

// No gate here: make_folders passes it before each call; the process umask trims 0777.
bool make_one_folder(const std::filesystem::path& folder) { return ::mkdir(folder.c_str(), 0777) == 0; }

bool remove_empty_folder(const std::filesystem::path& folder) {
  if (pass_gate() != Gate::Go) return false;
  // A folder already gone counts as removed; one that holds anything fails.
  return ::rmdir(folder.c_str()) == 0 || errno == ENOENT;
}

bool is_gone(const std::filesystem::path& path) {
  struct stat st;
  // ENOTDIR means a part of the path is a file, so nothing can be at the path.
  return ::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

EntryKind entry_kind(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return EntryKind::Missing;
  return kind_of(st);
}

bool is_folder(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool list_folder(const std::filesystem::path& folder, std::vector<FolderEntry>& entries) {
  entries.clear();
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  while (const dirent* d = ::readdir(dir)) {
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry e{std::filesystem::path(std::string(name)), EntryKind::Other};
    switch (d->d_type) {
      case DT_REG: e.kind = EntryKind::File; break;
      case DT_DIR: e.kind = EntryKind::Folder; break;
      // Some file systems give no type; lstat decides then, and an entry removed meanwhile comes
      // back Missing and is skipped.
      case DT_UNKNOWN: e.kind = entry_kind(folder / e.name); break;
      default: break;
    }
    if (e.kind != EntryKind::Missing) entries.push_back(std::move(e));
  }
  ::closedir(dir);
  return true;
}

bool volume_id(const std::filesystem::path& path, VolumeId& id) {
  id = VolumeId{};
#if defined(__linux__) && defined(STATX_MNT_ID)
  struct statx sx;
  std::memset(&sx, 0, sizeof sx);
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_MNT_ID, &sx) == 0) {
    // Major 8 and minor 1 give 0x800000001; the mount id is kept only when the kernel marks it as
    // filled.
    id.device = (std::uint64_t{sx.stx_dev_major} << 32) | sx.stx_dev_minor;
    if (sx.stx_mask & STATX_MNT_ID) id.mount = sx.stx_mnt_id;
    return true;
  }
#endif
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  return true;
}

// Only the gate is passed, so the call counts as one operation as on Windows, and changes nothing
// on disk.
void hide_entry(const std::filesystem::path&) { pass_gate(); }

}  // namespace qx::platform
