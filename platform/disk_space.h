// The room left on a volume, so that staging can refuse a release that
// would fill the disk before it writes anything. Tests replace the answer.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>

namespace qx::platform {

// Bytes the current user may still write on the volume that holds `path`
// (which must exist); false when the system does not say.
bool free_bytes(const std::filesystem::path& path, std::uint64_t& bytes);

// The same without the test override: the system's own answer.
bool system_free_bytes(const std::filesystem::path& path, std::uint64_t& bytes);

// Bytes the file takes on its disk (a sparse file counts only what it holds);
// 0 when it is missing.
std::uint64_t allocated_bytes(const std::filesystem::path& file);

// Replaces free_bytes for tests; an empty function restores the system's.
using FreeBytesFn = std::function<bool(const std::filesystem::path&, std::uint64_t&)>;
void set_free_bytes_for_tests(FreeBytesFn fn);

}  // namespace qx::platform
