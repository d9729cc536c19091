// Small helpers shared by the update engine's benchmarks: a clock, a
// scratch folder, timing a shell pipeline, and the process's read counters.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/resource.h>
#include <string>

namespace qx::update::bench {

inline double now_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A fresh folder under $TMPDIR (or /tmp), removed at the end.
class ScratchDir {
 public:
  ScratchDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("qx-update-bench-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Seconds a shell command takes; negative when it fails.
inline double time_command(const std::string& command) {
  const double t0 = now_seconds();
  const int rc = std::system(command.c_str());
  const double t = now_seconds() - t0;
  return rc == 0 ? t : -1.0;
}

// CPU seconds (user + system) and minor page faults of this process, or of
// its waited-for children.
struct CpuUse {
  double seconds = 0;
  long faults = 0;
};

inline CpuUse cpu_use(int who = RUSAGE_SELF) {
  struct rusage u;
  getrusage(who, &u);
  return {u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6, u.ru_minflt};
}

// Fast deterministic filler (xorshift64*), eight bytes at a time.
inline void fill_random(char* p, std::size_t n, std::uint64_t seed) {
  std::uint64_t x = seed | 1;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    const std::uint64_t v = x * 0x2545F4914F6CDD1DULL;
    std::memcpy(p + i, &v, 8);
  }
  for (; i < n; ++i) p[i] = static_cast<char>(i);
}

// This process's read counters from /proc/self/io: read calls and bytes.
struct ReadCounters {
  std::uint64_t calls = 0;
  std::uint64_t bytes = 0;
};

inline ReadCounters read_counters() {
  ReadCounters c;
  std::ifstream in("/proc/self/io");
  std::string key;
  std::uint64_t value;
  while (in >> key >> value) {
    if (key == "syscr:") c.calls = value;
    if (key == "rchar:") c.bytes = value;
  }
  return c;
}

}  // namespace qx::update::bench
