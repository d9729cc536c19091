// TOML writer: prints a table so that the reader gives back the same values.
// Insertion order, bare keys where possible, shortest round-tripping floats,
// every sub-table and array of tables as its own section.
#pragma once
#include <string>

#include "toml/value.h"

namespace qx {

// Never fails. Bare line feeds; ends with a line feed unless empty.
std::string toml_write(const TomlTable& root);

}  // namespace qx
