// A game folder spread over two volumes: a folder of it that the player put
// on another drive (a mount point inside the game folder, or a link to a
// folder on another drive, as a junction on Windows). Renames from the
// update folder cannot reach there, so that volume's share goes through a
// volume area on it. Install, update and uninstall over it; a full drive
// there; a damaged journal that left copies there. (A crash at every
// operation: durability_test.)
//
// Natively each case mounts a tmpfs (skipped where mounting is refused).
// Under Wine, split_folder_wine_test.sh makes a second volume, drive V:,
// and the game folders linked onto it (QX_TEST_OTHER_VOLUME, QX_TEST_SPLIT_ROOT).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "platform/disk_space.h"
#include "platform/file_ops.h"
#include "setup/removal.h"
#include "tests/update/test_support.h"
#include "update/apply.h"
#include "update/journal.h"
#include "update/record.h"
#include "update/staging.h"

namespace qx::update {
namespace {

namespace fs = std::filesystem;
using test::at;
using test::TestFile;
using test::TestRelease;

// Every file below the folder but the engine's own, links followed, by path.
std::map<std::string, std::string> files_below(const fs::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::follow_directory_symlink, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path() == UpdateFolder{folder}.root() || it->path().filename() == volume_area_name()) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) files[it->path().lexically_relative(folder).generic_string()] = test::read_file(it->path());
  }
  return files;
}

std::map<std::string, std::string> as_map(const std::vector<TestFile>& files) {
  std::map<std::string, std::string> m;
  for (const TestFile& f : files) m[f.path] = f.content;
  return m;
}

// How the game folder's `data` gets onto the other volume.
enum class Split { MountPoint, Link };

class SplitFolder : public test::EngineFixture, public ::testing::WithParamInterface<Split> {
 protected:
  void SetUp() override {
#ifdef _WIN32
    // The script prepares each case's game folder, `data` a link to V:.
    const char* other = std::getenv("QX_TEST_OTHER_VOLUME");
    const char* games = std::getenv("QX_TEST_SPLIT_ROOT");
    if (!other || !*other || !games || !*games) GTEST_SKIP() << "no other volume: split_folder_wine_test.sh runs these";
    if (GetParam() == Split::MountPoint) GTEST_SKIP() << "a Windows program cannot mount a volume into a folder";
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    name = name.substr(0, name.find('/'));
    install = fs::path(games) / name;
    elsewhere = fs::path(other) / name;
    if (!platform::is_folder(install / "data")) GTEST_SKIP() << "no folder prepared for " << name;
#else
    const fs::path volume = dir.path() / (GetParam() == Split::MountPoint ? "game/data" : "other-drive");
    disk = std::make_unique<test::MountedTmpfs>(volume, size);
    if (!disk->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root or CAP_SYS_ADMIN)";
    if (GetParam() == Split::Link) {
      elsewhere = volume / "Quorvex data";
      fs::create_directories(elsewhere);
      fs::create_directories(install);
      fs::create_directory_symlink(elsewhere, install / "data");
    }
#endif
    platform::VolumeId home, there;
    fs::create_directories(layout().root());
    ASSERT_TRUE(platform::volume_id(layout().root(), home));
    ASSERT_TRUE(platform::volume_id(install / "data", there));
    ASSERT_FALSE(home == there) << "the two folders are on one volume";
  }

  bool update_to(const TestRelease& r, Failure& error) {
    return stage_release(install, test::publish(server, r), server.fetch(), {}, error, true) &&
           update::apply(install, error);
  }

  const char* size = "16m";
#ifndef _WIN32
  std::unique_ptr<test::MountedTmpfs> disk;
#endif
  fs::path elsewhere;  // Link: the folder `data` names
};

