// quorvex-release publish: turns a game folder into a release on a site —
// blobs first, then the signed manifest, the nginx snippet, and the update
// service's answer last, each written atomically, so a site being synced or
// served never announces a release whose files are not all there.
#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "tools/release/release_limits.h"
#include "update/chunker.h"

namespace qx::release {

struct PublishOptions {
  std::filesystem::path key_file;
  std::filesystem::path game_dir;
  std::filesystem::path site_dir;
  std::string version;
  std::string base_url;
  std::string target = kDefaultTarget;
  std::string channel = kDefaultChannel;
  std::string kind = kDefaultKind;
  // At least the level the release needs (chunked files need the level that
  // brought them); kComputedCompat: exactly that level.
  std::int64_t compat = kComputedCompat;
  // The setup program the release carries (its level read from its mark);
  // empty: none.
  std::filesystem::path setup_file;
  int level = kDefaultLevel;
  // Files larger than this (and every file over 1 GiB) go in chunks.
  std::uint64_t chunk_above = update::kChunkFilesAboveBytes;
  unsigned jobs = 0;  // 0: every core
  bool force = false;
  // Signs beside a listed key for setup programs with a single built-in key.
  std::filesystem::path legacy_key_file;
  int rollout = kNoRollout;  // else the share of installations offered it, 0 to 100
};

struct PublishSummary {
  std::size_t files = 0;
  std::size_t new_blobs = 0;
  std::uint64_t bytes = 0;         // the release's files
  std::uint64_t zbytes = 0;        // its blobs
  std::uint64_t new_bytes = 0;     // files that needed a new blob
  std::uint64_t new_zbytes = 0;    // those new blobs
  std::size_t chunked_files = 0;
  std::size_t chunks = 0;             // distinct chunk blobs of the release
  std::size_t new_chunks = 0;         // of those, the ones the site lacked
  std::uint64_t new_chunk_bytes = 0;  // their content
  std::uint64_t new_chunk_zbytes = 0;
  double seconds = 0;
  std::string manifest;            // site-relative
};

// Why the installer would refuse this relative path ('/' separators), or
// empty when it takes it. Case duplicates and sizes are checked by publish.
std::string refused_path_reason(std::string_view path);

// Whether publish splits a file of this size into chunks.
bool publish_in_chunks(std::uint64_t size, std::uint64_t chunk_above);

// A release version: dot-separated decimal numbers ("1.0.12").
bool is_release_version(std::string_view version);

// The manifest compat a release needs: kChunkedCompat when any file comes
// in chunks, else kWholeFilesCompat.
std::int64_t needed_compat(bool any_chunked);

// The level a setup program reads, from the one "QX-READABLE-COMPAT:<n>;"
// mark in its bytes; false (with why) when there is none, more than one, or
// it is not a number from 1 up.
bool read_readable_compat(std::string_view program, std::int64_t& compat, std::string& error);

// progress: where the progress bar goes (drawn only on a terminal), or null.
bool publish(const PublishOptions& options, PublishSummary& summary, std::string& error,
             std::FILE* progress);

std::string summary_line(const PublishOptions& options, const PublishSummary& summary);

}  // namespace qx::release
