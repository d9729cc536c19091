// Shared pieces of the update engine's tests.
#include "tests/update/test_support.h"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <thread>

#ifndef _WIN32
#include <sys/mount.h>
#endif

#include "update/file_io.h"
#include "update/sha256.h"

#ifdef QX_TEST_ZSTD_COMPRESS
#include <zstd.h>
#endif

namespace qx::update {

// Prints the message followed by the kind in parentheses; this is what `<< error` shows in failed
// assertions.
std::ostream& operator<<(std::ostream& out, const Failure& failure) {
  return out << failure.message << " (" << to_string(failure.kind) << ")";
}

}  // namespace qx::update

namespace qx::update::test {

// Builds a valid frame without compressing: after the header come raw blocks of at most 128 KiB,
// each with a 3-byte little-endian header of size << 3 plus a last flag. For example, 300000 bytes
// give blocks of 131072, 131072 and 37856 bytes, with the flag on the third. The do-while emits a
// single empty last block for empty content.
std::string raw_zstd_frame(std::string_view content, bool with_size) {
  std::string f = {'\x28', '\xB5', '\x2F', '\xFD'};
  if (with_size) {
    f.push_back('\xE0');  // 8-byte content size, single segment, no checksum
    std::uint64_t n = content.size();
    // The content size goes in as 8 bytes, lowest byte first.
    for (int i = 0; i < 8; ++i) f.push_back(static_cast<char>(n >> (8 * i)));
  } else {
    f.push_back('\x00');  // no content size; a window descriptor follows
    f.push_back('\x38');  // window 2^(10+7) = 128 KiB
  }
  constexpr std::size_t kBlock = 128 << 10;
  std::size_t at = 0;
  do {
    const std::size_t n = std::min(kBlock, content.size() - at);
    const bool last = at + n == content.size();
    const std::uint32_t header = static_cast<std::uint32_t>(n) << 3 | (last ? 1u : 0u);  // raw block
    f.push_back(static_cast<char>(header));
    f.push_back(static_cast<char>(header >> 8));
    f.push_back(static_cast<char>(header >> 16));
    f.append(content.substr(at, n));
    at += n;
  } while (at < content.size());
  return f;
}

// Compresses for real when QX_TEST_ZSTD_COMPRESS is defined; otherwise it falls back to stored
// blocks. Both forms honour with_size.
std::string zstd_frame(std::string_view content, bool with_size) {
#ifdef QX_TEST_ZSTD_COMPRESS
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 3);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, with_size ? 1 : 0);
  // The output buffer is sized by ZSTD_compressBound, so one call can finish the frame.
  std::string out(ZSTD_compressBound(content.size()), '\0');
  std::size_t n;
  if (with_size) {
    n = ZSTD_compress2(cctx, out.data(), out.size(), content.data(), content.size());
  } else {
    // A streamed frame never knows its size up front.
    ZSTD_outBuffer o{out.data(), out.size(), 0};
    ZSTD_inBuffer i{content.data(), content.size(), 0};
    n = ZSTD_compressStream2(cctx, &o, &i, ZSTD_e_end);
    // On success the frame's length is the position reached in the output buffer.
    n = ZSTD_isError(n) ? n : o.pos;
  }
  ZSTD_freeCCtx(cctx);
  if (ZSTD_isError(n)) throw std::runtime_error("zstd compression failed");
  out.resize(n);
  return out;
#else
  return raw_zstd_frame(content, with_size);
#endif
}

// A null value unsets the variable on POSIX; on Windows an empty value is passed instead.
void set_env(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value ? value : "");
#else
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

// Creates a fresh Ed25519 key pair for each TestKey. Any earlier QX_UPDATE_KEY is saved, then
// replaced with the new public key's hex; the destructor restores the old value or unsets the
// variable.
TestKey::TestKey() {
  if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
  crypto_sign_ed25519_keypair(public_, secret_);
  if (const char* old = std::getenv("QX_UPDATE_KEY")) {
    had_old_ = true;
    old_ = old;
  }
  set_env("QX_UPDATE_KEY", public_hex().c_str());
}

TestKey::~TestKey() { set_env("QX_UPDATE_KEY", had_old_ ? old_.c_str() : nullptr); }

