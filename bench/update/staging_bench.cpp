// Staging throughput from an in-memory fetch (zstd decompression, SHA-256,
// atomic writes, up to 32 workers) over a synthetic release of mixed sizes
// and compressibility, beside `zstd -d` + `sha256sum` over the same blobs.
//   update_staging_bench [MB]   (default 1000)
#include <sodium.h>
#include <zstd.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "bench/update/bench_support.h"
#include "update/file_io.h"
#include "update/manifest.h"
#include "update/sha256.h"
#include "update/staging.h"

using namespace qx::update;
using namespace qx::update::bench;

namespace {

const char kWords[] =
    "quorvex level tile sprite shader texture mesh audio stream node scene script resource import "
    "physics body collision layer mask anim frame track bone skin material light shadow probe ";

// Content of one of three kinds: random (incompressible), text-like, sparse.
std::string make_content(std::size_t size, int kind, std::mt19937_64& rng) {
  // The string starts all zero, which the sparse kind keeps for almost every byte.
  std::string s(size, '\0');
  if (kind == 0) {
    fill_random(s.data(), size, rng());
  } else if (kind == 1) {
    // The count leaves out the terminating NUL, so the modulo below wraps from the last space back
    // to the first letter and never copies a zero byte.
    const std::size_t words = sizeof kWords - 1;
    for (std::size_t at = 0; at < size;) {
      // Each run starts at a random offset into kWords and is 8 to 47 bytes long, cut to what is
      // left: with size 100 and at 90, n is at most 10.
      const std::size_t from = rng() % words, n = std::min<std::size_t>(size - at, 8 + rng() % 40);
      for (std::size_t i = 0; i < n; ++i) s[at + i] = kWords[(from + i) % words];
      at += n;
      // About one run in eight is followed by a random byte, so the text does not compress to pure
      // repeats.
      if (at < size && rng() % 8 == 0) s[at++] = static_cast<char>(rng());
    }
  } else {
    // Sparse content gets one random byte every 4096 to 12287 bytes and zeros between; a file
    // under 4096 bytes gets only its first byte set.
    for (std::size_t at = 0; at < size; at += 4096 + rng() % 8192) s[at] = static_cast<char>(rng());
  }
  return s;
}

std::size_t pick_size(std::mt19937_64& rng) {
  // Out of 1000 draws, 5 give a 30 to 70 MiB pack, 145 give 200 KiB to about 2.2 MiB, and the
  // other 850 give 1 KiB to about 201 KiB.
  const unsigned r = rng() % 1000;
  if (r < 5) return (30u << 20) + rng() % (40u << 20);  // a few large packs
  if (r < 150) return (200u << 10) + rng() % (2u << 20);
  return (1u << 10) + rng() % (200u << 10);
}

}  // namespace

