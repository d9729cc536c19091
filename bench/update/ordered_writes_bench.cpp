// Chunked files written in order or where their chunks arrive: stages a pack
// in content-defined chunks from an in-memory server whose 32 parallel
// downloads finish out of order, first a fresh install, then an update that
// copies most chunks from the installed pack; each once with no reorder
// window (every chunk written where it arrives) and once with the default.
// NTFS zero-fills up to any write beyond a file's valid data length, so the
// figure that matters on Windows is "zero-filled": bytes written twice there.
// Linux does no such filling; its times show what the ordering costs.
//   update_ordered_writes_bench [MiB]   (default 512)
#include <sodium.h>
#include <zstd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

#include "bench/update/bench_support.h"
#include "platform/ordered_writes.h"
#include "update/apply.h"
#include "update/chunker.h"
#include "update/manifest.h"
#include "update/sha256.h"
#include "update/staging.h"

using namespace qx::update;
using namespace qx::update::bench;

namespace {

const char kBase[] = "https://cdn.test/r";

struct Release {
  std::string text;
  unsigned char sig[64];
};

// A pack of mixed compressibility cut as the publisher cuts it; its chunk
// blobs are added to `blobs`.
Release make_release(const std::string& version, const std::string& pack, const unsigned char* sk,
                     std::map<std::string, std::string>& blobs) {
  Manifest m;
  m.version = version;
  m.compat = 2;
  m.kind = "optional";
  m.target = "windows";
  ManifestFile f;
  f.path = "data/game.pck";
  f.size = pack.size();
  f.sha256 = sha256_hex(pack);
  ChunkStream stream;
  const ChunkStream::ChunkFn on_chunk = [&](std::string_view c) {
    ManifestChunk chunk{sha256_hex(c), c.size(), 0};
    const std::string url = blob_url(kBase, chunk.sha256);
    std::string blob(ZSTD_compressBound(c.size()), '\0');
    blob.resize(ZSTD_compress(blob.data(), blob.size(), c.data(), c.size(), 1));
    chunk.zsize = blob.size();
    blobs.emplace(url, std::move(blob));
    f.zsize += chunk.zsize;
    f.chunks.push_back(chunk);
  };
  stream.feed(pack.data(), pack.size(), on_chunk);
  stream.finish(on_chunk);
  m.files.push_back(f);
  Release r;
  r.text = manifest_text(m);
  const std::string message = signed_message(r.text);
  crypto_sign_ed25519_detached(r.sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                               sk);
  return r;
}

std::string make_pack(std::size_t size, std::uint64_t seed) {
  std::string s(size, '\0');
  fill_random(s.data(), size, seed);
  // Every other MiB compressible, as a pack's text and meshes are.
  for (std::size_t at = 0; at + (1u << 20) <= size; at += 2u << 20) std::memset(s.data() + at, 'q', 1u << 19);
  return s;
}

struct Run {
  double seconds = 0;
  std::uint64_t zero_filled = 0;
};

// Stages and applies `r` into `install` with the given window.
bool run(const std::filesystem::path& install, const Release& r, const qx::StreamFetchFn& fetch,
         std::uint64_t window, Run& out) {
  qx::platform::set_ordered_write_window(window);
  Failure error;
  const std::uint64_t z0 = qx::platform::zero_filled_bytes();
  const double t0 = now_seconds();
  const bool ok = stage(install, r.text, r.sig, {.base_url = kBase, .fetch = fetch}, error) && apply(install, error);
  out.seconds = now_seconds() - t0;
  out.zero_filled = qx::platform::zero_filled_bytes() - z0;
  if (!ok) std::printf("  failed: %s\n", error.message.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
  if (sodium_init() < 0) return 1;
  unsigned char pk[32], sk[64];
  crypto_sign_ed25519_keypair(pk, sk);
  setenv("QX_UPDATE_KEY", to_hex(pk, 32).c_str(), 1);

  std::map<std::string, std::string> blobs;
  const std::string pack1 = make_pack(mib << 20, 1);
  std::string pack2 = pack1;
  // The update changes about 1 % of the pack, spread over it.
  for (std::size_t at = 0; at < pack2.size(); at += 64u << 20) fill_random(pack2.data() + at, 600u << 10, at + 7);
  const Release r1 = make_release("1.0", pack1, sk, blobs);
  const Release r2 = make_release("1.1", pack2, sk, blobs);

  // Each body arrives in 64 KiB pieces with a pause that varies per blob, so
  // that parallel downloads overtake one another as on a real network.
  const qx::StreamFetchFn fetch = [&blobs](const std::string& url, std::uint64_t limit,
                                           const qx::BodySink& sink, std::string& error,
                                           const qx::ProgressFn& progress, const std::string&) {
    auto it = blobs.find(url);
    if (it == blobs.end() || it->second.size() > limit) {
      error = "no blob";
      return false;
    }
    const std::string& body = it->second;
    const unsigned pause_us = 50 + static_cast<unsigned>(std::hash<std::string>()(url) % 400);
    for (std::size_t at = 0; at < body.size(); at += 65536) {
      std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
      const std::size_t n = std::min<std::size_t>(65536, body.size() - at);
      if (!sink(body.data() + at, n)) return false;
      if (progress) progress(at + n, body.size());
    }
    return true;
  };

  std::printf("Ordered writes bench: a %zu MiB pack in %zu chunk blobs over two releases\n", mib, blobs.size());
  std::printf("  %-34s %9s %14s\n", "", "wall", "zero-filled");
  for (const std::uint64_t window : {std::uint64_t{0}, qx::platform::kOrderedWriteWindowBytes}) {
    ScratchDir dir;
    const auto install = dir.path() / "game";
    Run fresh, update;
    if (!run(install, r1, fetch, window, fresh) || !run(install, r2, fetch, window, update)) return 1;
    const std::string name = window ? "window " + std::to_string(window >> 20) + " MiB" : "no window (before)";
    std::printf("  %-22s fresh install  %7.2f s %10.1f MiB\n", name.c_str(), fresh.seconds,
                fresh.zero_filled / 1048576.0);
    std::printf("  %-22s 1 %% update     %7.2f s %10.1f MiB\n", "", update.seconds, update.zero_filled / 1048576.0);
  }
  return 0;
}
