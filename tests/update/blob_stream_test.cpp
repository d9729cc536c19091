// Streaming staging of one blob: exact content in pieces of every size,
// frames that lie about their size, frames without one, cut and damaged
// blobs, several frames in one blob, and real frames of the zstd tool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/file_writer.h"
#include "platform/utf8.h"
#include "tests/update/test_support.h"
#include "update/blob_stream.h"
#include "update/sha256.h"

namespace qx::update {
namespace {

namespace fs = std::filesystem;

std::string utf8(const fs::path& p) {
  std::string s, e;
  path_to_utf8(p, s, e);
  return s;
}

ManifestFile file_for(const std::string& content, const std::string& blob, const std::string& path = "d/f.bin") {
  return ManifestFile{path, content.size(), sha256_hex(content), blob.size(), false};
}

class BlobStreamTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  platform::FolderCache folders;
  BlobStager stager;
  fs::path target = dir.path() / "staged" / "d" / "f.bin";
  FailureKind kind = FailureKind::None;  // of the last failure

  // Feeds the blob in pieces of `piece` bytes (0: all at once); the outcome
  // and, on failure, the message (its kind in `kind`).
  bool stage(const ManifestFile& f, const std::string& blob, std::string& message, std::size_t piece = 0) {
    Failure failure;
    const bool ok = feed_all(f, blob, failure, piece);
    message = failure.message;
    kind = failure.kind;
    return ok;
  }
  bool feed_all(const ManifestFile& f, const std::string& blob, Failure& failure, std::size_t piece) {
    if (!stager.begin(f, target, folders, failure)) return false;
    const std::size_t step = piece == 0 ? std::max<std::size_t>(blob.size(), 1) : piece;
    for (std::size_t at = 0; at < blob.size(); at += step) {
      if (!stager.feed(blob.data() + at, std::min(step, blob.size() - at))) {
        failure = stager.failure();
        stager.abandon();
        return false;
      }
    }
    return stager.finish(failure);
  }
};

TEST_F(BlobStreamTest, ContentArrivesExactlyInPiecesOfAnySize) {
  const std::string content = test::sample_bytes(3 * kStageWriteBytes + 12345, 7);
  const std::string blob = test::zstd_frame(content);
  const ManifestFile f = file_for(content, blob);
  ASSERT_TRUE(stager.usable());
  for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{17}, std::size_t{18},
                            std::size_t{4096}, std::size_t{65537}}) {
    if (piece == 1 && blob.size() > 200000) continue;  // a byte at a time only for the smaller cases below
    std::string message;
    ASSERT_TRUE(stage(f, blob, message, piece)) << piece << ": " << message;
    EXPECT_TRUE(test::same_bytes(test::read_file(target), content)) << piece;
    EXPECT_FALSE(fs::exists(fs::path(target) += ".part"));
  }
  // The same worker goes on with the next file: nothing carries over.
  const std::string small = "tiny file\n";
  const std::string small_blob = test::zstd_frame(small);
  std::string message;
  ASSERT_TRUE(stage(file_for(small, small_blob), small_blob, message, 1)) << message;
  EXPECT_EQ(test::read_file(target), small);
}

TEST_F(BlobStreamTest, BadBlobsFailWithTheirMessages) {
  const std::string content = test::sample_bytes(200000, 3);
  const std::string good = test::zstd_frame(content);
  const ManifestFile f = file_for(content, good);
  const std::string damaged = "the download of d/f.bin is damaged";
  const std::string short_size = "the download of d/f.bin is not its size";

  // A frame that declares a smaller size than it holds: raw blocks, with the
  // header's size field changed. Decoding must stop at the file's size.
  std::string grows = test::raw_zstd_frame(content + std::string(300000, 'x'), true);
  for (int i = 0; i < 8; ++i) grows[5 + i] = static_cast<char>(std::uint64_t{content.size()} >> (8 * i));
  std::string flipped = good;
  flipped[flipped.size() / 2] ^= 0x20;
  std::string bad_magic = good;
  bad_magic[0] = 'X';

  struct Case {
    const char* name;
    std::string blob;
    ManifestFile file;
    std::string message;
  } cases[] = {
      {"one byte short", good.substr(0, good.size() - 1), f, short_size},
      {"cut short, manifest agrees", good.substr(0, good.size() / 2),
       file_for(content, good.substr(0, good.size() / 2)), damaged},
      {"no content size", test::zstd_frame(content, false), file_for(content, test::zstd_frame(content, false)),
       damaged},
      {"declares another size", test::zstd_frame(content + "!"), file_for(content, test::zstd_frame(content + "!")),
       damaged},
      {"expands past its declared size", grows, file_for(content, grows), damaged},
      {"flipped byte", flipped, f, damaged},
      {"not a zstd frame", bad_magic, f, damaged},
      {"content hash differs", good, ManifestFile{"d/f.bin", content.size(), sha256_hex("other"), good.size()},
       damaged},
      {"empty blob", "", ManifestFile{"d/f.bin", 0, sha256_hex(""), 0}, damaged},
      {"two frames, one too many", good + test::zstd_frame("more"), file_for(content, good + test::zstd_frame("more")),
       damaged},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{0}, std::size_t{7}}) {
      std::string message;
      EXPECT_FALSE(stage(c.file, c.blob, message, piece)) << c.name;
      EXPECT_EQ(message, c.message) << c.name << " in pieces of " << piece;
      EXPECT_EQ(kind, FailureKind::DamagedBlob) << c.name << ": only this file's download goes";
      EXPECT_FALSE(fs::exists(target)) << c.name;
      // Nothing past the file's size ever reaches the disk.
      std::error_code ec;
      const fs::path part = fs::path(target) += ".part";
      if (fs::exists(part)) {
        EXPECT_LE(fs::file_size(part, ec), c.file.size) << c.name;
      }
    }
  }
}

