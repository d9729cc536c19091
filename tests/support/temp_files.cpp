// Temporary folders and whole files for tests.
#include "tests/support/temp_files.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace qx::test {

TempDir::TempDir() {
  std::random_device rd;
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    // The name uses two random draws. When a directory with that name already exists,
    // create_directory returns false and the loop tries a new name; other errors throw.
    path_ = base / ("qx-test-" + std::to_string(rd()) + std::to_string(rd()));
    if (std::filesystem::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& file, std::string_view bytes) {
  std::filesystem::create_directories(file.parent_path());
  // trunc replaces any existing content. Failing to create the parent folders throws before this
  // point.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write test file " + file.string());
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream buffer;
  // For a missing file the stream has no content to give, and the result is an empty string.
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace qx::test
