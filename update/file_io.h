// Whole-file reads and byte-exact writes for the update engine. Paths are
// native (wide on Windows), so no narrow code page ever sees a file name.
#pragma once
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "update/failure.h"

namespace qx::update {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Binary modes only: no newline translation anywhere.
FileHandle open_for_reading(const std::filesystem::path& file);
FileHandle open_for_writing(const std::filesystem::path& file);  // truncates

// Reads a whole regular file; false when it cannot be opened or read.
bool read_whole_file(const std::filesystem::path& file, std::string& bytes);

// Writes all bytes and closes; false on any failure.
bool write_whole_file(const std::filesystem::path& file, std::string_view bytes);

// Every file the engine keeps is written this way: parent folders are made,
// the bytes go to the name with ".part" appended, which then replaces the
// file by a rename. A failed write leaves the ".part" file for next time.
// Through the file seam (platform/file_ops.h), like every change the engine
// makes on disk.
bool write_file_atomically(const std::filesystem::path& file, std::string_view bytes);

// The same, and the data and the rename reach the disk before this returns:
// for what a crash must find whole (record, journal, staging's marker).
bool write_file_durably(const std::filesystem::path& file, std::string_view bytes);

// A write to `target` refused: DiskFull with its own message when the disk
// had no room (`out_of_space`), else Disk. False, to end the failed step.
bool write_failed(Failure& error, bool out_of_space, const std::filesystem::path& target);

// The native path of a manifest path (UTF-8, '/') below `folder`.
// Fails with "Cannot convert character sequence".
bool native_file_path(const std::filesystem::path& folder, std::string_view manifest_path,
                      std::filesystem::path& file, std::string& error);

}  // namespace qx::update
