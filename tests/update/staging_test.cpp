// Staging over an in-memory fetch: fresh, identical, resumed and replaced
// stagings, damaged blobs, parallel workers, the memory budget, progress,
// and the checks stage_release makes before anything is written.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "platform/utf8.h"
#include "tests/update/test_support.h"
#include "update/apply.h"
#include "update/index.h"
#include "update/limits.h"
#include "platform/file_ops.h"
#include "update/sha256.h"
#include "update/staging.h"

namespace qx::update {
namespace {

namespace fs = std::filesystem;
using test::TestFile;
using test::TestRelease;

// Converts a path to UTF-8 so it can be compared with the paths named in error messages; the
// conversion's own error text is dropped.
std::string utf8(const fs::path& p) {
  std::string s, e;
  path_to_utf8(p, s, e);
  return s;
}

// Fixture for staging: EngineFixture supplies the fake server, base URL, signing key, install
// folder and layout() used by every test here.
class StagingTest : public test::EngineFixture {
 protected:
  // Gives each file its own size and seed, so all contents differ and no two files share a blob;
  // with n = 3 and the default size the files are data/f0.bin, data/f1.bin and data/f2.bin of
  // 3000, 3001 and 3002 bytes.
  std::vector<TestFile> sample_files(int n, std::size_t size = 3000) {
    std::vector<TestFile> files;
    for (int i = 0; i < n; ++i) {
      files.push_back({"data/f" + std::to_string(i) + ".bin", test::sample_bytes(size + i, static_cast<unsigned>(i))});
    }
    return files;
  }

  // Publishes the release, then calls stage with the manifest text and the decoded signature
  // directly. This skips stage_release's checks of the answer and never fetches the manifest, so
  // server.requests counts blob fetches only. The default budget is 1 GiB.
  bool run_stage(const TestRelease& r, Failure& error, const ProgressFn& progress = {},
                 std::uint64_t budget = std::uint64_t{1} << 30) {
    test::publish(server, r, base);
    std::uint8_t sig[kSignatureBytes];
    // Only an EXPECT, so a bad hex signature is reported but staging still runs with whatever
    // bytes were decoded.
    EXPECT_TRUE(from_hex(r.signature_hex, sig, kSignatureBytes));
    return stage(install, r.text, sig,
                 {.base_url = base, .fetch = stream_over(server.fetch()), .progress = progress, .memory_budget = budget},
                 error);
  }

  // Blobs are addressed by the content hash, the same key publish stores them under.
  std::string blob(const TestRelease& r, std::size_t i) { return blob_url(base, r.manifest.files[i].sha256); }

