// The whole path a release takes: publish into a site, serve it with nginx
// over HTTPS (scripts/serve-release), then the installer's own pieces — the
// update query, staging through the real HTTP client, apply — give back the
// game byte for byte; the next release moves only the changed blobs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "net/http.h"
#include "net/update_service.h"
#include "tests/tools/release_support.h"
#include "tools/release/keys.h"
#include "tools/release/publish.h"
#include "update/apply.h"
#include "update/sha256.h"
#include "update/staging.h"

namespace qx::release {
namespace {

namespace fs = std::filesystem;

// Every file below root, relative path -> content (the installer's own
// update folder left out).
test::GameFiles read_tree(const fs::path& root) {
  test::GameFiles files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::u8string name = entry.path().lexically_relative(root).generic_u8string();
    const std::string relative(name.begin(), name.end());
    if (relative.rfind("update/", 0) == 0) continue;
    files[relative] = test::read_file(entry.path());
  }
  return files;
}

TEST(ReleaseService, PublishedReleasesInstallAndUpdateThroughTheServedSite) {
  test::TempDir dir;
  const fs::path game = dir.path() / "game", site = dir.path() / "site", install = dir.path() / "install";
  fs::create_directories(site);
  std::string public_hex, error;
  ASSERT_TRUE(generate_key_file(dir.path() / "release.key", public_hex, error)) << error;
  test::GameFiles files = test::sample_game();
  test::write_game(game, files);

  test::ServedSite served(site);
  ASSERT_TRUE(served.ok());
  // Before the process's first TLS connection: the trust store is built once.
  ::setenv("QX_UPDATE_CA_FILE", served.ca_file.c_str(), 1);
  ::setenv("QX_UPDATE_KEY", public_hex.c_str(), 1);

  PublishOptions o;
  o.key_file = dir.path() / "release.key";
  o.game_dir = game;
  o.site_dir = site;
  o.version = "1.0.0";
  o.base_url = served.base_url;
  o.level = 3;
  PublishSummary summary;
  ASSERT_TRUE(publish(o, summary, error, nullptr)) << error;
  ASSERT_TRUE(served.reload());  // the site's nginx snippet now exists

  auto install_current = [&](const std::string& expected_version) {
    UpdateAnswer answer;
    std::string why;
    ASSERT_TRUE(query_update_service(served.base_url, "windows", "stable", "0.0.0", 0, net::http_get,
                                     answer, why))
        << why;
    ASSERT_TRUE(answer.update_available);
    EXPECT_EQ(answer.latest_version, expected_version);
    EXPECT_EQ(answer.base, served.base_url);
    update::Failure failed;
    ASSERT_TRUE(update::stage_release(install, answer, net::http_get, nullptr, failed, true)) << failed.message;
    ASSERT_TRUE(update::apply(install, failed)) << failed.message;
    EXPECT_EQ(update::installed_version(install), expected_version);
  };

  install_current("1.0.0");
  EXPECT_EQ(read_tree(install), files);
  // One request per distinct content: files that share a blob fetch it once.
  std::set<std::string> contents;
  for (const auto& [path, bytes] : files) contents.insert(bytes);
  ASSERT_LT(contents.size(), files.size()) << "the sample game should repeat a content";
  EXPECT_EQ(served.blob_requests().size(), contents.size());

  // 1.0.1: two files change, one goes away.
  served.clear_log();
  files["version.txt"] = "1.0.1\n";
  files["data/levels/level_1.json"] = test::text_bytes(200000, 31);
  files.erase("data/levels/level_2.json");
  fs::remove(game / "data/levels/level_2.json");
  test::write_game(game, files);
  o.version = "1.0.1";
  ASSERT_TRUE(publish(o, summary, error, nullptr)) << error;
  EXPECT_EQ(summary.new_blobs, 2u);

  install_current("1.0.1");
  EXPECT_EQ(read_tree(install), files);
  const auto requests = served.blob_requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const std::string& changed : {files["version.txt"], files["data/levels/level_1.json"]}) {
    const std::string wanted = "/blobs/" + update::sha256_hex(changed) + " ";
    EXPECT_TRUE(requests[0].find(wanted) != std::string::npos || requests[1].find(wanted) != std::string::npos);
  }

