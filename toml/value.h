// The one dynamically typed tree behind every structured document: the
// manifest, the installed record, the file index and the service's JSON answer.
// Tables keep insertion order; nodes are moved, never deep-copied.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

enum class TomlKind { String, Integer, Float, Boolean, Array, Table };

struct TomlValue;
struct TomlEntry;

// Elements in document order, kinds may be mixed.
using TomlArray = std::vector<TomlValue>;
// Entries in insertion order; keys are unique and compare byte for byte.
using TomlTable = std::vector<TomlEntry>;

// One node. Only the member of its kind carries meaning; the rest stay empty.
// A default node is an empty String. Moving a node out leaves an empty String.
struct TomlValue {
  TomlKind kind = TomlKind::String;
  std::string text;
  std::int64_t integer = 0;
  double number = 0.0;
  bool flag = false;
  std::unique_ptr<TomlArray> array;
  std::unique_ptr<TomlTable> table;

  TomlValue() = default;
  TomlValue(TomlValue&& other) noexcept;
  TomlValue& operator=(TomlValue&& other) noexcept;
  TomlValue(const TomlValue&) = delete;
  TomlValue& operator=(const TomlValue&) = delete;
  ~TomlValue();
};

struct TomlEntry {
  std::string key;
  TomlValue value;
};

// The result of reading a document: an empty error means success; on error
// the root is empty.
struct TomlDocument {
  TomlTable root;
  std::string error;
};

// Node makers, for code that builds trees by hand.
TomlValue toml_string(std::string text);
TomlValue toml_integer(std::int64_t value);
TomlValue toml_float(double value);
TomlValue toml_boolean(bool value);
TomlValue toml_array();  // an empty Array
TomlValue toml_table();  // an empty Table

// Stores value (moved in) under key: replaces in place when the key exists,
// appends otherwise. The reference stays valid until the table next changes.
TomlValue& toml_set(TomlTable& table, std::string_view key, TomlValue&& value);

// The entry's value under exactly this key in this one table, or null.
const TomlValue* toml_find(const TomlTable& table, std::string_view key);
TomlValue* toml_find(TomlTable& table, std::string_view key);

// The value at a dotted path ("latest.version"), or null. Parts are split at
// every '.', without quoting; every part but the last must name a Table.
const TomlValue* toml_lookup(const TomlTable& table, std::string_view path);

// Typed getters over toml_lookup: the fallback for a missing path or a wrong kind.
std::string toml_get_string(const TomlTable& table, std::string_view path,
                            std::string_view fallback);
// An Integer as is; a Float truncated toward zero (NaN or out of range gives
// the smallest 64-bit value); the fallback otherwise.
std::int64_t toml_get_integer(const TomlTable& table, std::string_view path,
                              std::int64_t fallback);
bool toml_get_boolean(const TomlTable& table, std::string_view path, bool fallback);
const TomlArray* toml_get_array(const TomlTable& table, std::string_view path);

}  // namespace qx
