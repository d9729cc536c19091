// The verify command.
#include "tools/release/verify.h"

#include <vector>

#include "platform/parallel.h"
#include "tools/release/blob.h"
#include "tools/release/parallel.h"
#include "tools/release/site.h"
#include "update/file_io.h"
#include "update/manifest.h"
#include "update/sha256.h"

namespace qx::release {

bool verify_site(const VerifyOptions& o, VerifySummary& summary, std::string& error) {
  summary = VerifySummary{};
  std::uint8_t key[update::kKeyBytes];
  if (!update::from_hex(o.key_hex, key, sizeof key)) {
    error = "bad key: 64 hexadecimal digits expected";
    return false;
  }
  if (!is_release_name(o.target) || !is_release_name(o.channel)) {
    error = "bad target or channel";
    return false;
  }
  bool found = false;
  Announcement answer;
  if (!read_announcement(o.site_dir, o.target, o.channel, found, answer, error)) return false;
  if (!found) {
    error = "the site announces no release for " + o.target + "/" + o.channel;
    return false;
  }
  std::uint8_t signature[update::kSignatureBytes];
  if (answer.base.empty() || !update::from_hex(answer.signature, signature, sizeof signature)) {
    error = "the site's answer " + answer_relative(o.target, o.channel) + " is not right";
    return false;
  }
  // The manifest must be a file of this site.
  if (!update::is_safe_relative_path(answer.manifest)) {
    error = "the answer names a manifest outside the site: " + answer.manifest;
    return false;
  }
  std::filesystem::path manifest_file;
  if (!site_path(o.site_dir, answer.manifest, manifest_file, error)) return false;
  std::string text;
  if (!update::read_whole_file(manifest_file, text)) {
    error = "the manifest " + answer.manifest + " is missing";
    return false;
  }
  if (!update::check_manifest_signature(key, text, signature)) {
    error = "the manifest's signature is wrong";
    return false;
  }
  update::Manifest manifest;
  if (!update::parse_manifest(text, manifest, error)) return false;
  if (manifest.version != answer.version) {
    error = "the manifest is for " + manifest.version + ", not " + answer.version;
    return false;
  }
  if (manifest.target != o.target) {
    error = "the manifest is for the target " + manifest.target + ", not " + o.target;
    return false;
  }

  // Checked in parallel; the first problem in manifest order is reported.
  // A chunked file is one item: its chunks in order, which must also make
  // up the file's own hash.
  struct Result {
    BlobCheck check = BlobCheck::Ok;
    std::size_t chunk = 0;  // 1-based; 0: the file's own blob
    bool whole_differs = false;
  };
  std::vector<Result> results(manifest.files.size());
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
    update::Sha256 whole = update::sha256_begin();
    const ContentFn add = [&](const char* data, std::size_t size) { update::sha256_update(whole, data, size); };
    for (const update::ManifestChunk& c : f.chunks) {
      ++r.chunk;
      r.check = check(c.sha256, c.size, c.zsize, add);
      if (r.check != BlobCheck::Ok) return true;
    }
    r.whole_differs = update::to_hex(update::sha256_end(whole)) != f.sha256;
    return true;
  });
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
  summary.version = manifest.version;
  summary.files = manifest.files.size();
  return true;
}

}  // namespace qx::release