  // Checks every listed file's staged bytes plus the staged manifest, the signature hex, the ready
  // marker (each with a trailing newline where one is expected) and staged_version. An empty list
  // checks only the markers, for stagings that had nothing to download.
  void expect_staged(const TestRelease& r, const std::vector<TestFile>& files) {
    for (const TestFile& f : files) {
      fs::path p;
      std::string e;
      // The ASSERT ends only this helper, not the calling test.
      ASSERT_TRUE(native_file_path(layout().staged_files(), f.path, p, e));
      EXPECT_TRUE(test::same_bytes(test::read_file(p), f.content)) << f.path;
    }
    EXPECT_EQ(test::read_file(layout().staged_manifest()), r.text);
    EXPECT_EQ(test::read_file(layout().staged_sig()), r.signature_hex + "\n");
    EXPECT_EQ(test::read_file(layout().ready()), r.manifest.version + "\n");
    EXPECT_EQ(staged_version(install), r.manifest.version);
  }
};

// Covers an empty file, a multi-byte UTF-8 path in a subfolder and a large file alongside plain
// ones.
TEST_F(StagingTest, FreshReleaseIsStagedAndApplied) {
  std::vector<TestFile> files = sample_files(5);
  files.push_back(TestFile{"empty.txt", std::string()});
  files.push_back({"m\xC3\xBAsica/can\xC3\xA7\xC3\xA3o.ogg", test::sample_bytes(70000, 9)});
  files.push_back({"Quorvex.exe", test::sample_bytes(300000, 4)});
  const TestRelease r = test::make_release(key, "1.0", files);
  const UpdateAnswer answer = test::publish(server, r, base);
  Failure error;
  // stage_release fetches the manifest itself, unlike run_stage.
  ASSERT_TRUE(stage_release(install, answer, server.fetch(), {}, error, true)) << error;
  expect_staged(r, files);
  // One manifest plus one blob per file: 5 + 3 = 8 files give 9 requests. The empty file's blob is
  // fetched too.
  EXPECT_EQ(server.requests, 1 + static_cast<int>(files.size()));
  // `+=` extends the file name, so this is the ready marker's part file next to it, not a child
  // folder.
  EXPECT_FALSE(fs::exists(fs::path(layout().ready()) += ".part"));

  ASSERT_TRUE(update::apply(install, error)) << error;
  for (const TestFile& f : files) {
    fs::path p;
    ASSERT_TRUE(native_file_path(install, f.path, p, error.message));
    EXPECT_TRUE(test::same_bytes(test::read_file(p), f.content)) << f.path;
  }
  EXPECT_EQ(installed_version(install), "1.0");
  // A successful apply leaves no staging folder behind.
  EXPECT_FALSE(fs::exists(layout().staging()));
}

TEST_F(StagingTest, IdenticalReleaseFetchesNoBlob) {
  const std::vector<TestFile> files = sample_files(4);
  const TestRelease r = test::make_release(key, "1.0", files);
  Failure error;
  ASSERT_TRUE(run_stage(r, error)) << error;
  ASSERT_TRUE(update::apply(install, error)) << error;
  // Counted after the first staging and apply, so only the later calls show up.
  const int before = server.requests;

  const UpdateAnswer answer = test::publish(server, r, base);
  ASSERT_TRUE(stage_release(install, answer, server.fetch(), {}, error, true)) << error;
  // The installed files already match, so no blob is needed and only the manifest is fetched.
  EXPECT_EQ(server.requests, before + 1) << "the manifest only";
  // An empty list: only the markers are checked, since no file was staged.
  expect_staged(r, {});

  // Asked again while that staging is complete: nothing is fetched at all.
  ASSERT_TRUE(stage_release(install, answer, server.fetch(), {}, error, true)) << error;
  EXPECT_EQ(server.requests, before + 1);
}

TEST_F(StagingTest, RepairRehashesEveryFileAndFetchesNothing) {
  const std::vector<TestFile> files = sample_files(6);
  const TestRelease r = test::make_release(key, "1.0", files);
  Failure error;
  ASSERT_TRUE(run_stage(r, error)) << error;
  ASSERT_TRUE(update::apply(install, error)) << error;
  // Without the index, staging has to hash the installed files to know what is already there.
  fs::remove(layout().index());
  const int before = server.requests;
  ASSERT_TRUE(run_stage(r, error)) << error;
  // run_stage does not fetch the manifest, so equal counts mean no blob was fetched.
  EXPECT_EQ(server.requests, before);
  const std::string index = test::read_file(layout().index());
  // The rebuilt index holds the hash of every installed file.
  for (const TestFile& f : files) EXPECT_NE(index.find(sha256_hex(f.content)), std::string::npos) << f.path;

  // A damaged installed file is found through the index and fetched again.
  fs::path victim;
  ASSERT_TRUE(native_file_path(install, files[2].path, victim, error.message));
  test::write_file(victim, "broken");
  // The index points at the damaged file, and only its blob is fetched again.
  ASSERT_TRUE(run_stage(r, error)) << error;
  EXPECT_EQ(server.requests, before + 1);
  // Two requests in total: the first staging and this refetch.
  EXPECT_EQ(server.requests_for(blob(r, 2)), 2);
}

TEST_F(StagingTest, InterruptedStagingIsContinued) {
  const std::vector<TestFile> files = sample_files(8);
  const TestRelease r = test::make_release(key, "1.0", files);
  // The third blob request fails. The 5 ms delay keeps other fetches in flight, so some files
  // finish and some do not.
  server.delay_ms = 5;
  server.fault_at = 3;
  server.fault = test::FakeServer::Fault::Fail;
  Failure error;
  EXPECT_FALSE(run_stage(r, error));
  // The failure text is the fake server's fail_message.
  EXPECT_EQ(error.message, "cannot reach test.invalid");
  EXPECT_FALSE(fs::exists(layout().ready()));
  // Written first, so that a staging of another version knows these files.
  EXPECT_EQ(test::read_file(layout().staged_manifest()), r.text);

  // Which files made it is up to the scheduler; a staged one with the right
  // size but wrong bytes does not count.
  std::vector<bool> complete;
  // A file counts as complete only if its staged bytes match the content exactly.
  int missing = 0;
  for (const TestFile& f : files) {
    complete.push_back(test::read_file(layout().staged_files() / f.path) == f.content);
    missing += !complete.back();
  }
  // At least the failed file is missing.
  ASSERT_GE(missing, 1);
  // Picks the first file that was staged completely, to damage it.
  std::size_t tampered = 0;
  while (!complete[tampered]) ++tampered;
  std::string same_size = files[tampered].content;
  // Flipping one bit keeps the size, so only hashing the staged file can find the damage.
  same_size[0] ^= 1;
  test::write_file(layout().staged_files() / files[tampered].path, same_size);
  // A stray part file of a staged name; it must not hinder or be taken for the finished file.
  test::write_file(layout().staged_files() / "data" / "f7.bin.part", "leftover");

  std::vector<int> before;
  // Per-blob counts before resuming, so the loop below sees only what the resumed run fetched.
  for (std::size_t i = 0; i < files.size(); ++i) before.push_back(server.requests_for(blob(r, i)));
  // Request numbers start at 1, so a fault_at of 0 never fires.
  server.fault_at = 0;
  ASSERT_TRUE(run_stage(r, error)) << error;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Each missing or tampered file is fetched exactly once more; every other complete file is
    // kept without a fetch.
    const bool refetch = !complete[i] || i == tampered;
    EXPECT_EQ(server.requests_for(blob(r, i)) - before[i], refetch ? 1 : 0) << files[i].path;
  }
  expect_staged(r, files);
}

// The 1.0 staging is never applied; staging 1.1 must drop files only 1.0 named, and must replace
// common.bin's differing content.
TEST_F(StagingTest, StagingOfAnotherVersionIsDiscarded) {
  const TestRelease v1 = test::make_release(key, "1.0", {{"only-in-1.bin", "one"}, {"common.bin", "c1"}});
  Failure error;
  ASSERT_TRUE(run_stage(v1, error)) << error;
  const std::vector<TestFile> files2 = {{"common.bin", "c2"}, {"new.bin", "two"}};
  const TestRelease v2 = test::make_release(key, "1.1", files2);
  ASSERT_TRUE(run_stage(v2, error)) << error;
  EXPECT_FALSE(fs::exists(layout().staged_files() / "only-in-1.bin"));
  expect_staged(v2, files2);
}

TEST_F(StagingTest, DamagedBlobsAndFetchFailures) {
  const std::string content = test::sample_bytes(5000, 3);
  std::string other = content;
  other[100] ^= 1;
  // One staging attempt: the file to publish, the fault for its blob request, and the expected
  // outcome. An empty error means staging must succeed.
  struct Case {
    TestFile file;
    test::FakeServer::Fault fault;
    std::string error;  // "" = staged
    FailureKind kind = FailureKind::DamagedBlob;
  };
  // In order: plain; empty content; a cut download; a corrupted download; an unreachable server; a
  // frame without its content size; a blob holding other bytes; a manifest size of 4999 for 5000
  // bytes; and a valid frame followed by an extra frame. Every failure except the network one is
  // reported as damage.
  const Case cases[] = {
      {{"a.bin", content}, test::FakeServer::Fault::None, ""},
      {{"a.bin", ""}, test::FakeServer::Fault::None, ""},
      {{"a.bin", content}, test::FakeServer::Fault::Cut, "the download of a.bin is not its size"},
      {{"a.bin", content}, test::FakeServer::Fault::Corrupt, "the download of a.bin is damaged"},
      {{"a.bin", content}, test::FakeServer::Fault::Fail, "cannot reach test.invalid", FailureKind::Network},
      {{"a.bin", content, false}, test::FakeServer::Fault::None, "the download of a.bin is damaged"},
      {{"a.bin", content, true, test::raw_zstd_frame(other, true)}, test::FakeServer::Fault::None,
       "the download of a.bin is damaged"},
      {{"a.bin", content, true, {}, 4999}, test::FakeServer::Fault::None, "the download of a.bin is damaged"},
      {{"a.bin", content, true, test::raw_zstd_frame(content, true) + test::raw_zstd_frame("x", true)},
       test::FakeServer::Fault::None, "the download of a.bin is damaged"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(n++));
    // Each case starts from an empty install, and the request count is reset so that request 1 is
    // the case's only blob fetch.
    fs::remove_all(install);
    server.requests = 0;
    // A fault of None gets fault_at 0, which never matches a request.
    server.fault_at = c.fault == test::FakeServer::Fault::None ? 0 : 1;
    server.fault = c.fault;
    const TestRelease r = test::make_release(key, "1.0", {c.file});
    Failure error;
    const bool ok = run_stage(r, error);
    EXPECT_EQ(ok, c.error.empty()) << error;
    if (ok) {
      expect_staged(r, {c.file});
    } else {
      EXPECT_EQ(error.message, c.error);
      EXPECT_EQ(error.kind, c.kind) << error;
      // A failed blob leaves neither its staged file nor a ready marker.
      EXPECT_FALSE(fs::exists(layout().staged_files() / "a.bin"));
      EXPECT_FALSE(fs::exists(layout().ready()));
    }
  }
}

TEST_F(StagingTest, FirstFailureWinsAndOthersStillFinish) {
  const std::vector<TestFile> files = sample_files(3);
  const TestRelease r = test::make_release(key, "1.0", files);
  test::publish(server, r, base);
  {
    std::lock_guard lock(server.mutex);
    // The blobs of files 0 and 2 are removed, so their requests answer 404.
    server.bodies.erase(blob(r, 0));
    server.bodies.erase(blob(r, 2));
  }
  // The first three requests wait until all three run together, so every fetch is under way before
  // any of them ends.
  server.hold_first = server.hold_until_running = 3;  // every file is handed out
  server.delay_ms_for[blob(r, 1)] = 50;
  // File 0 fails at once, file 1 finishes after 50 ms, and file 2's 404 comes after 300 ms. The
  // reported error must be file 0's, even though file 2 fails too.
  server.delay_ms_for[blob(r, 2)] = 300;
  std::uint8_t sig[kSignatureBytes];
  ASSERT_TRUE(from_hex(r.signature_hex, sig, kSignatureBytes));
  Failure error;
  EXPECT_FALSE(stage(install, r.text, sig, {.base_url = base, .fetch = stream_over(server.fetch())}, error));
  EXPECT_EQ(error.message, "the server answers 404 for " + blob(r, 0));
  // The failure of file 0 does not cut off file 1, which was already downloading.
  EXPECT_TRUE(test::same_bytes(test::read_file(layout().staged_files() / files[1].path), files[1].content))
      << "a download in progress completes";
}

TEST_F(StagingTest, WorkersAreOnePerFileUpToThirtyTwo) {
  // Holding the first min(n, 32) requests until that many run at once makes most_running exactly
  // the number of workers. For example, 40 files must peak at 32 workers, and 3 files at 3.
  for (int n : {1, 3, 40}) {
    fs::remove_all(install);
    server.most_running = 0;
    server.requests = 0;
    server.hold_first = server.hold_until_running = std::min(n, 32);
    // Each n gets its own version (1.1, 1.3, 1.40) so that every run is a fresh staging.
    const TestRelease r = test::make_release(key, "1." + std::to_string(n), sample_files(n, 100));
    Failure error;
    ASSERT_TRUE(run_stage(r, error)) << error;
    EXPECT_EQ(server.most_running, std::min(n, 32)) << n << " files";
  }
}

// Files larger than the memory budget still stage, one at a time; a budget
// for two files keeps at most two in flight.
TEST_F(StagingTest, MemoryBudgetBoundsFilesInFlight) {
  // The 30 ms delay keeps fetches overlapping, so the budget is what limits concurrency.
  server.delay_ms = 30;
  const std::vector<TestFile> files = sample_files(6, 20000);
  for (int at_once : {1, 2}) {
    fs::remove_all(install);
    server.most_running = 0;
    server.requests = 0;
    server.hold_first = server.hold_until_running = at_once;
    const TestRelease r = test::make_release(key, "2." + std::to_string(at_once), files);
    // The test takes size plus zsize as a file's cost against the budget.
    std::uint64_t biggest = 0, smallest = ~std::uint64_t{0};
    for (const ManifestFile& f : r.manifest.files) {
      biggest = std::max(biggest, f.size + f.zsize);
      smallest = std::min(smallest, f.size + f.zsize);
    }
    // A budget of 1000 is below every file's cost, so files still stage but one at a time. Twice
    // the biggest cost fits two files, and the assertion below proves that no three fit.
    const std::uint64_t budget = at_once == 1 ? 1000 : 2 * biggest;
    ASSERT_GT(3 * smallest, budget);
    Failure error;
    ASSERT_TRUE(run_stage(r, error, {}, budget)) << error;
    EXPECT_EQ(server.most_running, at_once) << "budget " << budget;
    expect_staged(r, files);
  }
  // The default budget lies between 1 MiB and 1 GiB.
  EXPECT_GE(staging_memory_budget(), std::uint64_t{1} << 20);
  EXPECT_LE(staging_memory_budget(), std::uint64_t{1} << 30);
}

TEST_F(StagingTest, ProgressTotalsChangedFilesAndCountsStagedOnesAsDone) {
  const std::vector<TestFile> files = sample_files(6, 40000);
  const TestRelease r = test::make_release(key, "1.0", files);
  std::uint64_t total = 0;
  // Progress is measured in compressed bytes, and the total includes files that are already
  // staged.
  for (const ManifestFile& f : r.manifest.files) total += f.zsize;
  // Stage two files beforehand, as an interrupted run would have.
  for (int i : {1, 4}) test::write_file(layout().staged_files() / files[i].path, files[i].content);
  const std::uint64_t done_before = r.manifest.files[1].zsize + r.manifest.files[4].zsize;

  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  Failure error;
  ASSERT_TRUE(run_stage(r, error, [&](std::uint64_t done, std::uint64_t all) { reports.emplace_back(done, all); }))
      << error;
  ASSERT_FALSE(reports.empty());
  // The first report already counts the two pre-staged files.
  EXPECT_GE(reports.front().first, done_before);
  // Every report has the same total, and done never falls or passes the total.
  for (std::size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].second, total);
    EXPECT_LE(reports[i].first, total);
    if (i > 0) {
      EXPECT_GE(reports[i].first, reports[i - 1].first);
    }
  }
  EXPECT_EQ(reports.back().first, total);
  // Six files less the two pre-staged ones; run_stage fetches no manifest.
  EXPECT_EQ(server.requests, 4);
}

