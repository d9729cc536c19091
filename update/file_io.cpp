// Whole-file reads and byte-exact writes through the C runtime, opened with
// the wide API on Windows.
#include "update/file_io.h"

#include "platform/file_ops.h"
#include "platform/long_path.h"
#include "platform/utf8.h"

namespace qx::update {
namespace {

// On Windows the path is converted by platform::win32_path and opened with _wfopen, so the name is
// never narrowed; "wb" truncates an existing file.
FileHandle open_file(const std::filesystem::path& file, bool write) {
#ifdef _WIN32
  return FileHandle(_wfopen(platform::win32_path(file).c_str(), write ? L"wb" : L"rb"));
#else
  return FileHandle(std::fopen(file.c_str(), write ? "wb" : "rb"));
#endif
}

}  // namespace

FileHandle open_for_reading(const std::filesystem::path& file) { return open_file(file, false); }
FileHandle open_for_writing(const std::filesystem::path& file) { return open_file(file, true); }

// bytes is cleared first, so a failed open leaves it empty. A short block ends the loop, both at
// end of file and on an error, and ferror tells the two apart; an empty file gives empty bytes and
// true.
bool read_whole_file(const std::filesystem::path& file, std::string& bytes) {
  bytes.clear();
  FileHandle f = open_for_reading(file);
  if (!f) return false;
  char block[1 << 16];
  for (;;) {
    const std::size_t got = std::fread(block, 1, sizeof block, f.get());
    bytes.append(block, got);
    if (got < sizeof block) break;
  }
  return !std::ferror(f.get());
}

bool write_whole_file(const std::filesystem::path& file, std::string_view bytes) {
  FileHandle f = open_for_writing(file);
  if (!f) return false;
  // An empty write skips fwrite and counts as written, so it produces an empty file.
  const bool wrote = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f.get()) == bytes.size();
  // fclose flushes: its result is part of the write.
  return std::fclose(f.release()) == 0 && wrote;
}

namespace {

// The result of make_folders is not checked; a missing folder makes the write fail instead. The
// rename runs only after the whole ".part" was written, so "index.toml" is replaced from
// "index.toml.part" or left as it was.
bool write_through_part(const std::filesystem::path& file, std::string_view bytes, platform::Flush flush) {
  platform::make_folders(file.parent_path());
  std::filesystem::path part = file;
  part += ".part";
  return platform::write_file(part, bytes, flush) && platform::rename_path(part, file, true, flush);
}

}  // namespace

bool write_file_atomically(const std::filesystem::path& file, std::string_view bytes) {
  return write_through_part(file, bytes, platform::Flush::No);
}

bool write_file_durably(const std::filesystem::path& file, std::string_view bytes) {
  return write_through_part(file, bytes, platform::Flush::Yes);
}

bool write_failed(Failure& error, bool out_of_space, const std::filesystem::path& target) {
  if (out_of_space) return error.fail(FailureKind::DiskFull, "the disk is full: cannot write " + shown_path(target));
  return error.fail(FailureKind::Disk, "cannot write " + shown_path(target));
}

// make_preferred turns '/' into the native separator, so "data/a.pak" becomes folder\data\a.pak on
// Windows; a path that cannot be converted fails before file is touched.
bool native_file_path(const std::filesystem::path& folder, std::string_view manifest_path,
                      std::filesystem::path& file, std::string& error) {
  std::filesystem::path relative;
  if (!path_from_utf8(manifest_path, relative, error)) return false;
  file = folder / relative.make_preferred();
  return true;
}

}  // namespace qx::update
