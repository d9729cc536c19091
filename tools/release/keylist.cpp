// The keylist command, and publish's signing with a listed key.
#include "tools/release/keylist.h"

#include <sodium.h>

#include "tools/release/site.h"
#include "update/file_io.h"
#include "update/limits.h"
#include "update/sha256.h"

namespace qx::release {
namespace {

namespace fs = std::filesystem;

// Resolves update::kKeyListPath inside the site; any error text comes from site_path.
bool key_list_file(const fs::path& site, fs::path& file, std::string& error) {
  return site_path(site, update::kKeyListPath, file, error);
}

}  // namespace

// Builds on a copy of current, or an empty list, with the version one higher; with no list it
// starts at 1, and version 4 becomes 5. Changes apply in the order revoke, drop, add. On false,
// next may already be partly changed and must not be used.
bool next_key_list(const update::KeyList* current, const KeyListChange& c, std::int64_t now,
                   update::KeyList& next, std::string& error) {
  next = current ? *current : update::KeyList{};
  next.version = current ? current->version + 1 : 1;
  if (c.add_id.empty() && c.revoke_id.empty() && c.drop_id.empty()) {
    error = "keylist needs --add, --revoke or --drop";
    return false;
  }
  if (!current && c.add_id.empty()) {
    error = "the site has no key list yet: --add its first key";
    return false;
  }
  // Revoking and dropping two different keys in one change is allowed; the same id in both is not.
  if (!c.revoke_id.empty() && c.revoke_id == c.drop_id) {
    error = "the key " + c.revoke_id + " cannot be both revoked and dropped";
    return false;
  }
  // Searches next, not current, so drops and revokes made earlier in this call are seen. It is
  // called afresh after each erase.
  auto find = [&](const std::string& id) {
    for (auto it = next.keys.begin(); it != next.keys.end(); ++it) {
      if (it->id == id) return it;
    }
    return next.keys.end();
  };
  if (!c.revoke_id.empty()) {
    const auto it = find(c.revoke_id);
    if (it == next.keys.end()) {
      error = "the key list names no key " + c.revoke_id;
      return false;
    }
    if (it->revoked) {
      error = "the key " + c.revoke_id + " is already revoked";
      return false;
    }
    it->revoked = true;
  }
  if (!c.drop_id.empty()) {
    const auto it = find(c.drop_id);
    if (it == next.keys.end()) {
      error = "the key list names no key " + c.drop_id;
      return false;
    }
    next.keys.erase(it);
  }
  if (!c.add_id.empty()) {
    update::ListedKey key;
    key.id = c.add_id;
    if (!update::is_key_id(key.id)) {
      error = "bad key id: \"" + key.id + "\" (1 to " + std::to_string(update::kKeyIdMaxBytes) +
              " of letters, digits, '-' and '.')";
      return false;
    }
    // Checks current as well as next, so an id dropped in this same change cannot be added again
    // in it.
    if (find(key.id) != next.keys.end() || (current && update::find_listed_key(*current, key.id))) {
      error = "the key list already names a key " + key.id;
      return false;
    }
    if (!update::from_hex(c.add_public, key.public_key.data(), key.public_key.size())) {
      error = "bad public key for " + key.id + ": 64 hexadecimal digits expected";
      return false;
    }
    // Checked against next, after the drop, so a public key dropped in this change may be added
    // again under a new id.
    if (const update::ListedKey* same = update::find_listed_key(next, key.public_key.data())) {
      error = "the key list already names this public key as " + same->id;
      return false;
    }
    if (!update::parse_key_date(c.add_expires, key.expires)) {
      error = "bad expiry date: \"" + c.add_expires + "\" (YYYY-MM-DD)";
      return false;
    }
    // The expiry must lie strictly after now; a key that expires at exactly now is refused.
    if (key.expires <= now) {
      error = "the expiry date " + c.add_expires + " has passed";
      return false;
    }
    // The limit is checked after the drop, so a full list accepts a drop and an add together.
    if (next.keys.size() >= update::kKeyListMaxKeys) {
      error = "the key list holds " + std::to_string(update::kKeyListMaxKeys) + " keys already: drop one";
      return false;
    }
    next.keys.push_back(std::move(key));
  }
  return true;
}

// A missing file is success with found false. symlink_status makes a dangling link count as
// present. The signature is split off but not checked here; only the body's syntax is parsed.
bool read_site_key_list(const fs::path& site, bool& found, update::KeyList& list, std::string& error) {
  found = false;
  list = update::KeyList{};
  fs::path file;
  if (!key_list_file(site, file, error)) return false;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return true;
  found = true;
  std::string text;
  std::uint8_t signature[kSignatureBytes];
  std::string_view body;
  if (!update::read_whole_file(file, text) || text.size() > update::kKeyListMaxBytes ||
      !update::split_key_list(text, signature, body)) {
    error = "the site's key list " + std::string(update::kKeyListPath) + " is not right";
    return false;
  }
  return update::parse_key_list_body(body, list, error);
}

// The root public key derived from the secret must verify the existing list before it is changed.
// The new body is parsed back before signing, and the file is replaced atomically. written holds
// the new list even if writing fails.
bool update_key_list(const KeyListOptions& o, std::int64_t now, update::KeyList& written, std::string& error) {
  SecretKey root;
  if (!read_secret_key(o.root_file, root, error, KeyRole::Root)) return false;
  std::uint8_t root_public[kPublicKeyBytes];
  crypto_sign_ed25519_sk_to_pk(root_public, root.bytes.data());

  fs::path file;
  if (!key_list_file(o.site_dir, file, error)) return false;
  std::error_code ec;
  const bool exists = fs::exists(fs::symlink_status(file, ec));
  update::KeyList current;
  if (exists) {
    std::string text;
    if (!update::read_whole_file(file, text)) {
      error = "cannot read " + utf8_name(file);
      return false;
    }
    // A list signed by another root is never built upon.
    std::string check_error;
    if (!update::read_key_list(text, root_public, current, check_error)) {
      error = "the site's key list: " + check_error;
      return false;
    }
  }
  if (!next_key_list(exists ? &current : nullptr, o.change, now, written, error)) return false;
  const std::string body = update::key_list_body(written);
  {
    // Never write what an installer would not read back.
    update::KeyList check;
    if (!update::parse_key_list_body(body, check, error)) return false;
  }
  std::uint8_t signature[kSignatureBytes];
  sign_detached(root, update::key_list_signed_message(body), signature);
  // Errors from creating the directory are ignored here; write_atomically reports a path that
  // cannot be written.
  fs::create_directories(file.parent_path(), ec);
  return write_atomically(file, update::key_list_file_text(signature, body), error);
}

// For example, "key list version 3: a until <its date>, b revoked"; an empty list gives "key list
// version 1: no keys".
std::string key_list_line(const update::KeyList& list) {
  std::string line = "key list version " + std::to_string(list.version) + ":";
  for (std::size_t i = 0; i < list.keys.size(); ++i) {
    const update::ListedKey& k = list.keys[i];
    line += (i ? ", " : " ") + k.id + (k.revoked ? " revoked" : " until " + update::key_date_text(k.expires));
  }
  if (list.keys.empty()) line += " no keys";
  return line;
}

// A site with no list signs as before: key_id stays empty and a legacy key is refused. With a
// list, the release key must be listed, not revoked and not expired before any legacy key is read.
bool plan_signing(const fs::path& site, const SecretKey& key, const fs::path& legacy_key_file, std::int64_t now,
                  SigningPlan& plan, std::string& error) {
  plan.key_id.clear();
  plan.has_legacy = false;
  bool found = false;
  update::KeyList list;
  if (!read_site_key_list(site, found, list, error)) return false;
  if (!found) {
    if (!legacy_key_file.empty()) {
      error = "--legacy-key needs a key list on the site (quorvex-release keylist)";
      return false;
    }
    return true;
  }
  std::uint8_t public_key[kPublicKeyBytes];
  crypto_sign_ed25519_sk_to_pk(public_key, key.bytes.data());
  const update::ListedKey* listed = update::find_listed_key(list, public_key);
  if (!listed) {
    error = "the site's key list does not name this release key (" + public_key_hex(key) +
            "): add it with quorvex-release keylist";
    return false;
  }
  // Any other verdict lets publishing go on with this key.
  switch (update::listed_key_state(*listed, now)) {
    case update::KeyVerdict::Revoked:
      error = "the release key " + listed->id + " is revoked in the site's key list";
      return false;
    case update::KeyVerdict::Expired:
      error = "the release key " + listed->id + " expired on " + update::key_date_text(listed->expires);
      return false;
    default: break;
  }
  plan.key_id = listed->id;
  if (!legacy_key_file.empty()) {
    if (!read_secret_key(legacy_key_file, plan.legacy, error)) return false;
    plan.has_legacy = true;
  }
  return true;
}

// With a legacy key, signature carries the legacy key's signature and key_signature carries the
// listed key's. Without one, both hold the same signature. With no list (empty key_id), only
// signature is set.
ReleaseSignatures sign_release(const SigningPlan& plan, const SecretKey& key, std::string_view text) {
  ReleaseSignatures out;
  const std::string own = sign_manifest(key, text);
  out.signature = plan.has_legacy ? sign_manifest(plan.legacy, text) : own;
  if (!plan.key_id.empty()) {
    out.key = plan.key_id;
    out.key_signature = own;
  }
  return out;
}

}  // namespace qx::release
