// Key pairs, the secret key file's form and manifest signing.
#include "tools/release/keys.h"

#include <sodium.h>

#include <fstream>
#include <algorithm>

#include "platform/utf8.h"
#include "update/manifest.h"
#include "update/sha256.h"

namespace qx::release {
namespace {

using update::from_hex;
using update::to_hex;

// The static local runs sodium_init once and caches the result; libsodium returns 0 on first
// success, 1 when already started and -1 on failure, so both non-negative results count as ready.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Gives "?" when the path cannot be turned into UTF-8, so an error message can still be built.
std::string path_text(const std::filesystem::path& path) {
  std::string text, error;
  if (!path_to_utf8(path, text, error)) return "?";
  return text;
}

// Wipes a string that held secret digits.
void wipe(std::string& text) {
  // clear() alone would leave the digits in the string's allocation, so the bytes are zeroed
  // first.
  if (!text.empty()) sodium_memzero(text.data(), text.size());
  text.clear();
}

}  // namespace

// Zeroes the key bytes whenever a SecretKey leaves scope, on error paths as well.
SecretKey::~SecretKey() { sodium_memzero(bytes.data(), bytes.size()); }

bool generate_key_file(const std::filesystem::path& path, std::string& public_hex,
                       std::string& error, KeyRole role) {
  if (!sodium_ready()) {
    error = "cannot start the crypto library";
    return false;
  }
  std::error_code ec;
  // symlink_status does not follow links, so a symlink at the path, even a dangling one, also
  // counts as existing and is refused.
  if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    error = "refusing to overwrite " + path_text(path);
    return false;
  }
  unsigned char pk[kPublicKeyBytes];
  SecretKey sk;
  // libsodium's Ed25519 secret key is the 32-byte seed followed by the public key, which is what
  // read_secret_key later checks.
  crypto_sign_keypair(pk, sk.bytes.data());
  // The file is the role's header line, then the secret key bytes as hex, then a newline.
  std::string text = std::string(role == KeyRole::Root ? kRootKeyHeader : kSecretKeyHeader) + "\n" + to_hex(sk.bytes.data(), sk.bytes.size()) + "\n";
  bool ok = create_private_file(path, text, error);
  // The text is wiped whether or not the file was written; public_hex is set only on success.
  wipe(text);
  if (!ok) return false;
  public_hex = to_hex(pk, sizeof pk);
  return true;
}

bool read_secret_key(const std::filesystem::path& path, SecretKey& key, std::string& error, KeyRole role) {
  if (!sodium_ready()) {
    error = "cannot start the crypto library";
    return false;
  }
  // Read straight into one buffer that is wiped afterwards.
  std::string text;
  {
    // Opening at the end makes tellg give the file size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
      error = "cannot read the key file " + path_text(path);
      return false;
    }
    const auto size = static_cast<std::size_t>(in.tellg());
    // At most kSecretKeyFileMaxBytes bytes are read, however large the file is.
    text.resize(std::min<std::size_t>(size, kSecretKeyFileMaxBytes));
    in.seekg(0);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // On a failed read the text is emptied, so it then fails the header check and gives the
    // generic error.
    if (!in) text.clear();
  }
  const std::string header = std::string(role == KeyRole::Root ? kRootKeyHeader : kSecretKeyHeader) + "\n";
  const std::string other = std::string(role == KeyRole::Root ? kSecretKeyHeader : kRootKeyHeader) + "\n";
  // The other role's header is checked first, so a file of the wrong role is named as such rather
  // than rejected as not a key file.
  if (text.compare(0, other.size(), other) == 0) {
    wipe(text);
    error = role == KeyRole::Root ? path_text(path) + " is a release key, not the root key"
                                  : path_text(path) + " is the root key: it signs key lists only, never manifests";
    return false;
  }
  bool ok = text.size() >= header.size() && text.compare(0, header.size(), header) == 0;
  if (ok) {
    std::string_view digits(text);
    digits.remove_prefix(header.size());
    while (!digits.empty() && (digits.back() == '\n' || digits.back() == '\r')) digits.remove_suffix(1);
    // Trailing CR and LF are stripped first, so a file saved with Windows line endings still
    // decodes.
    ok = from_hex(digits, key.bytes.data(), key.bytes.size());
  }
  wipe(text);
  if (ok) {
    // The stored public half must be the one the seed gives.
    unsigned char pk[kPublicKeyBytes];
    SecretKey derived;
    // The seed is re-expanded and the whole derived key compared, so a file whose public half does
    // not match its seed is rejected.
    crypto_sign_seed_keypair(pk, derived.bytes.data(), key.bytes.data());
    ok = sodium_memcmp(derived.bytes.data(), key.bytes.data(), key.bytes.size()) == 0;
  }
  if (!ok) {
    // On any failure the caller's key is zeroed, so it never holds a partly decoded key.
    sodium_memzero(key.bytes.data(), key.bytes.size());
    error = "not a quorvex-release secret key file: " + path_text(path);
    return false;
  }
  return true;
}

std::string public_key_hex(const SecretKey& key) {
  unsigned char pk[kPublicKeyBytes];
  // libsodium copies the public key from the secret key's second half.
  crypto_sign_ed25519_sk_to_pk(pk, key.bytes.data());
  return to_hex(pk, sizeof pk);
}

void sign_detached(const SecretKey& key, std::string_view message, std::uint8_t signature[kSignatureBytes]) {
  // The signature length out-parameter is unused (nullptr), as Ed25519 signatures are always
  // kSignatureBytes long.
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), key.bytes.data());
}

std::string sign_manifest(const SecretKey& key, std::string_view manifest_text) {
  std::uint8_t signature[kSignatureBytes];
  // What is signed is update::signed_message's output, not the raw manifest text.
  sign_detached(key, update::signed_message(manifest_text), signature);
  return to_hex(signature, sizeof signature);
}

}  // namespace qx::release
