// The installed record: `update/installed.toml` + `update/installed.sig`
// (layout.h),
// the signed manifest of the release in place. A new record is first
// written whole under names ending in ".new" and flushed; the two files are
// then renamed into place one after the other. Whatever instant a crash
// hits, some pair verifies, and on reading the first pair that verifies
// wins: the current pair, the current text with the new signature (a crash
// between the two renames), then the new pair.
#pragma once
#include <filesystem>
#include <string>

#include "update/manifest.h"

namespace qx::update {

// The installed release; false when no pair verifies. `text` (optional)
// receives the manifest's bytes.
bool read_installed_record(const std::filesystem::path& install, Manifest& record, std::string* text = nullptr);

// Writes the ".new" pair durably; false when either write failed.
bool write_new_record(const std::filesystem::path& install, const std::string& text, const std::string& sig_bytes);

// Renames a waiting ".new" pair into place, text first; false when a rename
// that was due failed.
bool promote_new_record(const std::filesystem::path& install);

// Removes a ".new" pair that will not be used.
void drop_new_record(const std::filesystem::path& install);

}  // namespace qx::update
