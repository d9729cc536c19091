// The manifest compatibility levels this build reads: a release whose
// `compat` is above kReadableCompat needs a newer setup program.
#pragma once
#include <cstdint>

namespace qx::update {

// 1: every file one blob; 2: large files in content-defined chunks.
inline constexpr std::int64_t kWholeFilesCompat = 1;
inline constexpr std::int64_t kChunkedCompat = 2;

// A test build may read less, to stand for an older setup program. Only the
// setup program's own Windows files use it, so such a build shares the
// libraries of the normal one.
#ifdef QX_READABLE_COMPAT
#define QX_READABLE_COMPAT_LEVEL QX_READABLE_COMPAT
#else
#define QX_READABLE_COMPAT_LEVEL 2
#endif
inline constexpr std::int64_t kReadableCompat = QX_READABLE_COMPAT_LEVEL;
static_assert(kReadableCompat >= kWholeFilesCompat && kReadableCompat <= kChunkedCompat);

// The mark every setup build carries in its bytes, naming the level it
// reads: "QX-READABLE-COMPAT:<n>;". The publishing tool reads it from the
// setup program a release carries.
inline constexpr char kReadableCompatMark[] = "QX-READABLE-COMPAT:";

// Use kReadableCompat and this only in the setup program's per-program files
// (setup/CMakeLists.txt): a shared library compiled once would give a
// compat-1 test build the normal build's level.
inline bool needs_newer_setup(std::int64_t compat) { return compat > kReadableCompat; }

}  // namespace qx::update
