// The signed key list as an installation reads it: the root's signature, the
// form, never an older list, and which manifests a listed key may sign.
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>

#include "update/key_list.h"
#include "update/limits.h"
#include "update/sha256.h"

namespace qx::update {
namespace {

// A fresh libsodium signing pair per construction, so each fixture member is a different key. sign
// returns the 64-byte detached signature as raw bytes in a string, not as hex; callers reinterpret
// its data() as the signature pointer.
struct Pair {
  std::array<std::uint8_t, 32> pk{};
  std::array<std::uint8_t, 64> sk{};
  Pair() { crypto_sign_keypair(pk.data(), sk.data()); }
  std::string sign(std::string_view message) const {
    std::uint8_t sig[64];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         sk.data());
    return std::string(reinterpret_cast<const char*>(sig), sizeof sig);
  }
};

// Turns a "YYYY-MM-DD" day into the seconds value the key list stores. A day that fails to parse
// marks the test failed but still returns 0, so the remaining checks run.
std::int64_t day(const char* text) {
  std::int64_t seconds = 0;
  EXPECT_TRUE(parse_key_date(text, seconds)) << text;
  return seconds;
}

// Builds a whole file the way a release does. The root signs key_list_signed_message(body), not
// the bare body, and key_list_file_text puts that signature ahead of the body. Passing another
// root or a changed body yields files that read_key_list has to refuse.
std::string signed_file(const Pair& root, std::string_view body) {
  const std::string sig = root.sign(key_list_signed_message(body));
  return key_list_file_text(reinterpret_cast<const std::uint8_t*>(sig.data()), body);
}

// A version 2 list whose keys cover each verdict: k1 is revoked; k2 runs to 2028-01-01; k3 ended
// on 2026-06-01, before the "now" used below.
class KeyListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    list.version = 2;
    list.keys.push_back({"k1", k1.pk, day("2027-01-01"), true});
    list.keys.push_back({"k2", k2.pk, day("2028-01-01"), false});
    list.keys.push_back({"k3", k3.pk, day("2026-06-01"), false});
  }
  Pair root, other_root, k1, k2, k3, stranger;
  KeyList list;
};

TEST_F(KeyListTest, ReadsBackWhatTheRootSigned) {
  const std::string text = signed_file(root, key_list_body(list));
  // rfind with position 0 can only match at the start, so 0 means the file opens with the
  // signature line.
  EXPECT_EQ(text.rfind("signature = \"", 0), 0u);
  KeyList read;
  std::string error;
  // Only the root's public key checks the file; the keys inside the list play no part in accepting
  // it.
  ASSERT_TRUE(read_key_list(text, root.pk.data(), read, error)) << error;
  EXPECT_EQ(read.version, 2);
  ASSERT_EQ(read.keys.size(), 3u);
  // Each key must come back with the same id, key, expiry and flag, in the order it was written.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(read.keys[i].id, list.keys[i].id);
    EXPECT_EQ(read.keys[i].public_key, list.keys[i].public_key);
    EXPECT_EQ(read.keys[i].expires, list.keys[i].expires);
    EXPECT_EQ(read.keys[i].revoked, list.keys[i].revoked);
  }
  // The body says plainly what it holds.
  EXPECT_NE(text.find("expires = \"2028-01-01\""), std::string::npos) << text;
}

