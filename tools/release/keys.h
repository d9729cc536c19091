// The release and root keys: Ed25519 key pairs made with libsodium, the
// secret key file (created private, never overwritten, never printed) and
// the manifest signature the installer checks.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "tools/release/release_limits.h"

namespace qx::release {

// Wipes itself when it goes out of scope.
struct SecretKey {
  std::array<unsigned char, kSecretKeyBytes> bytes{};
  SecretKey() = default;
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  ~SecretKey();
};

// First line of a secret key file, so a wrong file is named as such. A root
// key signs only key lists, a release key only manifests.
inline constexpr char kSecretKeyHeader[] = "quorvex-release secret key";
inline constexpr char kRootKeyHeader[] = "quorvex-release root key";

enum class KeyRole { Release, Root };

// Makes a new key pair, writes the secret key to path (mode 0600 where the
// platform has modes; refuses an existing path) and gives the public key as
// 64 lower-case hexadecimal digits.
bool generate_key_file(const std::filesystem::path& path, std::string& public_hex,
                       std::string& error, KeyRole role = KeyRole::Release);

// Reads a secret key file of that role; its public half must match its seed.
bool read_secret_key(const std::filesystem::path& path, SecretKey& key, std::string& error,
                     KeyRole role = KeyRole::Release);

// An Ed25519 signature over message, as 64 bytes.
void sign_detached(const SecretKey& key, std::string_view message, std::uint8_t signature[kSignatureBytes]);
std::string public_key_hex(const SecretKey& key);

// The signature the installer checks: Ed25519 over "QXUPDATE-MANIFEST", a
// zero byte and the manifest's exact bytes, as 128 lower-case hex digits.
std::string sign_manifest(const SecretKey& key, std::string_view manifest_text);

// Creates path exclusively, readable only by its owner, with these bytes;
// a partly written file is removed again. (Platform part.)
bool create_private_file(const std::filesystem::path& path, std::string_view bytes,
                         std::string& error);

}  // namespace qx::release
