// Lenient JSON reader for the update service's answer. One pass, no
// look-back; builds TomlValue trees and leaves nulls out.
#include "net/json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/stop_flag.h"

namespace qx {
namespace {

// Reads one JSON value from text by recursive descent, tracking nesting depth, a count of values
// for stop checks, and the estimated size of the tree built so far.
struct JsonReader {
  std::string_view text;
  std::uint64_t position = 0;
  int depth = 0;
  unsigned values = 0;
  bool stopped = false;
  std::uint64_t tree_bytes = 0;
  // Fixed by json_read before reading: kJsonTreeBase plus kJsonTreePerTextByte per byte of text;
  // for a 1000-byte text that is 1048576 + 16000 = 1064576.
  std::uint64_t tree_budget = 0;
  // A container's own allocation, with the allocator's bookkeeping.
  static constexpr std::size_t kContainerBytes = 64;

  // False once the tree would cost more than the budget.
  bool charge(std::size_t bytes) {
    // The total only grows, so once one charge fails every later one fails too, and the caller
    // abandons the whole read.
    tree_bytes += bytes;
    return tree_bytes <= tree_budget;
  }
  // Strings under 16 bytes are counted as living inside the value itself; longer ones count their
  // size plus a terminator, so 20 bytes cost 21.
  static std::size_t heap_bytes(const std::string& s) { return s.size() < 16 ? 0 : s.size() + 1; }

  bool at_end() const { return position >= text.size(); }

  void skip_whitespace() {
    while (position < text.size()) {
      char c = text[position];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++position;
    }
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Copies each run of plain bytes in one append and stops only at a quote or backslash; a text
  // that ends before the closing quote fails.
  bool read_string(std::string& out) {
    if (at_end() || text[position] != '"') return false;
    ++position;
    for (;;) {
      std::size_t start = position;
      while (position < text.size() && text[position] != '"' && text[position] != '\\')
        ++position;
      out.append(text.data() + start, position - start);
      if (at_end()) return false;
      if (text[position] == '"') {
        ++position;
        return true;
      }
      // A backslash as the last byte of the text has nothing to escape, so the string is refused.
      if (position + 1 >= text.size()) return false;
      char c = text[position + 1];
      position += 2;
      switch (c) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          if (text.size() - position < 4) return false;
          // The value of the leading hexadecimal digits; all four are skipped.
          std::uint32_t cp = 0;
          for (int i = 0; i < 4; ++i) {
            int d = hex_digit(text[position + i]);
            if (d < 0) break;
            cp = (cp << 4) | static_cast<std::uint32_t>(d);
          }
          position += 4;
          if (cp < 0x80) {
            out += static_cast<char>(cp);
          } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
          }
          break;
        }
        default:
          out += c;
      }
    }
  }

  // Like strtoll: optional sign, digits up to the first other byte, clamped.
  static std::int64_t to_integer(std::string_view run) {
    std::size_t i = 0;
    bool negative = false;
    if (i < run.size() && (run[i] == '+' || run[i] == '-')) negative = run[i++] == '-';
    std::uint64_t magnitude = 0;
    const std::uint64_t limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
    for (; i < run.size() && run[i] >= '0' && run[i] <= '9'; ++i) {
      std::uint64_t d = static_cast<std::uint64_t>(run[i] - '0');
      // Clamps to the limit instead of overflowing: with the positive limit 9223372036854775807,
      // magnitude 922337203685477580 followed by digit 8 exceeds (limit - 8) / 10, so the result
      // stays at the limit.
      if (magnitude > (limit - d) / 10) {
        magnitude = limit;
      } else {
        magnitude = magnitude * 10 + d;
      }
    }
    // The negative limit is 2^63, which has no positive int64 form, so that case returns the
    // minimum directly instead of negating.
    if (negative) return magnitude == limit ? std::numeric_limits<std::int64_t>::min()
                                            : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
  }

