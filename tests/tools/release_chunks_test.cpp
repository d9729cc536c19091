// publish and verify with chunked files (a low threshold stands in for
// large files): chunk blobs on the site, shared across files and releases,
// a new version making only the chunks the site lacks, verify on chunks.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/tools/release_support.h"
#include "tools/release/blob.h"
#include "tools/release/keys.h"
#include "tools/release/publish.h"
#include "tools/release/site.h"
#include "tools/release/verify.h"
#include "update/manifest.h"
#include "update/sha256.h"

namespace qx::release {
namespace {

namespace fs = std::filesystem;

// Pack-like: runs of text and of noise, in pieces of varied size.
std::string pack_bytes(std::size_t size, unsigned seed) {
  // Alternates noise pieces (even k) and text pieces (odd k) of 20000 to 319999 bytes, each made
  // from its own seed, seed * 31 + k. For seed 2, the first piece is 20000 + 209458 = 229458 bytes
  // of noise.
  std::string out;
  for (unsigned k = 0; out.size() < size; ++k) {
    const std::size_t n = 20000 + (k * 7919 + seed * 104729) % 300000;
    out += k % 2 ? test::text_bytes(n, seed * 31 + k) : test::pseudo_random_bytes(n, seed * 31 + k);
  }
  // The last piece overshoots, so resizing cuts the result to exactly size bytes.
  out.resize(size);
  return out;
}

// Each test starts from a fresh key and a game of three files: a 70000-byte exe under the chunk
// threshold and two packs above it.
class ChunkPublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(generate_key_file(dir.path() / "release.key", public_hex, error)) << error;
    files["Quorvex.exe"] = test::pseudo_random_bytes(70000, 1);
    // 5 << 20 is 5242880 bytes, five times the threshold set in publish_version.
    files["data/game.pck"] = pack_bytes(std::size_t{5} << 20, 2);
    // A second pack that begins like the first: their first chunks are the same blobs.
    files["data/extra.pck"] = files["data/game.pck"].substr(0, std::size_t{2} << 20) + pack_bytes(500000, 3);
    test::write_game(game, files);
  }

  bool publish_version(const std::string& version, PublishSummary& summary, std::string& error) {
    PublishOptions o;
    o.key_file = dir.path() / "release.key";
    o.game_dir = game;
    o.site_dir = site;
    o.version = version;
    o.base_url = "https://127.0.0.1:8443/";
    o.level = 3;
    o.jobs = 2;
    // Files over 1 << 20 = 1048576 bytes go in chunks. That takes both packs (5242880 and 2597152
    // bytes) but not the exe.
    o.chunk_above = std::uint64_t{1} << 20;
    return publish(o, summary, error, nullptr);
  }

  // Empty on success, else the verify message, so tests can compare the exact text.
  std::string verify_error() const {
    VerifyOptions v;
    v.site_dir = site;
    v.key_hex = public_hex;
    VerifySummary summary;
    std::string error;
    return verify_site(v, summary, error) ? "" : error;
  }

  // A parse failure is recorded as a test failure and leaves a default manifest.
  update::Manifest manifest(const PublishSummary& summary) const {
    update::Manifest m;
    std::string error;
    EXPECT_TRUE(update::parse_manifest(test::read_file(site / summary.manifest), m, error)) << error;
    return m;
  }

  // Counts the entries directly in the blobs folder, one per stored blob.
  std::size_t blob_count() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(site / "blobs"), fs::directory_iterator()));
  }

  test::TempDir dir;
  fs::path game = dir.path() / "game";
  fs::path site = dir.path() / "site";
  test::GameFiles files;
  std::string public_hex;
};

TEST_F(ChunkPublishTest, LargeFilesBecomeSharedChunkBlobs) {
  PublishSummary summary;
  std::string error;
  ASSERT_TRUE(publish_version("1.0.0", summary, error)) << error;
  EXPECT_EQ(verify_error(), "");
  const update::Manifest m = manifest(summary);
  ASSERT_EQ(m.files.size(), 3u);
  std::size_t listed = 0;
  for (const update::ManifestFile& f : m.files) {
    // The source bytes of this file, looked up by its manifest path.
    const std::string& content = files[f.path];
    EXPECT_EQ(f.sha256, update::sha256_hex(content)) << f.path;
    if (f.path == "Quorvex.exe") {
      EXPECT_TRUE(f.chunks.empty());
      continue;
    }
    ASSERT_GT(f.chunks.size(), 1u) << f.path;
    // Each chunk's blob holds the file's bytes at its offset.
    std::uint64_t offset = 0, zsum = 0;
    for (const update::ManifestChunk& c : f.chunks) {
      std::string got;
      // check_blob is given the chunk's size, hash and compressed size. The bytes it hands over,
      // collected in got, must equal the file's slice at offset.
      EXPECT_EQ(check_blob(site / "blobs" / c.sha256, c.size, c.sha256, c.zsize,
                           [&](const char* p, std::size_t n) { got.append(p, n); }),
                BlobCheck::Ok);
      EXPECT_TRUE(got == content.substr(offset, c.size)) << f.path << " at " << offset;
      offset += c.size;
      zsum += c.zsize;
    }
    // The chunk sizes add up to the file's size, so the chunks cover it end to end with no gap.
    EXPECT_EQ(offset, content.size());
    // A chunked file's compressed size is the sum of its chunks' compressed sizes.
    EXPECT_EQ(f.zsize, zsum);
    listed += f.chunks.size();
  }
  EXPECT_EQ(summary.chunked_files, 2u);
  // listed counts every chunk entry of both packs, while summary.chunks counts distinct ones, so
  // the shared leading chunks make it smaller.
  EXPECT_LT(summary.chunks, listed);  // the packs share their first chunks
  EXPECT_EQ(summary.new_chunks, summary.chunks);
  // Every chunk plus the exe's one whole-file blob.
  EXPECT_EQ(summary.new_blobs, summary.chunks + 1);
  EXPECT_EQ(blob_count(), summary.new_blobs);
  EXPECT_EQ(summary.bytes, files["Quorvex.exe"].size() + files["data/game.pck"].size() + files["data/extra.pck"].size());
}

