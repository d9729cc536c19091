// Blobs as the installer will take them: one zstd frame with the content
// size in its header, decompressing in one call to the file's exact bytes;
// and the checks verify runs on blobs that were tampered with.
#include <gtest/gtest.h>
#include <zstd.h>

#include "tests/tools/release_support.h"
#include "tools/release/blob.h"
#include "tools/release/release_limits.h"
#include "update/sha256.h"

namespace qx::release {
namespace {

namespace fs = std::filesystem;

// The fixture holds a temporary folder with a source file and a blob path. put writes the content
// and hashes it into the FileFacts (size and sha256) that write_blob and check_blob compare
// against.
class BlobTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path file = dir.path() / "file.bin";
  fs::path blob = dir.path() / "blob";

  FileFacts put(const std::string& content) {
    test::write_file(file, content);
    FileFacts facts;
    EXPECT_TRUE(hash_file(file, facts, nullptr));
    return facts;
  }
};

// What the installer does with a blob: content size from the frame header,
// one decompression call into a buffer of exactly that size.
std::string installer_decompress(const std::string& frame, std::uint64_t size) {
  // The installer reads only frames whose header states the exact content size. Any other frame
  // yields a marker string, so the comparison with the content fails.
  if (ZSTD_getFrameContentSize(frame.data(), frame.size()) != size) return "<no content size>";
  std::string out(size, '\0');
  const std::size_t n = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
  // An error code and a short output both count as damaged; the output buffer is exactly size
  // bytes long, so it can never hold more.
  if (ZSTD_isError(n) || n != size) return "<damaged>";
  return out;
}

struct BlobCase {
  const char* name;
  std::size_t size;
  bool compressible;
};

// Each level is tried on empty, tiny, stored-block boundary and multi-piece sizes, both
// compressible and random.
TEST_F(BlobTest, EveryLevelGivesAFrameTheInstallerTakes) {
  const BlobCase cases[] = {
      {"empty", 0, true},
      {"one byte", 1, false},
      {"exactly one stored block", kStoredBlockBytes, false},
      {"one stored block and a byte", kStoredBlockBytes + 1, false},
      {"more than one read piece", (1 << 20) * 2 + 17, true},
      {"random, several pieces", (1 << 20) + 5, false},
      {"text", 150000, true},
  };
  for (int level : {kStoreLevel, 3, kDefaultLevel}) {
    for (const BlobCase& c : cases) {
      // The slow default level only on the small ones.
      if (level == kDefaultLevel && c.size > 200000) continue;
      SCOPED_TRACE(std::string(c.name) + " at level " + std::to_string(level));
      // The seeds are fixed, so every run uses the same bytes: text for compressible cases and
      // pseudo-random bytes for the rest.
      const std::string content = c.compressible ? test::text_bytes(c.size, 3) : test::pseudo_random_bytes(c.size, 4);
      const FileFacts facts = put(content);
      EXPECT_EQ(facts.size, c.size);
      EXPECT_EQ(facts.sha256, update::sha256_hex(content));
      std::uint64_t reported = 0;
      std::uint64_t zsize = 0;
      // The arguments are level, one thread and a progress callback whose reports are summed into
      // reported; zsize receives the written frame size.
      ASSERT_EQ(write_blob(file, facts, blob, level, 1, [&](std::uint64_t n) { reported += n; }, zsize),
                BlobWrite::Ok);
      EXPECT_EQ(reported, c.size);
      const std::string frame = test::read_file(blob);
      EXPECT_EQ(zsize, frame.size());
      // The blob is written through a ".part" file, which must be gone after success.
      EXPECT_FALSE(fs::exists(blob.string() + ".part"));
      EXPECT_TRUE(installer_decompress(frame, c.size) == content);
      EXPECT_EQ(check_blob(blob, facts.size, facts.sha256, zsize), BlobCheck::Ok);
      // Compression is only demanded where it can help: a non-store level, compressible content
      // over 1000 bytes, and the result under a third of the size. For the 150000-byte text that
      // means under 50000 bytes.
      if (level != kStoreLevel && c.compressible && c.size > 1000) {
        EXPECT_LT(zsize, c.size / 3);
      }
    }
  }
}

// 3 MiB is compressed over two threads, and the single frame must still carry the total size, so
// the installer's one-call decompression works.
TEST_F(BlobTest, SplittingALargeFileOverThreadsKeepsTheContentSize) {
  const std::string content = test::text_bytes(3 << 20, 9);
  const FileFacts facts = put(content);
  std::uint64_t zsize = 0;
  ASSERT_EQ(write_blob(file, facts, blob, 3, 2, nullptr, zsize), BlobWrite::Ok);
  EXPECT_TRUE(installer_decompress(test::read_file(blob), facts.size) == content);
}

// A source that differs from its hash in any way (same size, shorter or longer) is caught at both
// the store level and level 3, and neither the blob nor its ".part" file is left behind.
TEST_F(BlobTest, AFileThatChangedAfterHashingLeavesNoBlob) {
  const FileFacts facts = put(test::text_bytes(5000, 1));
  std::uint64_t zsize = 0;
  struct Change {
    const char* name;
    std::string content;
  };
  const Change changes[] = {
      {"same size, other bytes", test::text_bytes(5000, 2)},
      {"shorter", test::text_bytes(4999, 1)},
      {"longer", test::text_bytes(5001, 1)},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    test::write_file(file, change.content);
    for (int level : {kStoreLevel, 3}) {
      EXPECT_EQ(write_blob(file, facts, blob, level, 1, nullptr, zsize), BlobWrite::Changed);
      EXPECT_FALSE(fs::exists(blob));
      EXPECT_FALSE(fs::exists(blob.string() + ".part"));
    }
  }
  // An unreadable source gives ReadFailed, not Changed.
  EXPECT_EQ(write_blob(dir.path() / "missing", facts, blob, 3, 1, nullptr, zsize), BlobWrite::ReadFailed);
}

TEST_F(BlobTest, CheckFindsMissingShortAndDamagedBlobs) {
  const std::string content = test::text_bytes(100000, 5);
  const FileFacts facts = put(content);
  std::uint64_t zsize = 0;
  ASSERT_EQ(write_blob(file, facts, blob, 3, 1, nullptr, zsize), BlobWrite::Ok);
  const std::string good = test::read_file(blob);

  EXPECT_EQ(check_blob(dir.path() / "nothing", facts.size, facts.sha256, zsize), BlobCheck::Missing);

  // With the last byte dropped, the file no longer matches the zsize given, so the check stops at
  // WrongSize before looking inside.
  test::write_file(blob, good.substr(0, good.size() - 1));
  EXPECT_EQ(check_blob(blob, facts.size, facts.sha256, zsize), BlobCheck::WrongSize);
  // Cut short but announced as such: the frame itself is incomplete.
  EXPECT_EQ(check_blob(blob, facts.size, facts.sha256, zsize - 1), BlobCheck::Damaged);

  // Flipping one bit in the middle of the frame keeps the size right, so only decoding or hashing
  // can catch it.
  std::string flipped = good;
  flipped[flipped.size() / 2] ^= 0x40;
  test::write_file(blob, flipped);
  EXPECT_EQ(check_blob(blob, facts.size, facts.sha256, zsize), BlobCheck::Damaged);

  // A second frame after the first is not what the installer reads.
  test::write_file(blob, good + good);
  // Two copies of the frame back to back, with a matching zsize, are still refused, because a blob
  // must be exactly one frame.
  EXPECT_EQ(check_blob(blob, facts.size, facts.sha256, 2 * zsize), BlobCheck::Damaged);

  // Right frame, other manifest values.
  test::write_file(blob, good);
  // An intact frame is refused when the manifest's size or hash disagrees; the last check shows
  // the same file passes with the right values.
  EXPECT_EQ(check_blob(blob, facts.size + 1, facts.sha256, zsize), BlobCheck::Damaged);
  EXPECT_EQ(check_blob(blob, facts.size, update::sha256_hex("other"), zsize), BlobCheck::Damaged);
  EXPECT_EQ(check_blob(blob, facts.size, facts.sha256, zsize), BlobCheck::Ok);
}

TEST_F(BlobTest, AFrameWithoutItsContentSizeIsDamaged) {
  const std::string content = test::text_bytes(10000, 6);
  // The frame is built by hand with the content-size flag off, something write_blob does not
  // produce.
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
  std::string frame(ZSTD_compressBound(content.size()), '\0');
  // Streaming without a pledged size leaves the size out of the header.
  ZSTD_inBuffer in{content.data(), content.size(), 0};
  ZSTD_outBuffer out{frame.data(), frame.size(), 0};
  // The output buffer is ZSTD_compressBound bytes long, so one ZSTD_e_end call finishes the frame,
  // and a return of 0 means nothing is left to flush.
  ASSERT_EQ(ZSTD_compressStream2(cctx, &out, &in, ZSTD_e_end), 0u);
  ZSTD_freeCCtx(cctx);
  frame.resize(out.pos);
  // The header is first confirmed to lack the size, so the check below really tests that case.
  ASSERT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), ZSTD_CONTENTSIZE_UNKNOWN);
  test::write_file(blob, frame);
  // The frame decodes to the right bytes, yet it is still Damaged, because the installer needs the
  // size in the header.
  EXPECT_EQ(check_blob(blob, content.size(), update::sha256_hex(content), frame.size()), BlobCheck::Damaged);
}

TEST(StoredFrame, HeaderAndBlocksFollowTheFrameFormat) {
  // Magic, descriptor (8-byte size, window descriptor), window 128 KiB, size.
  const std::string header = stored_frame_header(0x0102030405ull);
  EXPECT_EQ(header, std::string("\x28\xb5\x2f\xfd\xc0\x38\x05\x04\x03\x02\x01\x00\x00\x00", 14));
  // The empty last block and a full non-last block cover the last-block flag and the largest
  // stored block size.
  EXPECT_EQ(stored_block_header(0, true), std::string("\x01\x00\x00", 3));
  EXPECT_EQ(stored_block_header(kStoredBlockBytes, false), std::string("\x00\x00\x10", 3));
}

}  // namespace
}  // namespace qx::release
