// Channels, staged rollouts and pruning on a site folder: promote moves an
// announced release without uploading, a rollout's answer gives old setup
// programs the release before it and new ones a share by bucket, prune keeps
// every kept and announced release whole, and bad input writes nothing.
#include <gtest/gtest.h>

#include "net/update_service.h"
#include "tests/tools/release_support.h"
#include "tools/release/announce.h"
#include "tools/release/keys.h"
#include "tools/release/prune.h"
#include "tools/release/publish.h"
#include "tools/release/verify.h"
#include "update/apply.h"
#include "update/rollout.h"
#include "update/staging.h"

namespace qx::release {
namespace {

namespace fs = std::filesystem;

// The fixture generates a release key in SetUp and writes a sample game with a 2 MiB random file.
// Each helper returns "" on success or the error text, so tests compare exact messages.
class ChannelSite : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(generate_key_file(dir.path() / "release.key", public_hex, error)) << error;
    files = test::sample_game();
    // 2 << 20 is 2 MiB, which is well above the 64 KiB chunk_above that publish_to sets, so the
    // file is split into many chunks.
    files["data/textures/big.bin"] = test::pseudo_random_bytes(2 << 20, 2);  // a few chunks
    test::write_game(game, files);
  }

  // publish_to publishes at level 1 with two jobs to a fixed base URL, and keeps the summary in
  // published for the chunk counts.
  std::string publish_to(const std::string& channel, const std::string& version, int rollout = kNoRollout) {
    PublishOptions o;
    o.key_file = dir.path() / "release.key";
    o.game_dir = game;
    o.site_dir = site;
    o.version = version;
    o.channel = channel;
    o.base_url = "https://127.0.0.1:8443";
    o.level = 1;
    o.jobs = 2;
    o.chunk_above = 64 << 10;  // the large files of the game come in chunks
    o.rollout = rollout;
    std::string error;
    return publish(o, published, error, nullptr) ? "" : error;
  }

  std::string promote_to(const std::string& from, const std::string& to, const std::string& version,
                         int rollout = kNoRollout, const std::string& target = "windows") {
    PromoteOptions o;
    o.site_dir = site;
    o.target = target;
    o.from = from;
    o.to = to;
    o.version = version;
    o.rollout = rollout;
    Announcement written;
    std::string error;
    // promote is given the current time.
    return promote(o, std::time(nullptr), written, error) ? "" : error;
  }

  std::string rollout(const std::string& channel, RolloutAction action, int percent = 0) {
    RolloutOptions o;
    o.site_dir = site;
    o.channel = channel;
    o.action = action;
    o.percent = percent;
    Announcement written;
    std::string error;
    return change_site_rollout(o, written, error) ? "" : error;
  }

  std::string verify(const std::string& channel, const std::string& version = "") {
    VerifyOptions o;
    o.site_dir = site;
    o.key_hex = public_hex;
    o.channel = channel;
    o.version = version;
    o.jobs = 2;
    VerifySummary summary;
    std::string error;
    return verify_site(o, summary, error) ? "" : error;
  }

  Announcement answer(const std::string& channel) {
    bool found = false;
    Announcement a;
    std::string error;
    // found must be set as well as the call succeeding, since a missing announcement is not an
    // error for read_announcement.
    EXPECT_TRUE(read_announcement(site, "windows", channel, found, a, error)) << error;
    EXPECT_TRUE(found) << channel;
    return a;
  }

  // The answer file as the setup program's query reads it.
  UpdateAnswer query(const std::string& channel) {
    // The fetch ignores the URL and returns this file, so the test sees exactly what a setup
    // program at version 1.0.0 would make of the channel's answer.
    const std::string body = test::read_file(site / "updates/windows" / (channel + ".json"));
    const FetchFn fetch = [&](const std::string&, std::uint64_t, std::string& out, std::string&, const ProgressFn&) {
      out = body;
      return true;
    };
    UpdateAnswer a;
    std::string error;
    EXPECT_TRUE(query_update_service("https://h", "windows", channel, "1.0.0", 1, fetch, a, error)) << error;
    return a;
  }

