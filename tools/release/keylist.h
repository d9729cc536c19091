// quorvex-release keylist: the root-signed list of release keys a site
// serves at keys/keylist.toml (format in update/key_list.h), and how publish
// signs with a release key the list names.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "tools/release/keys.h"
#include "update/key_list.h"

namespace qx::release {

// One new version of the list: add a key, revoke one, drop one (any mix).
struct KeyListChange {
  std::string add_id;
  std::string add_public;  // 64 hex digits
  std::string add_expires;  // YYYY-MM-DD
  std::string revoke_id;
  std::string drop_id;
};

struct KeyListOptions {
  std::filesystem::path root_file;
  std::filesystem::path site_dir;
  KeyListChange change;
};

// The next list after current (null: the site has none yet), checked at
// `now` (seconds since 1970 UTC). Pure.
bool next_key_list(const update::KeyList* current, const KeyListChange& change, std::int64_t now,
                   update::KeyList& next, std::string& error);

// Reads the site's list (found false when it has none) and signs the next
// one with the root key; writes nothing on any error.
bool update_key_list(const KeyListOptions& options, std::int64_t now, update::KeyList& written,
                     std::string& error);

// "version 2: k1 revoked, k2 until 2028-01-01"
std::string key_list_line(const update::KeyList& list);

// The site's list as the tool finds it: its form is checked, not the root's
// signature (verify --root-hex does that, as installers do).
bool read_site_key_list(const std::filesystem::path& site, bool& found, update::KeyList& list,
                        std::string& error);

// How publish signs: with the release key alone on a site without a key
// list; on a site with one, the key must be listed, unrevoked and unexpired,
// and a legacy key (the single key older setup programs carry) may sign
// beside it for them.
struct SigningPlan {
  std::string key_id;  // empty: the site has no key list
  bool has_legacy = false;
  SecretKey legacy;
};

bool plan_signing(const std::filesystem::path& site, const SecretKey& key,
                  const std::filesystem::path& legacy_key_file, std::int64_t now, SigningPlan& plan,
                  std::string& error);

struct ReleaseSignatures {
  std::string signature;  // for the single built-in key: legacy's, else the release key's
  std::string key;        // the listed key's id, or empty
  std::string key_signature;
};

ReleaseSignatures sign_release(const SigningPlan& plan, const SecretKey& key, std::string_view manifest_text);

}  // namespace qx::release