TEST_F(StagingTest, ReleaseChecksBeforeAnythingIsWritten) {
  const std::vector<TestFile> files = {{"a.bin", "alpha"}};
  const TestRelease r = test::make_release(key, "1.2", files);
  // Same version and files, but for another target platform.
  const TestRelease linux_build = test::make_release(key, "1.2", files, "linux");
  // Text no reader would accept, under a signature of other text: it is
  // refused for its signature, so it never reaches the parser.
  TestRelease unsigned_text = r;
  unsigned_text.text = "= [[[ not a manifest";
  // One altered answer or release, with the message and kind stage_release must report. The kind
  // defaults to BadRelease.
  struct Case {
    const char* name;
    std::function<void(UpdateAnswer&)> change;
    const TestRelease* release;
    std::string error;
    FailureKind kind = FailureKind::BadRelease;
  };
  // A missing release, or a signature of the wrong length or with non-hex characters, is reported
  // as no release rather than as a bad signature.
  const Case cases[] = {
      {"no release", [](UpdateAnswer& a) { a.update_available = false; }, &r, "no release to stage",
       FailureKind::NoRelease},
      {"short signature", [](UpdateAnswer& a) { a.latest_signature.pop_back(); }, &r, "no release to stage",
       FailureKind::NoRelease},
      {"non-hex signature", [](UpdateAnswer& a) { a.latest_signature[5] = 'x'; }, &r, "no release to stage",
       FailureKind::NoRelease},
      {"other version", [](UpdateAnswer& a) { a.latest_version = "1.3"; }, &r, "the manifest is for 1.2, not 1.3"},
      // Nothing staged is no staged release of an empty version.
      {"no version", [](UpdateAnswer& a) { a.latest_version.clear(); }, &r, "the manifest is for 1.2, not "},
      {"wrong signature", [](UpdateAnswer& a) { a.latest_signature[0] = a.latest_signature[0] == '0' ? '1' : '0'; },
       &r, "the manifest's signature is wrong", FailureKind::BadSignature},
      {"manifest missing", [](UpdateAnswer& a) { a.latest_manifest = "nothing.toml"; }, &r,
       "the server answers 404 for https://cdn.test/r/nothing.toml", FailureKind::Network},
      {"other platform", [](UpdateAnswer&) {}, &linux_build, "the release is for linux, this install is windows"},
      {"unsigned text", [](UpdateAnswer&) {}, &unsigned_text, "the manifest's signature is wrong",
       FailureKind::BadSignature},
  };
  // No case writes anything, so the install is reused without cleanup between cases.
  for (const Case& c : cases) {
    UpdateAnswer a = test::publish(server, *c.release, base);
    c.change(a);
    Failure error;
    EXPECT_FALSE(stage_release(install, a, server.fetch(), {}, error, true)) << c.name;
    EXPECT_EQ(error.message, c.error) << c.name;
    EXPECT_EQ(error.kind, c.kind) << c.name;
    // Not even the update folder may be created when a check fails.
    EXPECT_FALSE(fs::exists(layout().root())) << c.name;
  }
  // Upper-case signature digits are accepted.
  UpdateAnswer a = test::publish(server, r, base);
  // The same signature in upper case must still decode and verify.
  for (char& ch : a.latest_signature) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  Failure error;
  EXPECT_TRUE(stage_release(install, a, server.fetch(), {}, error, true)) << error;
}

