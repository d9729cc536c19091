// The signed key list: which release keys may sign manifests. A root key,
// kept offline, signs the list; its public half is built into the program.
// The file is one line with the root's signature, then the signed body:
//
//   signature = "<128 hex digits>"
//   version = 3
//
//   [[keys]]
//   id = "k2"
//   public = "<64 hex digits>"
//   expires = "2028-01-01"
//   revoked = false
//
// The signature covers "QXUPDATE-KEYLIST", a zero byte and the body's exact
// bytes (everything after the first line feed). A key signs from its listing
// until 00:00 UTC of its expiry date. Pure functions: the caller stores the
// newest version seen and supplies the time.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "update/manifest.h"

namespace qx::update {

inline constexpr char kKeyListPrefix[] = "QXUPDATE-KEYLIST";
// Where a site serves its key list, relative to the answer's base.
inline constexpr char kKeyListPath[] = "keys/keylist.toml";

struct ListedKey {
  std::string id;
  std::array<std::uint8_t, kKeyBytes> public_key{};
  std::int64_t expires = 0;  // seconds since 1970 UTC: the expiry date's start
  bool revoked = false;
};

struct KeyList {
  std::int64_t version = 0;  // 1 and up; every new list has a higher one
  std::vector<ListedKey> keys;
};

// The root key of this build: QX_ROOT_KEY when it holds exactly 64
// hexadecimal digits, else QX_BUILTIN_ROOT_KEY. False when the build has
// none (it then trusts only the single update key).
bool root_key(std::uint8_t key[kKeyBytes]);

// 1 to kKeyIdMaxBytes of letters, digits, '-' and '.'.
bool is_key_id(std::string_view id);

// "YYYY-MM-DD" (a real date, 1970 to 9999) to its start in UTC, and back.
bool parse_key_date(std::string_view text, std::int64_t& seconds);
std::string key_date_text(std::int64_t seconds);

// The body's text as the tool writes it, and the message the root signs.
std::string key_list_body(const KeyList& list);
std::string key_list_signed_message(std::string_view body);
// The whole file: the signature line, then the body.
std::string key_list_file_text(const std::uint8_t signature[kSignatureBytes], std::string_view body);

// Splits a key list file into its signature and body (no checks beyond the form).
bool split_key_list(std::string_view text, std::uint8_t signature[kSignatureBytes], std::string_view& body);
// Reads a body: version, keys with unique ids and public keys.
bool parse_key_list_body(std::string_view body, KeyList& list, std::string& error);
// Both, and the root's signature over the body: what an installation trusts.
bool read_key_list(std::string_view text, const std::uint8_t root[kKeyBytes], KeyList& list,
                   std::string& error);

// A list is never taken when it is older than the newest this installation
// has seen (0: none yet); the same version again is fine.
bool key_list_is_current(const KeyList& list, std::int64_t newest_seen, std::string& error);

const ListedKey* find_listed_key(const KeyList& list, std::string_view id);
const ListedKey* find_listed_key(const KeyList& list, const std::uint8_t public_key[kKeyBytes]);

enum class KeyVerdict { Accepted, Unlisted, Revoked, Expired, BadSignature };
std::string to_string(KeyVerdict verdict);

// Whether a manifest signed by the listed key key_id is acceptable at `now`
// (seconds since 1970 UTC). error says why not, naming the key.
KeyVerdict check_listed_signature(const KeyList& list, std::string_view key_id, std::string_view manifest_text,
                                  const std::uint8_t signature[kSignatureBytes], std::int64_t now,
                                  std::string& error);

// Why a listed key cannot sign at `now` (Revoked, Expired), or Accepted.
KeyVerdict listed_key_state(const ListedKey& key, std::int64_t now);

}  // namespace qx::update
