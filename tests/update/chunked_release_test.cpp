// A release with chunked files, which this installer cannot stage yet: it
// is refused with a clear message before anything is fetched or written.
#include <gtest/gtest.h>

#include "tests/update/test_support.h"
#include "update/limits.h"
#include "update/sha256.h"
#include "update/staging.h"

namespace qx::update {
namespace {

namespace fs = std::filesystem;

TEST(ChunkedRelease, IsRefusedBeforeAnythingIsWritten) {
  test::TempDir dir;
  test::TestKey key;
  test::FakeServer server;
  const fs::path install = dir.path() / "game";
  const fs::path staged = install / "update" / "staged";
  // A partial staging of another release and an installed file: both stay.
  test::write_file(install / "data.pck", "old");
  test::write_file(staged / "files" / "data.pck", "partial");

  const std::string first = test::sample_bytes(kChunkMinBytes, 1), last = test::sample_bytes(10, 2);
  test::TestRelease r;
  r.manifest.version = "2.0";
  r.manifest.compat = 1;
  r.manifest.kind = "optional";
  r.manifest.target = "windows";
  ManifestFile pack{"data.pck", first.size() + last.size(), to_hex(sha256(first + last)), 0, false};
  for (const std::string* part : {&first, &last}) {
    const std::string sha = to_hex(sha256(*part));
    r.blobs[sha] = test::zstd_frame(*part);
    pack.chunks.push_back({sha, part->size(), r.blobs[sha].size()});
  }
  r.manifest.files = {pack};
  r.text = manifest_text(r.manifest);
  r.signature_hex = key.sign_manifest_hex(r.text);
  const UpdateAnswer answer = test::publish(server, r);

  std::string error;
  EXPECT_FALSE(stage_release(install, answer, server.fetch(), {}, error, true));
  EXPECT_EQ(error, "the release has a chunked file this setup cannot install: data.pck");
  EXPECT_EQ(server.requests, 1);  // the manifest only
  EXPECT_EQ(test::read_file(install / "data.pck"), "old");
  EXPECT_EQ(test::read_file(staged / "files" / "data.pck"), "partial");
  EXPECT_FALSE(fs::exists(staged / "manifest.toml"));
  EXPECT_EQ(staged_version(install), "");
}

}  // namespace
}  // namespace qx::update
