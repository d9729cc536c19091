// The key a release must be signed by: the decision, the key list an
// installation has seen, and signature files that name a listed key.
#include "update/release_key.h"

#include <algorithm>
#include <ctime>

#include "update/file_io.h"
#include "update/layout.h"
#include "update/limits.h"
#include "update/sha256.h"

namespace qx::update {
namespace {

// The version of a stored key list the root key verifies, else 0.
std::int64_t verified_version(std::string_view text, const std::uint8_t root[kKeyBytes]) {
  // Any failure, whether a bad text or a list the root key does not verify, gives 0, which counts
  // as no list seen.
  KeyList list;
  std::string ignored;
  return read_key_list(text, root, list, ignored) ? list.version : 0;
}

}  // namespace

// Without a root key, the answer's latest_signature is taken under the single update key and the
// site's list is never looked at. With one, the checks run in this order: a list is present, it
// verifies under the root, it is not older than newest_seen, it names the answer's key, and that
// key is neither revoked nor expired at `now`. Only then is the signature decoded and the key, its
// list text and its version copied out for remember_key_list and the signature file.
bool choose_release_key(const std::uint8_t* root, const UpdateAnswer& answer, std::string_view key_list_text,
                        std::int64_t newest_seen, std::int64_t now, ReleaseKey& chosen, Failure& error) {
  // Cleared first, so a refusal never leaves a key from an earlier call in `chosen`.
  chosen = ReleaseKey{};
  if (!root) {
    update_key(chosen.public_key.data());
    if (!from_hex(answer.latest_signature, chosen.signature.data(), kSignatureBytes))
      return error.fail(FailureKind::BadSignature, "the manifest's signature is wrong");
    return true;
  }
  KeyList list;
  std::string why;
  if (key_list_text.empty()) return error.fail(FailureKind::BadKeyList, "the site serves no key list");
  if (!read_key_list(key_list_text, root, list, why)) return error.fail(FailureKind::BadKeyList, why);
  if (!key_list_is_current(list, newest_seen, why)) return error.fail(FailureKind::OldKeyList, why);
  if (answer.latest_key.empty()) {
    return error.fail(FailureKind::KeyUnlisted,
                      "the release names no key from the key list: this program takes no other signature");
  }
  const ListedKey* key = find_listed_key(list, answer.latest_key);
  if (!key) {
    // A well-formed id is quoted in the message; an answer key that is not a well-formed id is not
    // echoed into it.
    return error.fail(FailureKind::KeyUnlisted, "the manifest is signed by a key the key list does not name: " +
                                                    (is_key_id(answer.latest_key) ? answer.latest_key
                                                                                  : std::string("(not a key id)")));
  }
  // Only Revoked and Expired refuse here; every other verdict of listed_key_state goes on to the
  // signature.
  switch (listed_key_state(*key, now)) {
    case KeyVerdict::Revoked:
      return error.fail(FailureKind::KeyRevoked,
                        "the manifest is signed by the key " + key->id + ", which the key list revokes");
    case KeyVerdict::Expired:
      return error.fail(FailureKind::KeyExpired, "the manifest is signed by the key " + key->id +
                                                     ", which expired on " + key_date_text(key->expires));
    default: break;
  }
  if (!from_hex(answer.latest_key_signature, chosen.signature.data(), kSignatureBytes))
    return error.fail(FailureKind::BadSignature, "the manifest's signature by the key " + key->id + " is wrong");
  chosen.public_key = key->public_key;
  chosen.key_id = key->id;
  chosen.key_list = std::string(key_list_text);
  chosen.list_version = list.version;
  return true;
}

std::int64_t newest_key_list_seen(const std::filesystem::path& install, const std::uint8_t root[kKeyBytes]) {
  // An empty path means there is no installation folder yet, so nothing has been seen.
  if (install.empty()) return 0;
  const UpdateFolder u{install};
  std::int64_t newest = 0;
  std::string text;
  if (read_whole_file(u.key_list(), text)) newest = verified_version(text, root);
  // The record's list counts too: a stored list someone removed must not
  // open the door to an older one.
  for (const auto& sig : {u.installed_sig(), u.new_installed_sig()}) {
    SignatureFile file;
    // Plain-form signature files, and unreadable or malformed ones, add nothing: only a listed
    // file carries a list to verify.
    if (read_whole_file(sig, text) && parse_signature_file(text, file) && !file.key_list.empty())
      newest = std::max(newest, verified_version(file.key_list, root));
  }
  return newest;
}

bool trusted_release_key(const std::filesystem::path& install, const UpdateAnswer& answer, const FetchFn& fetch,
                         ReleaseKey& chosen, Failure& error) {
  std::uint8_t root[kKeyBytes];
  // A build without a root key fetches no list at all; the zeros passed for newest_seen and now
  // are not read on that path.
  if (!root_key(root)) return choose_release_key(nullptr, answer, {}, 0, 0, chosen, error);
  std::string text;
  // The fetch writes its own reason into error.message, which is then wrapped as a Network
  // failure; the list is capped at kKeyListMaxBytes.
  if (!fetch(answer.base + "/" + kKeyListPath, kKeyListMaxBytes, text, error.message, ProgressFn())) {
    return error.fail(FailureKind::Network, "cannot fetch the key list: " + error.message);
  }
  // The floor is the newest list the installation has accepted before; `now` is wall-clock
  // seconds, used for the expiry check.
  return choose_release_key(root, answer, text, newest_key_list_seen(install, root),
                            static_cast<std::int64_t>(std::time(nullptr)), chosen, error);
}

namespace {

// Only the signature is checked here. The message names the key id when there is one, so a
// listed-key failure says which key.
bool signed_by(std::string_view text, const ReleaseKey& key, Failure& error) {
  if (check_manifest_signature(key.public_key.data(), text, key.signature.data())) return true;
  return error.fail(FailureKind::BadSignature, key.key_id.empty()
                                                   ? "the manifest's signature is wrong"
                                                   : "the manifest's signature by the key " + key.key_id + " is wrong");
}

}  // namespace

// The signature is checked before parsing, so unsigned text is never parsed; `manifest` is reset
// first, so a signature refusal leaves it empty.
bool parse_manifest_signed_by(std::string_view text, const ReleaseKey& key, Manifest& manifest, Failure& error) {
  manifest = Manifest{};
  if (!signed_by(text, key, error)) return false;
  if (!parse_manifest(text, manifest, error.message)) return error.fail(FailureKind::BadRelease, error.message);
  return true;
}

bool read_release_manifest(std::string_view text, const ReleaseKey& key, std::int64_t readable, Manifest& manifest,
                           Failure& error) {
  manifest = Manifest{};
  if (!signed_by(text, key, error)) return false;
  return read_checked_release_manifest(text, readable, manifest, error);
}

// A single-key release has no list to keep. The stored list is kept instead only when it verifies
// under the root key with a strictly higher version. An equal version is rewritten, and an
// unreadable or unverified stored file is replaced.
bool remember_key_list(const std::filesystem::path& install, const ReleaseKey& key) {
  if (key.key_id.empty()) return true;
  std::uint8_t root[kKeyBytes];
  const UpdateFolder u{install};
  std::string stored;
  if (root_key(root) && read_whole_file(u.key_list(), stored) && verified_version(stored, root) > key.list_version)
    return true;
  return write_file_durably(u.key_list(), key.key_list);
}

std::string release_signature_file_text(const ReleaseKey& key) {
  // Listed form: the signature's hex digits, one space, the key id, a newline, then the whole list
  // text as `chosen` holds it, which parse_signature_file splits back apart.
  if (key.key_id.empty()) return signature_file_text(key.signature.data());
  return to_hex(key.signature.data(), kSignatureBytes) + " " + key.key_id + "\n" + key.key_list;
}

bool parse_signature_file(std::string_view text, SignatureFile& file) {
  file = SignatureFile{};
  // With no newline, the whole text is the first line and `rest` is empty, so a listed form then
  // fails its rest.empty() check below.
  const std::size_t eol = text.find('\n');
  std::string_view line = text.substr(0, eol);
  const std::string_view rest = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
  const std::size_t space = line.find(' ');
  std::string_view id = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  while (!id.empty() && (id.back() == '\r' || id.back() == ' ')) id.remove_suffix(1);
  // Only trailing blanks after the digits: the plain form, as earlier builds read it.
  if (id.empty()) return parse_signature_text(text, file.signature.data());
  // The listed form needs the space exactly after the signature's hex digits, a valid id and a
  // list after the newline. For example, a line of 127 digits, a space and an id is refused rather
  // than read as plain.
  if (space != 2 * kSignatureBytes || !from_hex(line.substr(0, space), file.signature.data(), kSignatureBytes) ||
      !is_key_id(id) || rest.empty())
    return false;
  file.key_id = std::string(id);
  file.key_list = std::string(rest);
  return true;
}

bool check_stored_signature(std::string_view manifest_text, const SignatureFile& file, std::string& error) {
  std::uint8_t key[kKeyBytes];
  if (file.key_id.empty()) {
    update_key(key);
  } else {
    std::uint8_t root[kKeyBytes];
    KeyList list;
    // A listed file cannot be checked without a root key to verify its list, so it is refused with
    // that reason.
    if (!root_key(root)) {
      error = "the manifest is signed by the listed key " + file.key_id + ", and this program has no root key";
      return false;
    }
    // The reason read_key_list gives for a list the root key does not verify comes back through
    // `error`.
    if (!read_key_list(file.key_list, root, list, error)) return false;
    const ListedKey* listed = find_listed_key(list, file.key_id);
    if (!listed) {
      error = "the manifest is signed by a key the key list does not name: " + file.key_id;
      return false;
    }
    // The public key is copied out of the list, so the one signature check below serves both
    // forms.
    std::copy(listed->public_key.begin(), listed->public_key.end(), key);
  }
  if (!check_manifest_signature(key, manifest_text, file.signature.data())) {
    error = "the manifest's signature is wrong";
    return false;
  }
  return true;
}

}  // namespace qx::update
