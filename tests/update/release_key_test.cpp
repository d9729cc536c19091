// The key an installation trusts a release by: the decision over a served
// key list, and the rotation an installation lives through (stage, apply,
// refuse a retired or unlisted key, refuse an older list) with nothing
// changed by a refusal. Signature files that name a listed key.
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <ctime>

#include "tests/update/test_support.h"
#include "update/apply.h"
#include "update/key_list.h"
#include "update/record.h"
#include "update/release_key.h"
#include "update/sha256.h"
#include "update/staging.h"

namespace qx::update {
namespace {

namespace fs = std::filesystem;

// Each Pair is a new libsodium key pair, so root, other_root, k1, k2, k3 and stranger are all
// different keys; sk is 64 bytes because a libsodium signing secret key holds the seed and the
// public key together.
struct Pair {
  std::array<std::uint8_t, kKeyBytes> pk{};
  std::array<std::uint8_t, 64> sk{};
  Pair() { crypto_sign_keypair(pk.data(), sk.data()); }
  std::string sign_hex(std::string_view message) const {
    std::uint8_t sig[kSignatureBytes];
    // A detached signature is the signature alone, without the message; the null length pointer
    // skips reporting its size, and the result goes out as hex for the answer fields.
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         sk.data());
    return to_hex(sig, sizeof sig);
  }
  // Signs what signed_message builds from the manifest text, not the raw text; RotationTest puts
  // this into latest_key_signature beside the fixture key's own signature.
  std::string sign_manifest_hex(std::string_view text) const { return sign_hex(signed_message(text)); }
};

// Turns a date text into seconds through parse_key_date and fails the current test when it does
// not parse, returning 0 then; it gives both expiry days and the clock's "now".
std::int64_t day(const char* text) {
  std::int64_t seconds = 0;
  EXPECT_TRUE(parse_key_date(text, seconds)) << text;
  return seconds;
}

// Builds a served key list: a body from version and keys, the body's signed message signed by
// `root`, and file text joining signature and body; passing other_root gives a well-formed list
// the real root never signed.
std::string signed_list(const Pair& root, std::int64_t version, const std::vector<ListedKey>& keys) {
  KeyList list;
  list.version = version;
  list.keys = keys;
  const std::string body = key_list_body(list);
  std::uint8_t sig[kSignatureBytes];
  // sign_hex yields hex while key_list_file_text takes raw bytes, so the signature is decoded back
  // into sig.
  from_hex(root.sign_hex(key_list_signed_message(body)), sig, kSignatureBytes);
  return key_list_file_text(sig, body);
}

// The answer for a manifest signed by a listed key (and by the legacy key,
// as a site in transition serves it).
UpdateAnswer listed_answer(const std::string& id, const std::string& key_signature) {
  // The legacy signature is a fixed 128 'a's; only latest_key and latest_key_signature change per
  // case, and an empty id means the release names no listed key.
  UpdateAnswer a;
  a.update_available = true;
  a.base = "https://cdn.test/r";
  a.latest_version = "1.0.0";
  a.latest_manifest = "manifest.toml";
  a.latest_signature = std::string(128, 'a');
  a.latest_key = id;
  a.latest_key_signature = key_signature;
  return a;
}

// One version-4 list drives every case: k1 revoked, k2 current, k3 expiring on the very day used
// as now, so the only key a case can be accepted with is k2.
TEST(ChooseReleaseKey, TheListTheKeyAndItsState) {
  ASSERT_GE(sodium_init(), 0);
  const Pair root, other_root, k1, k2, k3;
  const std::int64_t now = day("2027-03-01");
  const std::vector<ListedKey> keys = {{"k1", k1.pk, day("2030-01-01"), true},
                                       {"k2", k2.pk, day("2030-01-01"), false},
                                       {"k3", k3.pk, day("2027-03-01"), false}};
  const std::string list = signed_list(root, 4, keys);
  // Placeholder key signature: an accepted case must return these bytes in chosen.signature, which
  // shows the listed key's signature is taken rather than the legacy 'a' one.
  const std::string sig(128, 'b');
  const struct {
    const char* name;
    std::string list;
    std::string key;
    std::int64_t seen;
    FailureKind kind;  // None: accepted
    const char* message;
  } cases[] = {
      {"a listed, current key", list, "k2", 3, FailureKind::None, ""},
      {"the same list again", list, "k2", 4, FailureKind::None, ""},
      {"no list served", "", "k2", 0, FailureKind::BadKeyList, "the site serves no key list"},
      {"a list by another root", signed_list(other_root, 4, keys), "k2", 0, FailureKind::BadKeyList,
       "the key list is not signed by the root key"},
      {"a list that is not one", "version = 4\n", "k2", 0, FailureKind::BadKeyList,
       "the key list is not right: it does not begin with its signature"},
      {"an older list than seen", list, "k2", 5, FailureKind::OldKeyList,
       "the key list is older than one already seen (version 4, seen 5)"},
      {"a revoked key", list, "k1", 0, FailureKind::KeyRevoked,
       "the manifest is signed by the key k1, which the key list revokes"},
      {"an expired key, from its expiry day on", list, "k3", 0, FailureKind::KeyExpired,
       "the manifest is signed by the key k3, which expired on 2027-03-01"},
      {"an unlisted key", list, "k9", 0, FailureKind::KeyUnlisted,
       "the manifest is signed by a key the key list does not name: k9"},
      {"a release that names no key", list, "", 0, FailureKind::KeyUnlisted,
       "the release names no key from the key list: this program takes no other signature"},
  };
  for (const auto& c : cases) {
    ReleaseKey chosen;
    Failure error;
    // The seen column is the newest list version already known: 3 or 4 against a version-4 list
    // passes, 5 fails with OldKeyList; an empty key id also gets an empty key signature.
    const bool ok = choose_release_key(root.pk.data(), listed_answer(c.key, c.key.empty() ? "" : sig), c.list, c.seen,
                                       now, chosen, error);
    EXPECT_EQ(ok, c.kind == FailureKind::None) << c.name;
    EXPECT_EQ(error.kind, c.kind) << c.name;
    EXPECT_EQ(error.message, c.message) << c.name;
    // Only k2 cases are accepted, so the expected key and list version are fixed; the chosen key
    // also carries the whole list text.
    if (ok) {
      EXPECT_EQ(chosen.key_id, c.key) << c.name;
      EXPECT_EQ(chosen.public_key, k2.pk) << c.name;
      EXPECT_EQ(to_hex(chosen.signature.data(), kSignatureBytes), sig) << c.name;
      EXPECT_EQ(chosen.list_version, 4) << c.name;
      EXPECT_EQ(chosen.key_list, list) << c.name;
    }
  }
}

TEST(ChooseReleaseKey, ABuildWithoutARootKeyTrustsTheSingleKeyAsBefore) {
  test::TestKey single;
  UpdateAnswer a = listed_answer("k2", std::string(128, 'b'));
  ReleaseKey chosen;
  Failure error;
  // With no root key the served list is ignored: the key comes from update_key, the signature from
  // latest_signature, and key_id stays empty.
  ASSERT_TRUE(choose_release_key(nullptr, a, "", 0, 0, chosen, error)) << error;
  std::uint8_t expected[kKeyBytes];
  update_key(expected);
  EXPECT_EQ(to_hex(chosen.public_key.data(), kKeyBytes), to_hex(expected, kKeyBytes));
  EXPECT_EQ(to_hex(chosen.signature.data(), kSignatureBytes), a.latest_signature);
  EXPECT_TRUE(chosen.key_id.empty());
  // A legacy signature that is not hex is refused as BadSignature, not as a key-list failure.
  a.latest_signature = "not hex";
  EXPECT_FALSE(choose_release_key(nullptr, a, "", 0, 0, chosen, error));
  EXPECT_EQ(error.kind, FailureKind::BadSignature);
}

TEST(SignatureFiles, PlainAndListedFormsAndDamagedOnes) {
  // 64 zeros then 64 f's, so a round trip that swapped or cut halves would show.
  const std::string hex = std::string(64, '0') + std::string(64, 'f');
  // The list here is bare text, not a signed list: parsing returns whatever follows the signature
  // line verbatim, without checking it.
  const std::string list = "signature = \"...\"\nversion = 1\n";
  const struct {
    const char* name;
    std::string text;
    bool ok;
    const char* key_id;
    std::string key_list;
  } cases[] = {
      {"plain", hex + "\n", true, "", ""},
      {"plain, Windows line end", hex + "\r\n", true, "", ""},
      {"plain, trailing blanks", hex + " \r\n", true, "", ""},
      {"listed", hex + " k2\n" + list, true, "k2", list},
      {"listed without its list", hex + " k2\n", false, "", ""},
      {"a bad key id", hex + " k/2\n" + list, false, "", ""},
      {"a short signature", hex.substr(2) + " k2\n" + list, false, "", ""},
      {"empty", "", false, "", ""},
  };
  for (const auto& c : cases) {
    SignatureFile file;
    EXPECT_EQ(parse_signature_file(c.text, file), c.ok) << c.name;
    // Refused texts are only checked for the false result; their fields are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(to_hex(file.signature.data(), kSignatureBytes), hex) << c.name;
    EXPECT_EQ(file.key_id, c.key_id) << c.name;
    EXPECT_EQ(file.key_list, c.key_list) << c.name;
  }
  // What the engine writes reads back.
  ReleaseKey key;
  from_hex(hex, key.signature.data(), kSignatureBytes);
  key.key_id = "k2";
  key.key_list = list;
  SignatureFile file;
  // The engine's writer and the parser agree: key id and list survive a write and a read.
  ASSERT_TRUE(parse_signature_file(release_signature_file_text(key), file));
  EXPECT_EQ(file.key_id, "k2");
  EXPECT_EQ(file.key_list, list);
}

// An installation on a build with a root key, through a rotation.
class RotationTest : public test::EngineFixture {
 protected:
  // The root key's hex goes into QX_ROOT_KEY for each test and TearDown clears it, so later tests
  // run as a build without a root key.
  void SetUp() override { test::set_env("QX_ROOT_KEY", to_hex(root.pk.data(), kKeyBytes).c_str()); }
  void TearDown() override { test::set_env("QX_ROOT_KEY", nullptr); }

