// The verify command.
#include "tools/release/verify.h"

#include <ctime>
#include <vector>

#include "platform/parallel.h"
#include "tools/release/blob.h"
#include "tools/release/parallel.h"
#include "tools/release/site.h"
#include "update/file_io.h"
#include "update/key_list.h"
#include "update/manifest.h"
#include "update/sha256.h"

namespace qx::release {
namespace {

// What the site is checked against.
struct Trust {
  // Set only when --key-hex was given; key then holds the decoded 32-byte form.
  bool has_key = false;
  std::uint8_t key[update::kKeyBytes]{};
  // Set only when --root-hex was given and the site's key list was read and checked under that
  // root key.
  bool has_list = false;
  update::KeyList list;
  // Seconds since 1970, compared with listed keys' validity windows.
  std::int64_t now = 0;
};

bool check_blobs(const VerifyOptions& o, const update::Manifest& manifest, VerifySummary& summary,
                 std::string& error) {
  // Checked in parallel; the first problem in manifest order is reported.
  // A chunked file is one item: its chunks in order, which must also make
  // up the file's own hash.
  struct Result {
    // Holds the first result that is not Ok; a chunked file stops at its first failing chunk.
    BlobCheck check = BlobCheck::Ok;
    std::size_t chunk = 0;  // 1-based; 0: the file's own blob
    bool whole_differs = false;
  };
  // There is one slot per manifest file, so workers write separate slots without locking, and the
  // report loop below can walk them in manifest order.
  std::vector<Result> results(manifest.files.size());
  // A hash that cannot form a site path counts as Missing, and the path error is dropped.
  auto check = [&](std::string_view sha256, std::uint64_t size, std::uint64_t zsize, const ContentFn& on_content) {
    std::filesystem::path blob;
    std::string path_error;
    if (!site_path(o.site_dir, blob_relative(sha256), blob, path_error)) return BlobCheck::Missing;
    return check_blob(blob, size, sha256, zsize, on_content);
  };
  platform::run_parallel(manifest.files.size(), job_count(o.jobs), [&](std::size_t i, std::size_t) {
    const update::ManifestFile& f = manifest.files[i];
    Result& r = results[i];
    if (f.chunks.empty()) {
      r.check = check(f.sha256, f.size, f.zsize, {});
      return true;
    }
    // add is handed to check_blob for each chunk, and the digest it builds up across the chunks in
    // order is then compared with the file's own sha256.
    update::Sha256 whole = update::sha256_begin();
    const ContentFn add = [&](const char* data, std::size_t size) { update::sha256_update(whole, data, size); };
    for (const update::ManifestChunk& c : f.chunks) {
      // Counted before the check, so on a failure it names that chunk: a damaged third chunk
      // reports "chunk 3 of" the path.
      ++r.chunk;
      r.check = check(c.sha256, c.size, c.zsize, add);
      if (r.check != BlobCheck::Ok) return true;
    }
    // This is reached only when every chunk passed.
    r.whole_differs = update::to_hex(update::sha256_end(whole)) != f.sha256;
    return true;
  });
  // Totals are summed only while files pass, and any failure returns at once.
  summary.bytes = summary.zbytes = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const Result& r = results[i];
    const std::string& path = manifest.files[i].path;
    const std::string what = r.chunk == 0 ? path : "chunk " + std::to_string(r.chunk) + " of " + path;
    switch (r.check) {
      case BlobCheck::Ok: break;
      case BlobCheck::Missing: error = "the blob of " + what + " is missing"; return false;
      case BlobCheck::WrongSize: error = "the blob of " + what + " is not its size"; return false;
      case BlobCheck::Damaged: error = "the blob of " + what + " is damaged"; return false;
    }
    if (r.whole_differs) {
      error = "the chunks of " + path + " do not make up the file";
      return false;
    }
    summary.bytes += manifest.files[i].size;
    summary.zbytes += manifest.files[i].zsize;
  }
  summary.files = manifest.files.size();
  // An empty hash means the manifest carries no setup program. This blob is checked last, on this
  // thread.
  if (!manifest.setup.sha256.empty()) {
    const update::CarriedSetup& setup = manifest.setup;
    switch (check(setup.sha256, setup.size, setup.zsize, {})) {
      case BlobCheck::Ok: break;
      case BlobCheck::Missing: error = "the blob of the carried setup program is missing"; return false;
      case BlobCheck::WrongSize: error = "the blob of the carried setup program is not its size"; return false;
      case BlobCheck::Damaged: error = "the blob of the carried setup program is damaged"; return false;
    }
  }
  return true;
}

// One release: its manifest, its signatures as an installer checks them,
// and its blobs.
bool verify_release(const VerifyOptions& o, const Trust& trust, const AnnouncedRelease& r, VerifySummary& summary,
                    std::string& error) {
  // Decoding the signature first means a malformed one fails before any file is read.
  std::uint8_t signature[update::kSignatureBytes];
  if (!update::from_hex(r.signature, signature, sizeof signature)) {
    error = "the signature of " + r.version + " is not right";
    return false;
  }
  // The manifest must be a file of this site.
  if (!update::is_safe_relative_path(r.manifest)) {
    error = "the answer names a manifest outside the site: " + r.manifest;
    return false;
  }
  std::filesystem::path manifest_file;
  if (!site_path(o.site_dir, r.manifest, manifest_file, error)) return false;
  std::string text;
  if (!update::read_whole_file(manifest_file, text)) {
    error = "the manifest " + r.manifest + " is missing";
    return false;
  }
  // Skipped when only a root key was given; then the key list alone vouches for the manifest.
  if (trust.has_key && !update::check_manifest_signature(trust.key, text, signature)) {
    error = "the manifest's signature is wrong";
    return false;
  }
  // signed_by stays empty when no key list is in use.
  summary.signed_by.clear();
  if (trust.has_list) {
    std::uint8_t key_signature[update::kSignatureBytes];
    // Under a key list, both the key id and a decodable signature by it are required.
    if (r.key.empty() || !update::from_hex(r.key_signature, key_signature, sizeof key_signature)) {
      error = "the manifest of " + r.version + " has no signature by a key of the key list";
      return false;
    }
    // check_listed_signature fills error itself; any verdict other than Accepted fails.
    if (update::check_listed_signature(trust.list, r.key, text, key_signature, trust.now, error) !=
        update::KeyVerdict::Accepted)
      return false;
    summary.signed_by = r.key;
  }
  update::Manifest manifest;
  // Parsing runs only on text whose signatures passed above.
  if (!update::parse_manifest(text, manifest, error)) return false;
  // A correctly signed manifest of another version or another target is refused under this name.
  if (manifest.version != r.version) {
    error = "the manifest is for " + manifest.version + ", not " + r.version;
    return false;
  }
  if (manifest.target != o.target) {
    error = "the manifest is for the target " + manifest.target + ", not " + o.target;
    return false;
  }
  summary.version = manifest.version;
  return check_blobs(o, manifest, summary, error);
}

// A release as its folder holds it: manifest.sig, and the signature of the
// first key of the list that left one (manifest.<id>.sig) and may sign now.
bool release_from_folder(const VerifyOptions& o, const Trust& trust, AnnouncedRelease& r, std::string& error) {
  r.version = o.version;
  r.manifest = manifest_relative(o.target, o.version);
  std::filesystem::path file;
  std::string text;
  if (!site_path(o.site_dir, r.manifest, file, error)) return false;
  // This turns .../manifest.toml into .../manifest.sig in the same folder.
  file.replace_filename("manifest.sig");
  std::uint8_t signature[update::kSignatureBytes];
  // A missing or unparsable manifest.sig is reported as the release not being on the site.
  if (!update::read_whole_file(file, text) || !update::parse_signature_text(text, signature)) {
    error = "the site has no release " + o.version + " for " + o.target;
    return false;
  }
  r.signature = update::to_hex(signature, sizeof signature);
  // Without a key list, key and key_signature stay empty, as verify_release expects.
  if (!trust.has_list) return true;
  // Each key with a readable signature overwrites the choice, and the loop stops at the first one
  // accepted at trust.now. If none is accepted, the last one found remains and verify_release
  // reports its verdict; if none is found, key stays empty and verify_release reports that no
  // listed key signed.
  for (const update::ListedKey& key : trust.list.keys) {
    if (!site_path(o.site_dir, key_signature_relative(o.target, o.version, key.id), file, error)) return false;
    if (!update::read_whole_file(file, text) || !update::parse_signature_text(text, signature)) continue;
    r.key = key.id;
    r.key_signature = update::to_hex(signature, sizeof signature);
    if (update::listed_key_state(key, trust.now) == update::KeyVerdict::Accepted) break;
  }
  return true;
}

}  // namespace