  // Like strtod on the run: the longest prefix of the form
  // [+-] digits [. digits] [eE [+-] digits]; 0 when there is none.
  static double to_float(std::string_view run) {
    std::size_t i = 0;
    bool negative = false;
    if (i < run.size() && (run[i] == '+' || run[i] == '-')) negative = run[i++] == '-';
    std::size_t mantissa_start = i;
    std::size_t digits = 0;
    while (i < run.size() && run[i] >= '0' && run[i] <= '9') ++i, ++digits;
    if (i < run.size() && run[i] == '.') {
      ++i;
      while (i < run.size() && run[i] >= '0' && run[i] <= '9') ++i, ++digits;
    }
    // A run with no digits in its mantissa, such as "." or "-e5", reads as 0.
    if (digits == 0) return 0.0;
    std::size_t end = i;
    if (i < run.size() && (run[i] == 'e' || run[i] == 'E')) {
      std::size_t j = i + 1;
      if (j < run.size() && (run[j] == '+' || run[j] == '-')) ++j;
      // An exponent is taken only when a digit follows the e and its sign, so "1e" and "1e+" read
      // as 1.
      if (j < run.size() && run[j] >= '0' && run[j] <= '9') {
        while (j < run.size() && run[j] >= '0' && run[j] <= '9') ++j;
        end = j;
      }
    }
    std::string_view number = run.substr(mantissa_start, end - mantissa_start);
    double value = 0.0;
    auto r = std::from_chars(number.data(), number.data() + number.size(), value,
                             std::chars_format::general);
    // from_chars reports both overflow and underflow this way, and out_of_range tells them apart.
    if (r.ec == std::errc::result_out_of_range) value = out_of_range(number);
    return negative ? -value : value;
  }

  // A magnitude beyond the double range: its decimal order decides between
  // infinity and zero.
  static double out_of_range(std::string_view number) {
    long long order = 0;
    std::size_t i = 0;
    long long int_digits = 0;
    bool nonzero = false;
    // Counts integer digits after leading zeros; otherwise counts the zeros right after the point,
    // so the order is the position of the first significant digit.
    for (; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i) {
      if (nonzero || number[i] != '0') {
        nonzero = true;
        ++int_digits;
      }
    }
    if (nonzero) {
      order = int_digits - 1;
    } else if (i < number.size() && number[i] == '.') {
      ++i;
      long long zeros = 0;
      for (; i < number.size() && number[i] == '0'; ++i) ++zeros;
      order = -zeros - 1;
    }
    std::size_t e = number.find_first_of("eE");
    if (e != std::string_view::npos) {
      std::size_t j = e + 1;
      bool negative = false;
      if (j < number.size() && (number[j] == '+' || number[j] == '-')) negative = number[j++] == '-';
      long long exponent = 0;
      for (; j < number.size() && number[j] >= '0' && number[j] <= '9'; ++j)
        if (exponent < 1000000000) exponent = exponent * 10 + (number[j] - '0');
      order += negative ? -exponent : exponent;
    }
    // Example: "1e400" has order 0 + 400 and gives infinity; "0.001e-400" has order -3 - 400 and
    // gives 0.
    return order > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }

  static bool is_number_byte(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
  }

  bool starts_with(std::string_view word) const {
    return text.size() - position >= word.size() && text.compare(position, word.size(), word) == 0;
  }

  bool read_value(TomlValue& out, bool& is_null) {
    is_null = false;
    skip_whitespace();
    if (at_end()) return false;
    // The depth is checked before it is raised, so depths 0 to 31 are accepted and the outermost
    // value counts as level 1.
    if (depth >= kJsonMaxDepth) return false;
    // The stop flag is consulted only on every kJsonStopCheckValues-th value, and stopped lets
    // json_read tell a stop apart from bad text.
    if (++values % kJsonStopCheckValues == 0 && platform::stop_raised()) {
      stopped = true;
      return false;
    }
    ++depth;
    bool ok = read_inner(out, is_null);
    --depth;
    return ok;
  }

