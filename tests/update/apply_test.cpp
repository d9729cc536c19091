// Apply: verification before any move, moves and obsolete files, rollback
// that restores every byte, the installed record, version order and the
// release check.
#include <gtest/gtest.h>

#include "tests/update/test_support.h"
#include "update/apply.h"
#include "update/index.h"
#include "update/sha256.h"
#include "update/staging.h"

namespace qx::update {
namespace {

namespace fs = std::filesystem;
using test::TestFile;
using test::TestRelease;

using test::at;

// Adds helpers on top of test::EngineFixture, whose install folder, key, layout() and
// stage_by_hand the tests here use; every helper works on that same install folder.
class ApplyTest : public test::EngineFixture {
 protected:
  // An installation of the release as apply leaves it.
  void install_by_hand(const TestRelease& r, const std::vector<TestFile>& files) {
    // Writes each release file at its path under the install folder, then the record's text and
    // its signature hex ending in "\n", so the folder looks as a finished apply of this release
    // leaves it.
    for (const TestFile& f : files) test::write_file(at(install, f.path), f.content);
    test::write_file(layout().installed_toml(), r.text);
    test::write_file(layout().installed_sig(), r.signature_hex + "\n");
  }

  // Compares only the listed files byte for byte and names the path on a mismatch; files outside
  // the list are not checked, so extra or stray files go unnoticed here.
  void expect_installed(const std::vector<TestFile>& files) {
    for (const TestFile& f : files) {
      EXPECT_TRUE(test::same_bytes(test::read_file(at(install, f.path)), f.content)) << f.path;
    }
  }

