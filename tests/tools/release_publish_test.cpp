// publish and verify on a site folder: what lands where, re-used blobs,
// the refusals with their messages, and verify catching tampering.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/tools/release_support.h"
#include "tools/release/keys.h"
#include "tools/release/publish.h"
#include "tools/release/site.h"
#include "tools/release/verify.h"
#include "update/manifest.h"
#include "update/sha256.h"

namespace qx::release {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh key and the sample game written to game; site does not exist until
// something is published.
class PublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(generate_key_file(dir.path() / "release.key", public_hex, error)) << error;
    test::write_game(game, game_files);
  }

  // Options for a release of the game into site. Target, channel and kind keep their defaults,
  // which the tests below read as windows, stable and optional.
  PublishOptions options(const std::string& version) const {
    PublishOptions o;
    o.key_file = dir.path() / "release.key";
    o.game_dir = game;
    o.site_dir = site;
    o.version = version;
    // The trailing slash is dropped in the announced base.
    o.base_url = "https://127.0.0.1:8443/";
    o.level = 3;  // quick; the default level is the benchmark's business
    o.jobs = 2;
    return o;
  }

  bool publish_version(const std::string& version, PublishSummary& summary, std::string& error) {
    return publish(options(version), summary, error, nullptr);
  }

  // Checks with the single public key only, no root key, and returns the message or empty.
  std::string verify_error() const {
    VerifyOptions v;
    v.site_dir = site;
    v.key_hex = public_hex;
    VerifySummary summary;
    std::string error;
    return verify_site(v, summary, error) ? "" : error;
  }

  // A whole file's blob is named by the SHA-256 of its uncompressed content.
  fs::path blob_of(const std::string& content) const { return site / "blobs" / update::sha256_hex(content); }

  test::TempDir dir;
  fs::path game = dir.path() / "game";
  fs::path site = dir.path() / "site";
  test::GameFiles game_files = test::sample_game();
  std::string public_hex;
};

// One publish, then each place it writes is checked as the installer or the server would read it.
TEST_F(PublishTest, WritesBlobsSignedManifestAndAnswer) {
  PublishSummary summary;
  std::string error;
  ASSERT_TRUE(publish_version("1.0.0", summary, error)) << error;
  EXPECT_EQ(summary.files, game_files.size());
  EXPECT_EQ(summary.new_blobs, game_files.size() - 1);  // two files share one content
  // releases/<target>/<version>/manifest.toml, relative to the site folder.
  EXPECT_EQ(summary.manifest, "releases/windows/1.0.0/manifest.toml");
  EXPECT_EQ(verify_error(), "");

  // The answer, read as the installer's query reads it.
  bool found = false;
  Announcement answer;
  ASSERT_TRUE(read_announcement(site, "windows", "stable", found, answer, error)) << error;
  ASSERT_TRUE(found);
  EXPECT_EQ(answer.base, "https://127.0.0.1:8443");
  EXPECT_EQ(answer.version, "1.0.0");
  // Whole files need compat 1.
  EXPECT_EQ(answer.compat, 1);
  EXPECT_EQ(answer.manifest, summary.manifest);

  // The manifest: path order, sizes, hashes, zsizes of the blobs on the site.
  const std::string text = test::read_file(site / summary.manifest);
  update::Manifest manifest;
  ASSERT_TRUE(update::parse_manifest(text, manifest, error)) << error;
  EXPECT_EQ(manifest.kind, "optional");
  EXPECT_EQ(manifest.target, "windows");
  ASSERT_EQ(manifest.files.size(), game_files.size());
  // The manifest lists files in the same order that game_files iterates.
  auto expected = game_files.begin();
  for (const update::ManifestFile& f : manifest.files) {
    EXPECT_EQ(f.path, expected->first);
    EXPECT_EQ(f.size, expected->second.size());
    EXPECT_EQ(f.sha256, update::sha256_hex(expected->second));
    // zsize is the size of the stored blob file.
    EXPECT_EQ(f.zsize, fs::file_size(blob_of(expected->second)));
    ++expected;
  }
  // The signature file beside it holds the answer's signature.
  EXPECT_EQ(test::read_file(site / "releases/windows/1.0.0/manifest.sig"), answer.signature + "\n");
  // Publish also writes the none.json answer and the server snippet, each matching what the tool
  // generates.
  EXPECT_EQ(test::read_file(site / "updates/none.json"), no_release_json());
  EXPECT_EQ(test::read_file(site / kSnippetName), nginx_snippet());
  // No unfinished .part file is left anywhere on the site.
  for (const auto& entry : fs::recursive_directory_iterator(site))
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
}

