// SHA-256 (FIPS 180-4): a portable block function and an x86 SHA-NI one,
// chosen once at run time; whole buffers, streams and files (64 KiB reads).
// Results are usually wanted as 64 lower-case hexadecimal digits.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qx::update {

using Sha256Digest = std::array<std::uint8_t, 32>;

enum class Sha256Engine { Portable, ShaNi };

// Compresses `blocks` 64-byte blocks into the eight state words.
using Sha256BlockFn = void (*)(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks);

// A running hash. Start one with sha256_begin.
struct Sha256 {
  std::uint32_t state[8];
  std::uint64_t length = 0;  // bytes fed so far
  std::uint8_t pending[64];
  std::size_t pending_size = 0;
  Sha256BlockFn compress = nullptr;
};

// Whether this processor can run the engine (Portable always can).
bool sha256_engine_available(Sha256Engine engine);
// The fastest engine this processor runs; decided once per process.
Sha256Engine sha256_best_engine();

Sha256 sha256_begin(Sha256Engine engine = sha256_best_engine());
void sha256_update(Sha256& h, const void* data, std::size_t size);
Sha256Digest sha256_end(Sha256& h);

Sha256Digest sha256(std::string_view bytes, Sha256Engine engine = sha256_best_engine());
std::string sha256_hex(std::string_view bytes);
// Hash of a file's bytes, read in 64 KiB blocks; empty when the file cannot
// be opened or read to its end.
std::string sha256_file_hex(const std::filesystem::path& file);

// Lower-case hexadecimal of bytes.
std::string to_hex(const std::uint8_t* bytes, std::size_t size);
inline std::string to_hex(const Sha256Digest& d) { return to_hex(d.data(), d.size()); }
// Decodes exactly `size` bytes from 2 * size hexadecimal digits of either case.
bool from_hex(std::string_view digits, std::uint8_t* out, std::size_t size);

}  // namespace qx::update
