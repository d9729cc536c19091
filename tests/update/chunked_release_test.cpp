// Staging releases with chunked files over an in-memory fetch: a fresh
// install, an update that copies the chunks the installed file has and
// fetches the rest, a chunk shared by two files, an interrupted staging
// continued from its partial file, a damaged chunk blob, and chunk lists
// that do not make up their file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <tuple>
#include <set>
#include <thread>

#include "platform/file_ops.h"
#include "platform/stop_flag.h"
#include "tests/update/test_support.h"
#include "update/apply.h"
#include "update/chunker.h"
#include "update/limits.h"
#include "update/sha256.h"
#include "update/staging.h"

namespace qx::update {
namespace {

namespace fs = std::filesystem;

// A file of the release: chunked (by the real chunker) or one blob.
struct Content {
  std::string path;
  std::string bytes;
  bool chunked = true;
};

class ChunkedStaging : public test::EngineFixture {
 protected:
  test::TestRelease release(const std::string& version, const std::vector<Content>& files) {
    test::TestRelease r;
    r.manifest.version = version;
    r.manifest.compat = 1;
    r.manifest.kind = "optional";
    r.manifest.target = "windows";
    for (const Content& c : files) {
      ManifestFile f{c.path, c.bytes.size(), sha256_hex(c.bytes), 0, false};
      if (c.chunked) {
        std::size_t at = 0;
        for (const std::size_t n : chunk_sizes(c.bytes)) {
          const std::string_view part(c.bytes.data() + at, n);
          const std::string sha = sha256_hex(part);
          r.blobs[sha] = test::zstd_frame(part);
          f.chunks.push_back({sha, n, r.blobs[sha].size()});
          at += n;
        }
      } else {
        r.blobs[f.sha256] = test::zstd_frame(c.bytes);
        f.zsize = r.blobs[f.sha256].size();
      }
      r.manifest.files.push_back(f);
    }
    r.text = manifest_text(r.manifest);
    r.signature_hex = key.sign_manifest_hex(r.text);
    return r;
  }

  // Stages (and applies, when `then_apply`) the release through a streaming
  // fetch over the fake server, as the setup program does.
  bool install_release(const test::TestRelease& r, Failure& error, bool then_apply = true,
                       const ProgressFn& progress = {}, const StreamFetchFn& blob_fetch = {}) {
    server.requests_by_url.clear();
    const UpdateAnswer answer = test::publish(server, r, base);
    const bool staged_ok = stage_release(install, answer, server.fetch(),
                                         blob_fetch ? blob_fetch : stream_over(server.fetch()), progress, error, true);
    return staged_ok && (!then_apply || update::apply(install, error));
  }

  // The chunk blobs fetched by the last install_release.
  std::set<std::string> fetched_blobs() {
    std::set<std::string> shas;
    for (const auto& [url, n] : server.requests_by_url) {
      if (url.find("/blobs/") != std::string::npos) shas.insert(url.substr(url.rfind('/') + 1));
    }
    return shas;
  }

