// Test helpers: a compact, unambiguous text of a tree, so expected trees fit
// in one table cell ({a=1,b=[f1.5,"x"],c={}}), and the tree comparison the
// round trip needs.
#pragma once
#include <string>

#include "toml/value.h"

namespace qx::test {

// Tables {key=value,...}; keys bare when [A-Za-z0-9_-]+, else "quoted";
// strings "..." with \xNN for bytes outside 32..126 and for " and \;
// integers in decimal; floats f + shortest digits (finf, f-inf, fnan, f-0);
// booleans true/false; arrays [a,b].
std::string tree_text(const TomlTable& table);
std::string tree_text(const TomlValue& value);

// Structural equality; NaN equals NaN, 0.0 and -0.0 differ.
bool tree_equal(const TomlValue& a, const TomlValue& b);
bool tree_equal(const TomlTable& a, const TomlTable& b);

// Puts a tree into the order the writer prints it in: within every table
// written as a section, plain entries before sub-tables and arrays of tables.
void section_order(TomlTable& table);

}  // namespace qx::test