  bool read_inner(TomlValue& out, bool& is_null) {
    char c = text[position];
    if (c == '"') {
      out.kind = TomlKind::String;
      // The string is charged after reading, since its heap size is known only then.
      return read_string(out.text) && charge(heap_bytes(out.text));
    }
    if (c == '[') {
      ++position;
      out.kind = TomlKind::Array;
      out.array = std::make_unique<TomlArray>();
      if (!charge(kContainerBytes)) return false;
      skip_whitespace();
      // An empty array is handled before the loop, which otherwise demands a value, so a trailing
      // comma as in "[1,]" fails there.
      if (!at_end() && text[position] == ']') {
        ++position;
        return true;
      }
      for (;;) {
        TomlValue element;
        bool null = false;
        if (!read_value(element, null)) return false;
        // Null elements are neither charged nor kept.
        if (!null && !charge(sizeof(TomlValue))) return false;
        if (!null) out.array->push_back(std::move(element));
        skip_whitespace();
        if (at_end()) return false;
        char s = text[position++];
        if (s == ']') return true;
        if (s != ',') return false;
      }
    }
    if (c == '{') {
      ++position;
      out.kind = TomlKind::Table;
      out.table = std::make_unique<TomlTable>();
      if (!charge(kContainerBytes)) return false;
      skip_whitespace();
      if (!at_end() && text[position] == '}') {
        ++position;
        return true;
      }
      std::string key;
      for (;;) {
        skip_whitespace();
        // The key buffer is reused across members and must be emptied, since read_string appends.
        key.clear();
        if (!read_string(key)) return false;
        skip_whitespace();
        if (at_end() || text[position] != ':') return false;
        ++position;
        TomlValue member;
        bool null = false;
        if (!read_value(member, null)) return false;
        // Each kept member costs an entry plus the key's heap bytes; a null member is dropped
        // without cost.
        if (!null && !charge(sizeof(TomlEntry) + heap_bytes(key))) return false;
        if (!null) toml_set(*out.table, key, std::move(member));
        skip_whitespace();
        if (at_end()) return false;
        char s = text[position++];
        if (s == '}') return true;
        if (s != ',') return false;
      }
    }
    // The literal is matched as a prefix only; at top level "trueX" reads as true, while inside a
    // container the X fails the separator check.
    if (starts_with("true")) {
      position += 4;
      out.kind = TomlKind::Boolean;
      out.flag = true;
      return true;
    }
    if (starts_with("false")) {
      position += 5;
      out.kind = TomlKind::Boolean;
      out.flag = false;
      return true;
    }
    if (starts_with("null")) {
      position += 4;
      is_null = true;
      return true;
    }
    std::size_t start = position;
    while (position < text.size() && is_number_byte(text[position])) ++position;
    std::string_view run = text.substr(start, position - start);
    if (run.empty()) return false;
    // The presence of a point or exponent byte alone decides between Integer and Float; "1.2.3"
    // becomes a Float read as 1.2.
    if (run.find_first_of(".eE") == std::string_view::npos) {
      out.kind = TomlKind::Integer;
      out.integer = to_integer(run);
    } else {
      out.kind = TomlKind::Float;
      out.number = to_float(run);
    }
    return true;
  }
};

}  // namespace

bool json_read(std::string_view text, TomlValue& value, bool& is_null, bool* stopped) {
  JsonReader reader;
  reader.text = text;
  reader.tree_budget = kJsonTreeBase + std::uint64_t{kJsonTreePerTextByte} * text.size();
  // Both outputs are reset first, so a failed read leaves no value from an earlier call.
  value = TomlValue();
  is_null = false;
  const bool ok = reader.read_value(value, is_null);
  if (stopped) *stopped = reader.stopped;
  return ok;
}

}  // namespace qx