  // A new version of the game: a few bytes of the large file change, so
  // most of its chunks are shared with the release before.
  void change_game(unsigned n) {
    // 100 bytes are replaced at offset (n * 37000) mod (size - 100): 37000 for n = 1 and 74000 for
    // n = 2. version.txt also changes, so each version differs while most chunks stay shared.
    std::string& big = files["data/textures/big.bin"];
    big.replace((n * 37000) % (big.size() - 100), 100, test::pseudo_random_bytes(100, 100 + n));
    files["version.txt"] = "1.0." + std::to_string(n) + "\n";
    test::write_game(game, files);
  }

  test::TempDir dir;
  fs::path game = dir.path() / "game";
  fs::path site = dir.path() / "site";
  test::GameFiles files;
  std::string public_hex;
  PublishSummary published;  // the last publish's
};

TEST_F(ChannelSite, PromoteMovesAReleaseWithoutUploading) {
  ASSERT_EQ(publish_to("beta", "1.0.0"), "");
  const auto before = test::folder_files(site);
  // Promoting adds only stable.json, a byte-for-byte copy of beta.json; no release files are
  // written again.
  ASSERT_EQ(promote_to("beta", "stable", "1.0.0"), "");
  auto after = test::folder_files(site);
  EXPECT_EQ(after.size(), before.size() + 1);  // the stable answer, nothing else
  after.erase("updates/windows/stable.json");
  EXPECT_EQ(after, before);
  EXPECT_EQ(test::read_file(site / "updates/windows/stable.json"), test::read_file(site / "updates/windows/beta.json"));
  EXPECT_EQ(verify("stable"), "");

  // Beta moves on; stable can take the next one as a rollout.
  change_game(1);
  ASSERT_EQ(publish_to("beta", "1.0.1"), "");
  // With a 20% rollout, stable keeps 1.0.0 as its version and names 1.0.1 as the rollout.
  ASSERT_EQ(promote_to("beta", "stable", "1.0.1", 20), "");
  const Announcement stable = answer("stable");
  EXPECT_EQ(stable.version, "1.0.0");
  ASSERT_TRUE(stable.has_rollout);
  EXPECT_EQ(stable.rollout.version, "1.0.1");
  EXPECT_EQ(stable.rollout_percent, 20);
  EXPECT_EQ(verify("stable"), "");
}

TEST_F(ChannelSite, BadPromotionsAreRefusedAndWriteNothing) {
  ASSERT_EQ(publish_to("beta", "1.0.0"), "");
  ASSERT_EQ(publish_to("stable", "1.0.0"), "");
  const std::pair<std::string, std::string> cases[] = {
      {promote_to("nightly", "stable", "1.0.0"), "nothing is announced on windows/nightly"},
      {promote_to("beta", "stable", "2.0"), "windows/beta announces 1.0.0 to every installation, not 2.0"},
      {promote_to("beta", "beta", "1.0.0"), "promote moves a release between two channels: --from and --to are both beta"},
      {promote_to("beta", "st able", "1.0.0"), "bad channel: \"st able\" (letters, digits, '-' and '.')"},
      {promote_to("beta", "stable", "1.0.0", 101), "bad rollout: 101 (0 to 100 percent)"},
      {promote_to("beta", "stable", "1.0.0"),
       "the site already announces 1.0.0 for windows/stable: 1.0.0 is not newer (--force publishes it anyway)"},
      {promote_to("beta", "qa", "1.0.0", 10),
       "nothing is announced on windows/qa yet: its first release goes to every installation (leave out --rollout)"},
      {promote_to("beta", "stable", "1.0.0", kNoRollout, "linux"), "nothing is announced on linux/beta"},
  };
  const auto before = test::folder_files(site);
  for (const auto& [error, message] : cases) EXPECT_EQ(error, message);
  EXPECT_EQ(test::folder_files(site), before);

  // An announcement whose manifest is gone is never copied to another channel.
  fs::remove(site / "releases/windows/1.0.0/manifest.toml");
  EXPECT_EQ(promote_to("beta", "qa", "1.0.0"),
            "the manifest of 1.0.0 is not on the site: releases/windows/1.0.0/manifest.toml");
  EXPECT_FALSE(fs::exists(site / "updates/windows/qa.json"));
}

