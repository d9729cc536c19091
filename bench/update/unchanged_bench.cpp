// The unchanged check: an installation of many small files with its file
// index present; changed_files must answer from sizes and times alone. The
// process's read counters prove that no installed file is read.
//   update_unchanged_bench [FILES]   (default 10000)
#include <cstdio>

#include "bench/update/bench_support.h"
#include "update/file_io.h"
#include "update/manifest.h"
#include "update/sha256.h"
#include "update/staging.h"

using namespace qx::update;
using namespace qx::update::bench;

int main(int argc, char** argv) {
  // The argument is a file count; the default builds 10000 files.
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
  ScratchDir dir;
  const auto install = dir.path() / "game";
  Manifest m;
  m.version = "1.0";
  m.target = "windows";
  // A fixed seed gives sizes of 1024 to 8191 bytes, and each file's content is seeded by its index
  // plus one, so the files differ.
  std::mt19937 rng(5);
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::string content(1024 + rng() % 7168, '\0');
    fill_random(content.data(), content.size(), i + 1);
    ManifestFile f;
    f.path = "data/" + std::to_string(i % 100) + "/file" + std::to_string(i) + ".bin";
    f.size = content.size();
    f.sha256 = sha256_hex(content);
    std::filesystem::path file;
    std::string error;
    // The manifest path is mapped to its place under install; the error text is not checked.
    native_file_path(install, f.path, file, error);
    std::filesystem::create_directories(file.parent_path());
    write_whole_file(file, content);
    bytes += content.size();
    m.files.push_back(std::move(f));
  }
  std::printf("Unchanged check: %zu installed files, %.1f MB\n", count, bytes / 1e6);

  // The first comparison hashes every file and writes the index.
  double t0 = now_seconds();
  // No index exists yet, so this first call sets the baseline the later rounds are compared with.
  std::size_t changed = changed_files(m, install).size();
  const double t_first = now_seconds() - t0;
  std::printf("  without index: %8.3f s  %7.2f us/file  (%zu changed; index written)\n", t_first,
              t_first * 1e6 / count, changed);

  // The index size bounds the reads a check may make without touching installed files.
  const auto index_size = std::filesystem::file_size(qx::update::UpdateFolder{install}.index());
  double best = 1e9, best_cpu = 1e9;
  ReadCounters used{};
  // Best wall time and best CPU time are kept apart, possibly from different rounds, while the
  // read counters kept are those of the last round.
  for (int round = 0; round < 5; ++round) {
    const ReadCounters before = read_counters();
    const CpuUse c0 = cpu_use();
    t0 = now_seconds();
    changed = changed_files(m, install).size();
    const double t = now_seconds() - t0;
    best_cpu = std::min(best_cpu, cpu_use().seconds - c0.seconds);
    const ReadCounters after = read_counters();
    used = {after.calls - before.calls, after.bytes - before.bytes};
    best = std::min(best, t);
    if (changed != 0) std::printf("  unexpected: %zu changed\n", changed);
  }
  std::printf("  with index:    %8.3f s  %7.2f us/file  (best of 5; %zu changed; CPU %.2f us/file)\n", best,
              best * 1e6 / count, changed, best_cpu * 1e6 / count);
  std::printf("  reads during one check: %llu read calls, %llu bytes; index.toml is %llu bytes\n",
              static_cast<unsigned long long>(used.calls), static_cast<unsigned long long>(used.bytes),
              static_cast<unsigned long long>(index_size));
  // Reads up to the index size plus 4096 bytes of slack count as reading the index alone; 10000
  // files averaging about 4.6 KB would be some 46 MB.
  std::printf("  installed files read: %s\n", used.bytes <= index_size + 4096 ? "none" : "SOME");
  return 0;
}
