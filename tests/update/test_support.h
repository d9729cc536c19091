// Shared pieces of the update engine's tests: temporary folders, zstd
// frames, a test signing key, an in-memory fetch that can misbehave, and the
// fixture the engine's tests start from.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include <vector>

#include <gtest/gtest.h>

#include "update/answer.h"
#include "update/fetch.h"
#include "tests/support/temp_files.h"
#include "update/failure.h"
#include "update/layout.h"
#include "update/manifest.h"

namespace qx::update {

// A failure as a test's message shows it (found by argument lookup).
std::ostream& operator<<(std::ostream& out, const Failure& failure);

}  // namespace qx::update

namespace qx::update::test {

using qx::test::read_file;
using qx::test::TempDir;
using qx::test::write_file;

// One zstd frame of `content`, with or without the content-size field.
// Natively compressed by libzstd; the Windows build's libzstd decompresses
// only, so there the frame holds raw blocks (equally valid zstd).
std::string zstd_frame(std::string_view content, bool with_size = true);
std::string raw_zstd_frame(std::string_view content, bool with_size);

// An Ed25519 key generated for the test, installed as QX_UPDATE_KEY while
// it lives (the previous value is restored).
class TestKey {
 public:
  TestKey();
  ~TestKey();
  TestKey(const TestKey&) = delete;
  TestKey& operator=(const TestKey&) = delete;
  std::string public_hex() const;
  // Detached signature over the exact bytes of `message`, 128 hex digits.
  std::string sign_hex(std::string_view message) const;
  // The signature the engine expects over a manifest text.
  std::string sign_manifest_hex(std::string_view manifest_text) const;

 private:
  unsigned char public_[32];
  unsigned char secret_[64];
  bool had_old_ = false;
  std::string old_;
};

void set_env(const char* name, const char* value);  // null unsets

// Serves bodies from memory, from several threads at once. Request n
// (counting from 1, over all URLs) can be made to fail, arrive cut short or
// arrive with one byte flipped.
struct FakeServer {
  enum class Fault { None, Fail, Cut, Corrupt };

  std::mutex mutex;
  std::map<std::string, std::string> bodies;
  std::map<std::string, int> requests_by_url;
  std::atomic<int> requests{0};
  std::atomic<int> running{0};
  std::atomic<int> most_running{0};
  int fault_at = 0;  // request number, 0 = none
  Fault fault = Fault::None;
  std::string fail_message = "cannot reach test.invalid";
  int delay_ms = 0;  // per request, so that downloads overlap
  std::map<std::string, int> delay_ms_for;  // per URL, overrides delay_ms
  // The first `hold_first` requests wait (up to 5 s) until this many run at
  // once, so that overlapping downloads overlap however slow the machine.
  int hold_until_running = 0;
  int hold_first = 0;

  FetchFn fetch();
  int requests_for(const std::string& url);
};

// A release as a publisher makes it: manifest text (written here by hand,
// independent of the TOML writer), signature and blobs keyed by sha256.
struct TestFile {
  std::string path;
  std::string content;
  bool frame_with_size = true;
  std::string blob;          // served instead of the content's frame when set
  std::int64_t size = -1;    // written into the manifest instead of the content's size
};

struct TestRelease {
  Manifest manifest;
  std::string text;
  std::string signature_hex;
  std::map<std::string, std::string> blobs;  // sha256 -> zstd frame
};

TestRelease make_release(const TestKey& key, const std::string& version, const std::vector<TestFile>& files,
                         const std::string& target = "windows");
// The release's manifest at base + "/manifest.toml" and its blobs; returns the answer.
UpdateAnswer publish(FakeServer& server, const TestRelease& release, const std::string& base = "https://cdn.test/r");

// A deterministic mix of compressible and random bytes.
std::string sample_bytes(std::size_t size, unsigned seed);

// Byte-string equality that reports sizes, not the bytes.
::testing::AssertionResult same_bytes(const std::string& got, const std::string& want);

// The native path of a manifest path below `folder` (the test fails when it
// cannot be converted).
std::filesystem::path at(const std::filesystem::path& folder, const std::string& manifest_path);

// The names directly in the update folder that are not the engine's own
// (engine_entries(), with or without ".part").
std::vector<std::string> foreign_entries(const UpdateFolder& folder);

// The engine's volume areas (layout.h) below the folder, links not followed.
std::vector<std::filesystem::path> volume_areas_below(const std::filesystem::path& folder);

#ifndef _WIN32
// A tmpfs of `size` (mount's size= option) mounted on the folder for the
// test's life: another volume, or a small disk. Mounting needs root (or the
// capability); a test without it skips.
class MountedTmpfs {
 public:
  MountedTmpfs(const std::filesystem::path& at, const char* size);
  ~MountedTmpfs();
  MountedTmpfs(const MountedTmpfs&) = delete;
  MountedTmpfs& operator=(const MountedTmpfs&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};
#endif

// What every engine test starts from: an installation folder `game` in a
// fresh temporary folder, a signing key, an in-memory server.
class EngineFixture : public ::testing::Test {
 protected:
  TempDir dir;
  TestKey key;
  FakeServer server;
  std::filesystem::path install = dir.path() / "game";
  const std::string base = "https://cdn.test/r";

  UpdateFolder layout() const { return UpdateFolder{install}; }

  // A complete staging written by hand, holding only the named files.
  void stage_by_hand(const TestRelease& r, const std::vector<TestFile>& files, const std::string& sig_tail = "\n");
};

}  // namespace qx::update::test
