// Test support for the release tool.
#include "tests/tools/release_support.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace qx::release::test {

namespace fs = std::filesystem;

// Each byte is bits 24 to 31 of a 64-bit xorshift state that is stepped once per byte. The state
// starts from seed plus one times a fixed odd constant, so equal seeds and sizes always give equal
// bytes.
std::string pseudo_random_bytes(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  std::uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

// Appends words picked by a linear congruential step until the string reaches size, then cuts the
// last word short, so the result is exactly size bytes. Size 0 gives an empty string.
std::string text_bytes(std::size_t size, unsigned seed) {
  static const char* const kWords[] = {"stone ", "moss ", "tower ", "river ", "ember ", "gate\n"};
  std::string out;
  std::uint64_t x = seed + 7;
  while (out.size() < size) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    out += kWords[(x >> 33) % 6];
  }
  out.resize(size);
  return out;
}

// Includes an empty file and a non-ASCII path, so a publish-and-install round trip covers both
// cases.
GameFiles sample_game() {
  GameFiles files;
  files["Quorvex.exe"] = pseudo_random_bytes(70000, 1);
  files["version.txt"] = "1.0.0\n";
  files["data/textures/big.bin"] = pseudo_random_bytes(300000, 2);  // several read pieces
  files["data/levels/level_1.json"] = text_bytes(200000, 3);
  files["data/levels/level_2.json"] = text_bytes(5000, 4);
  files["data/copy_of_level_2.json"] = text_bytes(5000, 4);  // same content, one blob
  files["data/empty.dat"] = "";
  files["data/lang/português.txt"] = "Jogar\n";
  return files;
}

void write_game(const fs::path& root, const GameFiles& files) {
  // Paths are read as UTF-8 through u8path, so the Portuguese name is written to disk as those
  // bytes.
  for (const auto& [path, content] : files) write_file(root / fs::u8path(path), content);
}

std::map<std::string, std::string> folder_files(const fs::path& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  // The error_code overloads end the walk quietly instead of throwing, so a missing root yields an
  // empty map.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) files[it->path().lexically_relative(root).generic_string()] = read_file(it->path());
  }
  return files;
}

// Runs the script with QX_SOURCE_DIR, or the current folder if it is unset, as the source root. If
// the pipe cannot be made, pid_ stays -1 and ok() is false.
ServedSite::ServedSite(const fs::path& site) {
  const char* source = std::getenv("QX_SOURCE_DIR");
  const std::string script = std::string(source ? source : ".") + "/scripts/serve-release";
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return;
  // In the child, stdout goes to the pipe before exec. _exit(127) runs only if exec fails.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ::execl("/bin/bash", "bash", script.c_str(), site.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  // A failed fork stores -1, so the destructor and reload() then do nothing.
  pid_ = pid;
  // The script prints its lines once nginx answers, pid= last.
  FILE* out = ::fdopen(pipe_fds[0], "r");
  char line[4096];
  while (out && std::fgets(line, sizeof line, out)) {
    std::string text(line);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    const auto eq = text.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = text.substr(0, eq), value = text.substr(eq + 1);
    if (key == "base_url") base_url = value;
    if (key == "http_url") http_url = value;
    if (key == "ca_file") ca_file = value;
    if (key == "access_log") access_log = value;
    // Lines after pid= are never read, and the pipe is closed right away.
    if (key == "pid") break;
  }
  if (out) std::fclose(out);
}

ServedSite::~ServedSite() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

// Polls the plain-HTTP query route up to 100 times at 50 ms, about five seconds in all. On a 200
// it empties the log, so the probes and earlier fetches are not counted.
bool ServedSite::reload() {
  if (pid_ <= 0) return false;
  ::kill(pid_, SIGUSR1);
  // Reloading is asynchronous: ask until the query route exists.
  const std::string probe = "curl -s -o /dev/null -w '%{http_code}' '" + http_url +
                            "/v1/updates?target=windows&channel=stable' 2>/dev/null";
  for (int i = 0; i < 100; ++i) {
    FILE* p = ::popen(probe.c_str(), "r");
    char code[8] = {};
    if (p) {
      if (!std::fgets(code, sizeof code, p)) code[0] = 0;
      ::pclose(p);
    }
    if (std::string(code) == "200") {
      clear_log();
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::vector<std::string> ServedSite::blob_requests() const {
  std::vector<std::string> lines;
  std::ifstream in(access_log);
  std::string line;
  while (std::getline(in, line)) {
    // A line counts only if it holds both " /blobs/" and " 200 ", so failed or non-blob requests
    // are left out.
    if (line.find(" /blobs/") != std::string::npos && line.find(" 200 ") != std::string::npos)
      lines.push_back(line);
  }
  return lines;
}

// Opening with trunc empties the log file in place.
void ServedSite::clear_log() const { std::ofstream(access_log, std::ios::trunc); }

}  // namespace qx::release::test
