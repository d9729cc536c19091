// Writing a new file from start to end with the fewest calls: the final size
// of a large file is set once when it is opened (so the file system places
// it in one piece and never grows it write by write), then large writes,
// then close, or close under its final name through the open handle.
// And a cache of folders already made, so a folder is created once.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>

#include "platform/file_ops.h"

namespace qx::platform {

// Smaller files are not given their size first: it costs a call per file
// and a small file lands in one piece anyway.
inline constexpr std::uint64_t kPresizeAboveBytes = std::uint64_t{1} << 20;

// An open file being written; closed (and nothing else) on destruction.
// Opening passes the file seam's fault gate as one operation, like
// write_file: a disk frozen by a test refuses it, and the first refused
// operation leaves half of the first write behind, as a cut write would.
class FileWriter {
 public:
  FileWriter() = default;
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Creates or truncates `file` and, above kPresizeAboveBytes, sets its size
  // to `final_size`. False when it cannot be created; a size the file system
  // refuses is only a hint.
  bool open(const std::filesystem::path& file, std::uint64_t final_size);
  bool is_open() const;
  // Appends; false on any failure (later writes then fail too).
  bool write(const void* data, std::size_t n);
  // Closes. True when every write succeeded, the file holds exactly the
  // bytes written (a size set larger is cut back) and the close succeeded;
  // with Flush::Yes the data reached the disk first.
  bool close(Flush flush = Flush::No);
  // The same, then the file is renamed to `to` (replacing a file there, a
  // read-only one too) as rename_path does; with Flush::Yes the bytes are
  // durable before the rename, with Flush::Batched they and the new name
  // are by the next sync_file_system. The name itself is not flushed: a
  // caller renaming many files flushes once. On Windows the rename goes
  // through the open handle, which spares opening the file again by name.
  bool close_as(const std::filesystem::path& to, Flush flush);
  // A failed open, write or close failed because the disk had no room.
  bool out_of_space() const { return full_; }

 private:
  void release();
  std::filesystem::path file_;
#ifdef _WIN32
  void* handle_ = nullptr;  // HANDLE; null when closed
#else
  int fd_ = -1;
#endif
  std::uint64_t written_ = 0;
  std::uint64_t final_size_ = 0;
  bool failed_ = false;
  bool full_ = false;
  bool torn_ = false;  // the gate stopped this one: half a write, then nothing
};

// A file written at any offset by several threads at once (the pieces of a
// large file arrive out of order), and read back by range. Each open and
// each write passes the fault gate as one operation; reads do not (they
// change nothing). Closed on destruction.
class PositionalFile {
 public:
  PositionalFile() = default;
  ~PositionalFile();
  PositionalFile(const PositionalFile&) = delete;
  PositionalFile& operator=(const PositionalFile&) = delete;

  // Opens `file` for reading and writing, creating it when missing. A file
  // that already has `final_size` bytes keeps them (`kept` says so: an
  // earlier run's pieces may be reused); any other is emptied and given
  // that size.
  bool open(const std::filesystem::path& file, std::uint64_t final_size, bool& kept);
  // Opens an existing file for reading only.
  bool open_for_reading(const std::filesystem::path& file);
  bool is_open() const;
  // Thread-safe; false on any failure (later writes then fail too).
  bool write_at(std::uint64_t offset, const void* data, std::size_t n);
  // Exactly n bytes from offset; false when the file is shorter.
  bool read_at(std::uint64_t offset, void* data, std::size_t n) const;
  // True when every write succeeded and the close did; with Flush::Yes the
  // data reached the disk first.
  bool close(Flush flush = Flush::No);
  // A failed open, write or close failed because the disk had no room.
  bool out_of_space() const { return full_; }

 private:
  void release();
#ifdef _WIN32
  void* handle_ = nullptr;  // HANDLE; null when closed
#else
  int fd_ = -1;
#endif
  std::atomic<bool> failed_{false};
  std::atomic<bool> full_{false};
};

// Folders known to exist: each is created at most once, from any thread,
// through the file seam (make_folders).
class FolderCache {
 public:
  // Makes the folder and its parents unless already known; false when it
  // still does not exist afterwards.
  bool ensure(const std::filesystem::path& folder);
  // Forgets everything (after folders were removed behind its back).
  void clear();

 private:
  std::mutex mutex_;
  std::set<std::filesystem::path> known_;
};

}  // namespace qx::platform
