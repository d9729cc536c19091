// TOML reader: one left-to-right pass, at most three bytes of look-ahead.
// The first error is kept (prefixed with its line), the position jumps to the
// end so every loop unwinds, and later writes land in a scratch table.
#include "toml/reader.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>
#include <unordered_set>

#include "platform/utf8.h"

namespace qx {
namespace {

// Space and tab only; line ends are handled apart because they advance the line count.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// ASCII letters, digits, '_' and '-'; any other key part must be quoted and is read as a string.
bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '-';
}

// Bare-key characters plus '+' and '.', so "0x1F", "1e+5", "-inf" and a date's dashes are each
// gathered as one token for read_number to judge.
bool is_number_char(char c) { return is_bare_key_char(c) || c == '+' || c == '.'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Called only on characters is_hex has accepted; anything else falls into the last branch.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Picks 1 to 4 bytes by the code point's size; e.g. U+00E9 is below 0x800, giving 0xC0|0x03 = 0xC3
// then 0x80|0x29 = 0xA9. read_escape refuses surrogates and values from 0x110000 before calling.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A decimal float too large or too small for a double: its order of
// magnitude decides between infinity and zero. text is [-]digits[.digits][eE[+-]digits].
double out_of_range_float(std::string_view text) {
  bool negative = !text.empty() && text[0] == '-';
  std::size_t i = negative ? 1 : 0;
  // Trace: "123.4e400" has three integer digits, so magnitude 2, plus 400 is 402 and gives
  // infinity; "0.00012e-400" has three zeros after the point, so magnitude -4, minus 400 is -404
  // and gives zero.
  long long magnitude = 0;  // decimal exponent of the leading digit, roughly
  bool seen_nonzero = false;
  long long int_digits = 0;
  while (i < text.size() && is_digit(text[i])) {
    if (seen_nonzero || text[i] != '0') {
      seen_nonzero = true;
      ++int_digits;
    }
    ++i;
  }
  if (seen_nonzero) {
    magnitude = int_digits - 1;
  } else if (i < text.size() && text[i] == '.') {
    ++i;
    long long zeros = 0;
    while (i < text.size() && text[i] == '0') {
      ++zeros;
      ++i;
    }
    // In "0.005" two zeros follow the point, so the first nonzero digit stands at 10^-3: -2 - 1.
    magnitude = -zeros - 1;
  }
  while (i < text.size() && text[i] != 'e' && text[i] != 'E') ++i;
  if (i < text.size()) {
    ++i;
    bool exp_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exp_negative = text[i++] == '-';
    long long e = 0;
    while (i < text.size() && is_digit(text[i])) {
      // Digits beyond about a billion are dropped so e cannot overflow; an exponent that large
      // already decides the result.
      if (e < 1000000000) e = e * 10 + (text[i] - '0');
      ++i;
    }
    magnitude += exp_negative ? -e : e;
  }
  // Only a positive magnitude counts as too large; zero or below yields zero, signed like the
  // text.
  double result = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -result : result;
}

// All parse state lives here; methods return nothing and report through fail, so each caller
// checks failed() after a step that can fail.
struct TomlReader {
  std::string_view text;
  std::uint64_t position = 0;
  // Arrays and inline tables open around the current value, checked against kTomlMaxDepth in
  // read_value.
  int depth = 0;
  // Raised only by code that steps over a '\n', so messages name the line where reading stopped.
  std::int64_t line = 1;
  // Tables made by a [header], and values written out in full: sets, as a
  // document may hold hundreds of thousands.
  std::unordered_set<const TomlTable*> header_tables;
  // Pointers to heap-held containers: they stay valid when the entries that own them move as their
  // table grows.
  std::unordered_set<const TomlTable*> inline_tables;
  std::unordered_set<const TomlArray*> value_arrays;
  std::string error;
  // Handed out by descend and read_header once reading has failed, so callers always have a table
  // to write into; its contents are discarded.
  TomlTable scratch;

  // Moved into the document only when no error was recorded.
  TomlTable root;
  // The parts of the key being read; reused so keys cost no allocations.
  std::string parts[kTomlMaxKeyParts];
  int part_count = 0;
  std::string number;  // sign + digits of the number being converted

  bool at_end() const { return position >= text.size(); }
  char peek() const { return at_end() ? '\0' : text[position]; }
  bool failed() const { return !error.empty(); }

  // Only the first message is kept; moving the position to the end makes at_end() true and peek()
  // return '\0', so every caller stops. The 24 reserved bytes hold "line ", a 64-bit number and ":
  // ".
  void fail(std::string_view message) {
    if (error.empty()) {
      error.reserve(message.size() + 24);
      error = "line ";
      error += std::to_string(line);
      error += ": ";
      error += message;
    }
    position = text.size();
  }

  // Builds messages that embed a key or token, such as "'a' is not a table".
  void fail_quoted(std::string_view before, std::string_view middle, std::string_view after) {
    std::string m;
    m.reserve(before.size() + middle.size() + after.size());
    m += before;
    m += middle;
    m += after;
    fail(m);
  }

  void skip_blanks() {
    while (position < text.size() && is_blank(text[position])) ++position;
  }

  void skip_comment() {
    while (position < text.size() && text[position] != '\n') ++position;
  }

  // True and consumed when a line end (LF or CR LF) stands at the position.
  bool take_line_end() {
    // A '\r' without a following '\n' is not taken and the method returns false.
    if (position < text.size() && text[position] == '\n') {
      ++position;
      ++line;
      return true;
    }
    if (position + 1 < text.size() && text[position] == '\r' && text[position + 1] == '\n') {
      position += 2;
      ++line;
      return true;
    }
    return false;
  }

  // Appends an entry built in place; a table's first entry reserves room for
  // a typical record, so small tables grow without reallocating.
  TomlValue& append(TomlTable& t, const std::string& key) {
    // Reserved once, at the first entry, so the check costs nothing later.
    if (t.empty()) t.reserve(kTomlTableReserve);
    // Each entry costs its node plus the key's heap bytes, counted before the entry exists.
    charge(sizeof(TomlEntry) + heap_bytes(key));
    return t.append(key, TomlValue());
  }

  // The tree's cost so far; past the budget the document is refused (the
  // entry that crossed it is still made, and dropped with the rest).
  std::uint64_t tree_bytes = 0;
  std::uint64_t tree_budget = 0;
  // A container's own allocation, with the allocator's bookkeeping.
  static constexpr std::size_t kContainerBytes = 64;

  // One call may cross the budget; the failure stops reading and toml_parse drops the partly built
  // root.
  void charge(std::size_t bytes) {
    tree_bytes += bytes;
    if (tree_bytes > tree_budget) fail("the document would take too much memory once read");
  }
  // What a string holds outside itself (short ones live inside).
  static std::size_t heap_bytes(const std::string& s) { return s.size() < 16 ? 0 : s.size() + 1; }

  template <typename T>
  static bool listed(const std::unordered_set<const T*>& set, const T* p) {
    return set.count(p) != 0;
  }

  // ---- strings ----

  // Four forms; the position is at the opening quote.
  void read_string(std::string& out) {
    // Cleared first because part strings are reused from key to key.
    out.clear();
    char q = text[position];
    // Two quotes followed by anything other than a third form an empty basic string, not a triple
    // opener.
    bool triple = position + 2 < text.size() && text[position + 1] == q && text[position + 2] == q;
    if (triple) {
      position += 3;
      // A line end right after the opening """ or ''' is not content.
      take_line_end();
      read_multiline(out, q == '"');
    } else if (q == '"') {
      ++position;
      read_basic(out);
    } else {
      ++position;
      read_literal(out);
    }
  }

  // Copies each run of plain bytes in one append, stopping at a quote, a backslash or a raw '\n';
  // a raw line end is an error, since single-line strings must close on their line.
  void read_basic(std::string& out) {
    for (;;) {
      std::size_t start = position;
      while (position < text.size()) {
        char c = text[position];
        if (c == '"' || c == '\\' || c == '\n') break;
        ++position;
      }
      out.append(text.data() + start, position - start);
      if (at_end() || text[position] == '\n') return fail("an unterminated string");
      if (text[position] == '"') {
        ++position;
        return;
      }
      read_escape(out);
      if (failed()) return;
    }
  }

  // No escapes: everything up to the next single quote on the same line is content.
  void read_literal(std::string& out) {
    std::size_t start = position;
    while (position < text.size()) {
      char c = text[position];
      if (c == '\'') {
        out.append(text.data() + start, position - start);
        ++position;
        return;
      }
      if (c == '\n') break;
      ++position;
    }
    fail("an unterminated string");
  }

  // A '\r' is not a stop character, so a CR LF inside the string keeps its CR in the run and gets
  // its '\n' below, with the line counted.
  void read_multiline(std::string& out, bool basic) {
    const char q = basic ? '"' : '\'';
    for (;;) {
      std::size_t start = position;
      while (position < text.size()) {
        char c = text[position];
        if (c == q || c == '\n' || (basic && c == '\\')) break;
        ++position;
      }
      out.append(text.data() + start, position - start);
      if (at_end()) return fail("an unterminated string");
      char c = text[position];
      if (c == '\n') {
        out += '\n';
        ++position;
        ++line;
      } else if (c == q) {
        // Trace: after "a", five quotes remain; the first three close the string and the next two
        // become content, giving a"".
        if (position + 2 < text.size() && text[position + 1] == q && text[position + 2] == q) {
          position += 3;
          // Up to two more quotes right after the delimiter are content.
          for (int i = 0; i < 2 && position < text.size() && text[position] == q; ++i) {
            out += q;
            ++position;
          }
          return;
        }
        // One or two quotes short of a delimiter are content.
        out += q;
        ++position;
      } else {
        // A backslash is first tried as a line continuation, then as an escape; the literal form
        // never reaches here.
        if (!skip_line_ending_backslash()) read_escape(out);
        if (failed()) return;
      }
    }
  }

  // A backslash followed only by blanks up to a line end drops itself, the
  // line end and all whitespace after it.
  bool skip_line_ending_backslash() {
    // Looks ahead without moving; if no line end follows the blanks, the position stays at the
    // backslash for read_escape.
    std::size_t p = position + 1;
    while (p < text.size() && is_blank(text[p])) ++p;
    bool line_end = (p < text.size() && text[p] == '\n') ||
                    (p + 1 < text.size() && text[p] == '\r' && text[p + 1] == '\n');
    if (!line_end) return false;
    position = p;
    while (position < text.size()) {
      char c = text[position];
      if (c == '\n') {
        ++line;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        break;
      }
      ++position;
    }
    return true;
  }

  // The position is at the backslash.
  void read_escape(std::string& out) {
    // Steps over the backslash; the escape letter is consumed next.
    ++position;
    if (at_end()) return fail(std::string_view("an unknown escape '\\\0'", 22));
    char c = text[position++];
    switch (c) {
      case '"': out += '"'; return;
      case '\\': out += '\\'; return;
      case 'b': out += '\b'; return;
      case 'e': out += '\x1b'; return;
      case 'f': out += '\f'; return;
      case 'n': out += '\n'; return;
      case 'r': out += '\r'; return;
      case 't': out += '\t'; return;
      case 'u':
      case 'U': {
        int n = c == 'u' ? 4 : 8;
        std::uint32_t cp = 0;
        for (int i = 0; i < n; ++i) {
          if (at_end() || !is_hex(text[position])) return fail("a bad \\u escape");
          cp = (cp << 4) | static_cast<std::uint32_t>(hex_value(text[position++]));
        }
        if (cp >= 0x110000 || (cp >= 0xD800 && cp <= 0xDFFF))
          return fail("a \\u escape out of range");
        append_utf8(out, cp);
        return;
      }
      default:
        if (c == '\n') ++line;
        fail_quoted("an unknown escape '\\", std::string_view(&c, 1), "'");
        return;
    }
  }

  // ---- keys ----

  void read_key_part(std::string& out) {
    // Blanks may precede a part. A quoted part goes through read_string, so it may be empty or
    // hold dots; a bare part needs at least one character.
    skip_blanks();
    char c = peek();
    if (!at_end() && (c == '"' || c == '\'')) return read_string(out);
    std::size_t start = position;
    while (position < text.size() && is_bare_key_char(text[position])) ++position;
    if (position == start) return fail("a key was expected");
    out.assign(text.data() + start, position - start);
  }

  // Fills parts[0, part_count); blanks may stand on both sides of each dot, as in "a . b".
  void read_key() {
    part_count = 0;
    for (;;) {
      read_key_part(parts[part_count++]);
      if (failed()) return;
      skip_blanks();
      if (peek() != '.' || at_end()) return;
      ++position;
      // Checked after a dot when the array is already full, so a key holds at most
      // kTomlMaxKeyParts parts.
      if (part_count == kTomlMaxKeyParts) return fail("a key with too many parts");
    }
  }

  // Finds or makes the tables named by the first count parts, from t.
  TomlTable* descend(TomlTable* t, int count) {
    // A missing part becomes a new table; an array made by [[ ]] leads into its last table, so
    // after two [[a]] headers "a.b" lands in the second one.
    for (int i = 0; i < count; ++i) {
      const std::string& part = parts[i];
      TomlValue* v = toml_find(*t, part);
      if (!v) {
        TomlValue& made = append(*t, part);
        charge(kContainerBytes);
        made = toml_table();
        t = made.table.get();
        continue;
      }
      // Arrays written as values, empty arrays and arrays ending in a non-table are refused.
      if (v->kind == TomlKind::Array) {
        if (!listed(value_arrays, v->array.get()) && !v->array->empty() &&
            v->array->back().kind == TomlKind::Table) {
          t = v->array->back().table.get();
          continue;
        }
        fail_quoted("'", part, "' is not a table");
        return &scratch;
      }
      if (v->kind == TomlKind::Table) {
        // An inline table is closed once written.
        if (listed(inline_tables, v->table.get())) {
          fail_quoted("'", part, "' is an inline table");
          return &scratch;
        }
        t = v->table.get();
        continue;
      }
      fail_quoted("'", part, "' is not a table");
      return &scratch;
    }
    return t;
  }

  // ---- headers and key/value lines ----

  TomlTable* read_header() {
    // The position is at '['; a second '[' right after makes an array-of-tables header. The table
    // returned receives the key/value lines up to the next header.
    ++position;
    bool array_of_tables = peek() == '[' && !at_end();
    if (array_of_tables) ++position;
    read_key();
    if (failed()) return &scratch;
    skip_blanks();
    if (peek() != ']' || at_end()) {
      fail("']' expected");
      return &scratch;
    }
    ++position;
    if (array_of_tables) {
      if (peek() != ']' || at_end()) {
        fail("']]' expected");
        return &scratch;
      }
      ++position;
    }
    // Every part but the last is walked or made from the root; the last part decides the header's
    // meaning.
    TomlTable* t = descend(&root, part_count - 1);
    if (failed()) return &scratch;
    const std::string& last = parts[part_count - 1];
    TomlValue* v = toml_find(*t, last);
    // Each [[p]] adds one table: three [[p]] headers give p three tables. An existing value other
    // than such an array is refused.
    if (array_of_tables) {
      if (v && (v->kind != TomlKind::Array || listed(value_arrays, v->array.get()))) {
        fail_quoted("'", last, "' is not an array of tables");
        return &scratch;
      }
      if (!v) {
        v = &append(*t, last);
        *v = toml_array();
      }
      charge(sizeof(TomlValue) + kContainerBytes);
      v->array->push_back(toml_table());
      return v->array->back().table.get();
    }
    if (v) {
      // An existing table may be named by a header once, for instance one made by descend when
      // [a.b] came before [a]; a second [a] is refused below.
      if (v->kind != TomlKind::Table || listed(inline_tables, v->table.get())) {
        fail_quoted("'", last, "' is defined twice");
        return &scratch;
      }
      if (listed(header_tables, v->table.get())) {
        fail_quoted("[", last, "] is defined twice");
        return &scratch;
      }
      header_tables.insert(v->table.get());
      return v->table.get();
    }
    TomlValue& value = append(*t, last);
    charge(kContainerBytes);
    value = toml_table();
    TomlTable* made = value.table.get();
    header_tables.insert(made);
    return made;
  }

  // Dotted keys descend from the current table, so "a.b = 1" under [t] writes t.a.b and makes t.a
  // if needed.
  void read_key_value(TomlTable& current) {
    read_key();
    if (failed()) return;
    skip_blanks();
    if (peek() != '=' || at_end()) return fail("'=' expected after a key");
    ++position;
    skip_blanks();
    TomlTable* t = descend(&current, part_count - 1);
    if (failed()) return;
    const std::string& last = parts[part_count - 1];
    // Only the last part may not exist already; earlier parts may name existing tables.
    if (toml_find(*t, last)) return fail_quoted("'", last, "' is defined twice");
    // The value is read straight into its entry: reading it never touches t.
    TomlValue& slot = append(*t, last);
    read_value(slot);
    if (failed()) return;
    // Enlisted only after the value is complete, so entries written inside an inline table are not
    // blocked while it is being read.
    enlist(slot);
  }

  // Values written out in full may not be extended by headers or dotted keys.
  // What they hold is reached only through them, and an inline table's own
  // entries are enlisted as they are read, so the value alone is marked.
  void enlist(const TomlValue& v) {
    if (v.kind == TomlKind::Array) {
      value_arrays.insert(v.array.get());
    } else if (v.kind == TomlKind::Table) {
      inline_tables.insert(v.table.get());
    }
  }

  // ---- values ----

  void read_value(TomlValue& out) {
    // The first character picks the form; anything else, including the end of text, goes to
    // read_number, which reports "a value was expected" on an empty token.
    char c = peek();
    if (!at_end()) {
      if (c == '"' || c == '\'') {
        read_string(out.text);
        charge(heap_bytes(out.text));
        return;
      }
      if (c == '[' || c == '{') {
        if (depth >= kTomlMaxDepth) return fail("arrays and tables nested too deep");
        ++depth;
        if (c == '[') {
          read_array(out);
        } else {
          read_inline_table(out);
        }
        --depth;
        return;
      }
      // word_at needs the word to end before a bare-key character, so "trueish" falls through to
      // read_number and is refused there.
      if (c == 't' && word_at("true")) {
        out.kind = TomlKind::Boolean;
        out.flag = true;
        position += 4;
        return;
      }
      if (c == 'f' && word_at("false")) {
        out.kind = TomlKind::Boolean;
        out.flag = false;
        position += 5;
        return;
      }
    }
    read_number(out);
  }

  bool word_at(std::string_view word) const {
    if (text.size() - position < word.size()) return false;
    if (text.compare(position, word.size(), word) != 0) return false;
    std::size_t after = position + word.size();
    return after == text.size() || !is_bare_key_char(text[after]);
  }

  // Between array items blanks, comments and line ends may repeat; inline tables use skip_blanks
  // only, so their entries must stay on one line.
  void skip_array_space() {
    for (;;) {
      skip_blanks();
      if (peek() == '#' && !at_end()) skip_comment();
      if (!take_line_end()) return;
    }
  }

  // ']' is checked before each element, so "[]" and a trailing comma as in "[1, 2,]" are accepted.
  void read_array(TomlValue& out) {
    ++position;
    out.kind = TomlKind::Array;
    out.array = std::make_unique<TomlArray>();
    charge(kContainerBytes);
    TomlArray& a = *out.array;
    for (;;) {
      skip_array_space();
      if (!at_end() && text[position] == ']') {
        ++position;
        return;
      }
      // Each element is charged before it is made.
      charge(sizeof(TomlValue));
      a.emplace_back();
      read_value(a.back());
      if (failed()) return;
      skip_array_space();
      char c = peek();
      if (!at_end() && c == ',') {
        ++position;
        continue;
      }
      if (!at_end() && c == ']') {
        ++position;
        return;
      }
      return fail("',' or ']' expected in an array");
    }
  }

  // Entries go through read_key_value into the new table, so dotted keys, duplicates and enlisting
  // follow the same rules; "{a = 1,}" fails with "a key was expected".
  void read_inline_table(TomlValue& out) {
    ++position;
    out.kind = TomlKind::Table;
    out.table = std::make_unique<TomlTable>();
    charge(kContainerBytes);
    skip_blanks();
    if (!at_end() && text[position] == '}') {
      ++position;
      return;
    }
    for (;;) {
      read_key_value(*out.table);
      if (failed()) return;
      skip_blanks();
      char c = peek();
      if (!at_end() && c == ',') {
        ++position;
        continue;
      }
      if (!at_end() && c == '}') {
        ++position;
        return;
      }
      return fail("',' or '}' expected in an inline table");
    }
  }

  void fail_token(std::string_view before, std::string_view token) {
    fail_quoted(before, token, "'");
  }

  // The token ends at the first byte outside is_number_char, so "1 " stops at the blank and
  // read_document judges what follows.
  void read_number(TomlValue& out) {
    std::size_t start = position;
    while (position < text.size() && is_number_char(text[position])) ++position;
    std::string_view token = text.substr(start, position - start);
    if (token.empty()) return fail("a value was expected");
    // "1979-05-27" has dashes at 4 and 7 and is refused as a date.
    if (token.size() >= 10 && token[4] == '-' && token[7] == '-')
      return fail("dates and times are not read");

    bool negative = false;
    std::string_view body = token;
    if (body[0] == '+' || body[0] == '-') {
      negative = body[0] == '-';
      body.remove_prefix(1);
    }
    // A sign may precede inf or nan; "-nan" gives a NaN with its sign bit flipped.
    if (body == "inf" || body == "nan") {
      out.kind = TomlKind::Float;
      double v = body == "inf" ? std::numeric_limits<double>::infinity()
                               : std::numeric_limits<double>::quiet_NaN();
      out.number = negative ? -v : v;
      return;
    }

    // Underscores only between two hexadecimal digits, never first.
    number.clear();
    // The sign is kept and underscores dropped: "1_000" becomes "1000", while "_1", "1_" and
    // "1__0" are refused.
    if (negative) number += '-';
    for (std::size_t i = 0; i < body.size(); ++i) {
      char c = body[i];
      if (c == '_') {
        if (i == 0 || i + 1 >= body.size() || !is_hex(body[i - 1]) || !is_hex(body[i + 1]))
          return fail_token("misplaced '_' in '", token);
        continue;
      }
      number += c;
    }
    std::string_view digits = std::string_view(number).substr(negative ? 1 : 0);

    // 0x, 0o and 0b need a digit after the prefix and no sign; "0xff" gives 255, and
    // "0x8000000000000000" is too large for int64 and is refused.
    if (digits.size() >= 3 && digits[0] == '0' &&
        (digits[1] == 'x' || digits[1] == 'o' || digits[1] == 'b')) {
      if (token[0] == '+' || token[0] == '-') return fail("a sign on a non-decimal integer");
      int base = digits[1] == 'x' ? 16 : digits[1] == 'o' ? 8 : 2;
      std::string_view rest = digits.substr(2);
      std::int64_t value = 0;
      // from_chars would take a '-' of its own; only digits may follow.
      auto r = std::from_chars(rest.data(), rest.data() + rest.size(), value, base);
      if (rest[0] == '-' || r.ec != std::errc() || r.ptr != rest.data() + rest.size())
        return fail_token("not a number: '", token);
      out.kind = TomlKind::Integer;
      out.integer = value;
      return;
    }

    bool is_float = digits.find_first_of(".eE") != std::string_view::npos;
    // "007" is refused; "0", "0.5" and "0e3" pass.
    if (digits.size() >= 2 && digits[0] == '0' && digits[1] != '.' && digits[1] != 'e' &&
        digits[1] != 'E')
      return fail_token("leading zeros in '", token);
    if (is_float) {
      // "1.", ".5" and "1.e3" are refused: a digit must stand on each side of the point.
      std::size_t dot = digits.find('.');
      if (dot != std::string_view::npos &&
          (dot == 0 || dot + 1 >= digits.size() || !is_digit(digits[dot + 1])))
        return fail_token("a float needs digits around '.': '", token);
    }

    // The conversions below accept forms of their own (a second sign, inf,
    // nan); a number's digits always begin with a decimal digit.
    if (digits.empty() || !is_digit(digits[0])) return fail_token("not a number: '", token);
    const char* first = number.data();
    const char* last = number.data() + number.size();
    if (is_float) {
      double value = 0.0;
      // The general format takes both fixed and exponent forms; "1e400" reports out of range and
      // becomes infinity through out_of_range_float.
      auto r = std::from_chars(first, last, value, std::chars_format::general);
      if (r.ptr != last || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range))
        return fail_token("not a number: '", token);
      if (r.ec == std::errc::result_out_of_range) value = out_of_range_float(number);
      out.kind = TomlKind::Float;
      out.number = value;
      return;
    }
    std::int64_t value = 0;
    // Values outside int64 and tokens with letters left over both fail here.
    auto r = std::from_chars(first, last, value, 10);
    if (r.ec != std::errc() || r.ptr != last) return fail_token("not a number: '", token);
    out.kind = TomlKind::Integer;
    out.integer = value;
  }

  // ---- the document ----

  void skip_blank_lines() {
    // Blank lines and comment lines before the next statement; each line end taken raises the line
    // count.
    for (;;) {
      skip_blanks();
      if (peek() == '#' && !at_end()) skip_comment();
      if (!take_line_end()) return;
    }
  }

  // Each iteration reads one header or key/value line, then allows blanks and a comment, then
  // needs a line end or the end of text; "a = 1 b = 2" fails at 'b'.
  void read_document() {
    TomlTable* current = &root;
    for (;;) {
      skip_blank_lines();
      if (at_end()) break;
      if (text[position] == '[') {
        // current changes only at headers; after a failure it is the scratch table, and the loop
        // stops.
        current = read_header();
      } else {
        read_key_value(*current);
      }
      if (failed()) break;
      skip_blanks();
      if (peek() == '#' && !at_end()) skip_comment();
      // Stepping over a CR before LF lets the single check below accept both line ends.
      if (position + 1 < text.size() && text[position] == '\r' && text[position + 1] == '\n')
        ++position;
      if (at_end()) break;
      if (text[position] != '\n') {
        fail_quoted("unexpected '", text.substr(position, 1), "' after a value");
        break;
      }
      ++position;
      ++line;
    }
  }
};

}  // namespace