TEST_F(ChunkPublishTest, ANewVersionMakesOnlyTheChunksTheSiteLacks) {
  PublishSummary first;
  std::string error;
  ASSERT_TRUE(publish_version("1.0.0", first, error)) << error;
  const std::size_t before = blob_count();

  // Resources inserted in the middle of the pack shift everything after them.
  std::string& pack = files["data/game.pck"];
  // 120000 bytes go in at 2621440, the middle of the 5242880-byte pack. The bounds below require
  // most chunks after the insertion to be found again despite their new offsets.
  pack.insert(pack.size() / 2, pack_bytes(120000, 9));
  test::write_game(game, files);
  PublishSummary second;
  ASSERT_TRUE(publish_version("1.0.1", second, error)) << error;
  EXPECT_EQ(verify_error(), "");
  EXPECT_GE(second.new_chunks, 1u);
  EXPECT_LE(second.new_chunks, 4u);
  EXPECT_EQ(second.new_blobs, second.new_chunks);  // the exe and the other pack are unchanged
  // pack.size() / 2 is now 2681440, so the new chunks must hold far less than the half that moved.
  EXPECT_LT(second.new_chunk_bytes, pack.size() / 2);
  EXPECT_EQ(second.new_bytes, second.new_chunk_bytes);
  EXPECT_EQ(blob_count(), before + second.new_blobs);
  // The line is built with default options; only the chunk figures from second are checked in it.
  const PublishOptions o;
  const std::string line = summary_line(o, second);
  EXPECT_NE(line.find("2 files in " + std::to_string(second.chunks) + " chunks, " +
                      std::to_string(second.new_chunks) + " new ("),
            std::string::npos)
      << line;

  // Publishing the same content again makes nothing.
  PublishSummary third;
  // Same files as 1.0.1, so every blob is already on the site.
  ASSERT_TRUE(publish_version("1.0.2", third, error)) << error;
  EXPECT_EQ(third.new_blobs, 0u);
  EXPECT_EQ(third.new_chunks, 0u);
}

TEST_F(ChunkPublishTest, VerifyChecksEveryChunk) {
  PublishSummary summary;
  std::string error;
  ASSERT_TRUE(publish_version("1.0.0", summary, error)) << error;
  const update::Manifest m = manifest(summary);
  const update::ManifestFile& pack = m.files[1];  // path order: extra.pck, game.pck, Quorvex.exe
  ASSERT_EQ(pack.path, "data/extra.pck");
  const update::ManifestChunk& c = pack.chunks.back();  // not shared with the other pack
  const fs::path blob = site / "blobs" / c.sha256;
  const std::string good = test::read_file(blob);
  // verify numbers a file's chunks from 1, so the last of N chunks is chunk N.
  const std::string which = "chunk " + std::to_string(pack.chunks.size()) + " of data/extra.pck";

  std::string flipped = good;
  // One flipped bit keeps the length, so only the content check can catch it.
  flipped[flipped.size() / 2] ^= 1;
  test::write_file(blob, flipped);
  EXPECT_EQ(verify_error(), "the blob of " + which + " is damaged");
  // One extra byte is reported as a size fault, not as damage.
  test::write_file(blob, good + "x");
  EXPECT_EQ(verify_error(), "the blob of " + which + " is not its size");
  fs::remove(blob);
  EXPECT_EQ(verify_error(), "the blob of " + which + " is missing");
  test::write_file(blob, good);
  EXPECT_EQ(verify_error(), "");
}

TEST(PublishInChunks, ThresholdAndTheOneGibibyteCap) {
  constexpr std::uint64_t gib = std::uint64_t{1} << 30;
  struct Case {
    std::uint64_t size, chunk_above;
    bool chunked;
  };
  // A file is chunked only when its size is strictly above the threshold, or above 1 GiB whatever
  // the threshold. An empty file never is, even with threshold 0.
  const Case cases[] = {
      {0, 0, false},
      {update::kChunkFilesAboveBytes, update::kChunkFilesAboveBytes, false},
      {update::kChunkFilesAboveBytes + 1, update::kChunkFilesAboveBytes, true},
      {gib, gib, false},
      {gib + 1, gib, true},
      {gib + 1, 4 * gib, true},  // over what one blob may be, whatever the threshold
      {5, 4, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(publish_in_chunks(c.size, c.chunk_above), c.chunked) << c.size << " above " << c.chunk_above;
}

}  // namespace
}  // namespace qx::release
