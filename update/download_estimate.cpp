/*
 * Works out, before anything is fetched or written, how many compressed bytes an update would
 * download, and reads what an earlier staging of the same release left on disk to feed that count.
 * read_staged_share builds a StagedShare from file sizes alone, without hashing. download_estimate
 * walks the release's files and skips those the installed record lists with the same hash and
 * those staged whole. It then counts each remaining blob or chunk once, less the bytes a cut
 * download already kept.
 */
#include "update/download_estimate.h"

#include <set>
#include <system_error>

#include "update/file_io.h"
#include "update/layout.h"

namespace qx::update {

std::uint64_t download_estimate(const Manifest& release, const Manifest* installed, const StagedShare& staged) {
  // Installed path to hash, plus every chunk hash of every installed file, so a release chunk that
  // any installed file already has is not counted.
  std::map<std::string, std::string> installed_files;
  std::set<std::string> installed_chunks;
  if (installed) {
    for (const ManifestFile& f : installed->files) {
      installed_files[f.path] = f.sha256;
      for (const ManifestChunk& c : f.chunks) installed_chunks.insert(c.sha256);
    }
  }
  std::set<std::string> fetched;  // a blob several places need travels once
  std::uint64_t bytes = 0;
  const auto fetch = [&](const std::string& sha256, std::uint64_t zsize) {
    // Only the first request for a hash counts; a repeat returns at once, so two files with the
    // same content add one zsize.
    if (!fetched.insert(sha256).second) return;
    const auto kept = staged.partial_blobs.find(sha256);
    const std::uint64_t have = kept == staged.partial_blobs.end() ? 0 : kept->second;
    // Example: zsize 1000 with 300 kept adds 700; when kept is at least zsize nothing is added,
    // which also keeps the unsigned subtraction from wrapping.
    bytes += have < zsize ? zsize - have : 0;
  };
  for (const ManifestFile& f : release.files) {
    const auto it = installed_files.find(f.path);
    if (it != installed_files.end() && it->second == f.sha256) continue;
    if (staged.complete_files.count(f.path)) continue;
    // A file without chunks travels as one blob under its whole hash.
    if (f.chunks.empty()) {
      fetch(f.sha256, f.zsize);
      continue;
    }
    for (const ManifestChunk& c : f.chunks)
      if (!installed_chunks.count(c.sha256)) fetch(c.sha256, c.zsize);
  }
  return bytes;
}

StagedShare read_staged_share(const std::filesystem::path& install, const Manifest& release) {
  StagedShare share;
  const UpdateFolder u{install};
  std::string text;
  // The staging's manifest names its release; a staging of another one is
  // dropped by the next staging and counts for nothing.
  if (!read_whole_file(u.staged_manifest(), text)) return share;
  Manifest staged;
  std::string error;
  // An unreadable or unparsable staged manifest, or one of another version, leaves the share
  // empty, so the estimate counts everything.
  if (!parse_manifest(text, staged, error) || staged.version != release.version) return share;
  std::error_code ec;
  for (const ManifestFile& f : release.files) {
    std::filesystem::path file;
    if (!native_file_path(u.staged_files(), f.path, file, error)) continue;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    // A missing file sets ec and is skipped; a match of the manifest size alone marks it complete.
    if (!ec && size == f.size) share.complete_files[f.path] = true;
    // ec is reset by each file_size call, so reusing it is fine; a zero-length partial blob counts
    // as nothing kept.
    const std::uintmax_t kept = std::filesystem::file_size(u.partial_blob(f.sha256), ec);
    if (!ec && kept > 0) share.partial_blobs[f.sha256] = kept;
    for (const ManifestChunk& c : f.chunks) {
      const std::uintmax_t chunk_kept = std::filesystem::file_size(u.partial_blob(c.sha256), ec);
      if (!ec && chunk_kept > 0) share.partial_blobs[c.sha256] = chunk_kept;
    }
  }
  return share;
}

}  // namespace qx::update
