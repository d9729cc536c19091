// Keys that can be rotated, on a site folder: the root signs key lists,
// publish signs with a listed key (and a legacy key beside it), verify
// checks both as installers do, and every refusal leaves the site as it was.
#include <gtest/gtest.h>

#include "tests/tools/release_support.h"
#include "tools/release/announce.h"
#include "tools/release/keylist.h"
#include "tools/release/keys.h"
#include "tools/release/publish.h"
#include "tools/release/verify.h"
#include "update/key_list.h"

namespace qx::release {
namespace {

namespace fs = std::filesystem;

// Turns a YYYY-MM-DD date into seconds; a date that fails to parse is recorded as a test failure
// naming it.
std::int64_t day(const char* text) {
  std::int64_t seconds = 0;
  EXPECT_TRUE(update::parse_key_date(text, seconds)) << text;
  return seconds;
}

// Two root keys and four release keys are made for each test. The site starts without a key list,
// and the game is the sample one.
class KeyListSite : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(generate_key_file(keys / "root.key", root_hex, error, KeyRole::Root)) << error;
    ASSERT_TRUE(generate_key_file(keys / "other-root.key", other_root_hex, error, KeyRole::Root)) << error;
    // public_hex maps each release key's name to its public key, for add and verify to use.
    for (const char* name : {"k1", "k2", "legacy", "stranger"}) {
      ASSERT_TRUE(generate_key_file(keys / (std::string(name) + ".key"), public_hex[name], error)) << error;
    }
    test::write_game(game, test::sample_game());
  }

  // Applies one change to the site's key list, signed with the named root file at the fixed now.
  // Returns the error text, or empty on success.
  std::string keylist(KeyListChange change, const char* root = "root.key") {
    KeyListOptions o;
    o.root_file = keys / root;
    o.site_dir = site;
    o.change = std::move(change);
    update::KeyList written;
    std::string error;
    return update_key_list(o, now, written, error) ? "" : error;
  }
  // Lists the named release key with its public hex, expiring on the given day (2030-01-01 unless
  // another is given).
  KeyListChange add(const std::string& id, const char* expires = "2030-01-01") {
    KeyListChange c;
    c.add_id = id;
    c.add_public = public_hex[id];
    c.add_expires = expires;
    return c;
  }

  // Publishes the sample game signed with the named key file, plus the legacy key when one is
  // named. Returns the error text, or empty on success.
  std::string publish_with(const std::string& key, const std::string& version, const std::string& legacy = "") {
    PublishOptions o;
    o.key_file = keys / (key + ".key");
    if (!legacy.empty()) o.legacy_key_file = keys / (legacy + ".key");
    o.game_dir = game;
    o.site_dir = site;
    o.version = version;
    o.base_url = "https://127.0.0.1:8443";
    o.level = 1;
    o.jobs = 2;
    PublishSummary summary;
    std::string error;
    return publish(o, summary, error, nullptr) ? "" : error;
  }

  // verify as an installer with this root (and optionally single key) would.
  std::string verify(const std::string& root, const std::string& key = "", const std::string& version = "",
                     std::int64_t at = 0) {
    // An empty root or key leaves that check out, and at 0 means the fixture's now.
    VerifyOptions o;
    o.site_dir = site;
    o.root_hex = root;
    o.key_hex = key;
    o.version = version;
    o.jobs = 2;
    std::string error;
    // last is reset first, so it holds only this call's summary.
    last = VerifySummary{};
    return verify_site(o, at ? at : now, last, error) ? "" : error;
  }

  Announcement answer() {
    bool found = false;
    Announcement a;
    std::string error;
    EXPECT_TRUE(read_announcement(site, "windows", "stable", found, a, error)) << error;
    EXPECT_TRUE(found);
    return a;
  }

  test::TempDir dir;
  // Key files lie at the top of the temporary folder, beside game and site.
  fs::path keys = dir.path();
  fs::path game = dir.path() / "game";
  fs::path site = dir.path() / "site";
  std::string root_hex, other_root_hex;
  std::map<std::string, std::string> public_hex;
  // 45000 seconds is 12 h 30 min into 2026-12-14, so an expiry on that day has already passed.
  std::int64_t now = day("2026-12-14") + 45000;
  VerifySummary last;
};

