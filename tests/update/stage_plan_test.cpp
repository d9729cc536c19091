// One download per distinct content, and index entries stamped from what
// staging verified.
#include <gtest/gtest.h>

#include "platform/file_time.h"
#include "tests/update/test_support.h"
#include "update/index_stamp.h"
#include "update/sha256.h"
#include "update/stage_plan.h"

namespace qx::update {
namespace {

namespace fs = std::filesystem;

// A whole-file entry where only the path and content hash vary; the numeric fields are fixed at 1.
ManifestFile mf(const std::string& path, const std::string& sha) { return ManifestFile{path, 1, sha, 1, false}; }

std::string describe(const std::vector<BlobJob>& jobs) {
  std::string s;
  for (const BlobJob& j : jobs) {
    // A source already staged, which needs no fetch, is shown in brackets; each file that gets a
    // copy follows after ">". For example, "a [z]>b " is a fetch of a, then z's staged content
    // copied to b.
    s += (j.source_staged ? "[" : "") + j.source.path + (j.source_staged ? "]" : "");
    for (const ManifestFile& c : j.copies) s += ">" + c.path;
    s += " ";
  }
  return s;
}

// A chunked file: chunks named by one letter, each of size 10 unless given.
ManifestFile chunked(const std::string& path, const std::string& names, std::uint64_t size = 10) {
  // Chunk sizes are added to f.size, so "abc" gives three 10-byte chunks and a total size of 30.
  ManifestFile f{path, 0, "f", 0, false};
  for (const char n : names) {
    f.chunks.push_back({std::string(1, n), size, 1});
    f.size += size;
  }
  return f;
}

std::string describe(const std::vector<ChunkJob>& jobs) {
  std::string s;
  for (const ChunkJob& j : jobs) {
    s += j.chunk.sha256;
    // Each place is written as an index into the files list "@" a byte offset. An installed copy
    // that can be reused is written as "<path@offset".
    for (const ChunkPlaceRef& p : j.places) s += " " + std::to_string(p.file) + "@" + std::to_string(p.offset);
    if (!j.installed_path.empty()) s += " <" + j.installed_path + "@" + std::to_string(j.installed_offset);
    s += "; ";
  }
  return s;
}

// The installed-copy cases show several rules. b moves from offset 10 to 20 after the insertion
// yet is read from its old offset. Only chunked installed files offer copies: w's whole content
// "a" is not used. A chunk is matched by name and size together.
TEST(PlanChunkJobs, EachChunkContentOnceWithEveryPlaceAndItsInstalledCopy) {
  struct Case {
    const char* name;
    std::vector<ManifestFile> files;
    std::vector<ManifestFile> installed;  // empty: no record
    std::string jobs;
  } cases[] = {
      {"offsets from the ordered sizes", {chunked("p", "abc")}, {}, "a 0@0; b 0@10; c 0@20; "},
      {"repeated chunk: one job, two places", {chunked("p", "aba")}, {}, "a 0@0 0@20; b 0@10; "},
      {"shared across files", {chunked("p", "ab"), chunked("q", "ba")}, {}, "a 0@0 1@10; b 0@10 1@0; "},
      {"installed copy after an insertion", {chunked("p", "axb")}, {chunked("p", "ab")},
       "a 0@0 <p@0; x 0@10; b 0@20 <p@10; "},
      {"installed copy in another file", {chunked("p", "ab")}, {chunked("old", "zb"), mf("w", "a")},
       "a 0@0; b 0@10 <old@10; "},
      {"same name, other size: two jobs", {chunked("p", "a"), chunked("q", "a", 20)}, {}, "a 0@0; a 1@0; "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const ManifestFile*> files;
    for (const ManifestFile& f : c.files) files.push_back(&f);
    Manifest installed;
    installed.files = c.installed;
    // With no installed files, nullptr is passed, meaning there is no record to reuse chunks from.
    EXPECT_EQ(describe(plan_chunk_jobs(files, c.installed.empty() ? nullptr : &installed)), c.jobs);
  }
}

TEST(PlanBlobJobs, EachContentIsFetchedOnce) {
  struct Case {
    const char* name;
    std::vector<ManifestFile> queue, staged;
    std::string jobs;
  } cases[] = {
      {"all distinct", {mf("a", "1"), mf("b", "2"), mf("c", "3")}, {}, "a b c "},
      {"shared content, first file fetches", {mf("a", "1"), mf("b", "2"), mf("c", "1"), mf("d", "1")}, {},
       "a>c>d b "},
      {"already staged source, no fetch", {mf("a", "1"), mf("b", "2")}, {mf("z", "2")}, "a [z]>b "},
      {"staged files of other contents change nothing", {mf("a", "1")}, {mf("z", "9")}, "a "},
      {"nothing to stage", {}, {mf("z", "1")}, ""},
  };
  // The first queued file with a given content fetches it, and later files with the same content
  // copy from it. A staged file with matching content becomes the source with no fetch. Staged
  // files of other contents are ignored, and an empty queue yields no jobs.
  for (const Case& c : cases) EXPECT_EQ(describe(plan_blob_jobs(c.queue, c.staged)), c.jobs) << c.name;
}

TEST(StampIndexEntries, MovedFilesAreKnownWithoutReadingThem) {
  test::TempDir dir;
  const std::string content = test::sample_bytes(5000, 4);
  test::write_file(dir.path() / "data" / "a.bin", content);
  test::write_file(dir.path() / "b.bin", "short");
  const ManifestFile a{"data/a.bin", content.size(), sha256_hex(content), 100, false};
  const ManifestFile b{"b.bin", 999, sha256_hex("long"), 10, false};  // the file on disk has another size
  const ManifestFile gone{"gone.bin", 1, sha256_hex("x"), 1, false};
  FileIndex index;
  index["b.bin"] = FileIndexEntry{5, 1, "old"};
  index["gone.bin"] = FileIndexEntry{1, 1, "old"};
  // a matches its manifest size on disk, so it is stamped. The disk b is 5 bytes against a
  // manifest size of 999, so its old entry is dropped rather than restamped. gone is absent on
  // disk, so its entry goes too.
  stamp_index_entries(index, dir.path(), {&a, &b, &gone});
  ASSERT_EQ(index.count("data/a.bin"), 1u);
  EXPECT_EQ(index["data/a.bin"].sha256, a.sha256);
  EXPECT_EQ(index["data/a.bin"].size, static_cast<std::int64_t>(content.size()));
  EXPECT_EQ(index.count("b.bin"), 0u);
  EXPECT_EQ(index.count("gone.bin"), 0u);

  // The index now answers for a.bin: same size and time, so its stamped hash
  // is returned even though the bytes changed behind its back...
  FileStamp before;
  ASSERT_TRUE(file_stamp(dir.path() / "data" / "a.bin", before));
  const fs::file_time_type when = fs::last_write_time(dir.path() / "data" / "a.bin");
  std::string other = content;
  // Flipping one bit keeps the size. Restoring the old write time then keeps the size-and-time
  // stamp matching.
  other[0] ^= 1;
  test::write_file(dir.path() / "data" / "a.bin", other);
  fs::last_write_time(dir.path() / "data" / "a.bin", when);
  bool changed = false;
  // indexed_sha256 trusts a matching stamp and returns the stored hash without reading the file.
  EXPECT_EQ(indexed_sha256(index, dir.path(), "data/a.bin", changed), a.sha256);
  EXPECT_FALSE(changed);
  EXPECT_EQ(stamped_sha256(index, dir.path(), "data/a.bin"), a.sha256);
  // ...and a new time makes it read again.
  fs::last_write_time(dir.path() / "data" / "a.bin", when + std::chrono::seconds(5));
  EXPECT_EQ(stamped_sha256(index, dir.path(), "data/a.bin"), sha256_hex(other));
  // A path with no file on disk gives the empty string.
  EXPECT_EQ(stamped_sha256(index, dir.path(), "missing.bin"), "");
}

}  // namespace
}  // namespace qx::update
