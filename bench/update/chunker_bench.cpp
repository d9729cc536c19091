// Content-defined chunks against fixed 1 MiB chunks on a pack-shaped file:
// a header, thousands of resources of 4 KB to 4 MB and mixed
// compressibility, a directory at the end. Version 2 changes 1 % of the
// resources, inserts new ones in the middle (shifting everything after
// them) and removes a few. Reports what an update fetches either way, as a
// share of the pack's compressed size, and the chunker's speed (CPU time of
// the chunk stream, hashing of each chunk included).
//   update_chunker_bench [MiB]   (default 2048)
#include <zstd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "bench/update/bench_support.h"
#include "update/chunker.h"
#include "update/sha256.h"

namespace {

using namespace qx::update;
using qx::update::bench::cpu_use;
using qx::update::bench::fill_random;
using qx::update::bench::now_seconds;

constexpr std::size_t kFixedChunk = std::size_t{1} << 20;
constexpr int kLevel = 3;  // the figures compare shares, so any level serves

struct Resource {
  std::size_t size;
  std::uint64_t seed;
};

std::uint64_t next(std::uint64_t& x) {
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return x;
}

// 40 % noise, 30 % four bits per byte, 30 % words.
void resource_bytes(const Resource& r, std::string& out) {
  out.resize(r.size);
  fill_random(out.data(), r.size, r.seed);
  const unsigned kind = r.seed % 10;
  if (kind < 4) return;
  if (kind < 7) {
    for (char& c : out) c = static_cast<char>((c & 0x0F) * 17);
    return;
  }
  static const char* words[] = {"stone ", "moss ", "tower ", "bridge ", "river ", "ember ", "frost ", "gate ",
                                "lantern ", "relic ", "shard ", "vault ", "spire ", "hollow\n"};
  std::size_t at = 0;
  std::uint64_t x = r.seed | 1;
  while (at < r.size) {
    const char* w = words[next(x) % std::size(words)];
    const std::size_t n = std::min(std::strlen(w), r.size - at);
    std::memcpy(out.data() + at, w, n);
    at += n;
  }
}

std::size_t compressed_size(std::string_view data) {
  static std::string buffer;
  buffer.resize(ZSTD_compressBound(data.size()));
  return ZSTD_compress(buffer.data(), buffer.size(), data.data(), data.size(), kLevel);
}

struct Chunks {
  std::vector<std::string> cdc, fixed;        // hashes in order
  std::vector<std::size_t> cdc_size, cdc_z;   // per chunk
  std::vector<std::size_t> fixed_z;
};

// Streams a pack through both chunkings. `compress` also measures each
// chunk's blob (needed for the new version only).
Chunks chunk_pack(const std::vector<Resource>& resources, bool compress, double& chunk_seconds) {
  Chunks c;
  ChunkStream stream;
  std::string fixed;
  auto on_cdc = [&](std::string_view chunk) {
    c.cdc.push_back(to_hex(sha256(chunk)));
    c.cdc_size.push_back(chunk.size());
    c.cdc_z.push_back(compress ? compressed_size(chunk) : 0);
  };
  auto on_fixed = [&](std::string_view chunk) {
    c.fixed.push_back(to_hex(sha256(chunk)));
    c.fixed_z.push_back(compress ? compressed_size(chunk) : 0);
  };
  auto feed = [&](const std::string& bytes) {
    const double t0 = cpu_use().seconds;
    stream.feed(bytes.data(), bytes.size(), on_cdc);
    chunk_seconds += cpu_use().seconds - t0;
    std::size_t at = 0;
    while (at < bytes.size()) {
      const std::size_t n = std::min(kFixedChunk - fixed.size(), bytes.size() - at);
      fixed.append(bytes, at, n);
      at += n;
      if (fixed.size() == kFixedChunk) {
        on_fixed(fixed);
        fixed.clear();
      }
    }
  };
  std::string bytes;
  // Header, resources, then a directory of 64 bytes per resource (offsets
  // and sizes, so it changes whenever anything moves).
  resource_bytes({64 << 10, 1}, bytes);
  feed(bytes);
  std::string directory;
  std::uint64_t offset = 64 << 10;
  for (const Resource& r : resources) {
    resource_bytes(r, bytes);
    feed(bytes);
    char entry[64] = {};
    std::snprintf(entry, sizeof entry, "res_%016llx %llu %zu", static_cast<unsigned long long>(r.seed),
                  static_cast<unsigned long long>(offset), r.size);
    directory.append(entry, sizeof entry);
    offset += r.size;
  }
  feed(directory);
  const double t0 = cpu_use().seconds;
  stream.finish(on_cdc);
  chunk_seconds += cpu_use().seconds - t0;
  if (!fixed.empty()) on_fixed(fixed);
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
  const std::uint64_t target = mib << 20;

  // Version 1: log-uniform sizes from 4 KB to 4 MB.
  std::vector<Resource> v1;
  std::uint64_t x = 12345, total = 0, seed = 1000;
  while (total < target) {
    const double u = static_cast<double>(next(x) % 1000000) / 1000000.0;
    const std::size_t size = static_cast<std::size_t>(4000.0 * std::pow(1000.0, u));
    v1.push_back({size, ++seed});
    total += size;
  }
  // Version 2: 1 % changed in place (same size, new bytes), 0.5 % new ones
  // inserted at the middle, five removed.
  std::vector<Resource> v2 = v1;
  std::uint64_t changed = 0, inserted = 0, removed = 0;
  for (std::size_t i = 0; i < v2.size(); ++i) {
    if (next(x) % 100 == 0) {
      v2[i].seed += 1'000'000'000;
      changed += v2[i].size;
    }
  }
  std::vector<Resource> fresh;
  for (std::size_t i = 0; i < v1.size() / 200; ++i) {
    const std::size_t size = 4000 + next(x) % 400000;
    fresh.push_back({size, 2'000'000'000 + i});
    inserted += size;
  }
  v2.insert(v2.begin() + static_cast<std::ptrdiff_t>(v2.size() / 2), fresh.begin(), fresh.end());
  for (int k = 0; k < 5; ++k) {
    const std::size_t i = next(x) % v2.size();
    removed += v2[i].size;
    v2.erase(v2.begin() + static_cast<std::ptrdiff_t>(i));
  }

  double chunk_seconds = 0;
  const double t0 = now_seconds();
  const Chunks a = chunk_pack(v1, false, chunk_seconds);
  const double v1_seconds = now_seconds() - t0;
  const double chunker_mbs = static_cast<double>(total) / 1e6 / chunk_seconds;
  const Chunks b = chunk_pack(v2, true, chunk_seconds);

  const std::set<std::string> had_cdc(a.cdc.begin(), a.cdc.end()), had_fixed(a.fixed.begin(), a.fixed.end());
  std::uint64_t pack_z = 0, cdc_new = 0, cdc_new_z = 0, fixed_new = 0, fixed_new_z = 0, fixed_z = 0;
  std::uint64_t v2_size = 0;
  std::size_t smallest = SIZE_MAX, largest = 0;
  std::set<std::string> fetched;  // a chunk that occurs twice is fetched once
  for (std::size_t i = 0; i < b.cdc.size(); ++i) {
    pack_z += b.cdc_z[i];
    v2_size += b.cdc_size[i];
    if (i + 1 < b.cdc.size()) smallest = std::min(smallest, b.cdc_size[i]);
    largest = std::max(largest, b.cdc_size[i]);
    if (!had_cdc.count(b.cdc[i]) && fetched.insert(b.cdc[i]).second) {
      ++cdc_new;
      cdc_new_z += b.cdc_z[i];
    }
  }
  fetched.clear();
  for (std::size_t i = 0; i < b.fixed.size(); ++i) {
    fixed_z += b.fixed_z[i];
    if (!had_fixed.count(b.fixed[i]) && fetched.insert(b.fixed[i]).second) {
      ++fixed_new;
      fixed_new_z += b.fixed_z[i];
    }
  }
  const double mb = 1e6;
  std::printf("pack: %.0f MB, %zu resources -> version 2: %zu resources (%.1f MB changed, %.1f MB inserted in the "
              "middle, %.1f MB removed)\n",
              static_cast<double>(total) / mb, v1.size(), v2.size(), static_cast<double>(changed) / mb,
              static_cast<double>(inserted) / mb, static_cast<double>(removed) / mb);
  std::printf("content-defined chunks: %zu, mean %.0f KiB, smallest %zu KiB, largest %zu KiB; chunker %.0f MB/s "
              "(CPU time, one core; version 1 made, hashed and chunked both ways in %.1f s)\n",
              b.cdc.size(), static_cast<double>(v2_size) / static_cast<double>(b.cdc.size()) / 1024.0,
              smallest / 1024, largest / 1024, chunker_mbs, v1_seconds);
  std::printf("version 2 compressed (zstd %d): %.1f MB in chunks, %.1f MB in fixed 1 MiB pieces\n", kLevel,
              static_cast<double>(pack_z) / mb, static_cast<double>(fixed_z) / mb);
  std::printf("update, content-defined: %llu chunks, %.1f MB = %.2f %% of the compressed pack\n",
              static_cast<unsigned long long>(cdc_new), static_cast<double>(cdc_new_z) / mb,
              100.0 * static_cast<double>(cdc_new_z) / static_cast<double>(pack_z));
  std::printf("update, fixed 1 MiB at fixed offsets: %llu chunks, %.1f MB = %.2f %%\n",
              static_cast<unsigned long long>(fixed_new), static_cast<double>(fixed_new_z) / mb,
              100.0 * static_cast<double>(fixed_new_z) / static_cast<double>(fixed_z));
  std::printf("content-defined fetches %.3f of what fixed chunks fetch (goal: at most 3 %% and 0.2)\n",
              static_cast<double>(cdc_new_z) / static_cast<double>(fixed_new_z));
  return 0;
}
