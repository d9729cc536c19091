// Room for a staging: what it still has to write, against the free space of
// the installation's volume, checked before anything is written or fetched.
// This also caps what a signed manifest may claim against the disk.
#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

#include "update/failure.h"
#include "update/manifest.h"

namespace qx::update {

// The bytes staging `files` still writes below `files_dir`: each file's
// size, less what its ".part" already holds there (a resumed file was given
// its room when it was started).
std::uint64_t bytes_to_stage(const std::vector<const ManifestFile*>& files, const std::filesystem::path& files_dir);

// True when `free` holds `need` and kStagingSpaceMarginBytes beside it;
// else a DiskFull failure that says both in MB. Nothing to write always fits.
bool room_for(std::uint64_t need, std::uint64_t free, Failure& error);

// room_for with the free space of the volume that holds `install`; a volume
// that does not say is not refused here (the writes still report a full disk).
bool room_to_stage(const std::filesystem::path& install, std::uint64_t need, Failure& error);

}  // namespace qx::update
