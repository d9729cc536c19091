// Every limit of the update engine in one place: sizes the manifest rules
// allow, read sizes, parallelism and the staging memory budget.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qx::update {

// A manifest larger than this is refused before any parsing.
constexpr std::size_t kManifestMaxBytes = 4u << 20;
// Largest installed file and largest blob a manifest may name.
constexpr std::uint64_t kFileMaxBytes = std::uint64_t{1} << 30;
// Longest relative path a manifest may name, in bytes.
constexpr std::size_t kPathMaxBytes = 240;
// Files are hashed in reads of this size.
constexpr std::size_t kHashReadBytes = 64 << 10;
// Download workers of one staging (the caller's thread included).
constexpr std::size_t kMaxStageWorkers = 32;
// Upper bound on the blob and file bytes staging holds in memory at once
// (it is also held to a quarter of physical memory); one file is always
// allowed, however large.
constexpr std::uint64_t kStagingMemoryBudget = std::uint64_t{1} << 30;

}  // namespace qx::update