TEST_F(KeyListTest, RefusesWhatTheRootDidNotSignOrCannotBeRead) {
  const std::string body = key_list_body(list);
  const std::string good = signed_file(root, body);
  // k1 no longer revoked, the signature as it was.
  std::string tampered = good;
  // 14 is the length of "revoked = true". The edited body claims k1 is live while the signature
  // still covers the original, so it must fail as unsigned rather than be read.
  tampered.replace(tampered.find("revoked = true"), 14, "revoked = false");
  // Signs any body with the real root, so those cases pass the signature check and reach the form
  // rules: version 0, no keys, 2027-02-29 (2027 is not a leap year), a missing revoked, a slash in
  // an id.
  auto with_body = [&](const std::string& b) { return signed_file(root, b); };
  const std::string key_line = "public = \"" + to_hex(k2.pk.data(), 32) + "\"";
  std::string twice = body;
  // A second k2 entry with a different expiry; a repeated id is refused even when the entries
  // differ.
  twice += "\n[[keys]]\nid = \"k2\"\n" + key_line + "\nexpires = \"2029-01-01\"\nrevoked = false\n";
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  } cases[] = {
      {"signed by another root", signed_file(other_root, body), "the key list is not signed by the root key"},
      {"changed after signing", tampered, "the key list is not signed by the root key"},
      {"no signature line", body, "the key list is not right: it does not begin with its signature"},
      {"signature line with CR LF", [&] {
         // Puts a CR before the first LF, so the signature line ends in CR LF, which the reader
         // does not take as the signature line.
         std::string t = good;
         t.insert(t.find('\n'), "\r");
         return t;
       }(), "the key list is not right: it does not begin with its signature"},
      {"version 0", with_body("version = 0\n"), "the key list is not right: no version"},
      {"no keys", with_body("version = 4\n"), "the key list is not right: no keys, or more than 64"},
      {"a key listed twice", with_body(twice), "the key list is not right: the key k2 is listed twice"},
      {"an impossible date", with_body("version = 1\n[[keys]]\nid = \"k\"\n" + key_line +
                                       "\nexpires = \"2027-02-29\"\nrevoked = false\n"),
       "the key list is not right: a key lacks a valid id, public, expires or revoked"},
      {"no revoked", with_body("version = 1\n[[keys]]\nid = \"k\"\n" + key_line + "\nexpires = \"2027-02-28\"\n"),
       "the key list is not right: a key lacks a valid id, public, expires or revoked"},
      {"an id with a slash", with_body("version = 1\n[[keys]]\nid = \"k/1\"\n" + key_line +
                                       "\nexpires = \"2027-02-28\"\nrevoked = false\n"),
       "the key list is not right: a key lacks a valid id, public, expires or revoked"},
      {"too large", signed_file(root, body + "# " + std::string(kKeyListMaxBytes, 'x') + "\n"),
       "the key list is not right: it does not begin with its signature"},
  };
  // Each case gets a fresh record and error string; only the message is compared, not what read
  // holds after a refusal.
  for (const Case& c : cases) {
    KeyList read;
    std::string error;
    EXPECT_FALSE(read_key_list(c.text, root.pk.data(), read, error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

// A list is current when its version is at least the highest one seen; 0 stands for none seen yet.
// An equal version passes, so the same list can be read again, and the message names both
// versions.
TEST_F(KeyListTest, NeverTakesAnOlderList) {
  std::string error;
  EXPECT_TRUE(key_list_is_current(list, 0, error));
  EXPECT_TRUE(key_list_is_current(list, 2, error));  // the same list again
  EXPECT_TRUE(key_list_is_current(list, 1, error));
  EXPECT_FALSE(key_list_is_current(list, 3, error));
  EXPECT_EQ(error, "the key list is older than one already seen (version 2, seen 3)");
}

TEST_F(KeyListTest, OnlyAListedUnrevokedUnexpiredKeySigns) {
  const std::string manifest = "version = \"1.0.1\"\n";
  // Signs signed_message(manifest), the prefixed form that manifest signatures cover, so a listed
  // key's signature verifies only over that form.
  auto sig = [&](const Pair& p) { return p.sign(signed_message(manifest)); };
  // 2026-12-14 plus an hour lies after k3's expiry and before k2's, so k2 is accepted and k3 is
  // expired.
  const std::int64_t now = day("2026-12-14") + 3600;
  struct Case {
    const char* name;
    std::string key_id;
    std::string signature;
    std::int64_t now;
    KeyVerdict verdict;
    const char* error;
  } cases[] = {
      {"listed and current", "k2", sig(k2), now, KeyVerdict::Accepted, ""},
      {"revoked", "k1", sig(k1), now, KeyVerdict::Revoked, "the manifest is signed by the key k1, which the key list revokes"},
      {"expired", "k3", sig(k3), now, KeyVerdict::Expired, "the manifest is signed by the key k3, which expired on 2026-06-01"},
      {"on its expiry day", "k2", sig(k2), day("2028-01-01"), KeyVerdict::Expired,
       "the manifest is signed by the key k2, which expired on 2028-01-01"},
      {"the second before", "k2", sig(k2), day("2028-01-01") - 1, KeyVerdict::Accepted, ""},
      {"unlisted", "k9", sig(stranger), now, KeyVerdict::Unlisted,
       "the manifest is signed by a key the key list does not name: k9"},
      {"no key named", "", sig(stranger), now, KeyVerdict::Unlisted,
       "the manifest is signed by a key the key list does not name: (none)"},
      {"a stranger's signature under a listed id", "k2", sig(stranger), now, KeyVerdict::BadSignature,
       "the manifest's signature by the key k2 is wrong"},
  };
  // Expiry starts at the first second of the named day: k2 is refused at day("2028-01-01") and
  // accepted one second earlier. An unnamed id, even an empty one, shown as "(none)", is Unlisted
  // before any signature is tried.
  for (const Case& c : cases) {
    std::string error;
    const KeyVerdict v = check_listed_signature(list, c.key_id, manifest,
                                                reinterpret_cast<const std::uint8_t*>(c.signature.data()), c.now, error);
    EXPECT_EQ(v, c.verdict) << c.name << ": " << to_string(v);
    // The error is compared only on refusal; on acceptance its content is not checked.
    if (v != KeyVerdict::Accepted) {
      EXPECT_EQ(error, c.error) << c.name;
    }
  }
}

// Only zero-padded YYYY-MM-DD days that exist on the calendar parse: 2028 is a leap year, 2027 is
// not, April has 30 days, and nothing before 1970-01-01 or after the day itself is taken.
TEST(KeyDates, OnlyRealDaysParse) {
  const std::pair<const char*, bool> cases[] = {
      {"2028-02-29", true}, {"2027-02-29", false}, {"2027-12-31", true}, {"2027-13-01", false},
      {"2027-04-31", false}, {"1970-01-01", true}, {"1969-12-31", false}, {"2027-1-01", false},
      {"2027-01-01T00", false}, {"", false}, {"20x7-01-01", false},
  };
  for (const auto& [text, ok] : cases) {
    std::int64_t seconds = -1;
    EXPECT_EQ(parse_key_date(text, seconds), ok) << text;
    if (ok) {
      // Parsing then printing must give the same text back, and every parsed day falls on a whole
      // multiple of 86400 seconds.
      EXPECT_EQ(key_date_text(seconds), text);
      EXPECT_EQ(seconds % 86400, 0);
    }
  }
  std::int64_t seconds = 0;
  // One absolute value pins the scale, so a shift made the same way in both parse and print is
  // still caught.
  ASSERT_TRUE(parse_key_date("2026-12-14", seconds));
  EXPECT_EQ(seconds, 1797206400);
}

}  // namespace
}  // namespace qx::update