  // The same Failure is passed to several runs within one test, so each expectation reads the
  // message of the latest run.
  bool run(Failure& error) { return update::apply(install, error); }
};

TEST_F(ApplyTest, NothingStagedTouchesNothing) {
  const std::vector<TestFile> files = {{"a.bin", "alpha"}};
  const TestRelease r = test::make_release(key, "1.0", files);
  stage_by_hand(r, files);
  // Staged files remain but the `ready` marker is gone, and apply must treat that as nothing
  // staged and leave the staged files where they are.
  fs::remove(layout().ready());
  Failure error;
  EXPECT_FALSE(run(error));
  EXPECT_EQ(error.message, "nothing is staged");
  EXPECT_FALSE(fs::exists(install / "a.bin"));
  EXPECT_TRUE(fs::exists(layout().staged_files() / "a.bin"));
}

TEST_F(ApplyTest, StagedManifestMustVerify) {
  const std::vector<TestFile> files = {{"a.bin", "alpha"}};
  const TestRelease r = test::make_release(key, "1.0", files);
  stage_by_hand(r, files);
  // Appending a comment line changes the bytes the staged signature was made over, so verification
  // must fail although the manifest still parses.
  test::write_file(layout().staged_manifest(), r.text + "# changed\n");
  Failure error;
  EXPECT_FALSE(run(error));
  EXPECT_EQ(error.message, "the manifest's signature is wrong");
  fs::remove(layout().staged_sig());
  EXPECT_FALSE(run(error));
  // rfind from position 0 can only match at the start, so comparing with 0 is a starts-with check;
  // the path after the prefix depends on the temporary folder.
  EXPECT_EQ(error.message.rfind("no manifest at ", 0), 0u) << error;
  EXPECT_FALSE(fs::exists(install / "a.bin"));
}

TEST_F(ApplyTest, FreshApplyPlacesFilesAndRecordsTheRelease) {
  // A 90000-byte file in a subfolder and a zero-length file are placed alongside a small one, so
  // sizes from zero upward go through the same moves.
  const std::vector<TestFile> files = {{"Quorvex.exe", "exe"}, {"data/pack.pck", test::sample_bytes(90000, 1)},
                                       {"empty", ""}};
  const TestRelease r = test::make_release(key, "1.4.2", files);
  stage_by_hand(r, files, "\r\n");  // the record keeps the staged bytes as they are
  // A file that no installed record lists; with no record at all, apply has nothing to call
  // obsolete and must leave it alone.
  test::write_file(install / "stray.txt", "not the game's");
  // An old index entry for a replaced file gives way to what was verified.
  FileIndex index;
  // A stale entry for a path this release replaces, and one for a path no release lists; the
  // second must survive apply untouched.
  index["data/pack.pck"] = {1, 2, std::string(64, 'c')};
  index["other"] = {3, 4, std::string(64, 'd')};
  save_file_index(install, index);

  Failure error;
  ASSERT_TRUE(run(error)) << error;
  expect_installed(files);
  EXPECT_EQ(test::read_file(install / "stray.txt"), "not the game's") << "no record: nothing is obsolete";
  EXPECT_EQ(test::read_file(layout().installed_toml()), r.text);
  EXPECT_EQ(test::read_file(layout().installed_sig()), r.signature_hex + "\r\n");
  EXPECT_EQ(installed_version(install), "1.4.2");
  // On success both the staging and the rollback folders are gone, so nothing is left for a later
  // run to resume or undo.
  EXPECT_FALSE(fs::exists(layout().staging()));
  EXPECT_FALSE(fs::exists(layout().rollback()));
  FileIndex after = load_file_index(install);
  EXPECT_TRUE(after.count("other"));
  // Every moved file is known to the index with its verified hash and its
  // stamp now, so the next comparison reads none of them.
  for (const ManifestFile& f : r.manifest.files) {
    ASSERT_TRUE(after.count(f.path)) << f.path;
    EXPECT_EQ(after[f.path].sha256, f.sha256) << f.path;
    EXPECT_EQ(after[f.path].size, static_cast<std::int64_t>(f.size)) << f.path;
    bool learned = false;
    EXPECT_EQ(indexed_sha256(after, install, f.path, learned), f.sha256);
    EXPECT_FALSE(learned) << f.path << " was hashed again";
  }
}

// Only b changes in 1.1, so only b is staged; apply must find a and c already installed and
// matching the new manifest before it moves anything.
TEST_F(ApplyTest, PartialStagingNeedsTheOtherFilesInstalledIntact) {
  const std::vector<TestFile> v1 = {{"a", "one"}, {"b", "two"}, {"c", "three"}};
  install_by_hand(test::make_release(key, "1.0", v1), v1);
  const std::vector<TestFile> v2 = {{"a", "one"}, {"b", "TWO!"}, {"c", "three"}};
  const TestRelease r2 = test::make_release(key, "1.1", v2);
  stage_by_hand(r2, {v2[1]});

  // An unchanged file that went missing cannot be made up for.
  fs::remove(install / "c");
  Failure error;
  EXPECT_FALSE(run(error));
  // The failure comes before any move: b still holds the 1.0 content.
  EXPECT_EQ(error.message, "the update lacks c");
  EXPECT_EQ(test::read_file(install / "b"), "two");

  // Putting c back with its unchanged content lets the very same staging apply, since nothing was
  // consumed by the failed attempt.
  test::write_file(install / "c", "three");
  ASSERT_TRUE(run(error)) << error;
  expect_installed(v2);
  EXPECT_EQ(installed_version(install), "1.1");
}

TEST_F(ApplyTest, DamagedStagedFileStopsBeforeAnyMove) {
  const std::vector<TestFile> v1 = {{"a", "one"}, {"b", "two"}};
  install_by_hand(test::make_release(key, "1.0", v1), v1);
  const std::vector<TestFile> v2 = {{"a", "ONE"}, {"b", "TWO"}};
  const TestRelease r2 = test::make_release(key, "1.1", v2);
  stage_by_hand(r2, v2);
  // "TWX" has the same three bytes' length as "TWO", so only the hash check can catch the change,
  // not a size check.
  test::write_file(layout().staged_files() / "b", "TWX");
  Failure error;
  EXPECT_FALSE(run(error));
  EXPECT_EQ(error.message, "the staged b is damaged");
  EXPECT_EQ(error.kind, FailureKind::Damaged);
  expect_installed(v1);
  // Not stuck: `ready` and the bad file go, the good one stays for reuse.
  EXPECT_FALSE(fs::exists(layout().ready()));
  EXPECT_FALSE(fs::exists(layout().staged_files() / "b"));
  EXPECT_EQ(test::read_file(layout().staged_files() / "a"), "ONE");
  EXPECT_FALSE(fs::exists(layout().journal()));
}

// 2.0 drops old/x.txt and keeps keep byte for byte, so only a is staged; the dropped file must be
// removed while keep stays as installed.
TEST_F(ApplyTest, FilesTheReleaseDropsAreRemoved) {
  const std::vector<TestFile> v1 = {{"a", "one"}, {"old/x.txt", "x"}, {"keep", "k"}};
  install_by_hand(test::make_release(key, "1.0", v1), v1);
  const std::vector<TestFile> v2 = {{"a", "uno"}, {"keep", "k"}};
  stage_by_hand(test::make_release(key, "2.0", v2), {v2[0]});
  Failure error;
  ASSERT_TRUE(run(error)) << error;
  expect_installed(v2);
  EXPECT_FALSE(fs::exists(install / "old" / "x.txt"));
  EXPECT_TRUE(fs::is_directory(install / "old")) << "emptied folders stay";
  EXPECT_FALSE(fs::exists(layout().rollback()));
}

// A release that only changes a path's letter case: on Windows both
// spellings name the one file just put in place, which must not then be
// set aside as obsolete.
TEST_F(ApplyTest, PathThatOnlyChangesCaseIsKept) {
  // expect_installed reads only the new spelling, so the test holds whether the file system folds
  // letter case or keeps both spellings apart.
  const std::vector<TestFile> v1 = {{"Data/Readme.txt", "old"}};
  install_by_hand(test::make_release(key, "1.0", v1), v1);
  const std::vector<TestFile> v2 = {{"Data/README.TXT", "new"}};
  stage_by_hand(test::make_release(key, "1.1", v2), v2);
  Failure error;
  ASSERT_TRUE(run(error)) << error;
  expect_installed(v2);
}

// The tenth move cannot happen (a file stands where a folder must be): the
// nine before it are undone, created files deleted, `ready` removed and the
// old record kept.
TEST_F(ApplyTest, FailedMoveRollsEverythingBack) {
  // Twelve files under d/ with the same sizes in both releases but different seeds, so every one
  // of them must be replaced.
  std::vector<TestFile> v1, v2;
  for (int i = 0; i < 12; ++i) {
    v1.push_back({"d/f" + std::to_string(i), test::sample_bytes(1000 + i, i)});
    v2.push_back({"d/f" + std::to_string(i), test::sample_bytes(1000 + i, 100 + i)});
  }
  // Listed only by 1.0, so a successful apply would remove it; the rollback must bring it back.
  v1.push_back({"gone.txt", "dropped by 2.0"});
  v2.insert(v2.begin() + 3, TestFile{"new/n1.bin", "created"});
  // After n1.bin goes in at index 3 the list has 13 entries; inserting here at index 9 makes
  // blocked/x.bin the tenth of fourteen, with n1.bin among the nine before it.
  v2.insert(v2.begin() + 9, TestFile{"blocked/x.bin", "cannot be placed"});
  const TestRelease r1 = test::make_release(key, "1.0", v1);
  install_by_hand(r1, v1);
  // A plain file named blocked stands where the folder for blocked/x.bin must be created, which
  // makes that move fail.
  test::write_file(install / "blocked", "a file, not a folder");
  const TestRelease r2 = test::make_release(key, "2.0", v2);
  stage_by_hand(r2, v2);

  Failure error;
  EXPECT_FALSE(run(error));
  EXPECT_EQ(error.message, "cannot put blocked/x.bin in place");
  EXPECT_EQ(error.kind, FailureKind::Disk) << "not worth another attempt";
  expect_installed(v1);
  // n1.bin did not exist under 1.0, so undoing its move means deleting it rather than restoring an
  // older copy.
  EXPECT_FALSE(fs::exists(install / "new" / "n1.bin"));
  EXPECT_EQ(test::read_file(install / "blocked"), "a file, not a folder");
  EXPECT_FALSE(fs::exists(layout().ready()));
  EXPECT_EQ(test::read_file(layout().installed_toml()), r1.text);
  EXPECT_EQ(installed_version(install), "1.0");
  EXPECT_FALSE(fs::exists(layout().rollback())) << "every set-aside file went back";
  EXPECT_FALSE(fs::exists(layout().journal()));
  // The placed files went back into the staging, so a retry fetches nothing.
  for (const TestFile& f : v2) {
    // The file whose move failed is left out, and no claim is made about where it ends up.
    if (f.path != "blocked/x.bin") {
      EXPECT_EQ(test::read_file(at(layout().staged_files(), f.path)), f.content) << f.path;
    }
  }
}

#ifdef _WIN32
// A file held open (a running game) cannot be renamed on Windows.
TEST_F(ApplyTest, OpenFileCannotBeSetAsideAndNothingChanges) {
  const std::vector<TestFile> v1 = {{"a", "one"}, {"b", "two"}, {"c", "three"}};
  install_by_hand(test::make_release(key, "1.0", v1), v1);
  const std::vector<TestFile> v2 = {{"a", "ONE"}, {"b", "TWO"}, {"c", "THREE"}};
  stage_by_hand(test::make_release(key, "1.1", v2), v2);
  // Keeps b open for reading for the whole run; b is not the first file, so a has to stay
  // untouched as well.
  FileHandle held = open_for_reading(install / "b");
  ASSERT_TRUE(held);
  Failure error;
  EXPECT_FALSE(run(error));
  EXPECT_EQ(error.message, "cannot move b aside: another program is using it");
  EXPECT_EQ(error.kind, FailureKind::InUse) << "worth another attempt";
  // The handle is closed before the installed files are read back and checked.
  held.reset();
  expect_installed(v1);
  EXPECT_FALSE(fs::exists(layout().ready()));
}
#endif

// The cases pin the rules: pieces compare as numbers (10 beats 9), missing or empty pieces count
// as 0, text after a number is ignored, and values beyond the 32-bit range compare equal to
// 2147483647 or -2147483648.
TEST(CompareVersions, PieceByPiece) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  const Case cases[] = {
      {"1.10", "1.9", 1},      {"1.9", "1.10", -1},      {"1.0", "1", 0},           {"1", "1.0.0", 0},
      {"2.0-beta", "2.0", 0},  {"", "0", 0},             {"", "0.0.1", -1},         {"0.0.1", "", 1},
      {" 3", "3", 0},          {"+3", "3", 0},           {"-1", "0", -1},           {"1.a", "1.0", 0},
      {"1..2", "1.0.2", 0},    {"10", "9", 1},           {"99999999999", "2147483647", 0},
      {"-99999999999", "-2147483648", 0},                {"2147483648", "2147483646", 1},
      {"1.2.3", "1.2.3", 0},   {"1.2.3", "1.2.4", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.want) << "'" << c.a << "' vs '" << c.b << "'";
}

// Checks the three outcomes of check_release: a target other than the record's, a version not
// newer than the record's, and a record that does not verify.
TEST(CheckRelease, TargetAndVersionAgainstTheRecord) {
  test::TempDir dir;
  test::TestKey key;
  const fs::path install = dir.path();
  const UpdateFolder layout{install};
  auto release = [](const char* version, const char* target) {
    Manifest m;
    m.version = version;
    m.target = target;
    return m;
  };
  std::string error;
  // A fresh folder takes any release.
  EXPECT_TRUE(check_release(install, release("0.1", "linux"), error, false));

  // A 1.5 record with no files; the cases show that its target is windows.
  const TestRelease r = test::make_release(key, "1.5", {});
  test::write_file(layout.installed_toml(), r.text);
  test::write_file(layout.installed_sig(), r.signature_hex + "\n");
  struct Case {
    const char* version;
    const char* target;
    bool allow_same;
    std::string error;
  };
  // 1.5.0 compares equal to 1.5, so allow_same decides whether it passes; 1.4 fails even with
  // allow_same, and the target must match exactly, letter case included.
  const Case cases[] = {
      {"1.6", "windows", false, ""},
      {"1.5", "windows", true, ""},
      {"1.5.0", "windows", false, "the release 1.5.0 is not newer than the installed 1.5"},
      {"1.4", "windows", true, "the release 1.4 is not newer than the installed 1.5"},
      {"2.0", "linux", true, "the release is for linux, this install is windows"},
      {"2.0", "Windows", true, "the release is for Windows, this install is windows"},
  };
  for (const Case& c : cases) {
    // Cleared so that a passing case is compared with an empty string and not with the previous
    // case's message.
    error.clear();
    EXPECT_EQ(check_release(install, release(c.version, c.target), error, c.allow_same), c.error.empty())
        << c.version;
    EXPECT_EQ(error, c.error) << c.version;
  }
  // A record that does not verify counts as none.
  test::write_file(layout.installed_toml(), r.text + " ");
  EXPECT_TRUE(check_release(install, release("0.1", "linux"), error, false));
  EXPECT_EQ(installed_version(install), "");
}

}  // namespace
}  // namespace qx::update
