// What --check says an update downloads: distinct blobs once, nothing the
// installed release or an earlier staging already has.
#include <gtest/gtest.h>

#include "update/download_estimate.h"
#include "tests/update/test_support.h"

namespace qx::update {
namespace {

std::string sha(char c) { return std::string(64, c); }

ManifestFile whole(const std::string& path, char content, std::uint64_t zsize) {
  ManifestFile f;
  f.path = path;
  f.sha256 = sha(content);
  f.size = zsize * 2;
  f.zsize = zsize;
  return f;
}

ManifestFile chunked(const std::string& path, char content, std::vector<std::pair<char, std::uint64_t>> chunks) {
  ManifestFile f;
  f.path = path;
  f.sha256 = sha(content);
  for (const auto& [c, zsize] : chunks) {
    f.chunks.push_back({sha(c), zsize * 2, zsize});
    f.size += zsize * 2;
    f.zsize += zsize;
  }
  return f;
}

Manifest release_of(std::vector<ManifestFile> files, const std::string& version = "1.0.1") {
  Manifest m;
  m.version = version;
  m.compat = 1;
  m.kind = "optional";
  m.target = "windows";
  m.files = std::move(files);
  return m;
}

TEST(DownloadEstimate, CountsWhatTravels) {
  // The release: a.bin and copy.bin share one blob; pack.pck in chunks, one of
  // them twice in the pack.
  const Manifest release = release_of({whole("a.bin", 'a', 100), whole("copy.bin", 'a', 100), whole("b.bin", 'b', 30),
                                       chunked("pack.pck", 'p', {{'1', 1000}, {'2', 2000}, {'1', 1000}, {'3', 4000}})});
  // The installed release had b.bin already, and chunks 1 and 2 of an older pack.
  const Manifest installed = release_of(
      {whole("b.bin", 'b', 30), whole("a.bin", 'z', 100), chunked("pack.pck", 'o', {{'1', 1000}, {'2', 2000}, {'9', 10}})},
      "1.0.0");
  const struct {
    const char* what;
    const Manifest* installed;
    StagedShare staged;
    std::uint64_t bytes;
  } cases[] = {
      {"fresh folder: every distinct blob once", nullptr, {}, 100 + 30 + 1000 + 2000 + 4000},
      {"over 1.0.0: a's blob and the new chunk", &installed, {}, 100 + 4000},
      {"a.bin staged: copy.bin still needs the blob", &installed, {{{"a.bin", true}}, {}}, 100 + 4000},
      {"both copies staged", &installed, {{{"a.bin", true}, {"copy.bin", true}}, {}}, 4000},
      {"the pack staged", &installed, {{{"pack.pck", true}}, {}}, 100},
      {"the kept start of a cut download", &installed, {{}, {{sha('3'), 1500}}}, 100 + 2500},
      {"a kept start longer than the blob counts nothing", &installed, {{}, {{sha('a'), 999}}}, 4000},
  };
  for (const auto& c : cases) EXPECT_EQ(download_estimate(release, c.installed, c.staged), c.bytes) << c.what;
}

TEST(DownloadEstimate, StagedShareOnlyOfTheSameRelease) {
  test::TempDir dir;
  const Manifest release = release_of({whole("a.bin", 'a', 5), whole("data/b.bin", 'b', 4), whole("c.bin", 'c', 3)});
  const UpdateFolder u{dir.path()};
  // Nothing staged.
  StagedShare share = read_staged_share(dir.path(), release);
  EXPECT_TRUE(share.complete_files.empty());

  test::write_file(u.staged_manifest(), manifest_text(release));
  test::write_file(u.staged_files() / "a.bin", std::string(10, 'x'));       // its size: complete
  test::write_file(u.staged_files() / "data" / "b.bin", std::string(3, 'x'));  // short: not
  test::write_file(u.staged_files() / "c.bin.part", std::string(6, 'x'));   // still being written
  test::write_file(u.partial_blob(sha('c')), std::string(2, 'x'));
  share = read_staged_share(dir.path(), release);
  EXPECT_EQ(share.complete_files, (std::map<std::string, bool>{{"a.bin", true}}));
  EXPECT_EQ(share.partial_blobs, (std::map<std::string, std::uint64_t>{{sha('c'), 2}}));
  EXPECT_EQ(download_estimate(release, nullptr, share), 4u + 1u);

  // A staging of another release is dropped by the next one: it counts for nothing.
  test::write_file(u.staged_manifest(), manifest_text(release_of(release.files, "1.0.2")));
  share = read_staged_share(dir.path(), release);
  EXPECT_TRUE(share.complete_files.empty());
  EXPECT_TRUE(share.partial_blobs.empty());
}

}  // namespace
}  // namespace qx::update