// Install onto the split folder (a folder on the other volume file by
// file), update (a file there changed, one added in a new folder, one
// dropped, one that becomes a folder), then uninstall: each step leaves
// exactly the release, no staged or set-aside copy on either volume, and
// the uninstall leaves nothing of the game's on the other drive.
TEST_P(SplitFolder, InstallUpdateAndUninstall) {
  const std::vector<TestFile> v1 = {{"Quorvex.exe", "exe one"},
                                    {"data/game.pck", test::sample_bytes(300'000, 1)},
                                    {"data/old.pak", "dropped by 2.0"},
                                    {"data/shape", "a file, then a folder"},
                                    {"data/sub/keep.pak", "kept as it is"}};
  const std::vector<TestFile> v2 = {{"Quorvex.exe", "exe two"},
                                    {"data/game.pck", test::sample_bytes(300'000, 2)},
                                    {"data/shape/inner.pak", "inside"},
                                    {"data/sub/keep.pak", "kept as it is"},
                                    {"data/levels/one.lvl", "a new folder there"}};
  Failure error;
  ASSERT_TRUE(update_to(test::make_release(key, "1.0", v1), error)) << error;
  EXPECT_EQ(files_below(install), as_map(v1));
  EXPECT_EQ(installed_version(install), "1.0");
  EXPECT_EQ(test::volume_areas_below(install / "data"), std::vector<fs::path>{});

  test::write_file(at(install, "data/screenshot.png"), "the player's");
  ASSERT_TRUE(update_to(test::make_release(key, "2.0", v2), error)) << error;
  std::map<std::string, std::string> want = as_map(v2);
  want["data/screenshot.png"] = "the player's";
  EXPECT_EQ(files_below(install), want);
  EXPECT_EQ(installed_version(install), "2.0");
  EXPECT_FALSE(fs::exists(layout().staging()));
  EXPECT_FALSE(fs::exists(layout().journal()));
  EXPECT_EQ(test::volume_areas_below(install / "data"), std::vector<fs::path>{});

  // A rollback's kept copy in the area goes with the uninstall.
  test::write_file(VolumeArea{install / "data"}.kept_copies("0123456789abcdef") / "old.pak", "kept");
  std::vector<fs::path> left;
  EXPECT_TRUE(setup::remove_installation(install, left, {}));
  EXPECT_EQ(left, std::vector<fs::path>{});
  std::map<std::string, std::string> remaining = files_below(install);
  EXPECT_EQ(remaining, (std::map<std::string, std::string>{{"data/screenshot.png", "the player's"}}));
  if (!elsewhere.empty()) {
    EXPECT_EQ(files_below(elsewhere), (std::map<std::string, std::string>{{"screenshot.png", "the player's"}}));
  }
}

// The other drive has no room for the staged copies: the update says the
// disk is full, naming the file it could not write, and changes nothing;
// the staging stays for another try.
TEST_P(SplitFolder, FullOtherDriveChangesNothing) {
  const std::vector<TestFile> v1 = {{"Quorvex.exe", "exe one"}, {"data/game.pck", "small"}, {"data/a.pak", "a"}};
  const std::vector<TestFile> v2 = {{"Quorvex.exe", "exe two"},
                                    {"data/game.pck", test::sample_bytes(3'000'000, 3)},
                                    {"data/a.pak", "A"}};
  Failure error;
  ASSERT_TRUE(update_to(test::make_release(key, "1.0", v1), error)) << error;
  // The drive filled but for 1 MB.
  std::uint64_t free = 0;
  ASSERT_TRUE(platform::system_free_bytes(install / "data", free));
  ASSERT_GT(free, 1'000'000u);
  test::write_file(at(install, "data/filler"), std::string(free - 1'000'000, 'x'));
  EXPECT_FALSE(update_to(test::make_release(key, "2.0", v2), error));
  EXPECT_EQ(error.kind, FailureKind::DiskFull) << error;
  EXPECT_EQ(error.message.rfind("the disk is full: cannot write ", 0), 0u) << error;
  EXPECT_NE(error.message.find("game.pck"), std::string::npos) << error;
  fs::remove(at(install, "data/filler"));
  EXPECT_EQ(files_below(install), as_map(v1));
  EXPECT_EQ(installed_version(install), "1.0");
  EXPECT_EQ(test::volume_areas_below(install / "data"), std::vector<fs::path>{});
  EXPECT_FALSE(fs::exists(layout().journal()));
  EXPECT_TRUE(fs::exists(layout().staged_files() / "data" / "game.pck"));
}

// A journal that cannot be read while copies wait on the other drive: the
// update refuses, and uninstall or repair set it aside with what the apply
// had set aside there (kept, not lost).
TEST_P(SplitFolder, DamagedJournalKeepsTheOtherDrivesCopies) {
  const std::vector<TestFile> v1 = {{"Quorvex.exe", "exe one"}, {"data/a.pak", "a1"}, {"data/b.pak", "b1"}};
  const std::vector<TestFile> v2 = {{"Quorvex.exe", "exe two"}, {"data/a.pak", "a2"}, {"data/b.pak", "b2"}};
  Failure error;
  ASSERT_TRUE(update_to(test::make_release(key, "1.0", v1), error)) << error;
  const TestRelease r2 = test::make_release(key, "2.0", v2);
  ASSERT_TRUE(stage_release(install, test::publish(server, r2), server.fetch(), {}, error, true)) << error;
  // Cut once both of data's files are set aside on their drive.
  const VolumeArea area{install / "data"};
  std::int64_t n = 1;
  for (;; ++n) {
    ASSERT_LT(n, 200) << "the apply never set both aside";
    platform::freeze_disk_after(n);
    const bool done = update::apply(install, error);
    platform::freeze_disk_after(-1);
    ASSERT_FALSE(done);
    std::vector<fs::path> aside;
    if (fs::exists(area.rollback())) {
      for (const auto& e : fs::recursive_directory_iterator(area.rollback())) {
        if (e.is_regular_file()) aside.push_back(e.path());
      }
    }
    if (aside.size() == 2) break;
    ASSERT_TRUE(recover(install, error)) << error;  // back to 1.0, and again
    ASSERT_TRUE(stage_release(install, test::publish(server, r2), server.fetch(), {}, error, true)) << error;
  }
  std::string text = test::read_file(layout().journal());
  test::write_file(layout().journal(), text.substr(0, text.size() / 2));
  EXPECT_FALSE(recover(install, error));
  EXPECT_EQ(error.kind, FailureKind::Damaged);
  ASSERT_TRUE(recover(install, error, RecoverMode::SetAsideDamaged)) << error;
  EXPECT_FALSE(fs::exists(area.rollback()));
  EXPECT_FALSE(fs::exists(area.files()));
  std::map<std::string, std::string> kept;
  for (const auto& e : fs::recursive_directory_iterator(area.kept())) {
    if (e.is_regular_file()) kept[test::read_file(e.path())] = e.path().filename().string();
  }
  EXPECT_EQ(kept.count("a1") + kept.count("b1"), 2u) << "the set-aside copies are kept";

  // A repair then rebuilds the release from what is on disk.
  ASSERT_TRUE(update_to(r2, error)) << error;
  EXPECT_EQ(files_below(install), as_map(v2));
}

INSTANTIATE_TEST_SUITE_P(Both, SplitFolder, ::testing::Values(Split::MountPoint, Split::Link),
                         [](const ::testing::TestParamInfo<Split>& info) {
                           return info.param == Split::MountPoint ? "MountPoint" : "Link";
                         });

}  // namespace
}  // namespace qx::update
