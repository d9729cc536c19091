// The AEAD ciphers of TLS as Mbed TLS runs them here: decryption of 16 KiB
// records, one core. Decides which cipher suites the client offers first.
#include <psa/crypto.h>

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr std::size_t kRecord = 16384;
constexpr int kRecords = 8192;  // 128 MiB per cipher

// Imports a key, seals one record once, then times kRecords decryptions of that same record and
// nonce; returns 0 when the key import or any decryption fails.
double mb_per_second(psa_key_type_t type, std::size_t bits, psa_algorithm_t alg) {
  psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
  psa_set_key_type(&attributes, type);
  psa_set_key_bits(&attributes, bits);
  psa_set_key_usage_flags(&attributes, PSA_KEY_USAGE_ENCRYPT | PSA_KEY_USAGE_DECRYPT);
  psa_set_key_algorithm(&attributes, alg);
  // The key is bits/8 bytes, each 7, so 16 bytes for AES-128; the nonce is 12 bytes, each 1.
  std::vector<unsigned char> key(bits / 8, 7), nonce(12, 1);
  psa_key_id_t id = 0;
  if (psa_import_key(&attributes, key.data(), key.size(), &id) != PSA_SUCCESS) return 0;
  // sealed leaves 16 bytes beyond the record for the tag.
  std::vector<unsigned char> plain(kRecord, 'p'), sealed(kRecord + 16), opened(kRecord);
  std::size_t n = 0;
  // n receives the sealed length, which every decryption below takes as its input size.
  psa_aead_encrypt(id, alg, nonce.data(), nonce.size(), nullptr, 0, plain.data(), plain.size(),
                   sealed.data(), sealed.size(), &n);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRecords; ++i) {
    std::size_t m = 0;
    if (psa_aead_decrypt(id, alg, nonce.data(), nonce.size(), nullptr, 0, sealed.data(), n,
                         opened.data(), opened.size(), &m) != PSA_SUCCESS)
      return 0;
  }
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  psa_destroy_key(id);
  // 16384 × 8192 = 134,217,728 bytes; decrypted in 0.5 s, that gives about 268.4 MB/s.
  return static_cast<double>(kRecord) * kRecords / s / 1e6;
}

}  // namespace

int main() {
  // The library must be initialised before any key import in mb_per_second.
  if (psa_crypto_init() != PSA_SUCCESS) return 1;
  std::printf("AES-128-GCM        %7.1f MB/s\n", mb_per_second(PSA_KEY_TYPE_AES, 128, PSA_ALG_GCM));
  std::printf("AES-256-GCM        %7.1f MB/s\n", mb_per_second(PSA_KEY_TYPE_AES, 256, PSA_ALG_GCM));
  std::printf("ChaCha20-Poly1305  %7.1f MB/s\n",
              mb_per_second(PSA_KEY_TYPE_CHACHA20, 256, PSA_ALG_CHACHA20_POLY1305));
  return 0;
}
