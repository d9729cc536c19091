// What an installation keeps about its updates: the channel it follows and
// its rollout bucket, and the release a stored bucket is offered.
#include <gtest/gtest.h>

#include <set>

#include "tests/update/test_support.h"
#include "update/install_settings.h"

namespace qx::update {
namespace {

namespace fs = std::filesystem;

class InstallSettingsTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path install = dir.path() / "game";
  UpdateFolder u{install};
  void SetUp() override { fs::create_directories(u.root()); }
};

TEST_F(InstallSettingsTest, TheChannelIsStoredReadBackAndRefusedWhenBad) {
  std::string error;
  EXPECT_EQ(stored_channel(install), "stable");  // never given
  ASSERT_TRUE(store_channel(install, "beta", error)) << error;
  EXPECT_EQ(test::read_file(u.channel()), "beta\n");
  EXPECT_EQ(stored_channel(install), "beta");
  // Back to stable: the file goes, as if never given.
  ASSERT_TRUE(store_channel(install, "stable", error)) << error;
  EXPECT_FALSE(fs::exists(u.channel()));
  ASSERT_TRUE(store_channel(install, "qa-2.1", error)) << error;

  const struct {
    const char* name;
    std::string channel;
  } bad[] = {{"empty", ""},          {"a path", "../beta"},        {"a space", "be ta"},
             {"a leading dot", ".beta"}, {"too long", std::string(33, 'b')}, {"non-ASCII", "b\xC3\xA9ta"}};
  for (const auto& c : bad) {
    EXPECT_FALSE(store_channel(install, c.channel, error)) << c.name;
    EXPECT_EQ(error, "bad channel: \"" + c.channel + "\" (letters, digits, '-' and '.', at most 32)") << c.name;
    EXPECT_EQ(stored_channel(install), "qa-2.1") << c.name;  // nothing written
  }
  // A damaged file reads as stable rather than asking for a strange channel.
  for (const char* damaged : {"", "../x\n", "beta gamma\n", "\n"}) {
    test::write_file(u.channel(), damaged);
    EXPECT_EQ(stored_channel(install), "stable") << damaged;
  }
  test::write_file(u.channel(), "beta\r\n");
  EXPECT_EQ(stored_channel(install), "beta");
}

TEST_F(InstallSettingsTest, TheBucketIsDrawnOnceAndKept) {
  std::uint32_t bucket = 0;
  EXPECT_FALSE(stored_rollout_bucket(install, bucket));
  ASSERT_TRUE(keep_rollout_bucket(install, 4321, bucket));
  EXPECT_EQ(bucket, 4321u);
  EXPECT_EQ(test::read_file(u.rollout_bucket()), "4321\n");
  // Later runs draw another number; the stored one stays.
  ASSERT_TRUE(keep_rollout_bucket(install, 17, bucket));
  EXPECT_EQ(bucket, 4321u);
  // A file that is not a bucket is replaced by the new draw.
  for (const char* damaged : {"", "x\n", "10000\n", "-1\n", "12 13\n", "99999999999999999999\n"}) {
    test::write_file(u.rollout_bucket(), damaged);
    EXPECT_FALSE(stored_rollout_bucket(install, bucket)) << damaged;
    ASSERT_TRUE(keep_rollout_bucket(install, 250, bucket)) << damaged;
    EXPECT_EQ(bucket, 250u) << damaged;
  }
  // Draws spread over the whole range.
  std::set<std::uint32_t> seen;
  for (int i = 0; i < 200; ++i) {
    const std::uint32_t b = draw_rollout_bucket();
    EXPECT_LT(b, kRolloutBuckets);
    seen.insert(b);
  }
  EXPECT_GT(seen.size(), 150u);
}

TEST(AnswerForInstallation, AStoredBucketPicksTheSameReleaseEveryTime) {
  UpdateAnswer a;
  a.update_available = true;
  a.latest_version = "1.0.0";
  a.latest_manifest = "releases/1.0.0/manifest.toml";
  a.has_rollout = true;
  a.rollout.percent = 30;
  a.rollout.version = "1.0.1";
  a.rollout.manifest = "releases/1.0.1/manifest.toml";
  a.rollout.key = "k2";
  const struct {
    const char* name;
    std::uint32_t bucket;
    const char* installed;
    int percent;
    const char* offered;
  } cases[] = {
      {"inside the share", 0, "", 30, "1.0.1"},
      {"the share's last bucket", 2999, "1.0.0", 30, "1.0.1"},
      {"just outside", 3000, "1.0.0", 30, "1.0.0"},
      {"halted, a new install", 0, "", 0, "1.0.0"},
      {"halted, already updated: kept, never downgraded", 9999, "1.0.1", 0, "1.0.1"},
      {"completed", 9999, "1.0.0", 100, "1.0.1"},
  };
  for (const auto& c : cases) {
    a.rollout.percent = c.percent;
    const UpdateAnswer offered = answer_for_installation(a, c.installed, c.bucket);
    EXPECT_EQ(offered.latest_version, c.offered) << c.name;
    EXPECT_FALSE(offered.has_rollout) << c.name;
    EXPECT_EQ(offered.latest_key, offered.latest_version == "1.0.1" ? "k2" : "") << c.name;
  }
}

}  // namespace
}  // namespace qx::update