TEST_F(StagingTest, WriteFailuresNameThePath) {
  const std::vector<TestFile> files = {{"sub/a.bin", "alpha"}};
  const TestRelease r = test::make_release(key, "1.0", files);
  // A non-empty folder where the staged file must go.
  test::write_file(layout().staged_files() / "sub" / "a.bin" / "x", "in the way");
  Failure error;
  EXPECT_FALSE(run_stage(r, error));
  EXPECT_EQ(error.message, "cannot write " + utf8(layout().staged_files() / "sub" / "a.bin"));

  fs::remove_all(layout().staging());
  // A non-empty folder at the ready marker's part file blocks the marker, which is reported as a
  // disk failure of the staging folder.
  test::write_file((fs::path(layout().ready()) += ".part") / "x", "in the way");
  EXPECT_FALSE(run_stage(r, error));
  EXPECT_EQ(error.message, "cannot write in " + utf8(layout().staging()));
  EXPECT_EQ(error.kind, FailureKind::Disk);
  EXPECT_FALSE(fs::exists(layout().ready()));
}

// Files of the same content share one blob: it is fetched once and the
// other files are copied from the first staged copy.
TEST_F(StagingTest, SharedContentIsFetchedOnce) {
  const std::string same = test::sample_bytes(50000, 3);
  // Three of the four files share one content and therefore one blob.
  const std::vector<TestFile> files = {{"a/one.bin", same}, {"b.bin", "other"}, {"c/d/two.bin", same},
                                       {"three.bin", same}};
  const TestRelease r = test::make_release(key, "1.0", files);
  std::uint64_t last_done = 0, last_total = 0;
  Failure error;
  ASSERT_TRUE(run_stage(r, error, [&](std::uint64_t done, std::uint64_t total) {
    last_done = done;
    last_total = total;
  })) << error;
  expect_staged(r, files);
  EXPECT_EQ(server.requests_for(blob(r, 0)), 1);
  // One shared blob plus the blob for b.bin.
  EXPECT_EQ(server.requests, 2);
  // The copied files still carry progress to its total.
  EXPECT_EQ(last_done, last_total);
  ASSERT_TRUE(update::apply(install, error)) << error;
  // Forward slashes in f.path build a valid path here, so native_file_path is not needed.
  for (const TestFile& f : files) EXPECT_TRUE(test::same_bytes(test::read_file(install / f.path), f.content));
}