TomlDocument toml_parse(std::string_view text) {
  TomlReader reader;
  reader.text = text;
  // Budget: 1 MiB plus 10 bytes per byte of text; a 1,000-byte text may build 1,058,576 bytes of
  // tree.
  reader.tree_budget = kTomlTreeBase + std::uint64_t{kTomlTreePerTextByte} * text.size();
  reader.read_document();
  TomlDocument doc;
  if (reader.failed()) {
    doc.error = std::move(reader.error);
  } else {
    // On error the root stays empty and only the message is returned.
    doc.root = std::move(reader.root);
  }
  return doc;
}

TomlDocument toml_load_file(const std::string& path) {
  TomlDocument doc;
  std::filesystem::path native;
  std::string ignored;
  std::string bytes;
  std::error_code ec;
  // Only regular files: a folder "opens" on Linux and reads as garbage sizes.
  bool ok = path_from_utf8(path, native, ignored) && std::filesystem::is_regular_file(native, ec);
  if (ok) {
    // A wide path here: libstdc++ opens it with _wfopen on Windows.
    std::ifstream in(native, std::ios::binary);
    ok = static_cast<bool>(in);
    if (ok) {
      std::uintmax_t size = std::filesystem::file_size(native, ec);
      // A reported size is used for reservation only below 64 MiB; larger files grow by appends.
      if (!ec && size < kTomlReadChunk * 1024) bytes.reserve(static_cast<std::size_t>(size));
      char chunk[kTomlReadChunk];
      for (;;) {
        // A short final read sets failbit, so the bytes it got are appended before the loop checks
        // the stream.
        in.read(chunk, sizeof chunk);
        bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (!in) break;
      }
      // Success needs the end of the file reached without a hard read error; anything else counts
      // as cannot open.
      ok = in.eof() && !in.bad();
    }
  }
  if (!ok) {
    doc.error = "cannot open " + path;
    return doc;
  }
  doc = toml_parse(bytes);
  // Parse errors gain the path as prefix, giving path + ": line N: ...".
  if (!doc.error.empty()) doc.error = path + ": " + doc.error;
  return doc;
}

}  // namespace qx