std::string TestKey::public_hex() const { return to_hex(public_, sizeof public_); }

// Returns a detached 64-byte signature as hex.
std::string TestKey::sign_hex(std::string_view message) const {
  unsigned char sig[64];
  crypto_sign_ed25519_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                               message.size(), secret_);
  return to_hex(sig, sizeof sig);
}

// The signed message is a fixed prefix, a NUL byte, then the manifest text; the text alone is not
// what gets signed.
std::string TestKey::sign_manifest_hex(std::string_view manifest_text) const {
  std::string message("QXUPDATE-MANIFEST");
  message.push_back('\0');
  message.append(manifest_text);
  return sign_hex(message);
}

// Each call gets a 1-based request number n, shared by all threads, and raises running;
// most_running keeps the highest running count seen. The body is copied out under the mutex. The
// first hold_first requests wait up to 5 s until hold_until_running fetches run at once. A fault
// applies only to request fault_at. The answer arrives in about three pieces, with progress after
// each.
FetchFn FakeServer::fetch() {
  return [this](const std::string& url, std::uint64_t limit, std::string& body, std::string& error,
                const ProgressFn& progress) -> bool {
    const int n = ++requests;
    const int now = ++running;
    // compare_exchange_weak reloads seen on failure, so the loop ends once seen is already at
    // least now or the store succeeds.
    for (int seen = most_running.load(); now > seen && !most_running.compare_exchange_weak(seen, now);) {
    }
    struct Leave {
      std::atomic<int>& r;
      // The guard lowers running on every return path.
      ~Leave() { --r; }
    } leave{running};
    std::string found;
    bool known;
    {
      std::lock_guard lock(mutex);
      ++requests_by_url[url];
      auto it = bodies.find(url);
      known = it != bodies.end();
      if (known) found = it->second;
    }
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         n <= hold_first && most_running < hold_until_running && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const int delay = delay_ms_for.count(url) ? delay_ms_for.at(url) : delay_ms;  // read-only while fetching
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    // Fail is checked before the 404 check, so it fires even for a URL the server does not know.
    if (n == fault_at && fault == Fault::Fail) {
      error = fail_message;
      return false;
    }
    if (!known) {
      error = "the server answers 404 for " + url;
      return false;
    }
    // Cut drops the last byte, so the size no longer matches; Corrupt flips one bit of the middle
    // byte.
    if (n == fault_at && fault == Fault::Cut && !found.empty()) found.pop_back();
    if (n == fault_at && fault == Fault::Corrupt && !found.empty()) found[found.size() / 2] ^= 0x20;
    // The limit is checked after any fault has changed the body.
    if (found.size() > limit) {
      error = "the answer of test.invalid is too big";
      return false;
    }
    // Arrive in a few pieces so that progress is reported on the way.
    const std::size_t piece = std::max<std::size_t>(found.size() / 3, 1);
    for (std::size_t at = 0; at < found.size(); at += piece) {
      body.append(found, at, piece);
      if (progress) progress(body.size(), found.size());
    }
    return true;
  };
}

int FakeServer::requests_for(const std::string& url) {
  std::lock_guard lock(mutex);
  auto it = requests_by_url.find(url);
  return it == requests_by_url.end() ? 0 : it->second;
}

// Builds the manifest text, one [[files]] entry per file with its size, content hash and blob
// length. Blobs are keyed by content hash, so files with the same content share one entry.
// TestFile can override the blob or the declared size to make damaged cases. The signature covers
// this exact text, and parsing it back fills r.manifest or throws.
TestRelease make_release(const TestKey& key, const std::string& version, const std::vector<TestFile>& files,
                         const std::string& target) {
  TestRelease r;
  r.text = "version = \"" + version + "\"\ncompat = 3\nkind = \"optional\"\ntarget = \"" + target + "\"\n";
  for (const TestFile& f : files) {
    const std::string sha = sha256_hex(f.content);
    const std::string blob = f.blob.empty() ? zstd_frame(f.content, f.frame_with_size) : f.blob;
    r.blobs[sha] = blob;
    const std::int64_t size = f.size >= 0 ? f.size : static_cast<std::int64_t>(f.content.size());
    r.text += "\n[[files]]\npath = \"" + f.path + "\"\nsize = " + std::to_string(size) +
              "\nsha256 = \"" + sha + "\"\nzsize = " + std::to_string(blob.size()) + "\n";
  }
  r.signature_hex = key.sign_manifest_hex(r.text);
  std::string error;
  if (!parse_manifest(r.text, r.manifest, error)) throw std::runtime_error("test manifest invalid: " + error);
  return r;
}