  static std::set<std::string> chunk_blobs(const test::TestRelease& r) {
    std::set<std::string> shas;
    for (const ManifestFile& f : r.manifest.files) {
      for (const ManifestChunk& c : f.chunks) shas.insert(c.sha256);
    }
    return shas;
  }
};

std::string pack(std::size_t size, unsigned seed) { return test::sample_bytes(size, seed); }

// A pack whose first megabytes come again at its end: those chunks are
// fetched once, their far places wait for the pack's written end and are
// read back from the first ones, fresh and when an update copies them from
// the installed pack.
TEST_F(ChunkedStaging, ChunksRepeatedFarInThePackAreWrittenFromTheirFirstPlace) {
  const std::string head = pack(std::size_t{6} << 20, 3);
  const std::string v1 = head + pack(std::size_t{12} << 20, 4) + head;
  const test::TestRelease r1 = release("1.0", {{"data.pck", v1}});
  Failure error;
  ASSERT_TRUE(install_release(r1, error)) << error;
  EXPECT_TRUE(test::same_bytes(test::read_file(install / "data.pck"), v1));
  EXPECT_LT(chunk_blobs(r1).size(), r1.manifest.files[0].chunks.size());  // the fixture repeats chunks
  for (const auto& [url, n] : server.requests_by_url) EXPECT_EQ(n, 1) << url;

  std::string v2 = v1;
  v2.insert(v2.size() / 2, pack(300000, 8));
  const test::TestRelease r2 = release("2.0", {{"data.pck", v2}});
  ASSERT_TRUE(install_release(r2, error)) << error;
  EXPECT_TRUE(test::same_bytes(test::read_file(install / "data.pck"), v2));
}

TEST_F(ChunkedStaging, FreshInstallThenAnInsertionFetchesOnlyNewChunks) {
  const std::string v1 = pack(std::size_t{24} << 20, 1);
  const test::TestRelease r1 = release("1.0", {{"data.pck", v1}, {"Quorvex.exe", "exe", false}});
  ASSERT_GT(r1.manifest.files[0].chunks.size(), 10u);
  Failure error;
  std::uint64_t last_total = 0;
  ASSERT_TRUE(install_release(r1, error, true, [&](std::uint64_t, std::uint64_t total) { last_total = total; }))
      << error;
  EXPECT_TRUE(test::same_bytes(test::read_file(install / "data.pck"), v1));
  EXPECT_EQ(fetched_blobs().size(), chunk_blobs(r1).size() + 1);
  std::uint64_t zbytes = r1.manifest.files[1].zsize;
  for (const ManifestChunk& c : r1.manifest.files[0].chunks) zbytes += c.zsize;
  EXPECT_EQ(last_total, zbytes);
  for (const auto& [url, n] : server.requests_by_url) EXPECT_EQ(n, 1) << url;  // each blob once

  // 2.0: 300 KB inserted in the middle shift everything after them.
  std::string v2 = v1;
  v2.insert(v2.size() / 2, pack(300000, 7));
  const test::TestRelease r2 = release("2.0", {{"data.pck", v2}, {"Quorvex.exe", "exe", false}});
  std::set<std::string> fresh;
  const std::set<std::string> old = chunk_blobs(r1);
  std::uint64_t fresh_zbytes = 0;
  for (const ManifestChunk& c : r2.manifest.files[0].chunks) {
    if (!old.count(c.sha256) && fresh.insert(c.sha256).second) fresh_zbytes += c.zsize;
  }
  ASSERT_LE(fresh.size(), 4u);
  std::uint64_t pack_zbytes = 0;
  std::set<std::string> distinct;
  for (const ManifestChunk& c : r2.manifest.files[0].chunks) {
    if (distinct.insert(c.sha256).second) pack_zbytes += c.zsize;
  }
  // The reports, each with whether a blob had been asked for yet.
  std::vector<std::tuple<std::uint64_t, std::uint64_t, bool>> reports;
  std::atomic<bool> fetching{false};
  const StreamFetchFn plain = stream_over(server.fetch());
  const StreamFetchFn noting = [&](const std::string& url, std::uint64_t limit, const BodySink& sink,
                                   std::string& why, const ProgressFn& progress, const std::string& then) {
    fetching = true;
    return plain(url, limit, sink, why, progress, then);
  };
  ASSERT_TRUE(install_release(
      r2, error, true, [&](std::uint64_t d, std::uint64_t total) { reports.emplace_back(d, total, fetching.load()); },
      noting))
      << error;
  EXPECT_TRUE(test::same_bytes(test::read_file(install / "data.pck"), v2));
  EXPECT_EQ(fetched_blobs(), fresh);
  // The bar weighs the changed pack's chunks, and the ones copied from the
  // installed copy move it before anything travels; it never goes back.
  ASSERT_FALSE(reports.empty());
  std::uint64_t before_fetching = 0, previous = 0;
  std::size_t moves_before_fetching = 0;
  for (const auto& [d, total, fetched] : reports) {
    EXPECT_EQ(total, pack_zbytes);
    EXPECT_GE(d, previous);
    if (!fetched && d > previous) ++moves_before_fetching;
    if (!fetched) before_fetching = d;
    previous = d;
  }
  EXPECT_GT(moves_before_fetching, 10u);
  EXPECT_EQ(before_fetching, pack_zbytes - fresh_zbytes);
  EXPECT_EQ(std::get<0>(reports.back()), pack_zbytes);
  EXPECT_EQ(installed_version(install), "2.0");
}

// A small file whose content is also a chunk of a pack: the blob both name
// travels once, in a fresh install and in an update where the installed
// pack already holds it (then nothing of it travels).
TEST_F(ChunkedStaging, WholeFileEqualToAChunkTravelsOnce) {
  const std::string v1 = pack(std::size_t{6} << 20, 13);
  const std::size_t first = chunk_sizes(v1).front();
  const std::string intro = v1.substr(0, first);
  const test::TestRelease r1 =
      release("1.0", {{"data.pck", v1}, {"intro.bin", intro, false}, {"copy/intro.bin", intro, false}});
  Failure error;
  ASSERT_TRUE(install_release(r1, error)) << error;
  EXPECT_TRUE(test::same_bytes(test::read_file(install / "intro.bin"), intro));
  EXPECT_TRUE(test::same_bytes(test::read_file(install / "copy" / "intro.bin"), intro));
  EXPECT_EQ(fetched_blobs(), chunk_blobs(r1));
  for (const auto& [url, n] : server.requests_by_url) EXPECT_EQ(n, 1) << url;

  // 2.0 grows the pack and adds a file holding the pack's third chunk,
  // which the installed pack has: only the pack's new end travels.
  const std::vector<std::size_t> sizes = chunk_sizes(v1);
  ASSERT_GT(sizes.size(), 3u);
  const std::string third = v1.substr(sizes[0] + sizes[1], sizes[2]);
  const std::string v2 = v1 + pack(300000, 14);
  const test::TestRelease r2 = release(
      "2.0", {{"data.pck", v2}, {"intro.bin", intro, false}, {"copy/intro.bin", intro, false}, {"b.bin", third, false}});
  ASSERT_TRUE(install_release(r2, error)) << error;
  EXPECT_TRUE(test::same_bytes(test::read_file(install / "b.bin"), third));
  EXPECT_TRUE(test::same_bytes(test::read_file(install / "data.pck"), v2));
  const std::set<std::string> second = fetched_blobs();
  EXPECT_FALSE(second.empty());
  EXPECT_EQ(second.count(sha256_hex(third)), 0u);
  for (const std::string& sha : second) EXPECT_EQ(chunk_blobs(r1).count(sha), 0u) << sha;
}

// The player cancels as the manifest arrives: the local work that follows
// (hashing what is staged, copying gigabytes of installed chunks) stops at
// once instead of running to its end, nothing is fetched, and the next run
// goes on from there.
TEST_F(ChunkedStaging, StopEndsTheLocalWorkToo) {
  const std::string v1 = pack(std::size_t{8} << 20, 3);
  const test::TestRelease r1 = release("1.0", {{"data.pck", v1}});
  Failure error;
  ASSERT_TRUE(install_release(r1, error)) << error;
  std::string v2 = v1;
  v2.insert(v2.size() / 3, pack(200000, 4));
  const test::TestRelease r2 = release("2.0", {{"data.pck", v2}});
  server.requests_by_url.clear();
  const UpdateAnswer answer = test::publish(server, r2, base);
  const FetchFn fetch = server.fetch();
  const FetchFn stop_after_manifest = [&](const std::string& url, std::uint64_t limit, std::string& body,
                                          std::string& message, const ProgressFn& progress) {
    const bool ok = fetch(url, limit, body, message, progress);
    platform::raise_stop();
    return ok;
  };
  const bool staged_ok = stage_release(install, answer, stop_after_manifest, stream_over(fetch), {}, error, true);
  platform::lower_stop();
  EXPECT_FALSE(staged_ok);
  EXPECT_EQ(error.message, "stopped");
  EXPECT_EQ(error.kind, FailureKind::Stopped);
  EXPECT_TRUE(fetched_blobs().empty());
  EXPECT_TRUE(test::same_bytes(test::read_file(install / "data.pck"), v1));
  ASSERT_TRUE(install_release(r2, error)) << error;
  EXPECT_TRUE(test::same_bytes(test::read_file(install / "data.pck"), v2));
}

TEST_F(ChunkedStaging, APackInstalledAsOneBlobServesItsChunksToo) {
  // 1.0 came as one blob (published before packs of its size went in chunks).
  const std::string v1 = pack(std::size_t{8} << 20, 11);
  Failure error;
  ASSERT_TRUE(install_release(release("1.0", {{"data.pck", v1, false}}), error)) << error;
  std::string v2 = v1;
  v2.insert(v2.size() / 2, pack(200000, 12));
  const test::TestRelease r2 = release("2.0", {{"data.pck", v2}});
  std::set<std::string> old, fresh;
  std::size_t at = 0;
  for (const std::size_t n : chunk_sizes(v1)) {
    old.insert(sha256_hex(std::string_view(v1).substr(at, n)));
    at += n;
  }
  for (const ManifestChunk& c : r2.manifest.files[0].chunks) {
    if (!old.count(c.sha256)) fresh.insert(c.sha256);
  }
  ASSERT_LT(fresh.size(), r2.manifest.files[0].chunks.size() / 2);
  ASSERT_TRUE(install_release(r2, error)) << error;
  EXPECT_TRUE(test::same_bytes(test::read_file(install / "data.pck"), v2));
  EXPECT_EQ(fetched_blobs(), fresh);
}

TEST_F(ChunkedStaging, DamagedInstalledCopyIsFetchedInstead) {
  const std::string v1 = pack(std::size_t{6} << 20, 2);
  Failure error;
  ASSERT_TRUE(install_release(release("1.0", {{"data.pck", v1}}), error)) << error;
  // The player's copy is damaged in its first chunk: that one travels again.
  std::string damaged = v1;
  damaged[100] ^= 1;
  test::write_file(install / "data.pck", damaged);
  std::string v2 = v1;
  v2.append(pack(300000, 9));
  const test::TestRelease r2 = release("2.0", {{"data.pck", v2}});
  ASSERT_TRUE(install_release(r2, error)) << error;
  EXPECT_TRUE(test::same_bytes(test::read_file(install / "data.pck"), v2));
  EXPECT_TRUE(fetched_blobs().count(r2.manifest.files[0].chunks.front().sha256));
}

TEST_F(ChunkedStaging, SharedChunksAreFetchedOnceForEveryPlace) {
  const std::string a = pack(std::size_t{5} << 20, 3);
  // b begins like a and holds a's first chunk twice more.
  const std::size_t first = chunk_sizes(a).front();
  const std::string b = a.substr(0, std::size_t{3} << 20) + pack(400000, 4) + a.substr(0, first) + a.substr(0, first);
  const test::TestRelease r = release("1.0", {{"a.pck", a}, {"sub/b.pck", b}});
  Failure error;
  ASSERT_TRUE(install_release(r, error)) << error;
  EXPECT_TRUE(test::same_bytes(test::read_file(install / "a.pck"), a));
  EXPECT_TRUE(test::same_bytes(test::read_file(install / "sub" / "b.pck"), b));
  EXPECT_EQ(fetched_blobs(), chunk_blobs(r));
  for (const auto& [url, n] : server.requests_by_url) EXPECT_EQ(n, 1) << url;
}

TEST_F(ChunkedStaging, InterruptedStagingFetchesOnlyTheMissingChunks) {
  const std::string v1 = pack(std::size_t{48} << 20, 5);
  const test::TestRelease r = release("1.0", {{"data.pck", v1}});
  const std::size_t chunks = chunk_blobs(r).size();
  ASSERT_GT(chunks, kMaxStageWorkers + 2);  // more than the workers: some wait for the failure
  // The connection drops as the 5th chunk is asked for; the downloads under
  // way (slowed down so that they are) finish, nothing new starts.
  const std::string dropped = blob_url(base, r.manifest.files[0].chunks[4].sha256);
  const StreamFetchFn slow = stream_over(server.fetch());
  const StreamFetchFn dropping = [&](const std::string& url, std::uint64_t limit, const BodySink& sink,
                                     std::string& why, const ProgressFn& progress, const std::string& then) {
    if (url == dropped) {
      why = "cannot reach test.invalid";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return slow(url, limit, sink, why, progress, then);
  };
  Failure error;
  EXPECT_FALSE(install_release(r, error, false, {}, dropping));
  EXPECT_EQ(error.message, "cannot reach test.invalid");
  EXPECT_TRUE(fs::exists(layout().staged_files() / "data.pck.part"));
  EXPECT_TRUE(fs::exists(layout().chunks_arrived()));  // the ".part" holds downloaded data
  const std::set<std::string> first = fetched_blobs();
  ASSERT_LT(first.size(), kMaxStageWorkers);

  ASSERT_TRUE(install_release(r, error)) << error;
  EXPECT_TRUE(test::same_bytes(test::read_file(install / "data.pck"), v1));
  const std::set<std::string> second = fetched_blobs();
  // The dropped chunk and the ones never started travel now, and only they.
  EXPECT_EQ(second.size() + first.size(), chunks);
  for (const std::string& sha : second) EXPECT_EQ(first.count(sha), 0u);
  EXPECT_EQ(second.count(r.manifest.files[0].chunks[4].sha256), 1u);
}

// A first install whose every chunk download fails leaves a ".part" made at
// its full size with nothing downloaded in it: it is not marked as holding
// downloaded data, so closing the setup does not keep it for nothing.
TEST_F(ChunkedStaging, APartWithNothingDownloadedIsNotMarked) {
  const test::TestRelease r = release("1.0", {{"data.pck", pack(std::size_t{4} << 20, 15)}});
  const StreamFetchFn failing = [](const std::string&, std::uint64_t, const BodySink&, std::string& why,
                                   const ProgressFn&, const std::string&) {
    why = "cannot reach test.invalid";
    return false;
  };
  Failure error;
  EXPECT_FALSE(install_release(r, error, false, {}, failing));
  EXPECT_EQ(error.kind, FailureKind::Network) << error;
  EXPECT_TRUE(fs::exists(layout().staged_files() / "data.pck.part"));
  EXPECT_FALSE(fs::exists(layout().chunks_arrived()));
}

TEST_F(ChunkedStaging, KillWhileWritingKeepsWhatReachedTheDisk) {
  const std::string v1 = pack(std::size_t{12} << 20, 6);
  const test::TestRelease r = release("1.0", {{"data.pck", v1}});
  // A whole staging elsewhere counts the disk operations; this one's disk
  // freezes half-way: what a killed process leaves.
  const fs::path real_install = install;
  install = dir.path() / "scratch";
  Failure error;
  platform::freeze_disk_after(-1);
  ASSERT_TRUE(install_release(r, error, false)) << error;
  const std::int64_t operations = platform::disk_operations();
  install = real_install;
  platform::freeze_disk_after(operations / 2);
  EXPECT_FALSE(install_release(r, error, false));
  platform::freeze_disk_after(-1);
  EXPECT_NE(error.message.find("cannot write"), std::string::npos) << error;
  const std::set<std::string> first = fetched_blobs();
  ASSERT_TRUE(install_release(r, error)) << error;
  EXPECT_TRUE(test::same_bytes(test::read_file(install / "data.pck"), v1));
  EXPECT_LT(fetched_blobs().size(), chunk_blobs(r).size());
}

TEST_F(ChunkedStaging, DamagedChunkBlobIsRefusedAndOnlyItTravelsAgain) {
  const std::string v1 = pack(std::size_t{6} << 20, 8);
  test::TestRelease r = release("1.0", {{"data.pck", v1}, {"Quorvex.exe", "exe", false}});
  const ManifestChunk& bad = r.manifest.files[0].chunks[2];
  const std::string good_blob = r.blobs[bad.sha256];
  r.blobs[bad.sha256][good_blob.size() / 2] ^= 0x20;
  Failure error;
  EXPECT_FALSE(install_release(r, error, false));
  EXPECT_EQ(error.message, "the download of data.pck is damaged");
  EXPECT_FALSE(fs::exists(layout().staged_files() / "data.pck"));
  EXPECT_TRUE(fs::exists(layout().staged_files() / "Quorvex.exe"));  // the others went on

  r.blobs[bad.sha256] = good_blob;
  ASSERT_TRUE(install_release(r, error)) << error;
  EXPECT_TRUE(test::same_bytes(test::read_file(install / "data.pck"), v1));
  EXPECT_EQ(fetched_blobs(), std::set<std::string>{bad.sha256});
}

TEST_F(ChunkedStaging, ChunksThatDoNotMakeUpTheFileAreRefused) {
  const std::string v1 = pack(std::size_t{3} << 20, 9);
  struct Case {
    const char* what;
    std::uint64_t size_delta;  // added to the file's size
    bool whole_hash_wrong;
    std::string error;
    FailureKind kind;
  };
  const Case cases[] = {
      {"sizes add up to less", 1, false,
       "the manifest has a bad file: data.pck (its chunks add up to 3145728 bytes, not its size)",
       FailureKind::BadRelease},
      {"sizes add up to more", std::uint64_t(-1), false,
       "the manifest has a bad file: data.pck (its chunks add up to 3145728 bytes, not its size)",
       FailureKind::BadRelease},
      // Chunks that verify one by one but are not the file's content.
      {"whole hash differs", 0, true, "the download of data.pck is damaged", FailureKind::DamagedBlob},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir fresh;
    install = fresh.path() / "game";
    test::TestRelease r = release("1.0", {{"data.pck", v1}});
    r.manifest.files[0].size += c.size_delta;
    if (c.whole_hash_wrong) r.manifest.files[0].sha256 = sha256_hex("something else");
    r.text = manifest_text(r.manifest);
    r.signature_hex = key.sign_manifest_hex(r.text);
    Failure error;
    EXPECT_FALSE(install_release(r, error, false));
    EXPECT_EQ(error.message, c.error);
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_FALSE(fs::exists(layout().staged_files() / "data.pck"));
    EXPECT_FALSE(fs::exists(install / "data.pck"));
    if (!c.whole_hash_wrong) {
      EXPECT_EQ(fetched_blobs().size(), 0u);
    }
  }
}

}  // namespace
}  // namespace qx::update