// The blobs handed over in small pieces, as they come off the network. A
// worker names the blob it fetches next (so its request can go out early),
// and then fetches exactly that one.
TEST_F(StagingTest, StreamedBlobsStageTheSame) {
  // Many files of 30000 bytes plus an empty one, so that there are many pieces and many workers.
  std::vector<TestFile> files = sample_files(40, 30000);
  files.push_back({"empty", ""});
  const TestRelease r = test::make_release(key, "1.0", files);
  const UpdateAnswer answer = test::publish(server, r, base);
  const FetchFn whole = server.fetch();
  int pieces = 0;
  std::mutex calls_mutex;
  // For each thread, every streamed call in order, with the URL fetched and the URL named as next.
  std::map<std::thread::id, std::vector<std::pair<std::string, std::string>>> calls;  // (url, then) per thread
  const StreamFetchFn streamed = [&](const std::string& url, std::uint64_t limit, const BodySink& sink,
                                     std::string& error, const ProgressFn& progress, const std::string& then) {
    {
      std::lock_guard lock(calls_mutex);
      calls[std::this_thread::get_id()].emplace_back(url, then);
    }
    std::string body;
    // The whole body is fetched first, then handed to the sink in 1000-byte pieces. If the sink
    // refuses a piece, the call fails with "stopped".
    if (!whole(url, limit, body, error, progress)) return false;
    for (std::size_t at = 0; at < body.size(); at += 1000) {
      ++pieces;
      if (!sink(body.data() + at, std::min<std::size_t>(1000, body.size() - at))) {
        error = "stopped";
        return false;
      }
    }
    return true;
  };
  Failure error;
  // The plain fetch and the streamed fetch are both passed in; the counted pieces show that the
  // blobs come through the streamed one.
  ASSERT_TRUE(stage_release(install, answer, whole, streamed, {}, error, true)) << error;
  expect_staged(r, files);
  EXPECT_GT(pieces, 100);
  int named = 0;
  for (const auto& [thread, seq] : calls) {
    for (std::size_t i = 0; i < seq.size(); ++i) {
      // Whenever a call names a next blob, the same thread's following call must fetch exactly
      // that URL.
      if (seq[i].second.empty()) continue;
      ++named;
      ASSERT_LT(i + 1, seq.size()) << "a named blob was never fetched";
      EXPECT_EQ(seq[i + 1].first, seq[i].second);
    }
  }
  EXPECT_GT(named, 0);
  // A damaged blob stops its download with the damage as the reason.
  std::string bad = r.blobs.begin()->second;
  // One damaged byte a third of the way in, in the first blob stored.
  bad[bad.size() / 3] ^= 0x55;
  fs::remove_all(install);
  // The file must be refetched, so the install is cleared before the damaged blob is served.
  server.bodies[blob_url(base, r.blobs.begin()->first)] = bad;
  EXPECT_FALSE(stage_release(install, answer, whole, streamed, {}, error, true));
  EXPECT_NE(error.message.find(" is damaged"), std::string::npos) << error;
}

