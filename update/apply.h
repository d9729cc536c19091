// Applying a complete staging: re-verify, plan, move every staged file into the
// installation and set aside every file the release drops, each replaced or
// removed file first going to `update/rollback` (or, on another volume, to
// that volume's area: layout.h) so that any failure restores the previous
// installation. Also the installed record (the signed manifest
// in place), the version order and the release check staging runs first.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "update/failure.h"
#include "update/journal.h"  // recover(): callers run it before reading the folder
#include "update/lock.h"
#include "update/manifest.h"

namespace qx::update {

// Ends the message of a move that failed because another program holds the
// file (FailureKind::InUse: worth another attempt once the program lets go).
inline constexpr char kInUseReason[] = ": another program is using it";

// Under the folder lock and after recover(): re-verifies the staging (a
// damaged staged file is dropped with `ready`), refuses a release older than
// the installed one, then places the release by its plan (apply_plan.h)
// with a journal (journal.h).
bool apply(const std::filesystem::path& install, Failure& error);

// The version of a valid installed record, or "".
std::string installed_version(const std::filesystem::path& install);

// Against the installed record (none: any release passes): same target, and
// newer, or equal when `allow_same`.
bool check_release(const std::filesystem::path& install, const Manifest& release, std::string& error,
                   bool allow_same);

// -1, 0 or 1 as a is older than, equal to or newer than b, piece by piece
// of dot-separated decimal numbers.
int compare_versions(std::string_view a, std::string_view b);

}  // namespace qx::update
