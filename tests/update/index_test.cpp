// The local file index: hashes served by size and time, renewed on change,
// the file's form and tolerance of bad files; the file-time seam under it.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/file_time.h"
#include "tests/update/test_support.h"
#include "update/index.h"
#include "update/sha256.h"

namespace qx::update {
namespace {

namespace fs = std::filesystem;

class FileIndexTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path install = dir.path();
  fs::path index_file = UpdateFolder{install}.index();

  void put(const std::string& rel, const std::string& content) { test::write_file(install / rel, content); }

  // Rewrites a file with other bytes of the same size and puts its old
  // modification time back: only a read of the file could notice.
  void change_in_place(const std::string& rel, const std::string& content) {
    const fs::path p = install / rel;
    const auto when = fs::last_write_time(p);
    test::write_file(p, content);
    fs::last_write_time(p, when);
  }
};

TEST_F(FileIndexTest, HashesOnceThenServesFromTheIndex) {
  put("a.bin", "alpha");
  put("sub/b.bin", "bravo");
  FileIndex index = load_file_index(install);
  EXPECT_TRUE(index.empty());
  bool changed = false;
  EXPECT_EQ(indexed_sha256(index, install, "a.bin", changed), sha256_hex("alpha"));
  EXPECT_EQ(indexed_sha256(index, install, "sub/b.bin", changed), sha256_hex("bravo"));
  EXPECT_TRUE(changed);
  save_file_index(install, index);
  ASSERT_TRUE(fs::exists(index_file));
  EXPECT_FALSE(fs::exists(index_file.string() + ".part"));

  // Same size, same time, other bytes: the index answers without reading.
  change_in_place("a.bin", "ALPHA");
  FileIndex again = load_file_index(install);
  ASSERT_EQ(again.size(), 2u);
  changed = false;
  EXPECT_EQ(indexed_sha256(again, install, "a.bin", changed), sha256_hex("alpha"));
  EXPECT_FALSE(changed);

  // A new modification time makes it hashed again.
  fs::last_write_time(install / "a.bin", fs::last_write_time(install / "a.bin") + std::chrono::seconds(5));
  EXPECT_EQ(indexed_sha256(again, install, "a.bin", changed), sha256_hex("ALPHA"));
  EXPECT_TRUE(changed);

  // Missing files and folders give no hash and leave the index alone.
  changed = false;
  EXPECT_EQ(indexed_sha256(again, install, "gone.bin", changed), "");
  EXPECT_EQ(indexed_sha256(again, install, "sub", changed), "");
  EXPECT_FALSE(changed);
  EXPECT_EQ(again.size(), 2u);
}

TEST_F(FileIndexTest, TouchingRenewsTheEntryWithTheSameHash) {
  put("a.bin", "alpha");
  FileIndex index;
  bool changed = false;
  indexed_sha256(index, install, "a.bin", changed);
  const std::int64_t before = index["a.bin"].time;
  fs::last_write_time(install / "a.bin", fs::last_write_time(install / "a.bin") - std::chrono::hours(30));
  changed = false;
  EXPECT_EQ(indexed_sha256(index, install, "a.bin", changed), sha256_hex("alpha"));
  EXPECT_TRUE(changed);
  EXPECT_EQ(index["a.bin"].time, before - 30LL * 3600 * 1000000000);
  EXPECT_EQ(index["a.bin"].size, 5);
}

TEST_F(FileIndexTest, WrittenFormAndReadingItBack) {
  FileIndex index;
  index["b"] = {2, index_time(1700000000), std::string(64, 'b')};
  index["a"] = {1, -5, std::string(64, 'a')};
  save_file_index(install, index);
  const std::string want = "[[files]]\npath = \"a\"\nsize = 1\ntime = -5\nsha256 = \"" + std::string(64, 'a') +
                           "\"\n\n[[files]]\npath = \"b\"\nsize = 2\ntime = -4737664000000000000\nsha256 = \"" +
                           std::string(64, 'b') + "\"\n";
  EXPECT_EQ(test::read_file(index_file), want);
  const FileIndex back = load_file_index(install);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back.at("b").time, -4737664000000000000);
  EXPECT_EQ(back.at("a").sha256, std::string(64, 'a'));

  save_file_index(install, FileIndex{});
  EXPECT_EQ(test::read_file(index_file), "files = []\n");
}

TEST_F(FileIndexTest, BadFilesAreEmptyOrPartlyRead) {
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, std::int64_t>> entries;  // path, size
  };
  const Case cases[] = {
      {"files = [", {}},
      {"files = 3\n", {}},
      {"other = 1\n", {}},
      {"[[files]]\npath = \"a\"\nsize = 1\n\n[[files]]\npath = \"a\"\nsize = 9\n", {{"a", 9}}},
      {"files = [1, {path = \"x\", size = 4}, \"s\"]\n", {{"x", 4}}},
      {"[[files]]\nsize = 7\n", {{"", 7}}},
  };
  for (const Case& c : cases) {
    test::write_file(index_file, c.text);
    const FileIndex index = load_file_index(install);
    ASSERT_EQ(index.size(), c.entries.size()) << c.text;
    for (const auto& [path, size] : c.entries) {
      ASSERT_TRUE(index.count(path)) << c.text;
      EXPECT_EQ(index.at(path).size, size) << c.text;
    }
  }
  // A broken index is replaced by a correct one on the next save.
  test::write_file(index_file, "files = [");
  FileIndex index = load_file_index(install);
  put("a.bin", "x");
  bool changed = false;
  indexed_sha256(index, install, "a.bin", changed);
  save_file_index(install, index);
  EXPECT_EQ(load_file_index(install).size(), 1u);
}

// Folders looked up once each: what a missing folder holds is absent, and a
// file standing where a folder should be holds nothing either.
TEST_F(FileIndexTest, FolderPresenceAnswersForEveryFileBelow) {
  put("top.txt", "t");
  put("data/a/one.bin", "1");
  put("data/file", "f");
  FolderPresence folders(install);
  const struct {
    const char* path;
    bool held;
  } cases[] = {{"top.txt", true},          {"data/a/one.bin", true},  {"data/a/two.bin", true},
               {"data/b/x.bin", false},    {"data/file/x.bin", false}, {"gone/deeper/x.bin", false},
               {"data/a/one.bin/x", false}};
  for (const auto& c : cases) EXPECT_EQ(folders.holds(c.path), c.held) << c.path;
  FolderPresence nowhere(install / "not-there");
  EXPECT_FALSE(nowhere.holds("top.txt"));
  EXPECT_FALSE(nowhere.holds("data/a/one.bin"));
}

TEST(IndexTime, NanosecondsRelativeTo2174) {
  EXPECT_EQ(index_time(6437664000), 0);
  EXPECT_EQ(index_time(6437664001), 1000000000);
  EXPECT_EQ(index_time(1700000000), -4737664000000000000);
  EXPECT_NE(index_time(-10000000000), index_time(-10000000001)) << "no overflow trap far in the past";
}

TEST(FileStamp, RegularFilesOnly) {
  test::TempDir dir;
  const fs::path f = dir.path() / "f.bin";
  test::write_file(f, std::string(1234, 'x'));
  FileStamp s;
  ASSERT_TRUE(file_stamp(f, s));
  EXPECT_EQ(s.size, 1234u);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  EXPECT_LE(std::abs(s.modified - now), 120) << "seconds since 1970";
  EXPECT_FALSE(file_stamp(dir.path(), s));
  EXPECT_FALSE(file_stamp(dir.path() / "missing", s));
}

}  // namespace
}  // namespace qx::update