  // Publishes `version` signed by `by` under the id `id` (and by the legacy
  // key), with the key list `list` served beside it.
  UpdateAnswer publish(const std::string& version, const Pair& by, const std::string& id, const std::string& list) {
    // Release files carry the version in their contents, so a repair or upgrade shows on disk; the
    // fixture's own key signs the manifest and `by` adds the listed signature under `id`.
    const test::TestRelease r =
        test::make_release(key, version, {{"game.exe", "exe " + version}, {"data/a.pck", "data " + version}});
    UpdateAnswer a = test::publish(server, r, base);
    a.latest_key = id;
    a.latest_key_signature = by.sign_manifest_hex(r.text);
    // The served bodies are written under the server's mutex, the same lock body reads take.
    std::lock_guard lock(server.mutex);
    server.bodies[base + "/" + kKeyListPath] = list;
    return a;
  }
  bool update(const UpdateAnswer& a, Failure& error) {
    // Apply runs only when staging succeeded, thanks to the short circuit.
    return stage_release(install, a, server.fetch(), {}, error, true) && update::apply(install, error);
  }
  std::string installed_version() {
    Manifest record;
    // "(none)" marks a record that cannot be read, which the last test relies on once the root key
    // is gone.
    return read_installed_record(install, record) ? record.version : "(none)";
  }
  // Every file of the update folder and the game, for "nothing changed".
  std::map<std::string, std::string> snapshot() {
    // Walks the whole installation tree, so any file a refused staging wrote or changed makes the
    // maps differ.
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(install); it != fs::recursive_directory_iterator(); ++it)
      if (it->is_regular_file()) files[it->path().string()] = test::read_file(it->path());
    return files;
  }

