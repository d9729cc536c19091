// The free space check of a staging.
#include "update/free_space.h"

#include <string>

#include "platform/disk_space.h"
#include "platform/file_ops.h"
#include "update/file_io.h"
#include "update/limits.h"

namespace qx::update {
namespace {

constexpr std::uint64_t kMegabyte = 1'000'000;

}  // namespace

std::uint64_t bytes_to_stage(const std::vector<const ManifestFile*>& files, const std::filesystem::path& files_dir) {
  std::uint64_t need = 0;
  for (const ManifestFile* f : files) {
    std::filesystem::path part;
    std::string ignored;
    std::uint64_t held = 0;
    if (native_file_path(files_dir, f->path, part, ignored)) {
      part += ".part";
      held = platform::allocated_bytes(part);
    }
    need += f->size > held ? f->size - held : 0;
  }
  return need;
}

bool room_for(std::uint64_t need, std::uint64_t free, Failure& error) {
  if (need == 0) return true;
  const std::uint64_t want = need > UINT64_MAX - kStagingSpaceMarginBytes ? UINT64_MAX : need + kStagingSpaceMarginBytes;
  if (free >= want) return true;
  // Rounded against the player: never "3 MB needed, 3 MB free".
  const std::uint64_t needed_mb = want / kMegabyte + (want % kMegabyte != 0);
  return error.fail(FailureKind::DiskFull, "not enough free space: " + std::to_string(needed_mb) + " MB needed, " +
                                               std::to_string(free / kMegabyte) + " MB free");
}

bool room_to_stage(const std::filesystem::path& install, std::uint64_t need, Failure& error) {
  // A fresh install's folder may not exist yet: its nearest existing
  // parent is on the same volume.
  std::filesystem::path at = install;
  while (platform::entry_kind(at) == platform::EntryKind::Missing && at.has_relative_path()) at = at.parent_path();
  std::uint64_t free = 0;
  if (need == 0 || !platform::free_bytes(at, free)) return true;
  return room_for(need, free, error);
}

}  // namespace qx::update
