// The manifest compatibility levels this build reads: a release whose
// `compat` is above kReadableCompat needs a newer setup program.
#pragma once
#include <cstdint>

namespace qx::update {

// 1: every file one blob; 2: large files in content-defined chunks.
inline constexpr std::int64_t kWholeFilesCompat = 1;
inline constexpr std::int64_t kChunkedCompat = 2;

// A test build may read less, to stand for an older setup program.
#ifdef QX_READABLE_COMPAT
inline constexpr std::int64_t kReadableCompat = QX_READABLE_COMPAT;
#else
inline constexpr std::int64_t kReadableCompat = kChunkedCompat;
#endif

inline bool needs_newer_setup(std::int64_t compat) { return compat > kReadableCompat; }

}  // namespace qx::update