  Pair root, k1, k2, stranger;
  // An expiry far enough out that no key in these tests expires.
  const std::int64_t far = day("2099-01-01");
};

TEST_F(RotationTest, RotateThenRefuseTheRetiredTheUnlistedAndAnOlderList) {
  const std::string v1 = signed_list(root, 1, {{"k1", k1.pk, far, false}});
  Failure error;
  ASSERT_TRUE(update(publish("1.0.0", k1, "k1", v1), error)) << error;
  EXPECT_EQ(installed_version(), "1.0.0");
  EXPECT_EQ(test::read_file(layout().key_list()), v1);
  // The record names its key and carries the list, so it reads offline.
  EXPECT_NE(test::read_file(layout().installed_sig()).find(" k1\n" + v1), std::string::npos);

  // Rotation: k2 in, k1 revoked.
  const std::string v2 = signed_list(root, 2, {{"k1", k1.pk, far, true}, {"k2", k2.pk, far, false}});
  ASSERT_TRUE(update(publish("1.0.1", k2, "k2", v2), error)) << error;
  EXPECT_EQ(installed_version(), "1.0.1");
  EXPECT_EQ(test::read_file(layout().key_list()), v2);

  // Taken after 1.0.1 is in place; every refusal below must leave exactly these files.
  const auto before = snapshot();
  const struct {
    const char* name;
    const Pair& by;
    const char* id;
    const std::string& list;
    FailureKind kind;
    const char* message;
  } refused[] = {
      {"the revoked key", k1, "k1", v2, FailureKind::KeyRevoked,
       "the manifest is signed by the key k1, which the key list revokes"},
      {"an unlisted key", stranger, "k7", v2, FailureKind::KeyUnlisted,
       "the manifest is signed by a key the key list does not name: k7"},
      {"a stranger's signature under a listed id", stranger, "k2", v2, FailureKind::BadSignature,
       "the manifest's signature by the key k2 is wrong"},
      {"the older list served again", k1, "k1", v1, FailureKind::OldKeyList,
       "the key list is older than one already seen (version 1, seen 2)"},
  };
  // Stage only, never apply: a refusal must come from staging itself, with its kind and message,
  // and change nothing.
  for (const auto& c : refused) {
    EXPECT_FALSE(stage_release(install, publish("1.0.2", c.by, c.id, c.list), server.fetch(), {}, error, true))
        << c.name;
    EXPECT_EQ(error.kind, c.kind) << c.name;
    EXPECT_EQ(error.message, c.message) << c.name;
    EXPECT_EQ(snapshot(), before) << c.name;
  }
  // The stored list gone, the record's own list still bars the older one.
  fs::remove(layout().key_list());
  // With the stored list deleted, version 2 is still known from the installed record, so the
  // served version-1 list stays refused.
  EXPECT_FALSE(stage_release(install, publish("1.0.2", k1, "k1", v1), server.fetch(), {}, error, true));
  EXPECT_EQ(error.kind, FailureKind::OldKeyList) << error;
  EXPECT_EQ(installed_version(), "1.0.1");
}

