// The content-defined chunker: fixed boundaries (pinned values, so the
// Windows build must cut where the Linux one does), size bounds, streaming
// equal to whole-buffer chunking, and edits that move only nearby chunks.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "update/chunker.h"
#include "update/sha256.h"

namespace qx::update {
namespace {

// Deterministic everywhere (no standard distributions, whose output varies).
std::string noise(std::size_t size, std::uint64_t seed) {
  std::string out(size, '\0');
  std::uint64_t x = seed | 1;
  for (std::size_t i = 0; i < size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(out.data() + i, &x, std::min<std::size_t>(8, size - i));  // little-endian on every target
  }
  return out;
}

const std::string& sample() {
  static const std::string data = noise(std::size_t{16} << 20, 7);
  return data;
}

std::vector<std::string_view> pieces(std::string_view data) {
  std::vector<std::string_view> out;
  for (std::size_t n : chunk_sizes(data)) {
    out.push_back(data.substr(0, n));
    data.remove_prefix(n);
  }
  return out;
}

// The bytes of the chunks of `a` that do not occur in `b`.
std::size_t not_in(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  std::map<std::string_view, int> have;
  for (std::string_view c : b) ++have[c];
  std::size_t missing = 0;
  for (std::string_view c : a) {
    auto it = have.find(c);
    if (it == have.end() || it->second == 0) {
      missing += c.size();
    } else {
      --it->second;
    }
  }
  return missing;
}

TEST(Chunker, GearTableAndBoundariesArePinned) {
  // The table is fixed for good: every published chunk blob is named by these cuts.
  const auto& gear = gear_table();
  EXPECT_EQ(gear[0], 0x90887b0b4cf56a9full);
  EXPECT_EQ(gear[255], 0x41bb04fbd150a251ull);
  EXPECT_EQ(to_hex(sha256(std::string_view(reinterpret_cast<const char*>(gear.data()), sizeof gear))), "c53049f7158fdb8ad657d1f5336f60f1812f789658775188cb46aa38f2914eae");
  std::string sizes;
  for (std::size_t n : chunk_sizes(sample())) sizes += std::to_string(n) + " ";
  EXPECT_EQ(sizes,
            "472219 621550 532562 416287 514124 471898 647171 495908 449953 597961 587872 416855 169736 "
            "546350 442566 524576 566629 431314 627078 428825 450342 429241 341188 407108 317243 566469 "
            "595066 501383 711983 539054 592941 574822 407677 381265 ");
}

TEST(Chunker, SizesStayWithinBounds) {
  struct Case {
    const char* what;
    std::string data;
  };
  const Case cases[] = {
      {"empty", ""},
      {"one byte", "x"},
      {"exactly the minimum", noise(kChunkMinBytes, 3)},
      {"noise", sample()},
      {"zeros cut only at the maximum", std::string(std::size_t{9} << 20, '\0')},
      {"noise after a long run of one byte", std::string(std::size_t{5} << 20, 'a') + noise(std::size_t{3} << 20, 5)},
  };
  for (const Case& c : cases) {
    const std::vector<std::size_t> sizes = chunk_sizes(c.data);
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      sum += sizes[i];
      EXPECT_LE(sizes[i], kChunkMaxBytes) << c.what << " chunk " << i;
      EXPECT_GT(sizes[i], 0u) << c.what << " chunk " << i;
      if (i + 1 < sizes.size()) {
        EXPECT_GE(sizes[i], kChunkMinBytes) << c.what << " chunk " << i;
      }
    }
    EXPECT_EQ(sum, c.data.size()) << c.what;
  }
  EXPECT_EQ(chunk_sizes(std::string(std::size_t{9} << 20, '\0')).front(), kChunkMaxBytes);
  // Cuts aim at the average: over random bytes the mean lands near it.
  const std::size_t count = chunk_sizes(sample()).size();
  const double mean = static_cast<double>(sample().size()) / static_cast<double>(count);
  EXPECT_GT(mean, 0.75 * kChunkAvgBytes);
  EXPECT_LT(mean, 1.5 * kChunkAvgBytes);
}

TEST(Chunker, StreamCutsWhereTheWholeBufferDoes) {
  const std::string& data = sample();
  std::vector<std::size_t> streamed;
  std::string joined;
  ChunkStream stream;
  const ChunkStream::ChunkFn take = [&](std::string_view c) {
    streamed.push_back(c.size());
    joined += c;
  };
  // Pieces of changing, odd sizes, some larger than the stream's buffer.
  const std::size_t steps[] = {1, 7, 65536 + 3, std::size_t{9} << 20, 4093, kChunkMaxBytes};
  std::size_t at = 0;
  for (std::size_t k = 0; at < data.size(); ++k) {
    const std::size_t n = std::min(steps[k % std::size(steps)], data.size() - at);
    stream.feed(data.data() + at, n, take);
    at += n;
  }
  stream.finish(take);
  EXPECT_EQ(streamed, chunk_sizes(data));
  EXPECT_TRUE(joined == data);
}

TEST(Chunker, AnEditMovesOnlyTheChunksAroundIt) {
  const std::string base = sample().substr(0, std::size_t{8} << 20);
  const std::size_t mid = base.size() / 2 + 12345;
  struct Case {
    const char* what;
    std::string edited;
    std::size_t edit_bytes;
  };
  const Case cases[] = {
      {"insertion", base.substr(0, mid) + noise(300000, 9) + base.substr(mid), 300000},
      {"small insertion", base.substr(0, mid) + "x" + base.substr(mid), 1},
      {"deletion", base.substr(0, mid) + base.substr(mid + 700000), 700000},
      {"overwrite", base.substr(0, mid) + noise(4096, 11) + base.substr(mid + 4096), 4096},
      {"insertion at the start", noise(5000, 13) + base, 5000},
  };
  const std::vector<std::string_view> old_chunks = pieces(base);
  for (const Case& c : cases) {
    const std::vector<std::string_view> new_chunks = pieces(c.edited);
    // The edit and a few chunks beside it until the cuts fall in step again;
    // fixed-size pieces would differ over the whole second half.
    const std::size_t bound = c.edit_bytes + 4 * kChunkAvgBytes;
    EXPECT_LE(not_in(new_chunks, old_chunks), bound) << c.what;
    EXPECT_LE(not_in(old_chunks, new_chunks), bound) << c.what;
  }
}

}  // namespace
}  // namespace qx::update
