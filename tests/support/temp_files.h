// Files for tests: a fresh temporary folder removed with everything in it,
// and whole-file writes and reads in binary.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace qx::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Makes the parent folders; throws when the file cannot be written, which
// fails the test that asked for it.
void write_file(const std::filesystem::path& file, std::string_view bytes);

// The whole file; "" when it is missing.
std::string read_file(const std::filesystem::path& file);

}  // namespace qx::test
