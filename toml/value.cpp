// Node moves, node makers, toml_set and the dotted-path getters.
#include "toml/value.h"

#include <cmath>
#include <limits>

namespace qx {

TomlValue::TomlValue(TomlValue&& other) noexcept
    : kind(other.kind),
      text(std::move(other.text)),
      integer(other.integer),
      number(other.number),
      flag(other.flag),
      array(std::move(other.array)),
      table(std::move(other.table)) {
  other.kind = TomlKind::String;
  other.text.clear();
  other.integer = 0;
  other.number = 0.0;
  other.flag = false;
}

TomlValue& TomlValue::operator=(TomlValue&& other) noexcept {
  if (this != &other) {
    kind = other.kind;
    text = std::move(other.text);
    integer = other.integer;
    number = other.number;
    flag = other.flag;
    // Take the other's subtree before dropping ours: it may live inside ours.
    std::unique_ptr<TomlArray> a = std::move(other.array);
    std::unique_ptr<TomlTable> t = std::move(other.table);
    other.kind = TomlKind::String;
    other.text.clear();
    other.integer = 0;
    other.number = 0.0;
    other.flag = false;
    array = std::move(a);
    table = std::move(t);
  }
  return *this;
}

TomlValue::~TomlValue() = default;

TomlValue toml_string(std::string text) {
  TomlValue v;
  v.text = std::move(text);
  return v;
}

TomlValue toml_integer(std::int64_t value) {
  TomlValue v;
  v.kind = TomlKind::Integer;
  v.integer = value;
  return v;
}

TomlValue toml_float(double value) {
  TomlValue v;
  v.kind = TomlKind::Float;
  v.number = value;
  return v;
}

TomlValue toml_boolean(bool value) {
  TomlValue v;
  v.kind = TomlKind::Boolean;
  v.flag = value;
  return v;
}

TomlValue toml_array() {
  TomlValue v;
  v.kind = TomlKind::Array;
  v.array = std::make_unique<TomlArray>();
  return v;
}

TomlValue toml_table() {
  TomlValue v;
  v.kind = TomlKind::Table;
  v.table = std::make_unique<TomlTable>();
  return v;
}

const TomlValue* toml_find(const TomlTable& table, std::string_view key) {
  for (const TomlEntry& e : table) {
    if (e.key.size() == key.size() && std::string_view(e.key) == key) return &e.value;
  }
  return nullptr;
}

TomlValue* toml_find(TomlTable& table, std::string_view key) {
  return const_cast<TomlValue*>(toml_find(static_cast<const TomlTable&>(table), key));
}

TomlValue& toml_set(TomlTable& table, std::string_view key, TomlValue&& value) {
  if (TomlValue* existing = toml_find(table, key)) {
    *existing = std::move(value);
    return *existing;
  }
  table.push_back(TomlEntry{std::string(key), std::move(value)});
  return table.back().value;
}

const TomlValue* toml_lookup(const TomlTable& table, std::string_view path) {
  const TomlTable* current = &table;
  for (;;) {
    std::size_t dot = path.find('.');
    if (dot == std::string_view::npos) return toml_find(*current, path);
    const TomlValue* v = toml_find(*current, path.substr(0, dot));
    if (!v || v->kind != TomlKind::Table || !v->table) return nullptr;
    current = v->table.get();
    path.remove_prefix(dot + 1);
  }
}

std::string toml_get_string(const TomlTable& table, std::string_view path,
                            std::string_view fallback) {
  const TomlValue* v = toml_lookup(table, path);
  if (v && v->kind == TomlKind::String) return v->text;
  return std::string(fallback);
}

std::int64_t toml_get_integer(const TomlTable& table, std::string_view path,
                              std::int64_t fallback) {
  const TomlValue* v = toml_lookup(table, path);
  if (!v) return fallback;
  if (v->kind == TomlKind::Integer) return v->integer;
  if (v->kind == TomlKind::Float) {
    // 2^63 is exact as a double; anything outside [-2^63, 2^63) or NaN has no
    // integer value and takes the smallest one, like the hardware conversion.
    constexpr double limit = 9223372036854775808.0;
    double x = v->number;
    if (x >= -limit && x < limit) return static_cast<std::int64_t>(x);
    return std::numeric_limits<std::int64_t>::min();
  }
  return fallback;
}

bool toml_get_boolean(const TomlTable& table, std::string_view path, bool fallback) {
  const TomlValue* v = toml_lookup(table, path);
  if (v && v->kind == TomlKind::Boolean) return v->flag;
  return fallback;
}

const TomlArray* toml_get_array(const TomlTable& table, std::string_view path) {
  const TomlValue* v = toml_lookup(table, path);
  if (v && v->kind == TomlKind::Array) return v->array.get();
  return nullptr;
}

}  // namespace qx