// 1.0.1 over 1.0.0: only new contents become blobs, and nothing that 1.0.0 uses goes away.
TEST_F(PublishTest, ASecondReleaseMakesOnlyTheNewBlobs) {
  PublishSummary first, second;
  std::string error;
  ASSERT_TRUE(publish_version("1.0.0", first, error)) << error;
  // big.bin does not change, so its blob's modification time must stay as it was.
  const fs::path kept_blob = blob_of(game_files["data/textures/big.bin"]);
  const auto kept_time = fs::last_write_time(kept_blob);

  // version.txt becomes 6 bytes, level_1.json gets 200000 new bytes and level_2.json goes; the two
  // new blobs are exactly those two contents.
  test::write_file(game / "version.txt", "1.0.1\n");
  test::write_file(game / "data/levels/level_1.json", test::text_bytes(200000, 30));
  fs::remove(game / "data/levels/level_2.json");
  ASSERT_TRUE(publish_version("1.0.1", second, error)) << error;
  EXPECT_EQ(second.files, game_files.size() - 1);
  EXPECT_EQ(second.new_blobs, 2u);
  EXPECT_EQ(second.new_bytes, 6u + 200000u);
  EXPECT_EQ(fs::last_write_time(kept_blob), kept_time);
  EXPECT_EQ(verify_error(), "");
  // The old release stays complete for anyone still fetching it.
  EXPECT_TRUE(fs::exists(site / "releases/windows/1.0.0/manifest.toml"));
  // game_files still holds level_1's old content, whose blob 1.0.0 needs.
  EXPECT_TRUE(fs::exists(blob_of(game_files["data/levels/level_1.json"])));
}

TEST_F(PublishTest, RefusesVersionsThatAreNotNewer) {
  PublishSummary summary;
  std::string error;
  ASSERT_TRUE(publish_version("1.2.0", summary, error)) << error;
  // 1.2 equals 1.2.0 as numbers and the others are older, so all four are refused.
  for (const char* version : {"1.2.0", "1.2", "1.1.9", "0.9"}) {
    SCOPED_TRACE(version);
    error.clear();
    EXPECT_FALSE(publish_version(version, summary, error));
    EXPECT_EQ(error, "the site already announces 1.2.0 for windows/stable: " + std::string(version) +
                         " is not newer (--force publishes it anyway)");
  }
  // Another channel has its own announcement; --force overrides.
  PublishOptions beta = options("1.0.0");
  // The beta channel has no announcement yet, so 1.0.0 is accepted there.
  beta.channel = "beta";
  EXPECT_TRUE(publish(beta, summary, error, nullptr)) << error;
  PublishOptions forced = options("1.1.0");
  // force accepts 1.1.0 below the announced 1.2.0.
  forced.force = true;
  EXPECT_TRUE(publish(forced, summary, error, nullptr)) << error;
  // 1.10 is newer because 10 > 2, even though as text it sorts before 1.2.0.
  EXPECT_TRUE(publish_version("1.10", summary, error)) << error;  // numbers, not text
}