TEST_F(ChannelSite, ARolloutRaisedHaltedAndCompleted) {
  ASSERT_EQ(publish_to("stable", "1.0.0"), "");
  change_game(1);
  // The second release goes out as a 10% rollout, so stable announces both releases and verify
  // must find both whole.
  ASSERT_EQ(publish_to("stable", "1.0.1", 10), "");
  EXPECT_EQ(verify("stable"), "");  // both releases whole

  // A setup program that knows no rollouts reads latest: the release before.
  UpdateAnswer a = query("stable");
  // latest_version still names the release before, so a setup program that ignores rollouts is
  // never offered 1.0.1.
  EXPECT_EQ(a.latest_version, "1.0.0");
  ASSERT_TRUE(a.has_rollout);
  EXPECT_EQ(a.rollout.version, "1.0.1");
  // New ones split by bucket: a hundred installations, one per hundredth.
  auto offered_new = [&](const UpdateAnswer& answer) {
    int n = 0;
    for (std::uint32_t i = 0; i < 100; ++i)
      n += update::choose_release(answer, "", i * 100 + 42) == update::RolloutChoice::Rollout;
    return n;
  };
  EXPECT_EQ(offered_new(a), 10);

  ASSERT_EQ(rollout("stable", RolloutAction::Set, 50), "");
  EXPECT_EQ(offered_new(query("stable")), 50);
  ASSERT_EQ(rollout("stable", RolloutAction::Halt), "");
  a = query("stable");
  EXPECT_EQ(offered_new(a), 0);
  // A halt offers the rollout to no new installation, but one already on 1.0.1 still gets Rollout,
  // so it is not moved back to 1.0.0.
  EXPECT_EQ(update::choose_release(a, "1.0.1", 9999), update::RolloutChoice::Rollout);  // no downgrade
  EXPECT_EQ(a.latest_version, "1.0.0");

  // A fix replaces the halted rollout; completing it makes it latest.
  change_game(2);
  // Publishing 1.0.2 as a 5% rollout replaces the halted 1.0.1. The version stays 1.0.0 until
  // Complete makes 1.0.2 the latest and removes the rollout.
  ASSERT_EQ(publish_to("stable", "1.0.2", 5), "");
  EXPECT_EQ(answer("stable").rollout.version, "1.0.2");
  EXPECT_EQ(answer("stable").version, "1.0.0");
  ASSERT_EQ(rollout("stable", RolloutAction::Complete), "");
  a = query("stable");
  EXPECT_FALSE(a.has_rollout);
  EXPECT_EQ(a.latest_version, "1.0.2");
  EXPECT_EQ(verify("stable"), "");
}

TEST_F(ChannelSite, BadRolloutsAreRefusedAndWriteNothing) {
  ASSERT_EQ(publish_to("stable", "1.0.0"), "");
  change_game(1);
  // Set and Complete need a rollout in progress, and Halt needs an announced channel. Publishing
  // is refused for a rollout on a new channel, for a version that is not newer, and for a
  // percentage out of range even when the version is new.
  const std::pair<std::string, std::string> cases[] = {
      {rollout("stable", RolloutAction::Set, 30), "no rollout in progress on windows/stable"},
      {rollout("stable", RolloutAction::Complete), "no rollout in progress on windows/stable"},
      {rollout("nightly", RolloutAction::Halt), "nothing is announced on windows/nightly"},
      {rollout("stable", RolloutAction::Set, 101), "bad rollout: 101 (0 to 100 percent)"},
      {rollout("stable", RolloutAction::Set, -1), "bad rollout: -1 (0 to 100 percent)"},
      {publish_to("beta", "1.0.1", 10),
       "nothing is announced on windows/beta yet: its first release goes to every installation (leave out --rollout)"},
      {publish_to("stable", "1.0.0", 10),
       "the site already announces 1.0.0 for windows/stable: 1.0.0 is not newer (--force publishes it anyway)"},
      {publish_to("stable", "1.0.1", 101), "bad rollout: 101 (0 to 100 percent)"},
  };
  const auto before = test::folder_files(site);
  for (const auto& [error, message] : cases) EXPECT_EQ(error, message);
  EXPECT_EQ(test::folder_files(site), before);
}

