// Every limit of the update engine in one place: sizes the manifest rules
// allow, read sizes, parallelism and the staging memory budget.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qx::update {

// Largest installed file that comes as one blob, and largest blob.
constexpr std::uint64_t kFileMaxBytes = std::uint64_t{1} << 30;

// Content-defined chunks of large files: every chunk but a file's last is
// kChunkMinBytes to kChunkMaxBytes long; cuts aim at kChunkAvgBytes. A
// changed resource costs at least the chunk around it, so the average chunk
// sets the floor of an update: 512 KiB halves the floor of 1 MiB chunks, for
// about 1 % worse compression and twice the chunk entries in a manifest.
constexpr std::uint64_t kChunkMinBytes = std::uint64_t{128} << 10;
constexpr std::uint64_t kChunkAvgBytes = std::uint64_t{512} << 10;
constexpr std::uint64_t kChunkMaxBytes = std::uint64_t{2} << 20;
// What a manifest or an installed record may list: chunks as long as any
// this project ever cut (up to 4 MiB while they averaged 1 MiB), so those
// releases and records still read.
constexpr std::uint64_t kChunkListedMaxBytes = std::uint64_t{4} << 20;
static_assert(kChunkListedMaxBytes >= kChunkMaxBytes);
// A chunk's blob: zstd's worst case over kChunkListedMaxBytes is far below this.
constexpr std::uint64_t kChunkBlobMaxBytes = kChunkListedMaxBytes + (kChunkListedMaxBytes >> 6);
// Largest file that comes in chunks.
constexpr std::uint64_t kChunkedFileMaxBytes = std::uint64_t{256} << 30;

// The manifest's own cap: the 4 MiB that holds any file list, plus room for
// the chunks of a 50 GB game at the average chunk size, each chunk's
// [[files.chunks]] entry at most kManifestChunkEntryBytes long (16.4 MB in
// all; the probe and staging fetch manifests up to this).
constexpr std::uint64_t kChunkedGameBytes = 50'000'000'000;
constexpr std::size_t kManifestChunkEntryBytes = 128;
constexpr std::size_t kManifestMaxBytes =
    (std::size_t{4} << 20) +
    static_cast<std::size_t>((kChunkedGameBytes + kChunkAvgBytes - 1) / kChunkAvgBytes) * kManifestChunkEntryBytes;
// Room a staging leaves free beside what it writes: its index, manifest and
// marker, the folders' own blocks, and the game's saves meanwhile.
constexpr std::uint64_t kStagingSpaceMarginBytes = std::uint64_t{16} << 20;
// Longest relative path a manifest may name, in bytes.
constexpr std::size_t kPathMaxBytes = 240;
// Files are hashed in reads of this size.
constexpr std::size_t kHashReadBytes = 64 << 10;
// Download workers of one staging (the caller's thread included).
constexpr std::size_t kMaxStageWorkers = 32;
// A whole-file blob at least this large keeps its compressed bytes beside
// the staging as they arrive, so that a cut download resumes with a range
// request; a smaller one is fetched again whole (a chunk is at most a few MB).
constexpr std::uint64_t kResumableBlobBytes = std::uint64_t{1} << 20;
// Threads that serve chunks from disk (a kept partial file, the installed
// release) before the downloads start: reading and hashing, not network.
constexpr std::size_t kLocalChunkWorkers = 4;
// Upper bound on the blob and file bytes staging holds in memory at once
// (it is also held to a quarter of physical memory); one file is always
// allowed, however large.
constexpr std::uint64_t kStagingMemoryBudget = std::uint64_t{1} << 30;
// Pieces of chunked files that arrived ahead of what is written before them
// wait in memory up to this (ordered_file.h): more than the downloads in
// flight at once (32 workers, two chunks each, about 1 MiB a chunk).
constexpr std::uint64_t kReorderWindowBytes = std::uint64_t{64} << 20;

// The signed key list: its file, the release keys it may name, and a key's id
// (1 to 32 of letters, digits, '-' and '.', so it never needs quoting).
constexpr std::size_t kKeyListMaxBytes = 64 << 10;
constexpr std::size_t kKeyListMaxKeys = 64;
constexpr std::size_t kKeyIdMaxBytes = 32;

// Staged rollouts: an installation's bucket is drawn once from this many, so
// a percentage covers a hundred buckets each.
constexpr std::uint32_t kRolloutBuckets = 10000;

}  // namespace qx::update
