// The setup program a release carries: its four lines at the top of the
// manifest (written, read strictly, found even when the rest is not
// readable), the judgement of a release above this program's level, and
// the fetch that checks the program against its signed size and hash.
#include <gtest/gtest.h>

#include "build_settings.h"
#include "tests/update/test_support.h"
#include "update/carried_setup.h"
#include "update/manifest.h"
#include "update/sha256.h"

namespace qx::update {
namespace {

// A well-formed SHA-256 field of 64 lower-case hex digits.
const std::string kSha(64, 'b');
// The four keys that every manifest needs, placed after the setup lines in most cases below.
const std::string kBody = "version = \"1.0.1\"\ncompat = 2\nkind = \"optional\"\ntarget = \"windows\"\n";

// Builds the four setup lines in their required order, with " = " and "\n"; each value is pasted
// in as raw text, so cases can pass malformed values.
std::string lines(const std::string& sha = kSha, const std::string& size = "2048", const std::string& zsize = "1000",
                  const std::string& compat = "2") {
  return "setup_sha256 = \"" + sha + "\"\nsetup_size = " + size + "\nsetup_zsize = " + zsize +
         "\nsetup_compat = " + compat + "\n";
}

TEST(CarriedSetup, LinesAreWrittenFirstAndReadStrictly) {
  Manifest m;
  // Field order is hash, size, download size, compat, as the checks on the parsed copy below
  // confirm.
  m.setup = {kSha, 2048, 1000, 2};
  m.version = "1.0.1";
  m.compat = 2;
  m.kind = "optional";
  m.target = "windows";
  const std::string text = manifest_text(m);
  EXPECT_TRUE(text.starts_with(lines())) << text;
  Manifest back;
  std::string error;
  ASSERT_TRUE(parse_manifest(text, back, error)) << error;
  EXPECT_EQ(back.setup.sha256, kSha);
  EXPECT_EQ(back.setup.size, 2048u);
  EXPECT_EQ(back.setup.zsize, 1000u);
  EXPECT_EQ(back.setup.compat, 2);
  // None carried: the text is as before, and nothing is read.
  m.setup = {};
  // With no setup carried, the text starts with the version line, so manifests without one read as
  // before.
  EXPECT_TRUE(manifest_text(m).starts_with("version = "));

  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  // Sixty-three valid digits plus one upper-case digit, so only the letter case makes the hash
  // invalid.
  const std::string upper = std::string(63, 'b') + "B";
  // The reading is strict: 1073741825 is one byte over 1 GiB (1073741824), zero values, leading
  // zeros, signs, missing spaces, CRLF endings, a changed order, a missing line or lines that come
  // after other keys are all refused.
  const Case cases[] = {
      {"the four lines", lines() + kBody, true},
      {"the four lines alone", lines(), true},
      {"no lines", kBody, false},
      {"upper-case hex", lines(upper) + kBody, false},
      {"short hash", lines(std::string(63, 'b')) + kBody, false},
      {"zero size", lines(kSha, "0") + kBody, false},
      {"leading zero", lines(kSha, "02048") + kBody, false},
      {"signed size", lines(kSha, "+2048") + kBody, false},
      {"size over 1 GiB", lines(kSha, "1073741825") + kBody, false},
      {"zero zsize", lines(kSha, "2048", "0") + kBody, false},
      {"zero compat", lines(kSha, "2048", "1000", "0") + kBody, false},
      {"no spaces around =", "setup_sha256=\"" + kSha + "\"\n" + lines().substr(lines().find('\n') + 1), false},
      {"carriage returns", "setup_sha256 = \"" + kSha + "\"\r\nsetup_size = 1\r\nsetup_zsize = 1\r\nsetup_compat = 1\r\n",
       false},
      {"out of order", "setup_size = 2048\nsetup_sha256 = \"" + kSha + "\"\nsetup_zsize = 1000\nsetup_compat = 2\n",
       false},
      {"a line missing", lines().substr(0, lines().rfind("setup_compat")), false},
      {"after other keys", kBody + lines(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CarriedSetup setup;
    EXPECT_EQ(read_carried_setup(c.text, setup), c.ok);
    // A refused read leaves the hash empty, so a caller never sees a partly filled result.
    if (!c.ok) {
      EXPECT_TRUE(setup.sha256.empty());
    }
  }
  // Lines that begin the text but are damaged make the manifest bad.
  EXPECT_FALSE(parse_manifest(lines(kSha, "0") + kBody, back, error));
  EXPECT_EQ(error, "the manifest's setup program lines are not valid");
}

TEST(CarriedSetup, ReleaseAboveTheReadableLevelNeedsANewerSetup) {
  test::TestKey key;
  // Signs the exact text with the test key and passes the signature bytes, so every case gets past
  // the signature check and the highest level this reader can handle is the only thing that
  // varies.
  const auto read = [&](const std::string& text, std::int64_t readable, Manifest& m, Failure& f) {
    std::uint8_t sig[kSignatureBytes];
    EXPECT_TRUE(from_hex(key.sign_manifest_hex(text), sig, kSignatureBytes));
    return read_release_manifest(text, sig, readable, m, f);
  };
  // The release version is named when the manifest could be read, and left out when it could not.
  const std::string newer = std::string("release 1.0.1 needs a newer Quorvex Setup: get it from ") + QX_WEBSITE_URL;
  const std::string unnamed = std::string("this release needs a newer Quorvex Setup: get it from ") + QX_WEBSITE_URL;
  // A format a reader cannot parse at all (a key of a kind it refuses).
  const std::string future = "version = \"1.0.1\"\ncompat = \"three\"\nkind = \"optional\"\ntarget = \"windows\"\n";
  struct Case {
    const char* name;
    std::string text;
    std::int64_t readable;
    FailureKind kind;
    std::string message;
    bool carried;
  };
  // A setup_compat of 3 above the readable level 2 turns an unreadable manifest into
  // NeedsNewerSetup; at 2 it is an ordinary BadRelease carrying the parse message.
  const Case cases[] = {
      {"readable", lines() + kBody, 2, FailureKind::None, "", true},
      {"above, carrying", lines() + kBody, 1, FailureKind::NeedsNewerSetup, newer, true},
      {"above, carrying none", kBody, 1, FailureKind::NeedsNewerSetup, newer, false},
      {"unreadable, carrying a newer one", lines(kSha, "2048", "1000", "3") + future, 2, FailureKind::NeedsNewerSetup,
       unnamed, true},
      {"unreadable, carrying one no newer", lines(kSha, "2048", "1000", "2") + future, 2, FailureKind::BadRelease,
       "the manifest lacks its version, compat, kind or target", true},
      {"unreadable, carrying none", future, 2, FailureKind::BadRelease,
       "the manifest lacks its version, compat, kind or target", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Manifest m;
    Failure f;
    EXPECT_EQ(read(c.text, c.readable, m, f), c.kind == FailureKind::None);
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.message, c.message);
    // The carried lines are kept in the manifest even when the release is refused, so a caller can
    // still fetch the newer setup.
    EXPECT_EQ(m.setup.sha256, c.carried ? kSha : "");
  }
  // The signature is checked before anything is read.
  Manifest m;
  Failure f;
  std::uint8_t sig[kSignatureBytes];
  // Signed over a size of 2048 but read with 4096, so the bytes differ and must fail with
  // BadSignature before anything is filled in.
  ASSERT_TRUE(from_hex(key.sign_manifest_hex(lines() + kBody), sig, kSignatureBytes));
  EXPECT_FALSE(read_release_manifest(lines(kSha, "4096") + kBody, sig, 1, m, f));
  EXPECT_EQ(f.kind, FailureKind::BadSignature);
  EXPECT_TRUE(m.setup.sha256.empty());
}

TEST(CarriedSetup, FetchChecksTheProgramAgainstTheSignedListing) {
  const std::string program = "MZ" + test::sample_bytes(300000, 7);
  const std::string frame = test::zstd_frame(program);
  const std::string base = "https://cdn.test/r";
  // Listing for the exact program: its hash, its size, the frame's size as the download size, and
  // compat 2.
  const CarriedSetup listed{sha256_hex(program), program.size(), frame.size(), 2};
  // The fake server is keyed by this address, base followed by /blobs/ and the listed hash.
  const std::string url = base + "/blobs/" + listed.sha256;
  std::string flipped = frame;
  flipped[frame.size() / 2] ^= 0x40;
  // Same length but another seed, so size checks pass and only the hash can tell it apart.
  const std::string other = "MZ" + test::sample_bytes(300000, 8);

  struct Case {
    const char* name;
    std::string served;  // empty: nothing at the address
    CarriedSetup listing;
    FailureKind kind;
    std::string message;
  };
  const std::string refused = "the newer setup program was refused: ";
  // Each refusal changes a single value: the content's hash, the listed size plus one, or the
  // listed download size plus one.
  const Case cases[] = {
      {"as listed", frame, listed, FailureKind::None, ""},
      // Damaged or decoded to other bytes, depending on where the byte lands.
      {"a flipped byte", flipped, listed, FailureKind::DamagedBlob, ""},
      {"another program", test::zstd_frame(other), {listed.sha256, other.size(), test::zstd_frame(other).size(), 2},
       FailureKind::DamagedBlob, refused + "it does not match the release's SHA-256"},
      {"listed larger", frame, {listed.sha256, program.size() + 1, frame.size(), 2}, FailureKind::DamagedBlob,
       refused + "it is not the size the release lists"},
      {"download shorter than listed", frame, {listed.sha256, program.size(), frame.size() + 1, 2},
       FailureKind::DamagedBlob, refused + "its download is not the size the release lists"},
      {"missing", "", listed, FailureKind::Network, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeServer server;
    // An empty served body means nothing is registered, so the fetch fails as Network.
    if (!c.served.empty()) server.bodies[url] = c.served;
    // Preset so each failing case shows the output is emptied, not left holding old bytes.
    std::string got = "stale";
    Failure f;
    EXPECT_EQ(fetch_carried_setup(base, c.listing, server.fetch(), {}, got, f), c.kind == FailureKind::None);
    EXPECT_EQ(f.kind, c.kind);
    if (c.kind == FailureKind::None) {
      EXPECT_TRUE(test::same_bytes(got, program));
    } else {
      EXPECT_TRUE(got.empty());  // nothing of a refused program is kept
    }
    if (!c.message.empty()) {
      EXPECT_EQ(f.message, c.message);
    }
  }
}

}  // namespace
}  // namespace qx::update