TEST_F(KeyListSite, RotationDrill) {
  ASSERT_EQ(keylist(add("k1")), "");
  ASSERT_EQ(publish_with("k1", "1.0.0"), "");
  EXPECT_EQ(answer().key, "k1");
  // With only a listed key, the plain signature and the listed key's signature are the same text.
  EXPECT_EQ(answer().key_signature, answer().signature);  // no legacy key: one signature
  ASSERT_EQ(verify(root_hex), "");
  EXPECT_EQ(last.signed_by, "k1");
  // The first list written is version 1, and each accepted change adds one.
  EXPECT_EQ(last.key_list_version, 1);

  // Rotate: k2 in, k1 revoked, in one new list.
  KeyListChange rotate = add("k2");
  rotate.revoke_id = "k1";
  // Adding k2 and revoking k1 in one change makes list version 2.
  ASSERT_EQ(keylist(rotate), "");
  // What was announced under k1 is refused now; the tool knows it too.
  EXPECT_EQ(verify(root_hex), "the manifest is signed by the key k1, which the key list revokes");

  // A snapshot of the site: the three refusals below must leave it as it was.
  auto before = test::folder_files(site);
  EXPECT_EQ(publish_with("k1", "1.0.1"), "the release key k1 is revoked in the site's key list");
  EXPECT_EQ(publish_with("stranger", "1.0.1"),
            "the site's key list does not name this release key (" + public_hex["stranger"] +
                "): add it with quorvex-release keylist");
  EXPECT_EQ(publish_with("root", "1.0.1"),
            (keys / "root.key").string() + " is the root key: it signs key lists only, never manifests");
  EXPECT_EQ(test::folder_files(site), before);

  ASSERT_EQ(publish_with("k2", "1.0.1"), "");
  // verify without a version checks the release the site announces, now 1.0.1, even though 1.0.0
  // with its revoked key is still on the site.
  ASSERT_EQ(verify(root_hex), "");
  EXPECT_EQ(last.signed_by, "k2");
  EXPECT_EQ(last.key_list_version, 2);
  // A listed key's signature sits in manifest.<id>.sig beside the manifest.
  EXPECT_TRUE(fs::exists(site / "releases/windows/1.0.1/manifest.k2.sig"));
  // The old release, checked alone, is refused for its revoked key.
  EXPECT_EQ(verify(root_hex, "", "1.0.0"), "the manifest is signed by the key k1, which the key list revokes");
  EXPECT_EQ(verify(root_hex, "", "1.0.1"), "");

  // Dropping k1 later changes nothing for 1.0.1.
  KeyListChange drop;
  drop.drop_id = "k1";
  ASSERT_EQ(keylist(drop), "");
  // Dropping removes k1 from the list, and the announced 1.0.1 never needed it.
  EXPECT_EQ(verify(root_hex), "");
  EXPECT_EQ(last.key_list_version, 3);
  // k2 expires in 2030: verify at that day refuses it.
  EXPECT_EQ(verify(root_hex, "", "", day("2030-01-01")),
            "the manifest is signed by the key k2, which expired on 2030-01-01");
}

TEST_F(KeyListSite, ALegacyKeySignsBesideTheListedOneForOlderSetupPrograms) {
  // Before any list: --legacy-key has nothing to stand beside.
  auto before = test::folder_files(site);
  EXPECT_EQ(publish_with("k2", "1.0.0", "legacy"), "--legacy-key needs a key list on the site (quorvex-release keylist)");
  EXPECT_EQ(test::folder_files(site), before);

  ASSERT_EQ(keylist(add("k2")), "");
  ASSERT_EQ(publish_with("k2", "1.0.0", "legacy"), "");
  const Announcement a = answer();
  EXPECT_EQ(a.key, "k2");
  // The legacy key's signature goes in manifest.sig and k2's in manifest.k2.sig, so the two
  // differ.
  EXPECT_NE(a.signature, a.key_signature);
  // Programs with only the legacy key, new ones with the root, and both at once.
  EXPECT_EQ(verify("", public_hex["legacy"]), "");
  EXPECT_EQ(verify(root_hex), "");
  EXPECT_EQ(verify(root_hex, public_hex["legacy"]), "");
  EXPECT_EQ(verify("", public_hex["k2"]), "the manifest's signature is wrong");
  EXPECT_EQ(test::read_file(site / "releases/windows/1.0.0/manifest.sig"), a.signature + "\n");
  EXPECT_EQ(test::read_file(site / "releases/windows/1.0.0/manifest.k2.sig"), a.key_signature + "\n");
}