TEST_F(RotationTest, ARootKeyBuildNeverFallsBackToTheSingleKey) {
  // Signed correctly by the legacy key alone: refused.
  const std::string v1 = signed_list(root, 1, {{"k1", k1.pk, far, false}});
  UpdateAnswer legacy_only = publish("1.0.0", k1, "k1", v1);
  legacy_only.latest_key.clear();
  legacy_only.latest_key_signature.clear();
  Failure error;
  // Under a root key an answer naming no listed key is refused even though its legacy signature is
  // right.
  EXPECT_FALSE(stage_release(install, legacy_only, server.fetch(), {}, error, true));
  EXPECT_EQ(error.kind, FailureKind::KeyUnlisted) << error;
  // An installation the single key put in place still reads, and updates.
  test::set_env("QX_ROOT_KEY", nullptr);
  ASSERT_TRUE(update(legacy_only, error)) << error;
  // The root key goes back before the next update, so the 1.0.1 step proves an installation put
  // there by the single key takes a listed update.
  test::set_env("QX_ROOT_KEY", to_hex(root.pk.data(), kKeyBytes).c_str());
  EXPECT_EQ(installed_version(), "1.0.0");
  ASSERT_TRUE(update(publish("1.0.1", k1, "k1", v1), error)) << error;
  EXPECT_EQ(installed_version(), "1.0.1");
}

TEST_F(RotationTest, ARecordOfARetiredKeyStillReadsAndRepairs) {
  const std::string v1 = signed_list(root, 1, {{"k1", k1.pk, far, false}});
  Failure error;
  ASSERT_TRUE(update(publish("1.0.0", k1, "k1", v1), error)) << error;
  // k1 retired later: the installed release stays the installation's.
  const std::string v2 = signed_list(root, 2, {{"k1", k1.pk, far, true}, {"k2", k2.pk, far, false}});
  (void)publish("1.0.0", k2, "k2", v2);
  EXPECT_EQ(installed_version(), "1.0.0");
  // A repair of the same release, now signed by k2, puts a damaged file back.
  test::write_file(install / "game.exe", "damaged");
  // Same version again, now signed by k2 under the list that revokes k1: the damaged file is put
  // back.
  ASSERT_TRUE(update(publish("1.0.0", k2, "k2", v2), error)) << error;
  EXPECT_EQ(test::read_file(install / "game.exe"), "exe 1.0.0");
  // Without the root key the listed record cannot be trusted.
  test::set_env("QX_ROOT_KEY", nullptr);
  // Without a root key a record written under a listed key does not read at all.
  EXPECT_EQ(installed_version(), "(none)");
}

}  // namespace
}  // namespace qx::update
