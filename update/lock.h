// One run per installation folder: staging and apply hold a lock named after
// the folder's identity (its path as the system resolves it, letter case as
// the file system sees it), which the system releases when the process
// ends, however it ends. A second run waits
// briefly, then gets kFolderBusy. The lock is re-entrant on its thread, so
// the setup program may hold it around a whole operation while the engine's
// entry points take it again inside.
#pragma once
#include <filesystem>
#include <string>

#include "platform/named_lock.h"

namespace qx::update {

inline constexpr char kFolderBusy[] = "another Quorvex Setup is working on this folder";
// How long a second run waits for the folder before giving up.
constexpr int kFolderLockWaitMs = 5000;

// The system-wide name of the folder's lock: a hash of its resolved path,
// upper-cased by the file system's rule.
std::string folder_lock_name(const std::filesystem::path& install);

// Takes the folder's lock, waiting up to wait_ms; on failure error is
// kFolderBusy. Release it on the thread that took it.
bool lock_folder(const std::filesystem::path& install, platform::NamedLock& lock, std::string& error,
                 int wait_ms = kFolderLockWaitMs);

}  // namespace qx::update
