// SHA-256: portable rounds, the SHA-NI path (compiled for that instruction
// set alone so the rest of the build stays generic) and the run-time choice.
#include "update/sha256.h"

#include <cstring>
#include <vector>

#include "update/file_io.h"
#include "update/limits.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
// Defined only on x86 builds. Every SHA-NI piece below, and the cpuid check, compiles only under
// it, so other targets always use the portable rounds.
#define QX_SHA256_X86 1
#endif

namespace qx::update {
namespace {

// SHA-256's starting state, copied into each new hash by sha256_begin.
constexpr std::uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Aligned to 16 bytes because the SHA-NI path reads four constants at a time with an aligned load
// (_mm_load_si128); the portable rounds read it one word at a time.
alignas(16) constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must be in 1 to 31: n = 0 would shift by 32, which is undefined for a 32-bit value. Every call
// here uses 2 to 25.
inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Message words are read big-endian: bytes 01 02 03 04 give 0x01020304.
inline std::uint32_t load_be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Processes `blocks` whole 64-byte blocks in turn. Each block's 16 words are expanded to a 64-word
// schedule, then 64 rounds run on copies of the state and the result is added back. State carries
// over from block to block, and the caller must pass full blocks only.
void compress_portable(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks) {
  for (; blocks > 0; --blocks, data += 64) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(data + 4 * i);
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
      const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#ifdef QX_SHA256_X86
// The SHA extensions keep the state as the pairs ABEF and CDGH and take two
// rounds per instruction; the message schedule runs four words at a time in
// four rotating registers.
__attribute__((target("sha,sse4.1"))) void compress_shani(std::uint32_t state[8], const std::uint8_t* data,
                                                          std::size_t blocks) {
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0])), 0xB1);
  __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4])), 0x1B);
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);  // ABEF
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);       // CDGH

  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abef = state0;
    const __m128i cdgh = state1;
    __m128i m[4];
#pragma GCC unroll 16
    // Each g runs four rounds on schedule group g (words 4g to 4g+3 plus their constants). The
    // first rnds2 uses the low two words, and the 0x0E shuffle brings the high two down for the
    // second.
    for (int g = 0; g < 16; ++g) {
      __m128i& cur = m[g & 3];
      if (g < 4) cur = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), byte_swap);
      __m128i msg = _mm_add_epi32(cur, _mm_load_si128(reinterpret_cast<const __m128i*>(&kRound[4 * g])));
      state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
      // Groups 4 to 15 are built in the four-slot ring m: this step finishes group g+1 for g from
      // 3 to 14, just before the round that reads it.
      if (g >= 3 && g <= 14) {
        __m128i& next = m[(g + 1) & 3];
        next = _mm_add_epi32(next, _mm_alignr_epi8(cur, m[(g + 3) & 3], 4));
        next = _mm_sha256msg2_epu32(next, cur);
      }
      msg = _mm_shuffle_epi32(msg, 0x0E);
      state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
      // msg1 starts group g+3 in the slot of group g-1, which is no longer needed, for g from 1 to
      // 12; the ranges stop where a result would never be read.
      if (g >= 1 && g <= 12) m[(g + 3) & 3] = _mm_sha256msg1_epu32(m[(g + 3) & 3], cur);
    }
    // Adds the block's starting state back, as the portable rounds do at the end of each block.
    state0 = _mm_add_epi32(state0, abef);
    state1 = _mm_add_epi32(state1, cdgh);
  }

  tmp = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
  state1 = _mm_shuffle_epi32(state1, 0xB1);     // DCHG
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
  state1 = _mm_alignr_epi8(state1, tmp, 8);     // HGFE
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), state1);
}

// The path also needs byte shuffles and blends, so leaf 1's SSSE3 and SSE4.1 bits are required
// along with leaf 7's SHA bit. A leaf the CPU does not report gives false.
bool cpu_has_shani() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  const bool sha = b & (1u << 29);
  return ssse3 && sse41 && sha;
}
#endif

// ShaNi is honoured only when the CPU has it. Any other request, or any request on a non-x86
// build, gets the portable rounds, so a Sha256 always has a working compress.
Sha256BlockFn block_function(Sha256Engine engine) {
#ifdef QX_SHA256_X86
  if (engine == Sha256Engine::ShaNi && sha256_engine_available(Sha256Engine::ShaNi)) return compress_shani;
#endif
  (void)engine;
  return compress_portable;
}

}  // namespace

