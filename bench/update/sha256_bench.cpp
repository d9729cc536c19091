// SHA-256 throughput: both engines over a 1 GiB buffer and over a 1 GiB
// file (64 KiB reads), beside sha256sum on the same file in the same run.
//   update_sha256_bench [MiB]
#include <cstdio>
#include <vector>

#include "bench/update/bench_support.h"
#include "update/file_io.h"
#include "update/limits.h"
#include "update/sha256.h"

using namespace qx::update;
using namespace qx::update::bench;

namespace {

const char* name(Sha256Engine e) { return e == Sha256Engine::ShaNi ? "sha-ni  " : "portable"; }

// The file read the way sha256_file_hex reads it, with a chosen engine.
std::string hash_file_with(const std::filesystem::path& file, Sha256Engine engine) {
  FileHandle f = open_for_reading(file);
  std::vector<char> block(kHashReadBytes);
  Sha256 h = sha256_begin(engine);
  for (std::size_t got; (got = std::fread(block.data(), 1, block.size(), f.get())) > 0;) {
    sha256_update(h, block.data(), got);
  }
  return to_hex(sha256_end(h));
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  const std::size_t size = mib << 20;
  const double gb = static_cast<double>(size) / 1e9;
  std::string buffer(size, '\0');
  fill_random(buffer.data(), buffer.size(), 42);

  std::vector<Sha256Engine> engines{Sha256Engine::Portable};
  if (sha256_engine_available(Sha256Engine::ShaNi)) engines.push_back(Sha256Engine::ShaNi);
  std::printf("SHA-256 over %zu MiB (best engine here: %s)\n", mib, name(sha256_best_engine()));

  std::string digest;
  // Wall-clock speed, and speed per CPU second (what one core does even
  // when the machine is busy with other work).
  for (Sha256Engine e : engines) {
    const CpuUse c0 = cpu_use();
    const double t0 = now_seconds();
    digest = to_hex(sha256(buffer, e));
    const double t = now_seconds() - t0;
    const double c = cpu_use().seconds - c0.seconds;
    std::printf("  buffer  %s         %6.2f GB/s  %6.2f GB/s per CPU s  (%.3f s)\n", name(e), gb / t, gb / c, t);
  }

  ScratchDir dir;
  const auto file = dir.path() / "data.bin";
  if (!write_whole_file(file, buffer)) {
    std::fprintf(stderr, "cannot write %s\n", file.c_str());
    return 1;
  }
  buffer = std::string();
  hash_file_with(file, Sha256Engine::Portable);  // warm the page cache

  for (Sha256Engine e : engines) {
    const CpuUse c0 = cpu_use();
    const double t0 = now_seconds();
    const std::string d = hash_file_with(file, e);
    const double t = now_seconds() - t0;
    const double c = cpu_use().seconds - c0.seconds;
    std::printf("  file    %s         %6.2f GB/s  %6.2f GB/s per CPU s  (%.3f s)%s\n", name(e), gb / t, gb / c, t,
                d == digest ? "" : "  MISMATCH");
  }
  const CpuUse c0 = cpu_use();
  double t0 = now_seconds();
  const std::string d = sha256_file_hex(file);
  const double t_ours = now_seconds() - t0;
  const double c_ours = cpu_use().seconds - c0.seconds;
  std::printf("  file    sha256_file_hex  %6.2f GB/s  %6.2f GB/s per CPU s  (%.3f s)%s\n", gb / t_ours, gb / c_ours,
              t_ours, d == digest ? "" : "  MISMATCH");

  const CpuUse k0 = cpu_use(RUSAGE_CHILDREN);
  const double t_sum = time_command("sha256sum '" + file.string() + "' > /dev/null");
  const double c_sum = cpu_use(RUSAGE_CHILDREN).seconds - k0.seconds;
  if (t_sum > 0) {
    std::printf("  file    sha256sum        %6.2f GB/s  %6.2f GB/s per CPU s  (%.3f s)\n", gb / t_sum, gb / c_sum, t_sum);
    std::printf("  sha256_file_hex / sha256sum: %.2fx wall, %.2fx CPU\n", t_sum / t_ours, c_sum / c_ours);
  } else {
    std::printf("  sha256sum not available\n");
  }
  return 0;
}
