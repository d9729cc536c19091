// A full disk: the room check before staging writes or fetches anything
// (a release too large, a signed manifest claiming a huge file), the clean-up
// of an abandoned staging of another version that makes room first, and
// writes that meet a really full file system (a small tmpfs, where mounting
// is allowed).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/disk_space.h"
#include "tests/update/test_support.h"
#include "update/apply.h"
#include "update/chunker.h"
#include "update/free_space.h"
#include "update/limits.h"
#include "update/record.h"
#include "update/sha256.h"
#include "update/staging.h"

namespace qx::update {
namespace {

namespace fs = std::filesystem;
using test::TestFile;
using test::TestRelease;

constexpr std::uint64_t kMB = 1'000'000;

// The free space every staging sees while it lives; the system's after.
class FreeSpace {
 public:
  explicit FreeSpace(std::function<std::uint64_t()> bytes) {
    platform::set_free_bytes_for_tests([bytes, asked = asked](const fs::path& at, std::uint64_t& out) {
      *asked = at;
      out = bytes();
      return true;
    });
  }
  ~FreeSpace() { platform::set_free_bytes_for_tests({}); }
  FreeSpace(const FreeSpace&) = delete;
  FreeSpace& operator=(const FreeSpace&) = delete;
  // The path the last question named (the system needs one that exists).
  std::shared_ptr<fs::path> asked = std::make_shared<fs::path>();
};

std::uint64_t bytes_below(const fs::path& folder) {
  std::uint64_t n = 0;
  std::error_code ec;
  if (!fs::exists(folder, ec)) return 0;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) n += e.file_size();
  }
  return n;
}

