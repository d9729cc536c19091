// A small, lenient JSON reader for the update service's answer. It builds the
// same tree as the TOML reader, so the answer is read with the TOML getters.
// Objects become Tables, arrays Arrays; null members and elements are left out.
#pragma once
#include <cstddef>
#include <string_view>

#include "toml/value.h"

namespace qx {

// Values nest at most this deep, the outermost value being level 1.
inline constexpr int kJsonMaxDepth = 32;

// The tree is counted as it grows, like the TOML reader's: past
// kJsonTreeBase bytes plus kJsonTreePerTextByte per byte of text the text
// is refused. An object of short members ({"1":1,...}) counts 12 per byte;
// arrays of empty arrays or small numbers 40 to 50. The answer is at most
// 1 MiB, so its tree stays under about 18 MB.
inline constexpr std::size_t kJsonTreeBase = 1 << 20;
inline constexpr std::size_t kJsonTreePerTextByte = 16;
// The stop flag is looked at every this many values.
inline constexpr unsigned kJsonStopCheckValues = 4096;

// Reads the first value of text (after optional whitespace) into value;
// bytes after it are not examined. is_null is set when that value is null.
// No message: the caller words the failure; stopped (when given) is set
// when it gave up because the program's stop flag was raised.
bool json_read(std::string_view text, TomlValue& value, bool& is_null, bool* stopped = nullptr);

}  // namespace qx
