// The gear-hash chunker.
#include "update/chunker.h"

#include <algorithm>
#include <cstring>

namespace qx::update {
namespace {

// Each entry is the next SplitMix64 output from kGearSeed, built at compile time.
constexpr std::array<std::uint64_t, 256> make_gear_table() {
  std::array<std::uint64_t, 256> table{};
  std::uint64_t state = kGearSeed;
  for (std::uint64_t& value : table) {
    state += 0x9e37'79b9'7f4a'7c15;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58'476d'1ce4'e5b9;
    z = (z ^ (z >> 27)) * 0x94d0'49bb'1331'11eb;
    value = z ^ (z >> 31);
  }
  return table;
}

constexpr std::array<std::uint64_t, 256> kGear = make_gear_table();
// Mask of the hash's top `n` bits; for n = 17 that is bits 47 to 63.
constexpr std::uint64_t top_bits(int n) { return ~std::uint64_t{0} << (64 - n); }
constexpr std::uint64_t kMaskBefore = top_bits(kMaskBitsBeforeSwitch);
constexpr std::uint64_t kMaskAfter = top_bits(kMaskBitsAfterSwitch);

}  // namespace

const std::array<std::uint64_t, 256>& gear_table() { return kGear; }

// Nothing is hashed before kChunkMinBytes. Up to `normal` the stricter mask must be all zero, and
// the looser mask applies after it. A match at byte i cuts after it (i + 1). With no match the
// chunk ends at `limit`.
std::size_t chunk_cut(const unsigned char* data, std::size_t size) {
  if (size <= kChunkMinBytes) return size;
  const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(size, kChunkMaxBytes));
  const std::size_t normal = static_cast<std::size_t>(std::min<std::uint64_t>(limit, kMaskSwitchBytes));
  std::uint64_t hash = 0;
  std::size_t i = kChunkMinBytes;  // no cut can fall before the minimum, so no need to hash there
  for (; i < normal; ++i) {
    hash = (hash << 1) + kGear[data[i]];
    if ((hash & kMaskBefore) == 0) return i + 1;
  }
  for (; i < limit; ++i) {
    hash = (hash << 1) + kGear[data[i]];
    if ((hash & kMaskAfter) == 0) return i + 1;
  }
  return limit;
}

std::vector<std::size_t> chunk_sizes(std::string_view data) {
  std::vector<std::size_t> sizes;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t left = data.size();
  // Each cut is at least one byte when any are left, so the loop ends.
  while (left > 0) {
    const std::size_t n = chunk_cut(p, left);
    sizes.push_back(n);
    p += n;
    left -= n;
  }
  return sizes;
}

ChunkStream::ChunkStream() : buffer_(2 * kChunkMaxBytes) {}

// A chunk is cut only while at least kChunkMaxBytes are pending, so chunk_cut's precondition holds
// and the boundaries match chunk_sizes over the whole stream.
void ChunkStream::feed(const char* data, std::size_t size, const ChunkFn& on_chunk) {
  while (size > 0) {
    if (end_ == buffer_.size()) {
      // Less than kChunkMaxBytes is pending here, so half the buffer frees up.
      std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    const std::size_t n = std::min(size, buffer_.size() - end_);
    std::memcpy(buffer_.data() + end_, data, n);
    end_ += n;
    data += n;
    size -= n;
    while (end_ - start_ >= kChunkMaxBytes) {
      const std::size_t cut =
          chunk_cut(reinterpret_cast<const unsigned char*>(buffer_.data() + start_), end_ - start_);
      on_chunk(std::string_view(buffer_.data() + start_, cut));
      start_ += cut;
    }
  }
}

// What is left is less than kChunkMaxBytes, as at a file's end, so these cuts match chunk_sizes'
// last ones; the reset lets the stream be reused.
void ChunkStream::finish(const ChunkFn& on_chunk) {
  while (end_ > start_) {
    const std::size_t cut = chunk_cut(reinterpret_cast<const unsigned char*>(buffer_.data() + start_), end_ - start_);
    on_chunk(std::string_view(buffer_.data() + start_, cut));
    start_ += cut;
  }
  start_ = end_ = 0;
}

}  // namespace qx::update
