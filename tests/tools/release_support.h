// Shared by the release tool's tests: a temporary folder, whole-file helpers,
// a small game folder, and the local site server (scripts/serve-release).
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_files.h"

namespace qx::release::test {

using qx::test::read_file;
using qx::test::TempDir;
using qx::test::write_file;

// Deterministic bytes; compressible ones repeat words, the others do not.
std::string pseudo_random_bytes(std::size_t size, unsigned seed);
std::string text_bytes(std::size_t size, unsigned seed);

// A small game: relative path -> content. Written below root.
using GameFiles = std::map<std::string, std::string>;
GameFiles sample_game();
void write_game(const std::filesystem::path& root, const GameFiles& files);

// Every file below a folder: relative path ('/') -> content. Two equal
// snapshots mean nothing was written.
std::map<std::string, std::string> folder_files(const std::filesystem::path& root);

// scripts/serve-release on a site folder, stopped by the destructor.
class ServedSite {
 public:
  explicit ServedSite(const std::filesystem::path& site);
  ~ServedSite();
  ServedSite(const ServedSite&) = delete;
  ServedSite& operator=(const ServedSite&) = delete;
  bool ok() const { return pid_ > 0 && !base_url.empty(); }
  // SIGUSR1: nginx restarts and picks up the site's snippet; waits until the
  // update query answers.
  bool reload();
  // Lines of the access log that fetched a blob with status 200.
  std::vector<std::string> blob_requests() const;
  void clear_log() const;

  std::string base_url;  // https
  std::string http_url;
  std::string ca_file;
  std::string access_log;

 private:
  pid_t pid_ = -1;
};

}  // namespace qx::release::test
