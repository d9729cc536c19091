// The fault gate every operation of the file seam passes first (private to
// platform/file_ops*).
#pragma once
#include <cstdint>
#include <filesystem>

namespace qx::platform {

enum class Gate : std::uint8_t { Go, Torn, Frozen };  // Torn: the first stopped one

Gate pass_gate();

// Creates one folder whose parent exists; false when it could not.
bool make_one_folder(const std::filesystem::path& folder);

// Set by refuse_folder_renames.
bool folder_renames_refused();

}  // namespace qx::platform