  // A target nobody published for: a plain "no release".
  UpdateAnswer none;
  ASSERT_TRUE(query_update_service(served.base_url, "linux", "stable", "0.0.0", 0, net::http_get, none, error))
      << error;
  EXPECT_FALSE(none.update_available);
}

// A pack published in chunks installs through the real client (streamed,
// as the setup program fetches blobs); an insertion in its middle then
// moves only the new chunks, the rest copied from the installed pack.
TEST(ReleaseService, ChunkedPackInstallsAndAnUpdateFetchesOnlyNewChunks) {
  test::TempDir dir;
  const fs::path game = dir.path() / "game", site = dir.path() / "site", install = dir.path() / "install";
  fs::create_directories(site);
  std::string public_hex, error;
  ASSERT_TRUE(generate_key_file(dir.path() / "release.key", public_hex, error)) << error;
  test::GameFiles files;
  files["Quorvex.exe"] = test::pseudo_random_bytes(50000, 1);
  std::string pack;
  for (unsigned k = 0; pack.size() < (std::size_t{12} << 20); ++k) {
    pack += k % 2 ? test::text_bytes(150000 + k * 997, k) : test::pseudo_random_bytes(90000 + k * 131, k);
  }
  files["data/game.pck"] = pack;
  test::write_game(game, files);

  test::ServedSite served(site);
  ASSERT_TRUE(served.ok());
  // Plain HTTP: the process's trust store was built for another test's CA.
  ::setenv("QX_UPDATE_KEY", public_hex.c_str(), 1);
  PublishOptions o;
  o.key_file = dir.path() / "release.key";
  o.game_dir = game;
  o.site_dir = site;
  o.version = "1.0.0";
  o.base_url = served.http_url;
  o.level = 3;
  o.chunk_above = std::uint64_t{1} << 20;
  PublishSummary summary;
  ASSERT_TRUE(publish(o, summary, error, nullptr)) << error;
  ASSERT_EQ(summary.chunked_files, 1u);
  ASSERT_TRUE(served.reload());

  auto install_current = [&] {
    UpdateAnswer answer;
    std::string why;
    ASSERT_TRUE(query_update_service(served.http_url, "windows", "stable", "0.0.0", 0, net::http_get, answer, why))
        << why;
    update::Failure failed;
    ASSERT_TRUE(update::stage_release(install, answer, net::http_get, net::http_get_stream, nullptr, failed, true))
        << failed.message;
    ASSERT_TRUE(update::apply(install, failed)) << failed.message;
    EXPECT_EQ(update::installed_version(install), o.version);
    EXPECT_EQ(read_tree(install), files);
  };
  install_current();
  EXPECT_EQ(served.blob_requests().size(), summary.chunks + 1);

  served.clear_log();
  const std::size_t chunks_before = summary.chunks;
  files["data/game.pck"].insert(pack.size() / 2, test::pseudo_random_bytes(200000, 77));
  test::write_game(game, files);
  o.version = "1.0.1";
  ASSERT_TRUE(publish(o, summary, error, nullptr)) << error;
  ASSERT_GE(summary.new_chunks, 1u);
  ASSERT_LT(summary.new_chunks, chunks_before / 2);
  install_current();
  // The access log holds the new chunks' blobs and nothing else.
  const update::Manifest m = [&] {
    update::Manifest parsed;
    std::string why;
    EXPECT_TRUE(update::parse_manifest(test::read_file(site / summary.manifest), parsed, why)) << why;
    return parsed;
  }();
  const auto requests = served.blob_requests();
  EXPECT_EQ(requests.size(), summary.new_chunks);
  for (const std::string& line : requests) {
    bool is_chunk = false;
    for (const update::ManifestFile& f : m.files) {
      for (const update::ManifestChunk& c : f.chunks) is_chunk |= line.find("/blobs/" + c.sha256 + " ") != std::string::npos;
    }
    EXPECT_TRUE(is_chunk) << line;
  }
}

}  // namespace
}  // namespace qx::release
