// TOML reader: a strict subset (no dates or times), one pass over the bytes.
// Either the whole document is read, or the error text holds one message
// "line N: ..." and the root is empty. Never throws.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "toml/value.h"

namespace qx {

// Limits of the reader: key parts per key, and arrays/inline tables open
// inside one another in one value.
inline constexpr int kTomlMaxKeyParts = 64;
inline constexpr int kTomlMaxDepth = 64;
// Entries a table makes room for at its first entry: an index record has
// four; more room only costs memory on the large documents.
inline constexpr std::size_t kTomlTableReserve = 4;
// The tree a document makes is counted as it grows (each node at its size,
// each container and long string at its allocation); past kTomlTreeBase
// bytes plus kTomlTreePerTextByte per byte of text the document is refused.
// A manifest of 80,000 files peaks at 5 bytes per byte of text; hostile
// shapes at the manifest's 16.4 MB cap (arrays of empty arrays, of empty
// tables, of small numbers), which took 1.1 to 1.2 GB, are refused at under
// 310 MB (bench/toml/reader_scale_bench).
inline constexpr std::size_t kTomlTreeBase = 1 << 20;
inline constexpr std::size_t kTomlTreePerTextByte = 10;
// toml_load_file reads in pieces of this size; it trusts the file's size as
// a reservation only up to 1024 pieces (64 MiB).
inline constexpr std::size_t kTomlReadChunk = 64 * 1024;

TomlDocument toml_parse(std::string_view text);

// path is UTF-8 (opened through the wide API on Windows). Errors:
// "cannot open " + path, or path + ": " + the parser's message.
TomlDocument toml_load_file(const std::string& path);

}  // namespace qx