// Each bad option is refused with its message while the site folder is still absent.
TEST_F(PublishTest, RefusesBadOptionsBeforeTouchingTheSite) {
  struct Case {
    const char* name;
    void (*change)(PublishOptions&);
    const char* message;
  };
  const Case cases[] = {
      {"version with letters", [](PublishOptions& o) { o.version = "1.0-beta"; },
       "bad version: \"1.0-beta\" (dot-separated numbers, at most 32 characters)"},
      {"empty version piece", [](PublishOptions& o) { o.version = "1..0"; },
       "bad version: \"1..0\" (dot-separated numbers, at most 32 characters)"},
      {"empty version", [](PublishOptions& o) { o.version = ""; },
       "bad version: \"\" (dot-separated numbers, at most 32 characters)"},
      {"target with a slash", [](PublishOptions& o) { o.target = "win/64"; },
       "bad target: \"win/64\" (letters, digits, '-' and '.')"},
      {"channel beginning with a dot", [](PublishOptions& o) { o.channel = ".."; },
       "bad channel: \"..\" (letters, digits, '-' and '.')"},
      {"kind", [](PublishOptions& o) { o.kind = "Critical"; }, "bad kind: \"Critical\" (server, optional or critical)"},
      {"compat", [](PublishOptions& o) { o.compat = -1; }, "bad compat: it must be greater than 0"},
      {"level", [](PublishOptions& o) { o.level = 23; }, "bad level: 23 (0 stores, 1 to 22 compress)"},
      {"base URL", [](PublishOptions& o) { o.base_url = "ftp://example"; }, "not a web address: ftp://example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PublishOptions o = options("1.0.0");
    c.change(o);
    PublishSummary summary;
    std::string error;
    EXPECT_FALSE(publish(o, summary, error, nullptr));
    EXPECT_EQ(error, c.message);
    EXPECT_FALSE(fs::exists(site));
  }
}

// Each bad path is added alone to the sample game and must stop publish before anything is
// announced.
TEST_F(PublishTest, RefusesPathsTheInstallerWouldRefuse) {
  struct Case {
    const char* path;
    const char* reason;
  };
  const Case cases[] = {
      // A file of that name could never be placed over the installer's folder
      // (first: the cases below leave a folder of that name behind).
      {"Update", "the update folder belongs to the installer"},
      {"UPDATE", "the update folder belongs to the installer"},
      {".hidden", "names beginning with '.' are refused"},
      {"data/.cfg", "names beginning with '.' are refused"},
      {"update/x.bin", "the update folder belongs to the installer"},
      {"Update/x.bin", "the update folder belongs to the installer"},
      {"data/trailing.", "names ending in a space or '.' are refused"},
      {"data/space ", "names ending in a space or '.' are refused"},
      {"data/what?.txt", "names holding control characters or any of \\ : < > \" | ? * are refused"},
      {"data/c:x", "names holding control characters or any of \\ : < > \" | ? * are refused"},
      {"data/back\\slash", "names holding control characters or any of \\ : < > \" | ? * are refused"},
      {"data/tab\there", "names holding control characters or any of \\ : < > \" | ? * are refused"},
      {"DATA/Empty.dat", "it differs from DATA/Empty.dat only in case"},
      {"data/nul.txt", "Windows device names (con, nul, com1, lpt1, ...) are refused"},
      {"CON/x.bin", "Windows device names (con, nul, com1, lpt1, ...) are refused"},
      {"logs/lpt9", "Windows device names (con, nul, com1, lpt1, ...) are refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    test::write_file(game / c.path, "x");
    PublishSummary summary;
    std::string error;
    EXPECT_FALSE(publish_version("1.0.0", summary, error));
    // Case duplicates name the later path in path order.
    const std::string named = std::string(c.path) == "DATA/Empty.dat" ? "data/empty.dat" : c.path;
    EXPECT_EQ(error, "cannot publish " + named + ": " + c.reason);
    // A refusal announces nothing.
    EXPECT_FALSE(fs::exists(site / "updates"));
    // Removes the bad file so the next case starts from the sample game.
    fs::remove(game / c.path);
  }
  // Names that differ only in Unicode case are one file on Windows.
  test::write_file(game / "data/\xC3\x84.bin", "x");
  // The error names this second path, whose byte 0xA4 sorts after 0x84.
  test::write_file(game / "data/\xC3\xA4.bin", "y");
  {
    PublishSummary summary;
    std::string error;
    EXPECT_FALSE(publish_version("1.0.0", summary, error));
    EXPECT_EQ(error, "cannot publish data/\xC3\xA4.bin: it differs from data/\xC3\x84.bin only in case");
    fs::remove(game / "data/\xC3\x84.bin");
    fs::remove(game / "data/\xC3\xA4.bin");
  }
  // update.bin and sub/update/x are fine names.
  test::write_file(game / "update.bin", "x");
  test::write_file(game / "sub/update/x", "y");
  PublishSummary summary;
  std::string error;
  // With the refused names gone, publish succeeds.
  EXPECT_TRUE(publish_version("1.0.0", summary, error)) << error;
}

TEST_F(PublishTest, RefusesLongPathsHugeFilesAndAnEmptyFolder) {
  PublishSummary summary;
  std::string error;
  // The 5 bytes of "data/" plus 236 make 241, one over the limit.
  const std::string long_name = "data/" + std::string(236, 'a');  // 241 bytes
  test::write_file(game / long_name, "x");
  EXPECT_FALSE(publish_version("1.0.0", summary, error));
  EXPECT_EQ(error, "cannot publish " + long_name + ": the path is longer than 240 bytes");
  fs::remove(game / long_name);

  // Sparse: nothing is read before the size refuses it.
  const fs::path huge = game / "data/huge.pak";
  test::write_file(huge, "");
  // 1 << 38 is 256 GiB, and the file ends one byte past it.
  ASSERT_EQ(::truncate(huge.c_str(), (1ll << 38) + 1), 0);
  error.clear();
  EXPECT_FALSE(publish_version("1.0.0", summary, error));
  EXPECT_EQ(error, "cannot publish data/huge.pak: it is larger than 256 GiB");
  fs::remove(huge);

  test::TempDir empty;
  PublishOptions o = options("1.0.0");
  o.game_dir = empty.path();
  error.clear();
  EXPECT_FALSE(publish(o, summary, error, nullptr));
  EXPECT_EQ(error, "no files to publish in " + empty.path().string());
  o.game_dir = game;
  o.site_dir = game / "site";
  EXPECT_FALSE(publish(o, summary, error, nullptr));
  EXPECT_EQ(error, "the site folder lies inside the game folder");
}

// Each damage is undone before the next, so each message is the first problem found.
TEST_F(PublishTest, VerifyReportsTheFirstProblem) {
  PublishSummary summary;
  std::string error;
  ASSERT_TRUE(publish_version("1.0.0", summary, error)) << error;
  const fs::path manifest = site / summary.manifest;
  const std::string manifest_text = test::read_file(manifest);
  const fs::path level = blob_of(game_files["data/levels/level_1.json"]);
  const std::string level_blob = test::read_file(level);

  // A changed byte inside a blob (same length).
  std::string flipped = level_blob;
  // Flipping one bit keeps the size, so this reaches the content check.
  flipped[flipped.size() / 2] ^= 1;
  test::write_file(level, flipped);
  EXPECT_EQ(verify_error(), "the blob of data/levels/level_1.json is damaged");
  // One byte more is reported as a size fault.
  test::write_file(level, level_blob + "x");
  EXPECT_EQ(verify_error(), "the blob of data/levels/level_1.json is not its size");
  fs::remove(level);
  EXPECT_EQ(verify_error(), "the blob of data/levels/level_1.json is missing");
  test::write_file(level, level_blob);
  // With the blob restored, the site passes again.
  EXPECT_EQ(verify_error(), "");

  // A manifest changed after signing: one more byte of whitespace will do.
  test::write_file(manifest, manifest_text + "\n");
  EXPECT_EQ(verify_error(), "the manifest's signature is wrong");
  test::write_file(manifest, manifest_text);

  // Someone else's key.
  std::string other_key;
  ASSERT_TRUE(generate_key_file(dir.path() / "other.key", other_key, error));
  // verify now checks with another key's public hex; the swap back restores the fixture.
  std::swap(public_hex, other_key);
  EXPECT_EQ(verify_error(), "the manifest's signature is wrong");
  std::swap(public_hex, other_key);

  fs::remove(site / "updates/windows/stable.json");
  EXPECT_EQ(verify_error(), "the site announces no release for windows/stable");
}

}  // namespace
}  // namespace qx::release

