// A staging cut short and run again: what the first run downloaded (whole
// files, chunks in the partial pack, the first bytes of a large blob) counts
// from the start of the next run, whose bar never begins below where the
// last one stood and whose total stays the release's; the large blob is
// resumed by a range request; kept bytes damaged on disk are caught by the
// content's hash.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "tests/update/test_support.h"
#include "update/chunker.h"
#include "update/limits.h"
#include "update/sha256.h"
#include "update/staging.h"

namespace qx::update {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPiece = 64 << 10;

class ResumedStaging : public test::EngineFixture {
 protected:
  // big.bin as one blob (well above kResumableBlobBytes), data.pck in chunks,
  // and a few small files.
  void SetUp() override {
    big = test::sample_bytes(std::size_t{6} << 20, 21);
    pack = test::sample_bytes(std::size_t{8} << 20, 22);
    r.manifest = Manifest{};
    r.manifest.version = "1.0";
    r.manifest.compat = 1;
    r.manifest.kind = "optional";
    r.manifest.target = "windows";
    const auto whole = [&](const std::string& path, const std::string& bytes) {
      ManifestFile f{path, bytes.size(), sha256_hex(bytes), 0, false};
      r.blobs[f.sha256] = test::zstd_frame(bytes);
      f.zsize = r.blobs[f.sha256].size();
      r.manifest.files.push_back(f);
    };
    whole("big.bin", big);
    ManifestFile chunked{"data.pck", pack.size(), sha256_hex(pack), 0, false};
    std::size_t at = 0;
    for (const std::size_t n : chunk_sizes(pack)) {
      const std::string_view part(pack.data() + at, n);
      const std::string sha = sha256_hex(part);
      r.blobs[sha] = test::zstd_frame(part);
      chunked.chunks.push_back({sha, n, r.blobs[sha].size()});
      at += n;
    }
    r.manifest.files.push_back(chunked);
    for (int i = 0; i < 4; ++i) whole("small" + std::to_string(i) + ".txt", test::sample_bytes(3000, 30 + i));
    r.text = manifest_text(r.manifest);
    r.signature_hex = key.sign_manifest_hex(r.text);
    answer = test::publish(server, r, base);
    big_url = blob_url(base, r.manifest.files[0].sha256);
    big_zsize = r.manifest.files[0].zsize;
    ASSERT_GE(big_zsize, kResumableBlobBytes);
    for (const ManifestFile& f : r.manifest.files) {
      release_zbytes += f.zsize;
      for (const ManifestChunk& c : f.chunks) release_zbytes += c.zsize;
    }
  }

  std::string body_of(const std::string& url) {
    std::lock_guard lock(server.mutex);
    const auto it = server.bodies.find(url);
    return it == server.bodies.end() ? std::string() : it->second;
  }

  // Hands the body over in pieces, with progress; `cut_at` bytes (when not
  // npos) and then the connection drops.
  bool serve(const std::string& body, std::size_t from, std::size_t cut_at, const BodySink& sink,
             std::string& error, const ProgressFn& progress) {
    for (std::size_t at = from; at < body.size(); at += kPiece) {
      if (at >= cut_at) {
        error = "the download was cut";
        return false;
      }
      const std::size_t n = std::min({kPiece, body.size() - at, cut_at - at});
      if (!sink(body.data() + at, n)) return false;
      if (progress) progress(at + n, body.size());
    }
    return true;
  }

  // The blobs' fetch: big.bin is cut half way and the pack's third chunk
  // fails, while `cutting`; every URL is counted.
  StreamFetchFn blob_fetch() {
    return [this](const std::string& url, std::uint64_t, const BodySink& sink, std::string& error,
                  const ProgressFn& progress, const std::string&) {
      {
        std::lock_guard lock(mutex);
        whole_requests.push_back(url);
      }
      const std::string body = body_of(url);
      if (cutting && url == blob_url(base, r.manifest.files[1].chunks[2].sha256)) {
        error = "cannot reach cdn.test";
        return false;
      }
      return serve(body, 0, cutting && url == big_url ? body.size() / 2 : std::string::npos, sink, error, progress);
    };
  }

  RangeFetchFn range_fetch() {
    return [this](const std::string& url, std::uint64_t from, std::uint64_t, const BodySink& sink,
                  std::string& error, const ProgressFn& progress) {
      {
        std::lock_guard lock(mutex);
        range_requests.push_back({url, from});
      }
      return serve(body_of(url), from, std::string::npos, sink, error, progress);
    };
  }