TEST_F(ChannelSite, PruneKeepsEveryKeptAndAnnouncedReleaseWhole) {
  // Ten releases sharing most chunks: 1 to 7 on stable (2 also on lts),
  // 8 on beta, 9 on stable, 10 rolling out on stable.
  std::map<unsigned, test::GameFiles> versions;
  // Release 8 goes to beta, release 10 is a 10% rollout on stable, and release 2 is also promoted
  // to lts, so the channels point at several old versions.
  for (unsigned n = 1; n <= 10; ++n) {
    change_game(n);
    versions[n] = files;
    const std::string v = "1.0." + std::to_string(n);
    ASSERT_EQ(publish_to(n == 8 ? "beta" : "stable", v, n == 10 ? 10 : kNoRollout), "") << v;
    if (n > 1) {
      EXPECT_GT(published.chunks, 2u);
      // From the second release on, only some chunks are new; the rest are shared with earlier
      // releases, which is what prune must respect.
      EXPECT_LT(published.new_chunks, published.chunks) << v;  // shared with the releases before
    }
    if (n == 2) ASSERT_EQ(promote_to("stable", "lts", v), "");
  }
  std::uint64_t before_bytes = 0;
  const auto before = test::folder_files(site);
  for (const auto& [path, content] : before) before_bytes += content.size();

  PruneOptions o;
  o.site_dir = site;
  o.keep = 3;
  o.dry_run = true;
  PruneSummary dry;
  std::string error;
  ASSERT_TRUE(prune(o, dry, error)) << error;
  // The dry run writes nothing, yet its lists must already be the full outcome, since the real run
  // is compared against them.
  EXPECT_EQ(test::folder_files(site), before);
  // Newest three overall and per channel (beta: 8 and the two before it),
  // lts's 2 and the one before it; 3, 4 and 5 go.
  const std::vector<std::string> gone = {"releases/windows/1.0.5", "releases/windows/1.0.4", "releases/windows/1.0.3"};
  EXPECT_EQ(dry.releases, gone);
  // Seven kept: ten releases minus the three removed.
  EXPECT_EQ(dry.kept_releases, 7u);
  EXPECT_FALSE(dry.blobs.empty());

  o.dry_run = false;
  PruneSummary done;
  ASSERT_TRUE(prune(o, done, error)) << error;
  EXPECT_EQ(done.releases, dry.releases);
  EXPECT_EQ(done.blobs, dry.blobs);
  std::uint64_t after_bytes = 0;
  const auto after = test::folder_files(site);
  for (const auto& [path, content] : after) after_bytes += content.size();
  // The reported bytes must equal what actually left the folder, and must match the dry run's
  // figure.
  EXPECT_EQ(done.bytes, before_bytes - after_bytes);
  EXPECT_EQ(done.bytes, dry.bytes);
  EXPECT_GT(done.bytes, 0u);
  for (const std::string& r : gone) EXPECT_FALSE(fs::exists(site / r)) << r;

  // Every channel, and every kept version on its own, must still verify after blobs were removed.
  for (const char* channel : {"stable", "beta", "lts"}) EXPECT_EQ(verify(channel), "") << channel;
  for (unsigned n : {1, 2, 6, 7, 8, 9, 10}) {
    const std::string v = "1.0." + std::to_string(n);
    EXPECT_EQ(verify("stable", v), "") << v;
  }
  // Each kept release installs from what is left, byte for byte.
  struct KeyFromSite {
    // This sets QX_UPDATE_KEY to the site's public key for the installs below, and the destructor
    // unsets it even when an ASSERT leaves early.
    explicit KeyFromSite(const std::string& hex) { setenv("QX_UPDATE_KEY", hex.c_str(), 1); }
    ~KeyFromSite() { unsetenv("QX_UPDATE_KEY"); }
  } key_from_site(public_hex);
  const std::string base = "https://127.0.0.1:8443";
  const FetchFn from_site = [&](const std::string& url, std::uint64_t, std::string& body, std::string& why,
                                const ProgressFn&) {
    // The URL is mapped to a site file by dropping the base and its slash. A missing file fails
    // with a "404" reason, so an install that needs a pruned blob would fail.
    const fs::path file = site / url.substr(base.size() + 1);
    if (!fs::is_regular_file(file)) {
      why = "404 " + url;
      return false;
    }
    body = test::read_file(file);
    return true;
  };
  for (unsigned n : {1, 2, 6, 7, 8, 9, 10}) {
    const std::string v = "1.0." + std::to_string(n);
    UpdateAnswer a;
    // The answer is built by hand for each kept version, so versions no channel still announces
    // can also be installed.
    a.update_available = true;
    a.base = base;
    a.latest_version = v;
    a.latest_manifest = "releases/windows/" + v + "/manifest.toml";
    a.latest_signature = test::read_file(site / "releases/windows" / v / "manifest.sig").substr(0, 128);
    const fs::path folder = dir.path() / ("install-" + v);
    update::Failure failed;
    // Each version is staged and then applied into its own fresh folder, and every file must match
    // that version's content.
    ASSERT_TRUE(update::stage_release(folder, a, from_site, {}, failed, true) && update::apply(folder, failed))
        << v << ": " << failed.message;
    for (const auto& [path, content] : versions[n]) EXPECT_EQ(test::read_file(folder / path), content) << v << path;
  }

  // Every blob left is one a kept release uses: a second prune finds nothing.
  PruneSummary again;
  // Every blob left is used by a kept release, so a second prune with the same options removes
  // nothing.
  ASSERT_TRUE(prune(o, again, error)) << error;
  EXPECT_TRUE(again.releases.empty());
  EXPECT_TRUE(again.blobs.empty());
  EXPECT_EQ(again.bytes, 0u);
}