TEST_F(KeyListSite, VerifyRefusesWhatAnInstallerWould) {
  EXPECT_EQ(verify(root_hex), "the site has no key list (keys/keylist.toml)");
  // Published before the site had a list: no listed signature at all.
  ASSERT_EQ(publish_with("k1", "1.0.0"), "");
  ASSERT_EQ(keylist(add("k1")), "");
  // The 1.0.0 manifest was signed before any list existed, and listing k1 afterwards does not give
  // it a listed signature.
  EXPECT_EQ(verify(root_hex), "the manifest of 1.0.0 has no signature by a key of the key list");
  EXPECT_EQ(verify(other_root_hex), "the key list is not signed by the root key");
  EXPECT_EQ(verify("", ""), "verify needs --key-hex, --root-hex or both");
  // Four hex digits instead of 64.
  EXPECT_EQ(verify("12ab"), "bad root key: 64 hexadecimal digits expected");
  // A release published once k1 is listed carries its listed signature and passes.
  ASSERT_EQ(publish_with("k1", "1.0.1"), "");
  EXPECT_EQ(verify(root_hex), "");
}

// A CI still holding a key past its expiry fails before it signs anything.
TEST_F(KeyListSite, PublishRefusesAKeyFromItsExpiryDayOn) {
  ASSERT_EQ(keylist(add("k2", "2027-01-01")), "");
  SecretKey k2;
  std::string error;
  ASSERT_TRUE(read_secret_key(keys / "k2.key", k2, error)) << error;
  // Each time is the first second of its day. The day before expiry signs; the expiry day and any
  // later day refuse, naming the expiry date.
  const struct {
    const char* at;
    const char* refusal;  // empty: signs
  } cases[] = {
      {"2026-12-31", ""},
      {"2027-01-01", "the release key k2 expired on 2027-01-01"},
      {"2031-06-01", "the release key k2 expired on 2027-01-01"},
  };
  for (const auto& c : cases) {
    SigningPlan plan;
    error.clear();
    // plan_signing succeeds exactly when no refusal is expected.
    EXPECT_EQ(plan_signing(site, k2, {}, day(c.at), plan, error), *c.refusal == '\0') << c.at;
    EXPECT_EQ(error, c.refusal) << c.at;
  }
}

TEST_F(KeyListSite, BadKeyListChangesAreRefusedAndWriteNothing) {
  KeyListChange revoke_only;
  revoke_only.revoke_id = "k1";
  {
    const auto before = test::folder_files(site);
    // Only an addition can start a list.
    EXPECT_EQ(keylist(revoke_only), "the site has no key list yet: --add its first key");
    // A release key file given as the root is refused.
    EXPECT_EQ(keylist(add("k1"), "k2.key"), (keys / "k2.key").string() + " is a release key, not the root key");
    EXPECT_EQ(test::folder_files(site), before);
  }
  ASSERT_EQ(keylist(add("k1")), "");
  KeyListChange same_public = add("k1");
  // k9 would carry k1's public key.
  same_public.add_id = "k9";
  KeyListChange bad_id = add("k2");
  bad_id.add_id = "k/2";
  KeyListChange bad_public = add("k2");
  bad_public.add_public = "xyz";
  KeyListChange both;
  both.revoke_id = both.drop_id = "k1";
  KeyListChange unknown;
  unknown.revoke_id = "k7";
  KeyListChange drop_unknown;
  drop_unknown.drop_id = "k7";
  const std::pair<KeyListChange, std::string> cases[] = {
      {KeyListChange{}, "keylist needs --add, --revoke or --drop"},
      {add("k1"), "the key list already names a key k1"},
      {same_public, "the key list already names this public key as k1"},
      {bad_id, "bad key id: \"k/2\" (1 to 32 of letters, digits, '-' and '.')"},
      {bad_public, "bad public key for k2: 64 hexadecimal digits expected"},
      {add("k2", "2027-02-30"), "bad expiry date: \"2027-02-30\" (YYYY-MM-DD)"},
      {add("k2", "2026-12-14"), "the expiry date 2026-12-14 has passed"},
      {unknown, "the key list names no key k7"},
      {drop_unknown, "the key list names no key k7"},
      {both, "the key k1 cannot be both revoked and dropped"},
  };
  const auto before = test::folder_files(site);
  for (const auto& [change, message] : cases) EXPECT_EQ(keylist(change), message);
  // A list signed by another root is never built upon.
  EXPECT_EQ(keylist(add("k2"), "other-root.key"), "the site's key list: the key list is not signed by the root key");
  EXPECT_EQ(test::folder_files(site), before);
  // k1 is in the list now, so this revoke succeeds once and is then refused.
  revoke_only.revoke_id = "k1";
  ASSERT_EQ(keylist(revoke_only), "");
  EXPECT_EQ(keylist(revoke_only), "the key k1 is already revoked");
}

}  // namespace
}  // namespace qx::release
