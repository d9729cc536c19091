// The one dynamically typed tree behind every structured document: the
// manifest, the installed record, the file index and the service's JSON answer.
// Tables keep insertion order; nodes are moved, never deep-copied.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

enum class TomlKind { String, Integer, Float, Boolean, Array, Table };

struct TomlValue;
struct TomlEntry;
class TomlTable;

// Elements in document order, kinds may be mixed.
using TomlArray = std::vector<TomlValue>;

// A table finds keys by scanning up to this many entries; past it, by a hash
// index built then and kept up to date.
inline constexpr std::size_t kTomlIndexFrom = 8;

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

// Entries in insertion order; keys are unique and compare byte for byte.
// Reads like a vector of entries; entries join only through append (or
// toml_set), which keeps the index. The index hashes with a key drawn once per
// process, so no document can be written to make its keys collide.
class TomlTable {
 public:
  using iterator = std::vector<TomlEntry>::iterator;
  using const_iterator = std::vector<TomlEntry>::const_iterator;

  TomlTable() = default;
  TomlTable(TomlTable&&) noexcept = default;
  TomlTable& operator=(TomlTable&&) noexcept = default;

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  TomlEntry& operator[](std::size_t i) { return entries_[i]; }
  const TomlEntry& operator[](std::size_t i) const { return entries_[i]; }
  TomlEntry& front() { return entries_.front(); }
  const TomlEntry& front() const { return entries_.front(); }
  TomlEntry& back() { return entries_.back(); }
  const TomlEntry& back() const { return entries_.back(); }
  void reserve(std::size_t n) { entries_.reserve(n); }
  void clear();

  // The value under exactly this key, or null.
  const TomlValue* find(std::string_view key) const;
  TomlValue* find(std::string_view key);
  // Appends an entry under key, which must not be in the table yet.
  TomlValue& append(std::string_view key, TomlValue&& value);

 private:
  void index(std::size_t entry);
  void rebuild_index(std::size_t slot_count);

  std::vector<TomlEntry> entries_;
  // Open addressing: entry number + 1, 0 for a free slot; empty while the
  // table scans.
  std::vector<std::uint32_t> slots_;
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
