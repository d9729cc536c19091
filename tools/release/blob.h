// Blobs: each game file as one zstd frame whose header carries the content
// size (the installer refuses frames without it), written atomically and
// checked the way the installer will check it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "update/manifest.h"

namespace qx::release {

// Called with the number of input bytes just processed.
using BytesFn = std::function<void(std::uint64_t)>;

struct FileFacts {
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits
};

// Reads the file in pieces; false when it cannot be read to its end.
bool hash_file(const std::filesystem::path& file, FileFacts& facts, const BytesFn& on_bytes);

// hash_file that also cuts the file into content-defined chunks and hashes
// each (their zsize is left 0).
bool hash_file_chunks(const std::filesystem::path& file, FileFacts& facts,
                      std::vector<update::ManifestChunk>& chunks, const BytesFn& on_bytes);

enum class BlobWrite { Ok, ReadFailed, Changed, WriteFailed, CompressFailed };

// Level 0 stores the bytes in raw blocks (still a valid zstd frame).
inline constexpr int kStoreLevel = 0;

// Compresses file into blob at level (as blob + ".part", renamed when whole).
// The bytes read must still be the expected ones, or the result is Changed and
// no blob is left. threads > 1 lets zstd split one large file over threads.
BlobWrite write_blob(const std::filesystem::path& file, const FileFacts& expected,
                     const std::filesystem::path& blob, int level, int threads,
                     const BytesFn& on_bytes, std::uint64_t& zsize);

// The same for one chunk: expected.size bytes of file from offset on.
BlobWrite write_chunk_blob(const std::filesystem::path& file, std::uint64_t offset,
                           const FileFacts& expected, const std::filesystem::path& blob, int level,
                           const BytesFn& on_bytes, std::uint64_t& zsize);

// Whether this build's zstd compresses (false: level 0 only) and the highest level.
bool compression_available();
int max_compression_level();

enum class BlobCheck { Ok, Missing, WrongSize, Damaged };

// The blob exists, has zsize bytes, is exactly one frame that declares size
// and decompresses to size bytes whose SHA-256 is sha256.
// on_content, when given, sees the decompressed bytes in order.
using ContentFn = std::function<void(const char* data, std::size_t size)>;
BlobCheck check_blob(const std::filesystem::path& blob, std::uint64_t size,
                     std::string_view sha256, std::uint64_t zsize, const ContentFn& on_content = {});

// Stored (uncompressed) frames, for builds whose zstd has no compressor:
// the frame header for a content size, and a block header (at most
// kStoredBlockBytes of content per block).
inline constexpr std::size_t kStoredBlockBytes = 128 << 10;
std::string stored_frame_header(std::uint64_t content_size);
std::string stored_block_header(std::size_t block_size, bool last);

}  // namespace qx::release
