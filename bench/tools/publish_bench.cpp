// Publish throughput: the sample game's generated data (mixed
// compressibility) published at the default level with every core, then
// the same files through `zstd -19 -T0`, then a second publish with nothing
// new (hashing only). MB are 10^6 bytes of game data per second of wall time.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "tools/release/keys.h"
#include "tools/release/progress.h"
#include "tools/release/publish.h"

namespace fs = std::filesystem;
using namespace qx::release;

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::uintmax_t folder_bytes(const fs::path& folder) {
  std::uintmax_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) total += e.file_size();
  return total;
}

void line(const char* what, std::uintmax_t bytes, std::uintmax_t out, double seconds) {
  std::printf("%-28s %8.1f MB in %7.2f s = %6.2f MB/s, compressed to %5.1f %%\n", what, bytes / 1e6, seconds,
              bytes / 1e6 / seconds, bytes ? 100.0 * out / bytes : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  const double mb = argc > 1 ? std::atof(argv[1]) : 100;
  const fs::path work = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "qx-publish-bench";
  fs::remove_all(work);
  fs::create_directories(work);
  const fs::path game = work / "game", site = work / "site", zout = work / "zstd";
  const std::string make = std::string("python3 '") + QX_MAKE_GAME + "' --out '" + game.string() +
                           "' --mb " + std::to_string(mb);
  if (std::system(make.c_str()) != 0) return 1;
  std::string public_hex, error;
  if (!generate_key_file(work / "key", public_hex, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const std::uintmax_t bytes = folder_bytes(game);
  std::printf("game data: %.1f MB; %u hardware threads; level %d\n", bytes / 1e6,
              std::thread::hardware_concurrency(), kDefaultLevel);

  PublishOptions o;
  o.key_file = work / "key";
  o.game_dir = game;
  o.site_dir = site;
  o.version = "1.0.0";
  o.base_url = "https://127.0.0.1/";
  PublishSummary summary;
  double t = now();
  if (!publish(o, summary, error, nullptr)) {
    std::fprintf(stderr, "publish: %s\n", error.c_str());
    return 1;
  }
  line("quorvex-release publish", bytes, summary.zbytes, now() - t);

  // zstd's own command line over the same files, one frame per file.
  fs::create_directories(zout);
  const std::string zstd = "cd '" + game.string() + "' && find . -type f -print0 | xargs -0 zstd -q -f -19 -T0 " +
                           "--output-dir-flat '" + zout.string() + "'";
  t = now();
  if (std::system(zstd.c_str()) != 0) return 1;
  line("zstd -19 -T0", bytes, folder_bytes(zout), now() - t);

  o.version = "1.0.1";
  t = now();
  if (!publish(o, summary, error, nullptr)) {
    std::fprintf(stderr, "publish: %s\n", error.c_str());
    return 1;
  }
  line("publish, nothing new", bytes, summary.new_zbytes, now() - t);
  fs::remove_all(work);
  return 0;
}
