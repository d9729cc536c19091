// Reads a whole file named by a UTF-8 path (wide API on Windows, so any
// name works), and environment variables as UTF-8.
#pragma once
#include <string>

namespace qx::platform {

// Every byte of the file; false when it cannot be opened or read.
bool read_whole_file(const std::string& path, std::string& bytes);

// The variable's value as UTF-8; false when it is not set.
bool environment_value(const char* name, std::string& value);

}  // namespace qx::platform
