// The rollout decision over simulated installations: the share follows the
// percentage, raising only adds installations, halting sends new ones to the
// release before and never downgrades one that has the new release.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "update/rollout.h"

namespace qx::update {
namespace {

// Both releases get distinct values in every field, so a test can tell which release a copied
// field came from. The signatures are 128-character fillers of different letters. The latest is
// 1.0.0 with compat 1, key k1 and "none". The rollout is 1.0.1 with compat 2, key k2 and
// "critical".
UpdateAnswer rolling_out(int percent) {
  UpdateAnswer a;
  a.update_available = true;
  a.required = "none";
  a.base = "https://cdn.example";
  a.latest_version = "1.0.0";
  a.latest_compat = 1;
  a.latest_manifest = "releases/windows/1.0.0/manifest.toml";
  a.latest_signature = std::string(128, 'a');
  a.latest_key = "k1";
  a.latest_key_signature = std::string(128, 'b');
  a.has_rollout = true;
  a.rollout.percent = percent;
  a.rollout.required = "critical";
  a.rollout.version = "1.0.1";
  a.rollout.compat = 2;
  a.rollout.manifest = "releases/windows/1.0.1/manifest.toml";
  a.rollout.signature = std::string(128, 'c');
  a.rollout.key = "k2";
  a.rollout.key_signature = std::string(128, 'd');
  return a;
}

// 100 installations, one in each hundredth of the buckets, at a different
// place in each.
std::vector<std::uint32_t> hundred_buckets() {
  std::vector<std::uint32_t> buckets;
  // kRolloutBuckets / 100 is the width of one hundredth, so installation i lands in hundredth i.
  // The offset (i * 37) % 100 stays below 100 and differs for each i, because 37 and 100 share no
  // factor.
  for (std::uint32_t i = 0; i < 100; ++i) buckets.push_back(i * (kRolloutBuckets / 100) + (i * 37) % 100);
  return buckets;
}

TEST(Rollout, HundredInstallationsSplitAsThePercentageSays) {
  // With one installation per hundredth, the number offered the rollout must equal the percentage
  // exactly, the edges 0 and 100 included.
  for (int percent : {0, 1, 10, 25, 50, 99, 100}) {
    int offered_new = 0;
    for (std::uint32_t bucket : hundred_buckets()) {
      const RolloutChoice choice = choose_release(rolling_out(percent), "", bucket);
      // A fresh installation (empty installed version) has nothing to keep, so it is never
      // answered Installed.
      EXPECT_NE(choice, RolloutChoice::Installed);
      offered_new += choice == RolloutChoice::Rollout;
    }
    EXPECT_EQ(offered_new, percent);
  }
}

TEST(Rollout, RaisingOnlyAddsInstallations) {
  // Stepping by 7 samples buckets across the whole range. For each bucket, percent climbs from 0
  // to 100, and once a bucket is inside it must stay inside.
  for (std::uint32_t bucket = 0; bucket < kRolloutBuckets; bucket += 7) {
    bool was_in = false;
    for (int percent = 0; percent <= 100; ++percent) {
      const bool in = in_rollout(bucket, percent);
      EXPECT_TRUE(in || !was_in) << bucket << " left at " << percent;
      was_in = in;
    }
    // At 100 percent every sampled bucket is inside.
    EXPECT_TRUE(was_in);
  }
}

TEST(Rollout, HaltSendsNewInstallsBackAndLeavesUpdatedOnesAlone) {
  // At 10 %, the installations of 1.0.0 inside the share update to 1.0.1.
  std::vector<std::string> installed(100, "1.0.0");
  const std::vector<std::uint32_t> buckets = hundred_buckets();
  for (std::size_t i = 0; i < 100; ++i) {
    // The first phase of the rollout: each installation asked at 10 % records 1.0.1 when it is
    // told Rollout.
    if (choose_release(rolling_out(10), installed[i], buckets[i]) == RolloutChoice::Rollout) installed[i] = "1.0.1";
  }
  // Ten, one from each of the first ten hundredths.
  EXPECT_EQ(std::count(installed.begin(), installed.end(), "1.0.1"), 10);

  // A halt is the rollout at 0 percent; has_rollout stays true, so the rollout's release is still
  // known.
  const UpdateAnswer halted = rolling_out(0);
  for (std::size_t i = 0; i < 100; ++i) {
    const RolloutChoice choice = choose_release(halted, installed[i], buckets[i]);
    // Those with 1.0.1 keep it (repair included); the rest stay on 1.0.0.
    EXPECT_EQ(choice, installed[i] == "1.0.1" ? RolloutChoice::Rollout : RolloutChoice::Latest) << i;
    // A fresh installation in the same bucket gets the release before.
    EXPECT_EQ(choose_release(halted, "", buckets[i]), RolloutChoice::Latest);
  }
}

TEST(Rollout, NeverOffersAnOlderReleaseThanTheInstalledOne) {
  struct Case {
    const char* name;
    bool rollout;
    int percent;
    const char* installed;
    std::uint32_t bucket;
    RolloutChoice choice;
  } cases[] = {
      {"no rollout, older installed", false, 0, "0.9", 0, RolloutChoice::Latest},
      {"no rollout, same installed", false, 0, "1.0.0", 0, RolloutChoice::Latest},
      {"no rollout, newer installed", false, 0, "1.2", 0, RolloutChoice::Installed},
      {"outside, newer than latest (an earlier rollout's)", true, 5, "1.0.0.5", 9999, RolloutChoice::Installed},
      {"outside, newer than both", true, 5, "2.0", 9999, RolloutChoice::Installed},
      {"inside, newer than both", true, 100, "2.0", 0, RolloutChoice::Installed},
      {"halted, has the rollout's release", true, 0, "1.0.1", 9999, RolloutChoice::Rollout},
      {"fresh, inside", true, 5, "", 499, RolloutChoice::Rollout},
      {"fresh, just outside", true, 5, "", 500, RolloutChoice::Latest},
  };
  for (const Case& c : cases) {
    UpdateAnswer a = rolling_out(c.percent);
    a.has_rollout = c.rollout;
    EXPECT_EQ(choose_release(a, c.installed, c.bucket), c.choice) << c.name;
  }
  // A default-built answer, with nothing set here, still answers Latest for an installed 1.0.
  UpdateAnswer none;
  EXPECT_EQ(choose_release(none, "1.0", 0), RolloutChoice::Latest);
}

TEST(Rollout, TheOfferedAnswerIsThePlainAnswerOfTheChosenRelease) {
  const UpdateAnswer a = rolling_out(10);
  // offered_answer flattens the choice into a plain answer with no rollout. For Rollout, the
  // rollout's version, compat, manifest, signature, key and required level replace the latest_*
  // fields and required, and base is kept.
  const UpdateAnswer rollout = offered_answer(a, RolloutChoice::Rollout);
  EXPECT_FALSE(rollout.has_rollout);
  EXPECT_EQ(rollout.base, a.base);
  EXPECT_EQ(rollout.required, "critical");
  EXPECT_EQ(rollout.latest_version, "1.0.1");
  EXPECT_EQ(rollout.latest_compat, 2);
  EXPECT_EQ(rollout.latest_manifest, a.rollout.manifest);
  EXPECT_EQ(rollout.latest_signature, a.rollout.signature);
  EXPECT_EQ(rollout.latest_key, "k2");
  EXPECT_EQ(rollout.latest_key_signature, a.rollout.key_signature);
  // For Latest, the answer keeps the latest release's own fields and required level.
  const UpdateAnswer latest = offered_answer(a, RolloutChoice::Latest);
  EXPECT_FALSE(latest.has_rollout);
  EXPECT_EQ(latest.latest_version, "1.0.0");
  EXPECT_EQ(latest.latest_key, "k1");
  EXPECT_EQ(latest.required, "none");
}

TEST(Rollout, BucketsAreDrawnInRangeAndVary) {
  std::set<std::uint32_t> seen;
  for (int i = 0; i < 200; ++i) {
    // Of 200 draws, each must be below kRolloutBuckets.
    const std::uint32_t b = draw_rollout_bucket();
    EXPECT_LT(b, kRolloutBuckets);
    seen.insert(b);
  }
  // Over 150 distinct values leaves room for some repeats while catching a constant or narrow
  // draw.
  EXPECT_GT(seen.size(), 150u);
}

}  // namespace
}  // namespace qx::update