// Apply takes staging's hashes while a staged file's size and time are as
// staging left them; a file changed since is read, and refused.
TEST_F(StagingTest, ApplyTrustsVerifiedFilesUntilTheyChange) {
  const std::vector<TestFile> files = sample_files(3, 20000);
  const TestRelease r = test::make_release(key, "1.0", files);
  Failure error;
  ASSERT_TRUE(run_stage(r, error)) << error;
  // Staging records a hash per staged file, and each must match the manifest.
  const FileIndex verified = load_file_index_from(layout().staged_index());
  ASSERT_EQ(verified.size(), files.size());
  for (const ManifestFile& f : r.manifest.files) EXPECT_EQ(verified.at(f.path).sha256, f.sha256);
  const fs::path victim = layout().staged_files() / "data" / "f1.bin";
  std::string changed = test::read_file(victim);
  // The change keeps the size, and the write time is moved 10 s on, so the time alone shows that
  // the file changed.
  changed[0] ^= 1;
  test::write_file(victim, changed);
  fs::last_write_time(victim, fs::last_write_time(victim) + std::chrono::seconds(10));
  EXPECT_FALSE(update::apply(install, error));
  // Apply hashes the changed file again and refuses it, naming its manifest path.
  EXPECT_EQ(error.message, "the staged data/f1.bin is damaged");
}

