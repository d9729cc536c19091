// Content-defined chunking of large files, in the FastCDC manner: a gear
// hash rolls over the bytes and a cut falls where its top bits are all zero,
// so boundaries follow the content, and an insertion moves only the chunks
// around it. Normalised: a stricter mask before kMaskSwitchBytes and a
// looser one after keep chunk sizes close to the average. The chunk size bounds
// are in update/limits.h; the table and masks here are fixed for good, since
// every boundary, and so the name of every chunk blob ever published,
// depends on them.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "update/limits.h"

namespace qx::update {

// Files larger than this are published in chunks (and every file over
// kFileMaxBytes, whatever the threshold): below it a changed file costs
// little to fetch whole, above it an update fetches only the chunks that
// changed.
constexpr std::uint64_t kChunkFilesAboveBytes = std::uint64_t{16} << 20;

// The gear table is SplitMix64's output from this seed.
constexpr std::uint64_t kGearSeed = 0x5158'4348'554e'4b53;  // "QXCHUNKS"
// Cut masks: the top bits of the hash (bit k depends on the last k + 1 bytes,
// so the top bits see the longest window). 2^19 is the average: two bits
// more before kMaskSwitchBytes, two fewer after it. Switching there rather
// than at the average brings the mean chunk to about kChunkAvgBytes
// (486 KiB over random bytes; at the average it is 590 KiB).
constexpr int kMaskBitsBeforeSwitch = 21;
constexpr int kMaskBitsAfterSwitch = 17;
constexpr std::uint64_t kMaskSwitchBytes = kChunkAvgBytes - kChunkMinBytes;

const std::array<std::uint64_t, 256>& gear_table();

// Length of the chunk that begins at data. `size` is what is left of the
// file when that is less than kChunkMaxBytes, else at least kChunkMaxBytes.
std::size_t chunk_cut(const unsigned char* data, std::size_t size);

// The chunk sizes of a whole buffer, in order (none for an empty one).
std::vector<std::size_t> chunk_sizes(std::string_view data);

// Chunks a stream fed in pieces of any size; each chunk is handed over
// whole, in order. Holds at most 2 x kChunkMaxBytes.
class ChunkStream {
 public:
  using ChunkFn = std::function<void(std::string_view chunk)>;
  ChunkStream();
  void feed(const char* data, std::size_t size, const ChunkFn& on_chunk);
  // The end of the stream: whatever is left.
  void finish(const ChunkFn& on_chunk);

 private:
  std::vector<char> buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

}  // namespace qx::update
