// Every limit and default of quorvex-release in one place.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qx::release {

// Defaults of the publish command line.
inline constexpr char kDefaultTarget[] = "windows";
inline constexpr char kDefaultChannel[] = "stable";
inline constexpr char kDefaultKind[] = "optional";
// --compat left out: the level the release's files need (compat.h).
inline constexpr std::int64_t kComputedCompat = 0;
// --rollout left out: the release goes to every installation.
inline constexpr int kNoRollout = -1;
inline constexpr int kDefaultLevel = 19;

// Version, target and channel: what the update query accepts (1 to 32 of
// letters, digits, '-' and '.'), so every value also names a safe folder.
inline constexpr std::size_t kNameMaxBytes = 32;

// Files are read, hashed and fed to the compressor in pieces of this size,
// so memory stays flat however large a file is.
inline constexpr std::size_t kReadBytes = 1 << 20;

// A file at least this large is compressed by all workers together (zstd
// splits it), so one huge file does not leave the other cores idle.
inline constexpr std::uint64_t kSplitFileBytes = std::uint64_t{64} << 20;

// Most worker threads a publish or verify may use.
inline constexpr unsigned kMaxJobs = 256;

// The answer file is small; anything bigger is not ours.
inline constexpr std::size_t kAnswerMaxBytes = 1 << 20;

// Cache lifetimes the nginx snippet sets: content-addressed blobs and
// versioned manifests never change; the answer changes with each release.
inline constexpr long kImmutableMaxAgeSeconds = 31536000;
inline constexpr long kAnswerMaxAgeSeconds = 60;

// The progress bar redraws at most this often.
inline constexpr int kProgressRedrawMs = 100;
inline constexpr int kProgressBarCells = 28;

// Ed25519 sizes (libsodium's secret key holds the seed and the public key).
inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSecretKeyBytes = 64;
inline constexpr std::size_t kSignatureBytes = 64;
// A secret key file is a header line and 128 digits; read no more than this.
inline constexpr std::size_t kSecretKeyFileMaxBytes = 4096;

}  // namespace qx::release
