// TOML writer: two passes per table (plain entries, then sections), one
// growing output string, floats in the fewest digits that read back exactly.
#include "toml/writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace qx {
namespace {

// A key made only of ASCII letters, digits, '_' and '-' goes bare; an empty key must be quoted, so
// it is refused.
bool is_bare_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    bool bare = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '_' || c == '-';
    if (!bare) return false;
  }
  return true;
}

void write_quoted(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t start = 0;
  // Unescaped bytes are not copied one by one: start marks the first byte of the pending run,
  // appended in one piece when an escape is due or at the end.
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Bytes from 128 up pass through, so UTF-8 text stays as it is; only control bytes, DEL, the
    // quote and the backslash are escaped.
    if (c >= 32 && c != '"' && c != '\\' && c != 127) continue;
    out.append(s.data() + start, i - start);
    start = i + 1;
    switch (c) {
      case 8: out += "\\b"; break;
      case 9: out += "\\t"; break;
      case 10: out += "\\n"; break;
      case 12: out += "\\f"; break;
      case 13: out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: {
        char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        out.append(u, 6);
      }
    }
  }
  out.append(s.data() + start, s.size() - start);
  out += '"';
}

void write_key(std::string& out, std::string_view key) {
  if (is_bare_key(key)) {
    out += key;
  } else {
    write_quoted(out, key);
  }
}

// A text counts only if from_chars reads all of it back to the same double with the same sign; the
// sign test is needed because -0.0 == 0.0 holds.
bool reads_back(const char* first, const char* last, double value) {
  double back = 0.0;
  auto r = std::from_chars(first, last, back, std::chars_format::general);
  return r.ec == std::errc() && r.ptr == last && back == value &&
         std::signbit(back) == std::signbit(value);
}

// Candidates "%.*f" (precision 0..17) below 1e15 and from 0.0001, "%.*g"
// (precision 1..17) elsewhere; the first that reads back wins, else "%.17g".
// The shortest representation tells where the search can start, since no
// shorter candidate can read back.
void write_float(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "nan";
    return;
  }
  // Lowercase nan, inf and -inf are TOML's spellings; the sign of a NaN is not written.
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  char buf[400];  // "%.17f" of a number below 1e15 is far shorter
  double m = std::fabs(v);
  bool fixed = m >= 0.0001 && m < 1e15;
  std::to_chars_result r;
  int precision;
  if (fixed) {
    // The shortest fixed form gives the starting precision as its digits after the point: 0.1
    // gives "0.1", so the search starts at 1; 3.0 gives "3", so it starts at 0.
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    const char* dot = static_cast<const char*>(std::memchr(buf, '.', r.ptr - buf));
    precision = dot ? static_cast<int>(r.ptr - dot - 1) : 0;
  } else {
    // Zero lands here too: shortest "0e+00" has one digit, general precision 1 prints "0", and the
    // suffix below makes "0.0" ("-0.0" for negative zero).
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    int digits = 0;
    // Counts significant digits, skipping sign, point and exponent: "1.25e+20" gives 3, the first
    // %g precision tried.
    for (const char* p = buf; p < r.ptr && *p != 'e'; ++p) digits += (*p >= '0' && *p <= '9');
    precision = digits;
  }
  const std::chars_format format = fixed ? std::chars_format::fixed : std::chars_format::general;
  bool found = false;
  // When the shortest fixed form has more than 17 digits after the point, as small fixed-range
  // values can, the loop never runs and the %.17g fallback is used.
  for (; precision <= 17; ++precision) {
    r = std::to_chars(buf, buf + sizeof buf, v, format, precision);
    if (reads_back(buf, r.ptr, v)) {
      found = true;
      break;
    }
  }
  if (!found) r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 17);
  std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  out += text;
  // A float needs a point or an exponent, or it would read back as an integer: "3" becomes "3.0".
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

// An empty array, or one holding any non-table, is written inline as a value instead.
bool is_array_of_tables(const TomlValue& v) {
  if (v.kind != TomlKind::Array || !v.array || v.array->empty()) return false;
  for (const TomlValue& e : *v.array)
    if (e.kind != TomlKind::Table) return false;
  return true;
}

void write_value(std::string& out, const TomlValue& v) {
  switch (v.kind) {
    case TomlKind::String:
      write_quoted(out, v.text);
      return;
    case TomlKind::Integer: {
      // 24 bytes hold the longest int64 text, "-9223372036854775808", 20 characters.
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.integer);
      out.append(buf, r.ptr);
      return;
    }
    case TomlKind::Float:
      write_float(out, v.number);
      return;
    case TomlKind::Boolean:
      out += v.flag ? "true" : "false";
      return;
    // Elements, nested arrays and tables included, are written inline by recursion; a null array
    // pointer prints as [].
    case TomlKind::Array: {
      out += '[';
      if (v.array) {
        bool first = true;
        for (const TomlValue& e : *v.array) {
          if (!first) out += ", ";
          first = false;
          write_value(out, e);
        }
      }
      out += ']';
      return;
    }
    // Only tables inside arrays or inline tables get here; write_table gives a table held directly
    // by a table its own section.
    case TomlKind::Table: {
      if (!v.table || v.table->empty()) {
        out += "{}";
        return;
      }
      bool first = true;
      out += '{';
      for (const TomlEntry& e : *v.table) {
        out += first ? " " : ", ";
        first = false;
        write_key(out, e.key);
        out += " = ";
        write_value(out, e.value);
      }
      out += " }";
      return;
    }
  }
}

// name holds the table's section name; it is extended per sub-section and
// cut back afterwards.
void write_table(std::string& out, const TomlTable& table, std::string& name) {
  // Plain entries first: every key line after a section header belongs to that section, so they
  // must precede this table's first header.
  for (const TomlEntry& e : table) {
    if (e.value.kind == TomlKind::Table || is_array_of_tables(e.value)) continue;
    write_key(out, e.key);
    out += " = ";
    write_value(out, e.value);
    out += '\n';
  }
  for (const TomlEntry& e : table) {
    bool aot = is_array_of_tables(e.value);
    // Second pass, in insertion order: a Table entry gives one [name] section, an array of tables
    // one [[name]] per element, each followed by its own entries and then its own sections.
    if (!aot && e.value.kind != TomlKind::Table) continue;
    std::size_t keep = name.size();
    if (!name.empty()) name += '.';
    // The full dotted path, each part bare or quoted alone: a table "db" inside "server" gives
    // [server.db], a key "a b" gives [server."a b"].
    write_key(name, e.key);
    if (aot) {
      for (const TomlValue& element : *e.value.array) {
        // A blank line goes before each header except at the very start of the output.
        if (!out.empty()) out += '\n';
        out += "[[";
        out += name;
        out += "]]\n";
        // Every element reuses the same name, and its sub-tables get paths under it.
        if (element.table) write_table(out, *element.table, name);
      }
    } else {
      if (!out.empty()) out += '\n';
      out += '[';
      out += name;
      out += "]\n";
      if (e.value.table) write_table(out, *e.value.table, name);
    }
    // Cut back to this table's own name before the next sibling.
    name.resize(keep);
  }
}

}  // namespace

// name starts empty, so the root's plain entries get no header.
std::string toml_write(const TomlTable& root) {
  std::string out;
  out.reserve(4096);
  std::string name;
  write_table(out, root, name);
  return out;
}

}  // namespace qx