TEST_F(BlobStreamTest, SeveralFramesMakeOneFile) {
  const std::string a = test::sample_bytes(150000, 1), b = test::sample_bytes(70000, 2);
  struct Case {
    const char* name;
    std::string blob;
    std::string content;
  } cases[] = {
      {"two frames", test::zstd_frame(a) + test::zstd_frame(b), a + b},
      // Frames smaller than the longest header: one ends inside the bytes
      // gathered to read the next one's header.
      {"empty frames around", test::zstd_frame("") + test::zstd_frame("ab") + test::zstd_frame("") + test::zstd_frame(a),
       "ab" + a},
      {"one empty frame, empty file", test::zstd_frame(""), ""},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{1000}}) {
      if (piece == 1 && c.blob.size() > 100000) continue;
      std::string message;
      ASSERT_TRUE(stage(file_for(c.content, c.blob), c.blob, message, piece)) << c.name << ": " << message;
      EXPECT_TRUE(test::same_bytes(test::read_file(target), c.content)) << c.name;
    }
  }
}

TEST_F(BlobStreamTest, UnwritableTargetIsReported) {
  test::write_file(dir.path() / "staged", "a file where the folder should be");
  const std::string blob = test::zstd_frame("x");
  std::string message;
  EXPECT_FALSE(stage(file_for("x", blob), blob, message));
  EXPECT_EQ(message, "cannot write " + utf8(target));
  EXPECT_EQ(kind, FailureKind::Disk);
}

