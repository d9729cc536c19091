// Which key a release must be signed by, as this installation trusts it.
//
// A build without a root key trusts the single update key (manifest.h), as
// builds always have. A build with a root key trusts only release keys that
// the site's root-signed key list names, unexpired and unrevoked, and never
// a list older than the newest this installation has seen; it never falls
// back to the single key for a release, so that a leaked old key cannot get
// around a rotation.
//
// A signature file (staged or installed) signed under a key list carries the
// key's id after the signature and the whole list that named it, so that the
// record verifies offline even after the list moved on:
//
//   <128 hex digits> <key id>
//   <the key list file, as the site served it>
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "update/answer.h"
#include "update/failure.h"
#include "update/fetch.h"
#include "update/key_list.h"
#include "update/manifest.h"

namespace qx::update {

struct ReleaseKey {
  std::array<std::uint8_t, kKeyBytes> public_key{};
  std::array<std::uint8_t, kSignatureBytes> signature{};  // the answer's signature under that key
  std::string key_id;                                     // empty: the single update key
  std::string key_list;                                   // the list file that names key_id
  std::int64_t list_version = 0;
};

// The decision. `root`: this build's root key, or null for a build without
// one. `key_list_text`: the list the site serves (empty when none came).
// `newest_seen`: the newest list version this installation has accepted (0:
// none). `now`: seconds since 1970 UTC.
bool choose_release_key(const std::uint8_t* root, const UpdateAnswer& answer, std::string_view key_list_text,
                        std::int64_t newest_seen, std::int64_t now, ReleaseKey& chosen, Failure& error);

// The newest key list version the installation at `install` has accepted:
// its update/keylist.toml and the list in its installed record, each only
// when the root key verifies it. 0 without a root key or a list.
std::int64_t newest_key_list_seen(const std::filesystem::path& install, const std::uint8_t root[kKeyBytes]);

// The same with the I/O: fetches the site's key list (for a build with a
// root key) and reads what the installation has seen. `install` may be
// empty (no folder yet).
bool trusted_release_key(const std::filesystem::path& install, const UpdateAnswer& answer, const FetchFn& fetch,
                         ReleaseKey& chosen, Failure& error);

// Checks a manifest text against the chosen key, then parses it.
bool parse_manifest_signed_by(std::string_view text, const ReleaseKey& key, Manifest& manifest, Failure& error);

// The same for a program that reads releases up to `readable`: a release above
// it is NeedsNewerSetup, with the setup program it carries in `manifest.setup`.
bool read_release_manifest(std::string_view text, const ReleaseKey& key, std::int64_t readable, Manifest& manifest,
                           Failure& error);

// Stores the key list of an accepted release as update/keylist.toml, unless
// the one stored there is newer. Nothing for the single key.
bool remember_key_list(const std::filesystem::path& install, const ReleaseKey& key);

// A signature file's content for the chosen key (the plain form for the single key).
std::string release_signature_file_text(const ReleaseKey& key);

// A signature file's parts. key_id and key_list are empty for the plain form.
struct SignatureFile {
  std::array<std::uint8_t, kSignatureBytes> signature{};
  std::string key_id;
  std::string key_list;
};
bool parse_signature_file(std::string_view text, SignatureFile& file);

// Whether a manifest text verifies under a stored signature file: the plain
// form under the single update key (what earlier builds stored); the listed
// form under the key its list names, the list under this build's root key.
// Revocation and expiry are judged when a release is accepted, not here: an
// installed release stays readable after its key is retired.
bool check_stored_signature(std::string_view manifest_text, const SignatureFile& file, std::string& error);

}  // namespace qx::update
