/*
 * Renders TOML trees as compact one-line text for failure messages, compares two trees exactly,
 * and reorders tables the way the writer lays out sections. text_of recurses from tables to
 * entries to values, with quoted escaping bytes. tree_equal works by position, so two trees with
 * the same entries in different orders differ; that is why the round-trip test runs section_order
 * on its expected tree first. In printing, comparing and reordering, a null array or table pointer
 * acts as an empty container.
 */
#include "tests/toml/tree_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace qx::test {
namespace {

// Each byte outside printable ASCII, and each quote and backslash, becomes \x plus two lowercase
// hex digits, so byte 10 shows as \x0a and a multi-byte UTF-8 character shows byte by byte.
void quoted(std::string& out, const std::string& s) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  for (unsigned char c : s) {
    if (c < 32 || c > 126 || c == '"' || c == '\\') {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// Only non-empty keys of ASCII letters, digits, '_' and '-' print bare; the empty key is quoted so
// that it shows up as "".
bool bare(const std::string& key) {
  if (key.empty()) return false;
  for (char c : key) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
          c == '_' || c == '-'))
      return false;
  }
  return true;
}

// Forward declaration, because tables and values print each other recursively.
void text_of(std::string& out, const TomlValue& v);

void text_of(std::string& out, const TomlTable& t) {
  out += '{';
  bool first = true;
  for (const TomlEntry& e : t) {
    if (!first) out += ',';
    first = false;
    if (bare(e.key)) {
      out += e.key;
    } else {
      quoted(out, e.key);
    }
    out += '=';
    text_of(out, e.value);
  }
  out += '}';
}

void text_of(std::string& out, const TomlValue& v) {
  switch (v.kind) {
    case TomlKind::String: quoted(out, v.text); return;
    case TomlKind::Integer: out += std::to_string(v.integer); return;
    case TomlKind::Float: {
      // The 'f' prefix separates floats from integers: 2.0 prints as f2 and 2 prints as 2.
      // to_chars gives the shortest text that reads back, so -0.0 prints as f-0.
      out += 'f';
      // Any NaN prints as fnan, whatever its sign or payload.
      if (std::isnan(v.number)) {
        out += "nan";
      } else {
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, v.number);
        out.append(buf, r.ptr);
      }
      return;
    }
    case TomlKind::Boolean: out += v.flag ? "true" : "false"; return;
    case TomlKind::Array: {
      out += '[';
      bool first = true;
      if (v.array) {
        for (const TomlValue& e : *v.array) {
          if (!first) out += ',';
          first = false;
          text_of(out, e);
        }
      }
      out += ']';
      return;
    }
    case TomlKind::Table:
      if (v.table) {
        text_of(out, *v.table);
      } else {
        out += "{}";
      }
      return;
  }
}

// True only for a non-empty array whose elements are all tables; an empty array counts as a plain
// entry.
bool is_array_of_tables(const TomlValue& v) {
  if (v.kind != TomlKind::Array || !v.array || v.array->empty()) return false;
  return std::all_of(v.array->begin(), v.array->end(),
                     [](const TomlValue& e) { return e.kind == TomlKind::Table; });
}

}  // namespace

// stable_partition moves plain entries ahead of tables and arrays of tables while keeping the
// order within each group, so {t={...},b=2} becomes {b=2,t={...}}. It then recurses into
// sub-tables and into the elements of arrays of tables, but not into tables inside mixed arrays.
void section_order(TomlTable& t) {
  std::stable_partition(t.begin(), t.end(), [](const TomlEntry& e) {
    return e.value.kind != TomlKind::Table && !is_array_of_tables(e.value);
  });
  for (TomlEntry& e : t) {
    if (e.value.kind == TomlKind::Table && e.value.table) {
      section_order(*e.value.table);
    } else if (is_array_of_tables(e.value)) {
      for (TomlValue& element : *e.value.array)
        if (element.table) section_order(*element.table);
    }
  }
}

std::string tree_text(const TomlTable& table) {
  std::string out;
  text_of(out, table);
  return out;
}

std::string tree_text(const TomlValue& value) {
  std::string out;
  text_of(out, value);
  return out;
}

bool tree_equal(const TomlTable& a, const TomlTable& b) {
  // Equal means the same size and the same keys at the same positions, with equal values.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].key != b[i].key || !tree_equal(a[i].value, b[i].value)) return false;
  }
  return true;
}

bool tree_equal(const TomlValue& a, const TomlValue& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case TomlKind::String: return a.text == b.text;
    case TomlKind::Integer: return a.integer == b.integer;
    case TomlKind::Float:
      // All NaNs count as equal to each other.
      if (std::isnan(a.number) || std::isnan(b.number))
        return std::isnan(a.number) && std::isnan(b.number);
      // Requiring the same sign bit keeps 0.0 and -0.0 apart, although == alone would treat them
      // as equal.
      return a.number == b.number && std::signbit(a.number) == std::signbit(b.number);
    case TomlKind::Boolean: return a.flag == b.flag;
    case TomlKind::Array: {
      static const TomlArray none;
      // A null array pointer compares like an empty array.
      const TomlArray& x = a.array ? *a.array : none;
      const TomlArray& y = b.array ? *b.array : none;
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (!tree_equal(x[i], y[i])) return false;
      return true;
    }
    case TomlKind::Table: {
      static const TomlTable none;
      return tree_equal(a.table ? *a.table : none, b.table ? *b.table : none);
    }
  }
  // Reached only for a kind value outside the listed cases.
  return false;
}

}  // namespace qx::test