#ifndef _WIN32
// Frames written by the zstd tool itself, as a publisher's shell would.
TEST_F(BlobStreamTest, FramesOfTheZstdTool) {
  if (std::system("zstd --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no zstd tool";
  std::string text;
  for (int i = 0; i < 60000; ++i) text += std::to_string(i * 7919 % 100003) + (i % 9 ? " " : "\n");
  const std::string content = text + test::sample_bytes(400000, 5);
  const fs::path in = dir.path() / "in.bin";
  test::write_file(in, content);
  const std::string q = "'" + in.string() + "'";
  struct Case {
    const char* name;
    std::string command;
    bool staged;
  } cases[] = {
      {"level 6", "zstd -q -6 -c " + q, true},
      {"level 19, checksum", "zstd -q -19 --check -c " + q, true},
      {"two frames", "zstd -q -3 -c " + q + " > " + q + ".a && cat " + q + ".a " + q + ".a", false},
      {"two halves, a frame each",
       "head -c 300000 " + q + " | zstd -q -6 -c --stream-size=300000 && tail -c +300001 " + q +
           " | zstd -q -6 -c --stream-size=" + std::to_string(content.size() - 300000),
       true},
      {"from a pipe, no content size", "cat " + q + " | zstd -q -6 -c", false},
  };
  for (const Case& c : cases) {
    const fs::path out = dir.path() / "out.zst";
    ASSERT_EQ(std::system(("(" + c.command + ") > '" + out.string() + "'").c_str()), 0) << c.name;
    const std::string blob = test::read_file(out);
    std::string message;
    // Two copies of the frame make twice the content: too long for the file.
    EXPECT_EQ(stage(file_for(content, blob), blob, message, 8191), c.staged) << c.name << ": " << message;
    if (c.staged) {
      EXPECT_TRUE(test::same_bytes(test::read_file(target), content)) << c.name;
    }
  }
  // pzstd writes a skippable frame and frames without a content size: refused.
  if (std::system("pzstd --version >/dev/null 2>&1") == 0) {
    const fs::path out = dir.path() / "p.zst";
    ASSERT_EQ(std::system(("pzstd -q -p 2 -6 -c " + q + " > '" + out.string() + "'").c_str()), 0);
    const std::string blob = test::read_file(out);
    std::string message;
    EXPECT_FALSE(stage(file_for(content, blob), blob, message, 4093));
    EXPECT_EQ(message, "the download of d/f.bin is damaged");
  }
}
#endif

TEST(FileWriter, WritesExactlyWhatItWasGiven) {
  test::TempDir dir;
  const fs::path file = dir.path() / "out.bin";
  const std::string a = test::sample_bytes(100000, 1), b = test::sample_bytes(5000, 2);
  platform::FileWriter w;
  ASSERT_TRUE(w.open(file, a.size() + b.size()));
  ASSERT_TRUE(w.write(a.data(), a.size()));
  ASSERT_TRUE(w.write(b.data(), b.size()));
  ASSERT_TRUE(w.close());
  EXPECT_TRUE(test::same_bytes(test::read_file(file), a + b));
  // Fewer bytes than announced: the file is cut back to what was written.
  ASSERT_TRUE(w.open(file, platform::kPresizeAboveBytes + 1));
  ASSERT_TRUE(w.write(b.data(), b.size()));
  ASSERT_TRUE(w.close());
  EXPECT_TRUE(test::same_bytes(test::read_file(file), b));
  // A second close, and writes after it, fail.
  EXPECT_FALSE(w.close());
  EXPECT_FALSE(w.write("x", 1));
  EXPECT_FALSE(w.open(dir.path() / "missing" / "f", 1));
}

// Closing under the final name: the content arrives whole, whatever was
// there goes (a read-only file too), and a failed write renames nothing.
TEST(FileWriter, ClosesUnderItsFinalName) {
  test::TempDir dir;
  const fs::path part = dir.path() / "f.part", final_name = dir.path() / "f";
  const std::string big = test::sample_bytes(static_cast<std::size_t>(platform::kPresizeAboveBytes) + 4096, 3);
  struct Case {
    const char* name;
    std::string content;
    bool read_only_in_the_way;
  };
  const Case cases[] = {
      {"small, nothing in the way", "small", false},
      {"large, a file in the way", big, false},
      {"a read-only file in the way", "after", true},
  };
  for (const Case& c : cases) {
    if (fs::exists(final_name)) fs::permissions(final_name, fs::perms::owner_all);
    test::write_file(final_name, "before");
    if (c.read_only_in_the_way) fs::permissions(final_name, fs::perms::owner_read);
    platform::FileWriter w;
    ASSERT_TRUE(w.open(part, c.content.size())) << c.name;
    ASSERT_TRUE(w.write(c.content.data(), c.content.size())) << c.name;
    ASSERT_TRUE(w.close_as(final_name, platform::Flush::Yes)) << c.name;
    EXPECT_FALSE(fs::exists(part)) << c.name;
    EXPECT_TRUE(test::same_bytes(test::read_file(final_name), c.content)) << c.name;
    EXPECT_FALSE(w.close_as(final_name, platform::Flush::No)) << c.name << ": closed already";
  }
  // The disk freezes right before the rename: the old file stays whole.
  fs::permissions(final_name, fs::perms::owner_all);
  test::write_file(final_name, "kept");
  platform::FileWriter w;
  ASSERT_TRUE(w.open(part, 3));
  ASSERT_TRUE(w.write("new", 3));
  platform::freeze_disk_after(0);
  EXPECT_FALSE(w.close_as(final_name, platform::Flush::No));
  platform::freeze_disk_after(-1);
  EXPECT_EQ(test::read_file(final_name), "kept");
}

TEST(FolderCache, MakesChainsOnceAndRefusesFiles) {
  test::TempDir dir;
  platform::FolderCache folders;
  const fs::path deep = dir.path() / "a" / "b" / "c";
  EXPECT_TRUE(folders.ensure(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(folders.ensure(dir.path() / "a" / "b"));
  // Known folders are not looked at again: removing one behind the cache's
  // back goes unnoticed until it is cleared.
  fs::remove_all(dir.path() / "a");
  EXPECT_TRUE(folders.ensure(deep));
  EXPECT_FALSE(fs::exists(deep));
  folders.clear();
  EXPECT_TRUE(folders.ensure(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  test::write_file(dir.path() / "file", "x");
  EXPECT_FALSE(folders.ensure(dir.path() / "file" / "sub"));
}

}  // namespace
}  // namespace qx::update