bool verify_site(const VerifyOptions& o, std::int64_t now, VerifySummary& summary, std::string& error) {
  summary = VerifySummary{};
  Trust trust;
  trust.now = now;
  // At least one trust source is needed: a built-in key, a root key for the key list, or both.
  if (o.key_hex.empty() && o.root_hex.empty()) {
    error = "verify needs --key-hex, --root-hex or both";
    return false;
  }
  if (!o.key_hex.empty()) {
    if (!update::from_hex(o.key_hex, trust.key, sizeof trust.key)) {
      error = "bad key: 64 hexadecimal digits expected";
      return false;
    }
    trust.has_key = true;
  }
  // Checked even with --version, because both names go into site paths.
  if (!is_release_name(o.target) || !is_release_name(o.channel)) {
    error = "bad target or channel";
    return false;
  }
  // The root key only checks the key list's own signature; the list then names the release keys.
  if (!o.root_hex.empty()) {
    std::uint8_t root[update::kKeyBytes];
    if (!update::from_hex(o.root_hex, root, sizeof root)) {
      error = "bad root key: 64 hexadecimal digits expected";
      return false;
    }
    std::filesystem::path file;
    std::string text;
    if (!site_path(o.site_dir, update::kKeyListPath, file, error)) return false;
    if (!update::read_whole_file(file, text)) {
      error = "the site has no key list (" + std::string(update::kKeyListPath) + ")";
      return false;
    }
    if (!update::read_key_list(text, root, trust.list, error)) return false;
    trust.has_list = true;
    summary.key_list_version = trust.list.version;
  }
  // An explicit version skips the answer file, so no rollout is checked.
  if (!o.version.empty()) {
    AnnouncedRelease release;
    return release_from_folder(o, trust, release, error) && verify_release(o, trust, release, summary, error);
  }
  bool found = false;
  Announcement answer;
  if (!read_announcement(o.site_dir, o.target, o.channel, found, answer, error)) return false;
  if (!found) {
    error = "the site announces no release for " + o.target + "/" + o.channel;
    return false;
  }
  if (answer.base.empty()) {
    error = "the site's answer " + answer_relative(o.target, o.channel) + " is not right";
    return false;
  }
  // The rollout is checked first, into its own summary, so that summary ends up describing the
  // latest release. Its error gets the rollout's version as a prefix.
  if (answer.has_rollout) {
    VerifySummary rollout;
    if (!verify_release(o, trust, answer.rollout, rollout, error)) {
      error = "the rollout's release " + answer.rollout.version + ": " + error;
      return false;
    }
    // For example, "1.0.1 to 10 %". check_blobs does not touch this field, so it survives the
    // latest release's check below.
    summary.rollout = answer.rollout.version + " to " + std::to_string(answer.rollout_percent) + " %";
  }
  return verify_release(o, trust, answer, summary, error);
}

// std::time gives the current time in seconds since 1970, which is the unit key expiry uses.
bool verify_site(const VerifyOptions& o, VerifySummary& summary, std::string& error) {
  return verify_site(o, std::time(nullptr), summary, error);
}

}  // namespace qx::release