// Stores the manifest and every blob under the URLs that blob_url and the answer's manifest name
// produce, then returns an answer naming this release as available.
UpdateAnswer publish(FakeServer& server, const TestRelease& release, const std::string& base) {
  {
    std::lock_guard lock(server.mutex);
    server.bodies[base + "/manifest.toml"] = release.text;
    for (const auto& [sha, blob] : release.blobs) server.bodies[base + "/blobs/" + sha] = blob;
  }
  UpdateAnswer a;
  a.update_available = true;
  a.base = base;
  a.latest_version = release.manifest.version;
  a.latest_compat = release.manifest.compat;
  a.latest_manifest = "manifest.toml";
  a.latest_signature = release.signature_hex;
  return a;
}

// Deterministic for each seed. Every third 4096-byte stretch is random, starting with bytes 0 to
// 4095; the others repeat a 22-character phrase, so the data is part compressible and part not.
std::string sample_bytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    // Runs of text with random stretches in between.
    s[i] = (i / 4096) % 3 == 0 ? static_cast<char>(rng()) : "the quorvex game data "[i % 22];
  }
  return s;
}

::testing::AssertionResult same_bytes(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return ::testing::AssertionFailure() << got.size() << " bytes instead of " << want.size()
                                       << ", first difference at byte " << at;
}

// Records a failure if the manifest path cannot be mapped, then returns whatever path was
// produced.
std::filesystem::path at(const std::filesystem::path& folder, const std::string& manifest_path) {
  std::filesystem::path p;
  std::string e;
  EXPECT_TRUE(native_file_path(folder, manifest_path, p, e)) << e;
  return p;
}

// Lists entries in the update folder's root that the engine does not own. A name ending in ".part"
// counts as the engine's when its name without that suffix is. A listing error ends the loop with
// what was found so far.
std::vector<std::string> foreign_entries(const UpdateFolder& folder) {
  const std::vector<std::string> engine = engine_entries();
  std::vector<std::string> foreign;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder.root(), ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    const std::string_view part = ".part";
    const std::string_view bare =
        std::string_view(name).ends_with(part) ? std::string_view(name).substr(0, name.size() - part.size()) : name;
    if (std::find(engine.begin(), engine.end(), bare) == engine.end()) foreign.push_back(name);
  }
  return foreign;
}

std::vector<std::filesystem::path> volume_areas_below(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> areas;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Does not descend into a matching entry, so areas nested inside one are not listed.
    if (it->path().filename() == volume_area_name()) {
      areas.push_back(it->path());
      it.disable_recursion_pending();
    }
  }
  return areas;
}

#ifndef _WIN32
// mounted_ records whether the mount worked, so the destructor unmounts only what this object
// mounted; the detach happens even if the area is still in use.
MountedTmpfs::MountedTmpfs(const std::filesystem::path& at, const char* size) : at_(at) {
  std::filesystem::create_directories(at);
  const std::string options = std::string("size=") + size;
  mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

MountedTmpfs::~MountedTmpfs() {
  if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}
#endif

// Writes a complete staging directly: the files, the manifest, the signature with the given tail,
// and the ready marker last. This is the layout expect_staged checks.
void EngineFixture::stage_by_hand(const TestRelease& r, const std::vector<TestFile>& files,
                                  const std::string& sig_tail) {
  const UpdateFolder u = layout();
  for (const TestFile& f : files) write_file(at(u.staged_files(), f.path), f.content);
  write_file(u.staged_manifest(), r.text);
  write_file(u.staged_sig(), r.signature_hex + sig_tail);
  write_file(u.ready(), r.manifest.version + "\n");
}

}  // namespace qx::update::test