bool sha256_engine_available(Sha256Engine engine) {
  if (engine == Sha256Engine::Portable) return true;
#ifdef QX_SHA256_X86
  // Probed once, on the first call; initialisation of the static is thread-safe.
  static const bool shani = cpu_has_shani();
  return shani;
#else
  return false;
#endif
}

Sha256Engine sha256_best_engine() {
  return sha256_engine_available(Sha256Engine::ShaNi) ? Sha256Engine::ShaNi : Sha256Engine::Portable;
}

Sha256 sha256_begin(Sha256Engine engine) {
  Sha256 h;
  std::memcpy(h.state, kInitial, sizeof kInitial);
  h.compress = block_function(engine);
  return h;
}

// Bytes first top up a partly filled block, then whole blocks go straight from `data` without
// copying, and the last bytes under 64 wait in `pending`. For example, 60 pending plus 10 new: 4
// complete a block, which is compressed, and 6 stay pending.
void sha256_update(Sha256& h, const void* data, std::size_t size) {
  if (size == 0) return;  // data may be null then
  const auto* p = static_cast<const std::uint8_t*>(data);
  h.length += size;
  if (h.pending_size > 0) {
    const std::size_t take = std::min(size, 64 - h.pending_size);
    std::memcpy(h.pending + h.pending_size, p, take);
    h.pending_size += take;
    p += take;
    size -= take;
    if (h.pending_size < 64) return;
    h.compress(h.state, h.pending, 1);
    h.pending_size = 0;
  }
  if (size >= 64) {
    h.compress(h.state, p, size / 64);
    p += size / 64 * 64;
    size %= 64;
  }
  std::memcpy(h.pending, p, size);
  h.pending_size = size;
}

// Padding is a 0x80 byte after the data, then zeros, then the bit length big-endian in the last 8
// bytes. The 0x80 and the length need 9 bytes, so 55 pending bytes fit in one block (55 + 9 = 64)
// but 56 need two. `h` holds the finished state afterward, so feeding it more data does not
// continue the original message.
Sha256Digest sha256_end(Sha256& h) {
  const std::uint64_t bits = h.length * 8;
  std::uint8_t tail[128] = {};
  std::memcpy(tail, h.pending, h.pending_size);
  tail[h.pending_size] = 0x80;
  const std::size_t tail_size = h.pending_size < 56 ? 64 : 128;
  for (int i = 0; i < 8; ++i) tail[tail_size - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  h.compress(h.state, tail, tail_size / 64);
  Sha256Digest d;
  for (int i = 0; i < 8; ++i) {
    d[4 * i] = static_cast<std::uint8_t>(h.state[i] >> 24);
    d[4 * i + 1] = static_cast<std::uint8_t>(h.state[i] >> 16);
    d[4 * i + 2] = static_cast<std::uint8_t>(h.state[i] >> 8);
    d[4 * i + 3] = static_cast<std::uint8_t>(h.state[i]);
  }
  return d;
}

Sha256Digest sha256(std::string_view bytes, Sha256Engine engine) {
  Sha256 h = sha256_begin(engine);
  sha256_update(h, bytes.data(), bytes.size());
  return sha256_end(h);
}

std::string sha256_hex(std::string_view bytes) { return to_hex(sha256(bytes)); }

// Reads in kHashReadBytes chunks until a short read, which means end of file or an error; ferror
// tells them apart. An unopened or failed file gives an empty string, and an empty file gives the
// digest of no bytes.
std::string sha256_file_hex(const std::filesystem::path& file) {
  FileHandle f = open_for_reading(file);
  if (!f) return {};
  std::vector<char> block(kHashReadBytes);
  Sha256 h = sha256_begin();
  for (;;) {
    const std::size_t got = std::fread(block.data(), 1, block.size(), f.get());
    sha256_update(h, block.data(), got);
    if (got < block.size()) break;
  }
  if (std::ferror(f.get())) return {};
  return to_hex(sha256_end(h));
}

// Lower-case digits, two per byte, high nibble first.
std::string to_hex(const std::uint8_t* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s(2 * size, '0');
  for (std::size_t i = 0; i < size; ++i) {
    s[2 * i] = kDigits[bytes[i] >> 4];
    s[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return s;
}

// The digit count must be exactly twice `size`, and either letter case is accepted. A bad digit
// returns false with `out` already written up to that byte.
bool from_hex(std::string_view digits, std::uint8_t* out, std::size_t size) {
  if (digits.size() != 2 * size) return false;
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < size; ++i) {
    const int hi = value(digits[2 * i]), lo = value(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}

}  // namespace qx::update