// The longest path a manifest may name lands far past MAX_PATH once it sits
// under update\staged\files\ in a user's folder; Windows takes such paths
// only in their extended form, which every operation of the seam must get
// right (separators, renames by handle, listings, removal).
TEST_F(StagingTest, LongestManifestPathsStageApplyAndUpdate) {
  std::string deep = "data";
  while (deep.size() + 30 < kPathMaxBytes) deep += "/level-folder-" + std::to_string(deep.size() % 10);
  const std::string path = deep + "/pack.bin";
  ASSERT_LE(deep.size() + std::string("/extra/more.bin").size(), kPathMaxBytes);
  std::vector<TestFile> files = {{path, test::sample_bytes(5000, 1)}, {"Quorvex.exe", test::sample_bytes(900, 2)}};
  Failure error;
  ASSERT_TRUE(run_stage(test::make_release(key, "1.0", files), error)) << error;
  fs::path staged;
  ASSERT_TRUE(native_file_path(layout().staged_files(), path, staged, error.message));
  // The staged path's native form must really exceed 260 characters.
  EXPECT_GT(staged.native().size(), 260u) << "past MAX_PATH";
  ASSERT_TRUE(update::apply(install, error)) << error;

  // Updates replace the deep file (set aside, then placed), add a file in a
  // new deep folder and drop it again.
  files[0].content = test::sample_bytes(6000, 3);
  // Version 1.1 replaces the deep file and adds a file in a new folder below it.
  files.push_back({deep + "/extra/more.bin", test::sample_bytes(100, 4)});
  ASSERT_TRUE(run_stage(test::make_release(key, "1.1", files), error)) << error;
  ASSERT_TRUE(update::apply(install, error)) << error;
  // Version 1.2 drops that added file and replaces the deep file again.
  files.erase(files.begin() + 2);
  files[0].content = test::sample_bytes(7000, 5);
  ASSERT_TRUE(run_stage(test::make_release(key, "1.2", files), error)) << error;
  ASSERT_TRUE(update::apply(install, error)) << error;

  for (const TestFile& f : files) {
    fs::path p;
    ASSERT_TRUE(native_file_path(install, f.path, p, error.message));
    EXPECT_TRUE(test::same_bytes(test::read_file(p), f.content)) << f.path;
  }
  EXPECT_EQ(installed_version(install), "1.2");
  fs::path dropped;
  ASSERT_TRUE(native_file_path(install, deep + "/extra/more.bin", dropped, error.message));
  // The dropped file is gone after apply, and so is the staging folder.
  EXPECT_EQ(platform::entry_kind(dropped), platform::EntryKind::Missing);
  EXPECT_EQ(platform::entry_kind(layout().staging()), platform::EntryKind::Missing);
}