  // One run of staging; the progress reports it made.
  bool run(Failure& error, std::vector<std::pair<std::uint64_t, std::uint64_t>>& reports) {
    reports.clear();
    whole_requests.clear();
    range_requests.clear();
    std::mutex reports_mutex;
    const ProgressFn progress = [&](std::uint64_t done, std::uint64_t total) {
      std::lock_guard lock(reports_mutex);
      reports.push_back({done, total});
    };
    return stage_release(install, answer, server.fetch(), blob_fetch(), range_fetch(), progress, error, true);
  }

  test::TestRelease r;
  UpdateAnswer answer;
  std::string big, pack, big_url;
  std::uint64_t big_zsize = 0, release_zbytes = 0;
  bool cutting = true;
  std::mutex mutex;
  std::vector<std::string> whole_requests;
  std::vector<std::pair<std::string, std::uint64_t>> range_requests;
};

TEST_F(ResumedStaging, TheNextRunStartsFromWhatWasDownloadedAndAsksOnlyForTheRest) {
  Failure error;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> first, second;
  ASSERT_FALSE(run(error, first));
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(error.kind, FailureKind::Network) << error;
  const fs::path kept = layout().partial_blob(r.manifest.files[0].sha256);
  ASSERT_TRUE(fs::exists(kept));
  EXPECT_EQ(fs::file_size(kept), big_zsize / 2);  // what arrived before the cut
  const std::uint64_t first_done = first.back().first;
  for (const auto& [done, total] : first) EXPECT_EQ(total, release_zbytes);

  cutting = false;
  ASSERT_TRUE(run(error, second)) << error;
  ASSERT_FALSE(second.empty());
  // The bar begins where the last run stood, and never goes back.
  EXPECT_GE(second.front().first, first_done);
  for (std::size_t i = 0; i < second.size(); ++i) {
    EXPECT_EQ(second[i].second, release_zbytes) << i;
    if (i > 0) {
      EXPECT_GE(second[i].first, second[i - 1].first) << i;
    }
  }
  EXPECT_EQ(second.back().first, release_zbytes);
  // big.bin: only its second half travelled, by range; nothing else twice.
  ASSERT_EQ(range_requests.size(), 1u);
  EXPECT_EQ(range_requests[0].first, big_url);
  EXPECT_EQ(range_requests[0].second, big_zsize / 2);
  EXPECT_EQ(std::count(whole_requests.begin(), whole_requests.end(), big_url), 0);
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_TRUE(test::same_bytes(test::read_file(layout().staged_files() / "big.bin"), big));
  EXPECT_TRUE(test::same_bytes(test::read_file(layout().staged_files() / "data.pck"), pack));
}

TEST_F(ResumedStaging, KeptBytesDamagedOnDiskAreCaughtByTheHash) {
  Failure error;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  ASSERT_FALSE(run(error, reports));
  const fs::path kept = layout().partial_blob(r.manifest.files[0].sha256);
  ASSERT_TRUE(fs::exists(kept));
  // One byte of the kept content flipped where zstd holds it as it is (the
  // sample is mostly incompressible), so only the content's hash can tell.
  std::string bytes = test::read_file(kept);
  bytes[bytes.size() / 2] ^= 0x01;
  test::write_file(kept, bytes);

  cutting = false;
  EXPECT_FALSE(run(error, reports));
  EXPECT_EQ(error.kind, FailureKind::DamagedBlob) << error;
  EXPECT_EQ(error.message, "the download of big.bin is damaged");
  EXPECT_FALSE(fs::exists(layout().staged_files() / "big.bin"));
  EXPECT_FALSE(fs::exists(kept));  // never resumed from again
  EXPECT_TRUE(test::same_bytes(test::read_file(layout().staged_files() / "data.pck"), pack));

  // The next run fetches it whole.
  ASSERT_TRUE(run(error, reports)) << error;
  EXPECT_TRUE(range_requests.empty());
  EXPECT_EQ(std::count(whole_requests.begin(), whole_requests.end(), big_url), 1);
  EXPECT_TRUE(test::same_bytes(test::read_file(layout().staged_files() / "big.bin"), big));
}

TEST_F(ResumedStaging, KeptBytesThatDoNotDecodeStartTheBlobAfresh) {
  Failure error;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  ASSERT_FALSE(run(error, reports));
  const fs::path kept = layout().partial_blob(r.manifest.files[0].sha256);
  test::write_file(kept, std::string(1000, '\xEE'));  // no zstd frame at all
  cutting = false;
  ASSERT_TRUE(run(error, reports)) << error;
  EXPECT_TRUE(range_requests.empty());
  EXPECT_EQ(std::count(whole_requests.begin(), whole_requests.end(), big_url), 1);
  EXPECT_TRUE(test::same_bytes(test::read_file(layout().staged_files() / "big.bin"), big));
  for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_EQ(reports[i].second, release_zbytes);
}

}  // namespace
}  // namespace qx::update
