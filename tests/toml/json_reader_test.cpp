// The lenient JSON reader: one table of (input, tree, null or failure).
#include <gtest/gtest.h>

#include <string>

#include "net/json.h"
#include "platform/stop_flag.h"
#include "tests/toml/tree_text.h"

using namespace std::string_literals;

namespace qx {
namespace {

// One row of the table; name becomes the test name once the generator below replaces each
// non-alphanumeric byte with '_'.
struct JsonCase {
  const char* name;
  std::string input;
  std::string expect;  // tree text of the value, "null", or "fail"
};

// Concatenates s n times; n of 0 or less gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// {"k0": 0, "k1": 1, ...} and its tree text.
std::string numbered_object(int n, const std::string& last = "") {
  std::string out = "{";
  // The separator is written before every key but the first. For n = 2 this gives {"k0": 0, "k1":
  // 1}. `last` goes in just before the closing brace, so extra members must begin with ", ".
  for (int i = 0; i < n; ++i) out += (i ? ", \"k" : "\"k") + std::to_string(i) + "\": " + std::to_string(i);
  return out + last + "}";
}
// The same object in tree_text form, with bare keys and no blanks. For n = 2 this gives
// {k0=0,k1=1}.
std::string numbered_tree(int n) {
  std::string out = "{";
  for (int i = 0; i < n; ++i) out += (i ? ",k" : "k") + std::to_string(i) + "=" + std::to_string(i);
  return out + "}";
}

// Expectations show the lenient rules. Null members and elements are dropped. A repeated key keeps
// its first place and takes the last non-null value. Integers clamp to the int64 range. Trailing
// text after a complete value is ignored.
const JsonCase kJsonCases[] = {
    {"service answer",
     " {\"update_available\": true, \"latest\": {\"version\": \"1.2.0\", \"compat\": 3,"
     " \"manifest\": \"m.toml\"}, \"required\": \"none\"}",
     "{update_available=true,latest={version=\"1.2.0\",compat=3,manifest=\"m.toml\"},"
     "required=\"none\"}"},
    {"all members null", "{\"a\": null, \"b\": null}", "{}"},
    {"null elements left out", "[1, null, 2]", "[1,2]"},
    {"null over an earlier value", "{\"a\": 1, \"a\": null}", "{a=1}"},
    {"repeated key keeps first place, last value", "{\"a\": 1, \"b\": 2, \"a\": 3}", "{a=3,b=2}"},
    {"empty containers", "{\"a\": [], \"b\": {}, \"c\": [ ], \"d\": { }}", "{a=[],b={},c=[],d={}}"},
    {"whitespace everywhere", "\r\n\t{ \"a\" \n:\t[ 1 ,\r2 ] }", "{a=[1,2]}"},
    {"integer", "10", "10"},
    {"floats", "[1.0, 1e3, -2.5E-1, 0.5]", "[f1,f1000,f-0.25,f0.5]"},
    {"integer clamped high", "9223372036854775808", "9223372036854775807"},
    {"integer clamped low", "-99999999999999999999", "-9223372036854775808"},
    {"smallest integer", "-9223372036854775808", "-9223372036854775808"},
    {"integer stops early", "1-2", "1"},
    {"lone hyphen", "-", "0"},
    {"plus sign", "+7", "7"},
    {"float stops early", "[1.5.5, 2e, 1e+, .5, 5., -.5e1]", "[f1.5,f2,f1,f0.5,f5,f-5]"},
    {"float without digits", "[., e5, -e]", "[f0,f0,f0]"},
    {"float out of range", "[1e999, -1e999, 1e-999]", "[finf,f-inf,f0]"},
    {"booleans", "[true, false]", "[true,false]"},
    {"word not checked after", "[truex]", "fail"},  // 'x' is no separator
    {"top-level null", "null", "null"},
    {"text after the value", "{\"a\": 1} {\"b\": 2}", "{a=1}"},
    {"text after a word", "trueish", "true"},
    {"string escapes", "\"\\b\\f\\n\\r\\t\\\"\\\\\\/\\q\"",
     "\"\\x08\\x0c\\x0a\\x0d\\x09\\x22\\x5c/q\""},
    {"escape of e9", "\"\\u00e9\"", "\"\\xc3\\xa9\""},
    {"escape of zero", "\"\\u0000\"", "\"\\x00\""},
    {"escape of 7f and 7ff and ffff", "\"\\u007F\\u07ff\\uFFFF\"",
     "\"\\x7f\\xdf\\xbf\\xef\\xbf\\xbf\""},
    {"surrogate pair not combined", "\"\\ud83d\\ude00\"",
     "\"\\xed\\xa0\\xbd\\xed\\xb8\\x80\""},
    {"escape with partial hex", "\"\\u4zzz!\"", "\"\\x04!\""},
    {"escape without hex", "\"\\uzzzz\"", "\"\\x00\""},
    {"escape cut short", "\"\\u12\"", "fail"},
    {"raw control bytes and line breaks", "\"a\n\x01\"", "\"a\\x0a\\x01\""},
    {"utf-8 copied", "\"\xE6\x97\xA5\"", "\"\\xe6\\x97\\xa5\""},
    {"31 nested arrays with a scalar", repeat("[", 31) + "1" + repeat("]", 31),
     repeat("[", 31) + "1" + repeat("]", 31)},
    {"32 nested arrays empty", repeat("[", 32) + repeat("]", 32),
     repeat("[", 32) + repeat("]", 32)},
    {"32 nested arrays with a scalar", repeat("[", 32) + "1" + repeat("]", 32), "fail"},
    {"33 nested arrays", repeat("[", 33) + repeat("]", 33), "fail"},
    {"32 nested objects", repeat("{\"a\":", 31) + "{}" + repeat("}", 31),
     repeat("{a=", 31) + "{}" + repeat("}", 31)},
    {"33 nested objects", repeat("{\"a\":", 32) + "{}" + repeat("}", 32), "fail"},
    {"empty input", "", "fail"},
    {"only whitespace", " \n", "fail"},
    {"trailing comma in an array", "[1,]", "fail"},
    {"trailing comma in an object", "{\"a\": 1,}", "fail"},
    {"unterminated string", "\"abc", "fail"},
    {"backslash at the end", "\"abc\\", "fail"},
    {"key without a colon", "{\"a\" 1}", "fail"},
    {"key at the end", "{\"a\"", "fail"},
    {"unquoted key", "{a: 1}", "fail"},
    {"array at the end", "[1", "fail"},
    {"array bad separator", "[1;2]", "fail"},
    {"object at the end", "{\"a\": 1", "fail"},
    {"object bad separator", "{\"a\": 1; \"b\": 2}", "fail"},
    {"no value", "{\"a\": }", "fail"},
    {"unknown byte", "@", "fail"},
    // Objects past the size where members are found through an index.
    {"many members in order", numbered_object(300), numbered_tree(300)},
    {"many members, one repeated", numbered_object(300, ", \"k7\": 70, \"x\": 1"), [] {
       // The repeated key k7 keeps its seventh place with the new value 70. The commas stop the
       // match from hitting k17 or k70.
       std::string t = numbered_tree(300);
       t.replace(t.find(",k7=7,"), 6, ",k7=70,");
       // The closing brace is dropped so that the extra member x, which came last in the input,
       // can be appended with its own brace.
       return t.substr(0, t.size() - 1) + ",x=1}";
     }()},
    // Shapes whose tree would cost far more than their text are refused.
    {"array of empty arrays past the memory budget", "[" + repeat("[],", 200000) + "[]]", "fail"},
    {"array of empty objects past the memory budget", "[" + repeat("{},", 200000) + "{}]", "fail"},
    {"array of empty arrays within the budget", "[" + repeat("[],", 1000) + "[]]",
     "[" + repeat("[],", 1000) + "[]]"},
    {"many members, null over one", numbered_object(300, ", \"k5\": null"), numbered_tree(300)},
};

class JsonTable : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonTable, Reads) {
  const JsonCase& c = GetParam();
  // Both outputs start with misleading values, so the test sees that json_read overwrites them:
  // is_null must turn false for any non-null result.
  TomlValue value = toml_string("stale");
  bool is_null = true;
  bool ok = json_read(c.input, value, is_null);
  if (c.expect == "fail") {
    EXPECT_FALSE(ok);
  } else if (c.expect == "null") {
    EXPECT_TRUE(ok);
    EXPECT_TRUE(is_null);
  } else {
    ASSERT_TRUE(ok);
    EXPECT_FALSE(is_null);
    EXPECT_EQ(test::tree_text(value), c.expect);
  }
}

// Gtest accepts only letters, digits and '_' in names. For example, "null elements left out"
// becomes "null_elements_left_out".
INSTANTIATE_TEST_SUITE_P(Cases, JsonTable, ::testing::ValuesIn(kJsonCases),
                         [](const ::testing::TestParamInfo<JsonCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// The stop flag is raised before the read, so json_read fails and sets stopped. After lower_stop,
// the same text reads fully: 20000 strings plus the final 1 make 20001 elements. Lowering the flag
// also keeps it from leaking into later tests.
TEST(Json, StopFlagEndsALongRead) {
  const std::string text = "[" + repeat("\"a string value\",", 20000) + "1]";
  TomlValue v;
  bool is_null = false, stopped = false;
  platform::raise_stop();
  EXPECT_FALSE(json_read(text, v, is_null, &stopped));
  EXPECT_TRUE(stopped);
  platform::lower_stop();
  EXPECT_TRUE(json_read(text, v, is_null, &stopped));
  EXPECT_FALSE(stopped);
  EXPECT_EQ(v.array->size(), 20001u);
}

// The JSON tree is queried with the TOML getters by dotted path. The expectation shows the float
// 3.9 read back as the integer 3 by toml_get_integer.
TEST(Json, AnswerReadsThroughTheTomlGetters) {
  TomlValue v;
  bool is_null = false;
  ASSERT_TRUE(json_read("{\"latest\": {\"version\": \"1.2\", \"compat\": 3.9}}", v, is_null));
  ASSERT_EQ(v.kind, TomlKind::Table);
  EXPECT_EQ(toml_get_string(*v.table, "latest.version", ""), "1.2");
  EXPECT_EQ(toml_get_integer(*v.table, "latest.compat", 0), 3);
}

TEST(Json, ReadsOnlyItsInputView) {
  const std::string buffer = "\"abc\" tail";
  TomlValue v;
  bool is_null = false;
  EXPECT_FALSE(json_read(std::string_view(buffer).substr(0, 4), v, is_null));
  EXPECT_FALSE(json_read(std::string_view("\"\\u12345", 6), v, is_null));
}

}  // namespace
}  // namespace qx