namespace qx::release {
namespace {

// The setup program a release carries, and the compat publish settles.
class CarryTest : public PublishTest {
 protected:
  // The setup program is written beside the game folder, not inside it.
  fs::path setup_exe(const std::string& bytes) const {
    const fs::path exe = dir.path() / "quorvex-setup.exe";
    test::write_file(exe, bytes);
    return exe;
  }
  // A parse failure is recorded and leaves a default manifest.
  update::Manifest published(const PublishSummary& summary) const {
    update::Manifest m;
    std::string error;
    EXPECT_TRUE(update::parse_manifest(test::read_file(site / summary.manifest), m, error)) << error;
    return m;
  }
  // A program's bytes with its mark somewhere inside, as a build leaves it.
  static std::string program(const std::string& mark) {
    // The mark sits between 50000 and 20000 noise bytes after an MZ start.
    return "MZ" + test::pseudo_random_bytes(50000, 9) + mark + test::pseudo_random_bytes(20000, 10);
  }
};

TEST_F(CarryTest, TheSetupProgramIsListedFirstAndServedAsABlob) {
  PublishOptions o = options("1.0.0");
  const std::string bytes = program("QX-READABLE-COMPAT:2;");
  o.setup_file = setup_exe(bytes);
  PublishSummary summary;
  std::string error;
  ASSERT_TRUE(publish(o, summary, error, nullptr)) << error;
  const std::string text = test::read_file(site / summary.manifest);
  // The four lines open the signed text, readable without the rest.
  update::CarriedSetup setup;
  // The carried setup's hash, size, blob size and compat all come back from the text alone.
  ASSERT_TRUE(update::read_carried_setup(text, setup)) << text.substr(0, 300);
  EXPECT_EQ(setup.sha256, update::sha256_hex(bytes));
  EXPECT_EQ(setup.size, bytes.size());
  EXPECT_EQ(setup.zsize, fs::file_size(blob_of(bytes)));
  // 2 comes from the QX-READABLE-COMPAT:2; mark inside the program.
  EXPECT_EQ(setup.compat, 2);
  EXPECT_EQ(published(summary).setup.sha256, setup.sha256);
  EXPECT_EQ(published(summary).compat, 1);  // the files need no more
  EXPECT_EQ(verify_error(), "");
  // verify checks the program's blob like any file's.
  test::write_file(blob_of(bytes), "damaged");
  // Seven bytes against the blob's real size, so the size check reports it.
  EXPECT_EQ(verify_error(), "the blob of the carried setup program is not its size");
}

TEST_F(CarryTest, CompatIsWhatTheFilesNeedAndNeverLower) {
  struct Case {
    const char* name;
    std::uint64_t chunk_above;  // 0: every non-empty file in chunks
    std::int64_t asked;
    std::int64_t want;  // 0: refused
    std::string message;
  };
  const std::uint64_t whole = update::kChunkFilesAboveBytes;
  // kComputedCompat lets publish work out the level: 1 for whole files, 2 once any file is
  // chunked. An explicit level is kept when it is at least that.
  const Case cases[] = {
      {"whole files", whole, kComputedCompat, 1, ""},
      {"chunked files", 0, kComputedCompat, 2, ""},
      {"asked higher", whole, 3, 3, ""},
      {"asked the level chunks need", 0, 2, 2, ""},
      {"asked lower than chunks need", 0, 1, 0, "--compat 1 is below the 2 this release needs: it has files in chunks"},
  };
  // Each case publishes a higher version into the same site (1.0.1, 1.0.2 and so on), so none is
  // refused as not newer.
  int version = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PublishOptions o = options("1.0." + std::to_string(++version));
    o.chunk_above = c.chunk_above;
    o.compat = c.asked;
    const auto before = test::folder_files(site);
    PublishSummary summary;
    std::string error;
    EXPECT_EQ(publish(o, summary, error, nullptr), c.want != 0) << error;
    EXPECT_EQ(error, c.message);
    if (c.want != 0) {
      // The manifest and the stable announcement carry the same compat.
      EXPECT_EQ(published(summary).compat, c.want);
      bool found = false;
      Announcement answer;
      ASSERT_TRUE(read_announcement(site, "windows", "stable", found, answer, error));
      EXPECT_EQ(answer.compat, c.want);
    } else {
      EXPECT_EQ(test::folder_files(site), before);  // nothing written
    }
  }
}

// Every case is refused and announces nothing, and the message names the setup file.
TEST_F(CarryTest, RefusesASetupProgramItCannotCarry) {
  struct Case {
    const char* name;
    std::string bytes;  // empty: no file at all
    std::uint64_t chunk_above;
    std::string why;
  };
  const std::uint64_t whole = update::kChunkFilesAboveBytes;
  // An @ in a message is replaced by the setup file's path, and the missing case gets the path
  // appended. The last case's mark of 1 falls short because chunk_above 0 makes the release need
  // 2.
  const Case cases[] = {
      {"missing", "", whole, "cannot read the setup program "},
      {"no mark", program("QX-READABLE-COMPAT:"), whole,
       "cannot carry the setup program @: it carries no QX-READABLE-COMPAT mark: is it a Quorvex Setup program?"},
      {"mark without digits", program("QX-READABLE-COMPAT:x;"), whole,
       "cannot carry the setup program @: it carries no QX-READABLE-COMPAT mark: is it a Quorvex Setup program?"},
      {"two marks", program("QX-READABLE-COMPAT:2;QX-READABLE-COMPAT:1;"), whole,
       "cannot carry the setup program @: it carries more than one QX-READABLE-COMPAT mark"},
      {"level 0", program("QX-READABLE-COMPAT:0;"), whole,
       "cannot carry the setup program @: its QX-READABLE-COMPAT mark names no level"},
      {"reads less than the release needs", program("QX-READABLE-COMPAT:1;"), 0,
       "the setup program @ reads compat up to 1, below the 2 this release needs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses its own site folder, so nothing left by one case can affect the next.
    test::TempDir other;
    PublishOptions o = options("1.0.0");
    o.site_dir = other.path() / "site";
    o.chunk_above = c.chunk_above;
    // An empty bytes field means the path names a file that is never written.
    o.setup_file = c.bytes.empty() ? other.path() / "absent.exe" : setup_exe(c.bytes);
    PublishSummary summary;
    std::string error;
    EXPECT_FALSE(publish(o, summary, error, nullptr));
    std::string want = c.why;
    // Puts the real path in place of @.
    if (const std::size_t at = want.find('@'); at != std::string::npos) want.replace(at, 1, o.setup_file.string());
    // The missing case's message ends with the path.
    if (c.bytes.empty()) want += o.setup_file.string();
    EXPECT_EQ(error, want);
    EXPECT_FALSE(fs::exists(o.site_dir / "updates"));  // nothing announced
  }
}

}  // namespace
}  // namespace qx::release