int main(int argc, char** argv) {
  // The argument counts decimal megabytes: the default 1000 becomes 1e9 bytes of installed
  // content.
  const std::uint64_t target = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000) * 1000000ULL;
  if (sodium_init() < 0) return 1;
  // A fixed seed makes every run build the same release, so timings compare across runs.
  std::mt19937_64 rng(2026);

  // The release: files, blobs and a signed manifest.
  Manifest m;
  m.version = "1.0";
  m.compat = 1;
  m.kind = "optional";
  m.target = "windows";
  std::map<std::string, std::string> blobs;  // URL -> body
  std::uint64_t total = 0, ztotal = 0;
  const double g0 = now_seconds();
  while (total < target) {
    // The cap lets the last file pass the target by at most 1024 bytes, since total plus size
    // never exceeds target plus 1024.
    const std::size_t size = std::min<std::uint64_t>(pick_size(rng), target - total + 1024);
    // rng() % 5 yields 0 to 4, and % 3 maps 0 and 3 to random, 1 and 4 to text, 2 to sparse.
    const int kind = static_cast<int>(rng() % 5) % 3;  // 40% random, 40% text, 20% sparse
    const std::string content = make_content(size, kind, rng);
    std::string blob(ZSTD_compressBound(size), '\0');
    blob.resize(ZSTD_compress(blob.data(), blob.size(), content.data(), size, 3));
    ManifestFile f;
    // Files are spread over 64 directories by their index.
    f.path = "data/" + std::to_string(m.files.size() % 64) + "/file" + std::to_string(m.files.size()) + ".bin";
    f.size = size;
    f.sha256 = sha256_hex(content);
    f.zsize = blob.size();
    // Blobs are keyed by content hash, so a file whose content repeats an earlier one is dropped
    // and adds nothing to total; the loop then simply draws again.
    if (blobs.count(blob_url("https://cdn.test/r", f.sha256))) continue;
    blobs[blob_url("https://cdn.test/r", f.sha256)] = std::move(blob);
    total += f.size;
    ztotal += f.zsize;
    m.files.push_back(std::move(f));
  }
  std::printf("Staging bench: %zu files, %.3f GB installed, %.3f GB of blobs (generated in %.1f s)\n",
              m.files.size(), total / 1e9, ztotal / 1e9, now_seconds() - g0);

  unsigned char pk[32], sk[64], sig[64];
  crypto_sign_ed25519_keypair(pk, sk);
  setenv("QX_UPDATE_KEY", to_hex(pk, 32).c_str(), 1);
  const std::string text = manifest_text(m);
  // The signature covers signed_message(text), not the manifest text itself.
  const std::string message = signed_message(text);
  crypto_sign_ed25519_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                               sk);

  // The fetch a network client would be: the body appended from memory.
  const qx::FetchFn fetch = [&blobs](const std::string& url, std::uint64_t limit, std::string& body,
                                     std::string& error, const qx::ProgressFn& progress) {
    auto it = blobs.find(url);
    // A fetch of an unknown URL, or of a blob above the caller's limit, fails like a missing
    // download.
    if (it == blobs.end() || it->second.size() > limit) {
      error = "no blob";
      return false;
    }
    // The body is appended, not assigned, and progress is reported once as complete.
    body.append(it->second);
    if (progress) progress(body.size(), body.size());
    return true;
  };

  ScratchDir dir;
  const auto install = dir.path() / "game";
  Failure error;
  const CpuUse c0 = cpu_use();
  const double s0 = now_seconds();
  // stream_over adapts the whole-body fetch to the streaming fetch that stage takes.
  const bool ok = stage(install, text, sig, {.base_url = "https://cdn.test/r", .fetch = qx::stream_over(fetch)}, error);
  const double t_stage = now_seconds() - s0;
  const CpuUse c1 = cpu_use();
  if (!ok) {
    std::printf("staging failed: %s\n", error.message.c_str());
    return 1;
  }
  const double cpu_stage = c1.seconds - c0.seconds;
  std::printf("  stage():                      %6.3f s  %5.2f GB/s installed  %5.2f GB/s of blobs\n", t_stage,
              total / 1e9 / t_stage, ztotal / 1e9 / t_stage);
  std::printf("                                 CPU %.3f s (%.2f s/GB), %ld page faults\n", cpu_stage,
              cpu_stage / (total / 1e9), c1.faults - c0.faults);

  // The same blobs through the command-line tools, decompressing to files
  // and hashing them (the same work), and streamed without writing files.
  const auto blob_dir = dir.path() / "blobs";
  const auto out_dir = dir.path() / "out";
  std::filesystem::create_directories(blob_dir);
  std::filesystem::create_directories(out_dir);
  // Each blob is saved under the last segment of its URL plus .zst, which is what the zstd command
  // below picks up.
  for (const auto& [url, blob] : blobs) {
    write_whole_file(blob_dir / (url.substr(url.rfind('/') + 1) + ".zst"), blob);
  }
  // The blobs in memory and the staged install are released first, so the tools run without that
  // memory and disk in use.
  blobs.clear();
  std::filesystem::remove_all(install);
  const std::string q_blobs = "'" + blob_dir.string() + "'", q_out = "'" + out_dir.string() + "'";
  // The child counters are read before and after the two file-writing commands only, so the
  // streamed run is left out of the CPU figure.
  const CpuUse k0 = cpu_use(RUSAGE_CHILDREN);
  const double t_unzip =
      time_command("cd " + q_blobs + " && zstd -d -q -f --no-progress --output-dir-flat " + q_out + " -- *.zst");
  const double t_sum = time_command("cd " + q_out + " && sha256sum -- * > /dev/null");
  const CpuUse k1 = cpu_use(RUSAGE_CHILDREN);
  const double t_stream = time_command("cd " + q_blobs + " && zstd -dc -q -- *.zst | sha256sum > /dev/null");
  // time_command gives a negative time when a command fails.
  if (t_unzip < 0 || t_sum < 0 || t_stream < 0) {
    std::printf("  zstd or sha256sum failed\n");
    return 1;
  }
  const double t_tools = t_unzip + t_sum;
  std::printf("  zstd -d to files + sha256sum: %6.3f s  %5.2f GB/s installed  (%.3f s + %.3f s)\n", t_tools,
              total / 1e9 / t_tools, t_unzip, t_sum);
  const double cpu_tools = k1.seconds - k0.seconds;
  std::printf("                                 CPU %.3f s (%.2f s/GB), %ld page faults\n", cpu_tools,
              cpu_tools / (total / 1e9), k1.faults - k0.faults);
  std::printf("  zstd -dc | sha256sum:         %6.3f s  %5.2f GB/s installed  (no files written)\n", t_stream,
              total / 1e9 / t_stream);
  // Each ratio is the tools' figure over stage's, so a value above 1 means stage() was faster.
  std::printf("  ratio stage() / tools: %.2fx wall (same work), %.2fx wall (against the stream), %.2fx CPU\n",
              t_tools / t_stage, t_stream / t_stage, cpu_tools / cpu_stage);
  return 0;
}