TEST(RoomFor, NeedPlusMarginAgainstFree) {
  struct Case {
    std::uint64_t need, free;
    const char* refused;  // null: it fits
  };
  const std::uint64_t margin = kStagingSpaceMarginBytes;
  const Case cases[] = {
      {0, 0, nullptr},  // nothing to write
      {1, margin + 1, nullptr},
      {1, margin, "not enough free space: 17 MB needed, 16 MB free"},
      {10 * kMB, 2 * kMB + 500'000, "not enough free space: 27 MB needed, 2 MB free"},
      {kChunkedFileMaxBytes, 500 * kMB, "not enough free space: 274895 MB needed, 500 MB free"},
      {UINT64_MAX, UINT64_MAX - 1, "not enough free space: 18446744073710 MB needed, 18446744073709 MB free"},
  };
  for (const Case& c : cases) {
    Failure error;
    EXPECT_EQ(room_for(c.need, c.free, error), c.refused == nullptr) << c.need << " in " << c.free;
    if (!c.refused) continue;
    EXPECT_EQ(error.kind, FailureKind::DiskFull);
    EXPECT_EQ(error.message, c.refused);
  }
}

class DiskFull : public test::EngineFixture {
 protected:
  bool run_stage(const TestRelease& r, Failure& error) {
    test::publish(server, r, base);
    std::uint8_t sig[kSignatureBytes];
    EXPECT_TRUE(from_hex(r.signature_hex, sig, kSignatureBytes));
    return stage(install, r.text, sig, {.base_url = base, .fetch = stream_over(server.fetch())}, error);
  }

  // A release by hand, so that a file may claim any size.
  TestRelease signed_release(const std::string& version, std::vector<ManifestFile> files,
                             std::map<std::string, std::string> blobs) {
    TestRelease r;
    r.manifest.version = version;
    r.manifest.compat = 1;
    r.manifest.kind = "optional";
    r.manifest.target = "windows";
    r.manifest.files = std::move(files);
    r.blobs = std::move(blobs);
    r.text = manifest_text(r.manifest);
    r.signature_hex = key.sign_manifest_hex(r.text);
    return r;
  }

  // `bytes` as a chunked file, its chunks cut by the real chunker.
  ManifestFile chunked_file(const std::string& path, const std::string& bytes,
                            std::map<std::string, std::string>& blobs) {
    ManifestFile f{path, bytes.size(), sha256_hex(bytes), 0, false};
    std::size_t at = 0;
    for (const std::size_t n : chunk_sizes(bytes)) {
      const std::string_view part(bytes.data() + at, n);
      const std::string sha = sha256_hex(part);
      blobs[sha] = test::zstd_frame(part);
      f.chunks.push_back({sha, n, blobs[sha].size()});
      at += n;
    }
    return f;
  }
};

TEST_F(DiskFull, TooLittleRoomIsRefusedBeforeAnyFetchOrWrite) {
  const std::vector<TestFile> files = {{"a.bin", test::sample_bytes(3 * kMB, 1)}, {"b.bin", "small"}};
  const TestRelease r = test::make_release(key, "1.0", files);
  const FreeSpace free([] { return kStagingSpaceMarginBytes + 2 * kMB; });
  Failure error;
  EXPECT_FALSE(run_stage(r, error));
  EXPECT_EQ(error.kind, FailureKind::DiskFull);
  EXPECT_EQ(error.message, "not enough free space: 20 MB needed, 18 MB free");
  EXPECT_TRUE(fs::exists(*free.asked)) << *free.asked;
  EXPECT_EQ(server.requests.load(), 0);
  EXPECT_FALSE(fs::exists(layout().staging()));

  // Through the service: only the manifest travelled.
  Failure again;
  EXPECT_FALSE(stage_release(install, test::publish(server, r, base), server.fetch(), {}, again, true));
  EXPECT_EQ(again.kind, FailureKind::DiskFull);
  EXPECT_EQ(server.requests.load(), 1);
  EXPECT_FALSE(fs::exists(layout().staging()));
}

// A signed manifest may claim a file of up to 256 GiB made of one repeated
// chunk: one small blob would fill the disk. The claim is held against the
// free space first.
TEST_F(DiskFull, HugeFileOfOneRepeatedChunkIsRefusedByTheCheck) {
  const std::string chunk(kChunkListedMaxBytes, 'x');
  const std::string sha = sha256_hex(chunk);
  std::map<std::string, std::string> blobs{{sha, test::zstd_frame(chunk)}};
  const std::uint64_t count = 4096;  // 16 GiB
  ManifestFile f{"data/huge.pck", count * chunk.size(), std::string(64, '0'), 0, false};
  f.chunks.assign(count, ManifestChunk{sha, chunk.size(), blobs[sha].size()});
  const TestRelease r = signed_release("1.0", {f}, blobs);
  const FreeSpace free([] { return 500 * kMB; });
  Failure error;
  EXPECT_FALSE(run_stage(r, error));
  EXPECT_EQ(error.kind, FailureKind::DiskFull) << error;
  EXPECT_EQ(error.message, "not enough free space: 17197 MB needed, 500 MB free");
  EXPECT_EQ(server.requests.load(), 0);
  EXPECT_FALSE(fs::exists(layout().staging()));
}

// An abandoned staging of another version is removed before the room is
// measured, so a release that fits once it is gone does; one of the same
// version is kept for resuming.
TEST_F(DiskFull, AbandonedStagingOfAnotherVersionMakesRoomFirst) {
  const std::string old_bytes = test::sample_bytes(2 * kMB, 7);
  const TestRelease v1 = test::make_release(key, "1.0", {{"old.bin", old_bytes}, {"later.bin", "not yet"}});
  const auto leave_partial = [&] {
    test::write_file(layout().staged_manifest(), v1.text);
    test::write_file(layout().staged_sig(), v1.signature_hex + "\n");
    test::write_file(layout().staged_files() / "old.bin", old_bytes);
    test::write_file(layout().staged_files() / "later.bin.part", "not");
  };
  // Room for the new release only without the old staging's 2 MB.
  const fs::path staging = layout().staging();
  const FreeSpace free([staging] { return kStagingSpaceMarginBytes + 3 * kMB - bytes_below(staging); });

  leave_partial();
  const std::vector<TestFile> files2 = {{"new.bin", test::sample_bytes(2 * kMB, 8)}};
  const TestRelease v2 = test::make_release(key, "2.0", files2);
  Failure error;
  ASSERT_TRUE(run_stage(v2, error)) << error;
  EXPECT_FALSE(fs::exists(layout().staged_files() / "old.bin"));
  EXPECT_FALSE(fs::exists(layout().staged_files() / "later.bin.part"));
  EXPECT_EQ(staged_version(install), "2.0");

  // The same version's partial staging stays: only what is missing travels.
  fs::remove_all(staging);
  leave_partial();
  const int before = server.requests.load();
  ASSERT_TRUE(run_stage(v1, error)) << error;
  EXPECT_EQ(server.requests.load() - before, 1);
  EXPECT_EQ(server.requests_for(blob_url(base, v1.manifest.files[0].sha256)), 0);
  EXPECT_EQ(staged_version(install), "1.0");
}

#ifndef _WIN32
// Writes that find no room (another program filled the disk after the
// check) say so, and the installation is untouched.
TEST_F(DiskFull, WriteThatFindsTheDiskFullIsDiskFull) {
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "one blob");
    const fs::path disk = dir.path() / (chunked ? "small-chunked" : "small-blob");
    const test::MountedTmpfs small(disk, "8m");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
    install = disk / "game";
    // The check believes there is room throughout (its margin alone is
    // more than this disk).
    const FreeSpace plenty([] { return std::uint64_t{1} << 40; });

    const std::vector<TestFile> files1 = {{"game.pck", "the first pack"}, {"settings.cfg", "a=1"}};
    Failure error;
    ASSERT_TRUE(stage_release(install, test::publish(server, test::make_release(key, "1.0", files1), base),
                              server.fetch(), {}, error, true))
        << error;
    ASSERT_TRUE(apply(install, error)) << error;

    const std::string big = test::sample_bytes(12 * kMB, 3);
    TestRelease v2;
    if (chunked) {
      std::map<std::string, std::string> blobs;
      const ManifestFile pack = chunked_file("game.pck", big, blobs);
      const std::string cfg_blob = test::zstd_frame("a=1");
      blobs[sha256_hex("a=1")] = cfg_blob;
      v2 = signed_release("2.0", {pack, {"settings.cfg", 3, sha256_hex("a=1"), cfg_blob.size(), false}}, blobs);
    } else {
      v2 = test::make_release(key, "2.0", {{"game.pck", big}, {"settings.cfg", "a=1"}});
    }
    EXPECT_FALSE(stage_release(install, test::publish(server, v2, base), server.fetch(), stream_over(server.fetch()),
                               {}, error, true));
    EXPECT_EQ(error.kind, FailureKind::DiskFull) << error;
    EXPECT_EQ(error.message.rfind("the disk is full: cannot write ", 0), 0u) << error;
    EXPECT_TRUE(test::same_bytes(test::read_file(install / "game.pck"), "the first pack"));
    EXPECT_EQ(test::read_file(install / "settings.cfg"), "a=1");
    Manifest record;
    ASSERT_TRUE(read_installed_record(install, record));
    EXPECT_EQ(record.version, "1.0");
    EXPECT_EQ(staged_version(install), "");
  }
}
#endif

}  // namespace
}  // namespace qx::update
