// The signed key list: its form, the root's signature and the checks on a
// manifest signed by a listed key.
#include "update/key_list.h"

#include <sodium.h>

#include <cstdlib>
#include <set>

#include "build_settings.h"
#include "toml/reader.h"
#include "toml/writer.h"
#include "update/limits.h"
#include "update/sha256.h"

namespace qx::update {
namespace {

// The key list file begins with this text, then the signature in hex, then a closing quote and a
// newline; split_key_list and key_list_file_text both build on it, so a file one writes the other
// splits.
constexpr char kSignatureLineStart[] = "signature = \"";

// The static local runs sodium_init once, on first use; a failed init keeps every later signature
// check failing.
bool sodium_ok() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counting the year from March puts the leap day last. For 1970-01-01: y becomes 1969, era 4,
  // yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 gives 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// This is the inverse of days_from_civil. For z = 0: doe 135080, yoe 369, doy 306, mp 10, so d =
// 1, m = 1, and y = 1969 + 1 = 1970.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// This reads plain decimal digits and refuses empty text and any sign or space. The callers pass
// at most four characters, so value cannot overflow.
bool digits(std::string_view text, unsigned& value) {
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return !text.empty();
}

}  // namespace

// An environment value that does not decode as a key of kKeyBytes falls through to the built-in
// one.
bool root_key(std::uint8_t key[kKeyBytes]) {
  const char* env = std::getenv("QX_ROOT_KEY");
  if (env && from_hex(env, key, kKeyBytes)) return true;
  return from_hex(QX_BUILTIN_ROOT_KEY, key, kKeyBytes);  // empty in a build without one
}

// Ids are 1 to kKeyIdMaxBytes ASCII letters, digits, '-' or '.'.
bool is_key_id(std::string_view id) {
  if (id.empty() || id.size() > kKeyIdMaxBytes) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Only the exact form YYYY-MM-DD from 1970 on is taken. The day's upper bound is not checked here
// but by the round trip below.
bool parse_key_date(std::string_view text, std::int64_t& seconds) {
  unsigned y = 0, m = 0, d = 0;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !digits(text.substr(0, 4), y) ||
      !digits(text.substr(5, 2), m) || !digits(text.substr(8, 2), d) || y < 1970 || m < 1 || m > 12 || d < 1)
    return false;
  // A real day of that month: the day after must fall in the next month.
  std::int64_t yy = 0;
  unsigned mm = 0, dd = 0;
  // An impossible day counts on into the next month: 2023-02-30 comes back as 2023-03-02, the
  // fields differ, and the date is refused.
  const std::int64_t days = days_from_civil(y, m, d);
  civil_from_days(days, yy, mm, dd);
  if (yy != y || mm != m || dd != d) return false;
  // The result is the first second of that day, counted from the epoch.
  seconds = days * 86400;
  return true;
}

std::string key_date_text(std::int64_t seconds) {
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  // Floor division keeps times before the epoch on the right day: -1 second gives (-1 - 86399) /
  // 86400 = -1, which is 1969-12-31.
  civil_from_days(seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400, y, m, d);
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
  return text;
}

// These are the exact bytes the root key signs, in the list's key order. Each expiry is written as
// its date only, which parse_key_date turns back into the same second.
std::string key_list_body(const KeyList& list) {
  TomlTable root;
  toml_set(root, "version", toml_integer(list.version));
  TomlValue keys = toml_array();
  for (const ListedKey& k : list.keys) {
    TomlValue t = toml_table();
    toml_set(*t.table, "id", toml_string(k.id));
    toml_set(*t.table, "public", toml_string(to_hex(k.public_key.data(), k.public_key.size())));
    toml_set(*t.table, "expires", toml_string(key_date_text(k.expires)));
    toml_set(*t.table, "revoked", toml_boolean(k.revoked));
    keys.array->push_back(std::move(t));
  }
  toml_set(root, "keys", std::move(keys));
  return toml_write(root);
}

// The NUL keeps the prefix apart from the body, so no body can be read as a longer prefix. sizeof
// - 1 leaves out the prefix's terminator.
std::string key_list_signed_message(std::string_view body) {
  std::string message(kKeyListPrefix, sizeof kKeyListPrefix - 1);
  message.push_back('\0');
  message.append(body);
  return message;
}

std::string key_list_file_text(const std::uint8_t signature[kSignatureBytes], std::string_view body) {
  return std::string(kSignatureLineStart) + to_hex(signature, kSignatureBytes) + "\"\n" + std::string(body);
}

// The layout must match key_list_file_text byte for byte. body points into text, so it lives only
// as long as text does.
bool split_key_list(std::string_view text, std::uint8_t signature[kSignatureBytes], std::string_view& body) {
  const std::size_t start = sizeof kSignatureLineStart - 1;
  const std::size_t end = start + 2 * kSignatureBytes;
  if (text.size() < end + 2 || text.substr(0, start) != kSignatureLineStart || text.substr(end, 2) != "\"\n")
    return false;
  if (!from_hex(text.substr(start, 2 * kSignatureBytes), signature, kSignatureBytes)) return false;
  body = text.substr(end + 2);
  return true;
}

// The first bad field ends the parse with error set. Two keys with the same id, or the same public
// key as hex text, make the whole list bad, so a lookup by id or by key finds at most one entry.
bool parse_key_list_body(std::string_view body, KeyList& list, std::string& error) {
  list = KeyList{};
  const std::string bad = "the key list is not right";
  if (body.size() > kKeyListMaxBytes) {
    error = bad + ": it is too large";
    return false;
  }
  const TomlDocument doc = toml_parse(body);
  if (!doc.error.empty()) {
    error = bad + ": " + doc.error;
    return false;
  }
  const TomlValue* version = toml_find(doc.root, "version");
  if (!version || version->kind != TomlKind::Integer || version->integer < 1) {
    error = bad + ": no version";
    return false;
  }
  list.version = version->integer;
  const TomlArray* keys = toml_get_array(doc.root, "keys");
  if (!keys || keys->size() > kKeyListMaxKeys) {
    error = bad + ": no keys, or more than " + std::to_string(kKeyListMaxKeys);
    return false;
  }
  std::set<std::string> ids, publics;
  for (const TomlValue& entry : *keys) {
    if (entry.kind != TomlKind::Table) {
      error = bad + ": a key is not a table";
      return false;
    }
    const TomlTable& t = *entry.table;
    ListedKey key;
    key.id = toml_get_string(t, "id", "");
    const std::string public_hex = toml_get_string(t, "public", "");
    const TomlValue* revoked = toml_find(t, "revoked");
    if (!is_key_id(key.id) || !from_hex(public_hex, key.public_key.data(), key.public_key.size()) ||
        !parse_key_date(toml_get_string(t, "expires", ""), key.expires) || !revoked ||
        revoked->kind != TomlKind::Boolean) {
      error = bad + ": a key lacks a valid id, public, expires or revoked";
      return false;
    }
    key.revoked = revoked->flag;
    if (!ids.insert(key.id).second || !publics.insert(public_hex).second) {
      error = bad + ": the key " + key.id + " is listed twice";
      return false;
    }
    list.keys.push_back(std::move(key));
  }
  return true;
}

bool read_key_list(std::string_view text, const std::uint8_t root[kKeyBytes], KeyList& list,
                   std::string& error) {
  list = KeyList{};
  std::uint8_t signature[kSignatureBytes];
  std::string_view body;
  // The size limit comes before any splitting or hashing. The signature is checked over the
  // prefixed message before the body is parsed.
  if (text.size() > kKeyListMaxBytes || !split_key_list(text, signature, body)) {
    error = "the key list is not right: it does not begin with its signature";
    return false;
  }
  const std::string message = key_list_signed_message(body);
  if (!sodium_ok() ||
      crypto_sign_ed25519_verify_detached(signature, reinterpret_cast<const unsigned char*>(message.data()),
                                          message.size(), root) != 0) {
    error = "the key list is not signed by the root key";
    return false;
  }
  return parse_key_list_body(body, list, error);
}

bool key_list_is_current(const KeyList& list, std::int64_t newest_seen, std::string& error) {
  // An equal version passes, so the same list can be read again; only a lower version than one
  // already seen is refused.
  if (list.version >= newest_seen) return true;
  error = "the key list is older than one already seen (version " + std::to_string(list.version) +
          ", seen " + std::to_string(newest_seen) + ")";
  return false;
}

const ListedKey* find_listed_key(const KeyList& list, std::string_view id) {
  for (const ListedKey& k : list.keys) {
    if (k.id == id) return &k;
  }
  return nullptr;
}

const ListedKey* find_listed_key(const KeyList& list, const std::uint8_t public_key[kKeyBytes]) {
  for (const ListedKey& k : list.keys) {
    // sodium_memcmp takes the same time whichever byte differs.
    if (sodium_memcmp(k.public_key.data(), public_key, kKeyBytes) == 0) return &k;
  }
  return nullptr;
}

std::string to_string(KeyVerdict verdict) {
  switch (verdict) {
    case KeyVerdict::Accepted: return "accepted";
    case KeyVerdict::Unlisted: return "unlisted key";
    case KeyVerdict::Revoked: return "revoked key";
    case KeyVerdict::Expired: return "expired key";
    case KeyVerdict::BadSignature: return "bad signature";
  }
  // This is reached only for a value outside the enumerators.
  return "bad signature";
}

KeyVerdict listed_key_state(const ListedKey& key, std::int64_t now) {
  if (key.revoked) return KeyVerdict::Revoked;
  // expires is midnight at the start of its date, so a key stops on the day it names: now equal to
  // expires is already expired.
  if (now >= key.expires) return KeyVerdict::Expired;
  return KeyVerdict::Accepted;
}

// The checks run in order: not listed, revoked, expired, then the signature. A revoked key is
// reported as revoked even after it expires, and no signature is checked for a key that fails an
// earlier test.
KeyVerdict check_listed_signature(const KeyList& list, std::string_view key_id, std::string_view manifest_text,
                                  const std::uint8_t signature[kSignatureBytes], std::int64_t now,
                                  std::string& error) {
  const ListedKey* key = find_listed_key(list, key_id);
  if (!key) {
    // An id of the wrong form is shown as "(none)" rather than copied into the message.
    error = "the manifest is signed by a key the key list does not name: " +
            (is_key_id(key_id) ? std::string(key_id) : std::string("(none)"));
    return KeyVerdict::Unlisted;
  }
  const KeyVerdict state = listed_key_state(*key, now);
  if (state == KeyVerdict::Revoked) {
    error = "the manifest is signed by the key " + key->id + ", which the key list revokes";
    return state;
  }
  if (state == KeyVerdict::Expired) {
    error = "the manifest is signed by the key " + key->id + ", which expired on " + key_date_text(key->expires);
    return state;
  }
  if (!check_manifest_signature(key->public_key.data(), manifest_text, signature)) {
    error = "the manifest's signature by the key " + key->id + " is wrong";
    return KeyVerdict::BadSignature;
  }
  return KeyVerdict::Accepted;
}

}  // namespace qx::update