TEST(BlobUrl, AddsOneSlash) {
  // Exactly one slash joins the base and "blobs/", whether or not the base ends in one. An empty
  // base gives a relative path.
  EXPECT_EQ(blob_url("https://h/r", "ab"), "https://h/r/blobs/ab");
  EXPECT_EQ(blob_url("https://h/r/", "ab"), "https://h/r/blobs/ab");
  EXPECT_EQ(blob_url("", "ab"), "blobs/ab");
}

TEST(WriteFileAtomically, ReplacesThroughAPartFile) {
  test::TempDir dir;
  const fs::path f = dir.path() / "deep" / "er" / "file.txt";
  // Missing parent folders are created, and the bytes are written unchanged, including CRLF and a
  // NUL.
  EXPECT_TRUE(write_file_atomically(f, "one\r\n"));
  EXPECT_TRUE(write_file_atomically(f, std::string("two\0", 4)));
  EXPECT_EQ(test::read_file(f), std::string("two\0", 4));
  EXPECT_FALSE(fs::exists(dir.path() / "deep" / "er" / "file.txt.part"));
  // A folder at the part file's name makes the write fail.
  test::write_file(dir.path() / "blocked.part" / "x", "");
  EXPECT_FALSE(write_file_atomically(dir.path() / "blocked", "x"));
}

}  // namespace
}  // namespace qx::update
