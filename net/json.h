// A small, lenient JSON reader for the update service's answer. It builds the
// same tree as the TOML reader, so the answer is read with the TOML getters.
// Objects become Tables, arrays Arrays; null members and elements are left out.
#pragma once
#include <string_view>

#include "toml/value.h"

namespace qx {

// Values nest at most this deep, the outermost value being level 1.
inline constexpr int kJsonMaxDepth = 32;

// Reads the first value of text (after optional whitespace) into value;
// bytes after it are not examined. is_null is set when that value is null.
// No message: the caller words the failure.
bool json_read(std::string_view text, TomlValue& value, bool& is_null);

}  // namespace qx