TEST(Prune, WhatStaysPerTargetAndChannel) {
  // 1.0.10 appears last on purpose: it must rank above 1.0.5, which a plain string order would not
  // do.
  const std::vector<std::string> versions = {"1.0.0", "1.0.1", "1.0.2", "1.0.3", "1.0.4", "1.0.5", "1.0.10"};
  auto channel = [](const char* latest, const char* rollout = nullptr) {
    Announcement a;
    a.version = latest;
    if (rollout) {
      a.has_rollout = true;
      a.rollout.version = rollout;
    }
    return a;
  };
  struct Case {
    const char* name;
    std::vector<Announcement> channels;
    std::size_t keep;
    std::set<std::string> kept;
  } cases[] = {
      {"no answers: the newest", {}, 2, {"1.0.10", "1.0.5"}},
      {"an old channel keeps its own", {channel("1.0.2")}, 2, {"1.0.10", "1.0.5", "1.0.2", "1.0.1"}},
      {"a rollout and the release before it", {channel("1.0.1", "1.0.4")}, 1, {"1.0.10", "1.0.4", "1.0.1"}},
      {"several channels", {channel("1.0.3"), channel("1.0.0")}, 1, {"1.0.10", "1.0.3", "1.0.0"}},
      {"an announced version without its folder", {channel("0.9")}, 1, {"1.0.10", "0.9"}},
  };
  // Each case keeps the newest keep versions, plus each announced latest and rollout version with
  // keep - 1 before it. An announced version is kept even when it is not in the list, as 0.9
  // shows.
  for (const Case& c : cases) EXPECT_EQ(versions_to_keep(versions, c.channels, c.keep), c.kept) << c.name;
}

TEST_F(ChannelSite, PruneRemovesNothingWhenItCannotTellWhatStays) {
  for (unsigned n = 1; n <= 4; ++n) {
    change_game(n);
    ASSERT_EQ(publish_to("stable", "1.0." + std::to_string(n)), "");
  }
  // 1.0.3 is among the two newest and so would be kept, but its manifest now holds only a version
  // line; prune must refuse rather than risk removing blobs it uses.
  test::write_file(site / "releases/windows/1.0.3/manifest.toml", "version = \"1.0.3\"\n");
  PruneOptions o;
  o.site_dir = site;
  o.keep = 2;
  PruneSummary summary;
  std::string error;
  auto before = test::folder_files(site);
  EXPECT_FALSE(prune(o, summary, error));
  // rfind(..., 0) == 0 checks that the error starts with this prefix; the reason that follows is
  // not fixed.
  EXPECT_EQ(error.rfind("cannot read the kept manifest releases/windows/1.0.3/manifest.toml: ", 0), 0u) << error;
  EXPECT_NE(error.find("; nothing removed"), std::string::npos) << error;
  EXPECT_EQ(test::folder_files(site), before);

  // An answer that cannot be read might name anything.
  test::write_file(site / "updates/windows/beta.json", "{\"update\": true}");
  // A beta answer that cannot be read might name any release, so prune removes nothing.
  before = test::folder_files(site);
  o.keep = 1;
  EXPECT_FALSE(prune(o, summary, error));
  EXPECT_EQ(error, "the site's answer updates/windows/beta.json is not right; nothing removed");
  // keep 0 is refused with its own message, and the folder is still unchanged after all three
  // refusals.
  o.keep = 0;
  EXPECT_FALSE(prune(o, summary, error));
  EXPECT_EQ(error, "--keep must be at least 1");
  EXPECT_EQ(test::folder_files(site), before);
}

}  // namespace
}  // namespace qx::release
