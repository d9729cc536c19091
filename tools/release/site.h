// A release site: the plain folder any static host serves. Layout:
//   blobs/<sha256>                              one zstd frame per distinct file
//   releases/<target>/<version>/manifest.toml   the signed manifest (+ manifest.sig,
//                                               manifest.<key id>.sig by a listed key)
//   keys/keylist.toml                           the root-signed list of release keys
//   updates/<target>/<channel>.json             the update service's answer
//   updates/none.json                           the answer when nothing is published
//   nginx-site.conf                             query route and cache rules
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qx::release {

// One announced release.
struct AnnouncedRelease {
  std::string required = "none";
  std::string version;
  std::int64_t compat = 0;
  std::string manifest;   // relative to base
  std::string signature;  // 128 hex digits: what a single built-in key checks
  // On a site with a key list: the listed key that signed, and its
  // signature (the same as signature when that key is also the built-in one).
  std::string key;
  std::string key_signature;
};

// What the answer announces: latest to every installation, and during a
// staged rollout a newer release to rollout_percent of them.
struct Announcement : AnnouncedRelease {
  std::string base;  // the site's URL, without trailing '/'
  bool has_rollout = false;
  int rollout_percent = 0;
  AnnouncedRelease rollout;
};

inline constexpr char kSnippetName[] = "nginx-site.conf";

// 1 to 32 of letters, digits, '-' and '.', beginning with a letter or digit:
// what the update query accepts, and always a safe folder name.
bool is_release_name(std::string_view text);

std::string blob_relative(std::string_view sha256);
std::string manifest_relative(std::string_view target, std::string_view version);
std::string answer_relative(std::string_view target, std::string_view channel);
// The signature by a listed key, beside the manifest.
std::string key_signature_relative(std::string_view target, std::string_view version, std::string_view key_id);

// A site-relative name ('/' separators) as a path below the site folder.
bool site_path(const std::filesystem::path& site, std::string_view relative,
               std::filesystem::path& path, std::string& error);

std::string answer_json(const Announcement& announcement);
std::string no_release_json();
std::string nginx_snippet();

// Reads the answer file for target and channel. found is false when the site
// has none (not an error). A file that is there but not a valid answer fails.
bool read_announcement(const std::filesystem::path& site, std::string_view target,
                       std::string_view channel, bool& found, Announcement& announcement,
                       std::string& error);

// The engine's atomic write (path + ".part", then a rename), with a message.
bool write_atomically(const std::filesystem::path& path, std::string_view bytes,
                      std::string& error);

std::string utf8_name(const std::filesystem::path& path);

}  // namespace qx::release
