// The reader's rules and every message, as one table of (input, expected tree
// or "line N: message"); plus the cases that need generated input and files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/toml/tree_text.h"
#include "toml/reader.h"

using namespace std::string_literals;

namespace qx {
namespace {

// One row of the reader table. An expectation that begins with "line " is the exact error text;
// anything else is the tree_text of the root.
struct ReaderCase {
  const char* name;
  std::string input;
  std::string expect;  // tree text, or the error text when it starts with "line "
};

// Concatenates s n times; used for deep nesting and for large arrays that test the memory budget.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A bare key of `parts` parts joined by dots. For example, parts = 3 gives "k.k.k". The cases with
// 64 and 65 parts probe the reader's limit on key parts.
std::string dotted_key(int parts) {
  std::string key = "k";
  for (int i = 1; i < parts; ++i) key += ".k";
  return key;
}

// "k0 = 0\nk1 = 1\n..." (with a prefix on each key), and its tree text.
std::string numbered_keys(int n, const std::string& prefix = "") {
  std::string out;
  // One key per line, so line N holds k{N-1}. After numbered_keys(300), the next line is 301,
  // which the "defined twice" messages name. With the prefix "a.", the keys become dotted keys
  // under a.
  for (int i = 0; i < n; ++i) out += prefix + "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  return out;
}
// The tree_text of a table holding k0=0 up to k{n-1}=n-1. For n = 2 this gives {k0=0,k1=1}.
std::string numbered_tree(int n) {
  std::string out = "{";
  for (int i = 0; i < n; ++i) out += (i ? ",k" : "k") + std::to_string(i) + "=" + std::to_string(i);
  return out + "}";
}
// [t.k0] ... [t.k{n-1}], each with x = its number.
std::string numbered_headers(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "[t.k" + std::to_string(i) + "]\nx = " + std::to_string(i) + "\n";
  return out;
}

// Tree text as the expectations show it. Floats carry an f prefix, so 1 and 1.0 differ. Strings
// show bytes outside printable ASCII, and quotes and backslashes, as \xNN. Keys that are not bare
// are quoted. Error cases expect only the first error.
const ReaderCase kReaderCases[] = {
    // Documents without content.
    {"empty", "", "{}"},
    {"only comments and blanks", "# one\n\n  \t\n# two", "{}"},
    {"comment with crlf", "# one\r\n", "{}"},

    // Scalars and line ends.
    {"scalars", "a = 1\nb = \"x\"\nc = true\nd = false\ne = 1.5\n",
     "{a=1,b=\"x\",c=true,d=false,e=f1.5}"},
    {"crlf reads like lf", "a = 1\r\n[t]\r\nb = 'x' # c\r\n\r\n", "{a=1,t={b=\"x\"}}"},
    {"no final line feed", "a = 1", "{a=1}"},
    {"tabs and comments", "\ta\t=\t1\t# c\n[t]\t# c\n", "{a=1,t={}}"},
    {"lone cr at line start", "\ra = 1", "line 1: a key was expected"},
    {"lone cr after a value", "a = 1\rb = 2", "line 1: unexpected '\r' after a value"},
    {"byte order mark", "\xEF\xBB\xBF" "a = 1", "line 1: a key was expected"},
    {"text after a value", "a = 1 x", "line 1: unexpected 'x' after a value"},
    {"text after a header", "[a] x", "line 1: unexpected 'x' after a value"},
    {"two strings", "a = 'x' 'y'", "line 1: unexpected ''' after a value"},
    {"time-like value", "a = 1:30", "line 1: unexpected ':' after a value"},

    // Keys.
    {"quoted and dotted keys", "\"a.b\" = 1\n'' = 2\nx . y = 3\n\"\"\"m\"\"\" = 4\n",
     "{\"a.b\"=1,\"\"=2,x={y=3},m=4}"},
    {"bare keys that look like values", "true = 1\ninf = 2\n123 = 3\n-1 = 4\n",
     "{true=1,inf=2,123=3,-1=4}"},
    {"case matters", "Size = 1\nsize = 2", "{Size=1,size=2}"},
    {"missing equals", "a 1", "line 1: '=' expected after a key"},
    {"key at the end", "a", "line 1: '=' expected after a key"},
    {"no key", "= 1", "line 1: a key was expected"},
    {"dot without part", "a. = 1", "line 1: a key was expected"},
    {"key defined twice", "a = 1\na = 2", "line 2: 'a' is defined twice"},
    {"empty key twice", "'' = 1\n\"\" = 2", "line 2: '' is defined twice"},
    {"dotted through a scalar", "a = 1\na.b = 2", "line 2: 'a' is not a table"},
    {"64 key parts", dotted_key(64) + " = 1",
     repeat("{k=", 64) + "1" + repeat("}", 64)},
    {"65 key parts", dotted_key(65) + " = 1", "line 1: a key with too many parts"},
    {"65 parts in a header", "[" + dotted_key(65) + "]", "line 1: a key with too many parts"},

    // Headers.
    {"header blanks", "[ a . b ]\n[[ c ]]\n", "{a={b={}},c=[{}]}"},
    {"sub-table then table", "[a.b]\nx = 1\n[a]\ny = 2\n", "{a={b={x=1},y=2}}"},
    {"table twice", "[a]\n[a]\n", "line 2: [a] is defined twice"},
    {"table over a value", "a = 1\n[a]\n", "line 2: 'a' is defined twice"},
    {"table over an inline table", "a = {x = 1}\n[a]\n", "line 2: 'a' is defined twice"},
    {"table over an array of tables", "[[a]]\n[a]\n", "line 2: 'a' is defined twice"},
    {"table over a dotted-key table", "a.b = 1\n[a]\nc = 2\n", "{a={b=1,c=2}}"},
    {"dotted table then header then duplicate", "a.b.c = 1\n[a.b]\nd = 2\n",
     "{a={b={c=1,d=2}}}"},
    {"duplicate under a reopened dotted table", "a.b.c = 1\n[a.b]\nc = 2\n",
     "line 3: 'c' is defined twice"},
    {"header through a scalar", "a = 1\n[a.b]", "line 2: 'a' is not a table"},
    {"missing close bracket", "[a b]", "line 1: ']' expected"},
    {"header at the end", "[a", "line 1: ']' expected"},
    {"missing second close bracket", "[[a] ]", "line 1: ']]' expected"},
    {"blank between open brackets", "[ [a]]", "line 1: a key was expected"},
    {"open bracket alone", "[", "line 1: a key was expected"},

    // Arrays of tables.
    {"array of tables twice", "[[a]]\nx = 1\n[[a]]\nx = 2\n", "{a=[{x=1},{x=2}]}"},
    {"sub-table of the newest element", "[[a]]\n[[a]]\n[a.b]\nx = 1\n",
     "{a=[{},{b={x=1}}]}"},
    {"nested arrays of tables", "[[a]]\n[[a.b]]\nx = 1\n[[a.b]]\n[[a]]\n",
     "{a=[{b=[{x=1},{}]},{}]}"},
    {"array of tables over a value array", "a = [ {x = 1} ]\n[[a]]\n",
     "line 2: 'a' is not an array of tables"},
    {"array of tables over integers", "a = [1]\n[[a]]\n", "line 2: 'a' is not an array of tables"},
    {"array of tables over a table", "[a]\n[[a]]\n", "line 2: 'a' is not an array of tables"},
    {"header through a value array", "a = [ {x = 1} ]\n[a.x]\n", "line 2: 'a' is not a table"},
    {"header through an empty value array", "a = []\n[a.x]\n", "line 2: 'a' is not a table"},

    // Inline tables.
    {"inline tables", "a = {}\nb = { }\nc = {x = 1, y.z = 'q', w = {v = true}}\n",
     "{a={},b={},c={x=1,y={z=\"q\"},w={v=true}}}"},
    {"dotted key into an inline table", "a = {x = 1}\na.y = 2\n", "line 2: 'a' is an inline table"},
    {"dotted key into a nested inline table", "a = {b = {c = 1}, b.d = 2}",
     "line 1: 'b' is an inline table"},
    {"duplicate inside an inline table", "a = {x = 1, x = 2}", "line 1: 'x' is defined twice"},
    {"line break after an inline value", "a = {x = 1\n}",
     "line 1: ',' or '}' expected in an inline table"},
    {"line break after an open brace", "a = {\nx = 1}", "line 1: a key was expected"},
    {"line break after a comma", "a = {x = 1,\ny = 2}", "line 1: a key was expected"},
    {"trailing comma in an inline table", "a = {x = 1,}", "line 1: a key was expected"},
    {"inline table at the end", "a = {x = 1", "line 1: ',' or '}' expected in an inline table"},

    // Arrays.
    {"array over lines with comments", "a = [\n  1, # one\n  # between\n  2,\n]\nb = 3\n",
     "{a=[1,2],b=3}"},
    {"array lines are counted", "a = [\r\n1,\r\n2,\r\n]\r\nb = @\n", "line 5: a value was expected"},
    {"mixed array", "a = [1, 'x', [2, []], {b = 3}, 1.5, true]",
     "{a=[1,\"x\",[2,[]],{b=3},f1.5,true]}"},
    {"array separator", "a = [1 2]", "line 1: ',' or ']' expected in an array"},
    {"array at the end", "a = [1", "line 1: ',' or ']' expected in an array"},
    {"array open at the end", "a = [", "line 1: a value was expected"},
    {"array with only a comma", "a = [,]", "line 1: a value was expected"},
    {"64 nested arrays", "a = " + repeat("[", 64) + repeat("]", 64),
     "{a=" + repeat("[", 64) + repeat("]", 64) + "}"},
    {"65 nested arrays", "a = " + repeat("[", 65) + repeat("]", 65),
     "line 1: arrays and tables nested too deep"},
    {"64 nested inline tables", "a = " + repeat("{b = ", 64) + "1" + repeat("}", 64),
     "{a=" + repeat("{b=", 64) + "1" + repeat("}", 64) + "}"},
    {"65 nested arrays and tables", "a = " + repeat("[{b = ", 33) + "1" + repeat("}]", 33),
     "line 1: arrays and tables nested too deep"},

    // Strings.
    {"escapes", "a = \"\\b\\t\\n\\f\\r\\e\\\"\\\\/\"", "{a=\"\\x08\\x09\\x0a\\x0c\\x0d\\x1b\\x22\\x5c/\"}"},
    {"raw control bytes and cr kept", "a = \"x\x01\ry\"", "{a=\"x\\x01\\x0dy\"}"},
    {"utf-8 copied", "a = \"\xC3\xA9\"", "{a=\"\\xc3\\xa9\"}"},
    {"escape of e9", "a = \"\\u00E9\"", "{a=\"\\xc3\\xa9\"}"},
    {"escape of zero", "a = \"\\u0000\"", "{a=\"\\x00\"}"},
    {"escape of 10ffff", "a = \"\\U0010fFfF\"", "{a=\"\\xf4\\x8f\\xbf\\xbf\"}"},
    {"escape of 7ff and ffff", "a = \"\\u07FF\\uFFFF\"", "{a=\"\\xdf\\xbf\\xef\\xbf\\xbf\"}"},
    {"surrogate escape", "a = \"\\uD800\"", "line 1: a \\u escape out of range"},
    {"escape above 10ffff", "a = \"\\U00110000\"", "line 1: a \\u escape out of range"},
    {"bad hex digit", "a = \"\\u12G4\"", "line 1: a bad \\u escape"},
    {"bad hex in the long form", "a = \"\\U0000001\"", "line 1: a bad \\u escape"},
    {"escape cut off", "a = \"\\u12", "line 1: a bad \\u escape"},
    {"unknown escape", "a = \"\\x\"", "line 1: an unknown escape '\\x'"},
    {"backslash before a line feed", "a = \"ab\\\ncd\"", "line 2: an unknown escape '\\\n'"},
    {"backslash at the end", "a = \"\\", "line 1: an unknown escape '\\\0'"s},
    {"unterminated basic", "a = \"abc\nb = 1", "line 1: an unterminated string"},
    {"unterminated at the end", "a = \"abc", "line 1: an unterminated string"},
    {"literal", "a = 'C:\\dir\\\"x\"'", "{a=\"C:\\x5cdir\\x5c\\x22x\\x22\"}"},
    {"unterminated literal", "a = 'abc\n'", "line 1: an unterminated string"},
    {"multi-line basic", "a = \"\"\"\nx\n\ty\n\"\"\"\nb = @",
     "line 5: a value was expected"},
    {"multi-line basic content", "a = \"\"\"\r\nx\r\ny\"\"\"", "{a=\"x\\x0d\\x0ay\"}"},
    {"multi-line keeps a second line end", "a = \"\"\"\n\nx\"\"\"", "{a=\"\\x0ax\"}"},
    {"four quotes", "a = \"\"\"x\"\"\"\"", "{a=\"x\\x22\"}"},
    {"five quotes", "a = \"\"\"x\"\"\"\"\"", "{a=\"x\\x22\\x22\"}"},
    {"six quotes", "a = \"\"\"x\"\"\"\"\"\"", "line 1: unexpected '\"' after a value"},
    {"quotes inside", "a = \"\"\"x\"y\"\"z\"\"\"", "{a=\"x\\x22y\\x22\\x22z\"}"},
    {"empty multi-line", "a = \"\"\"\"\"\"\nb = ''''''", "{a=\"\",b=\"\"}"},
    {"empty basic and literal", "a = \"\"\nb = ''", "{a=\"\",b=\"\"}"},
    {"line-ending backslash", "a = \"\"\"one \\\n   \n  two\"\"\"", "{a=\"one two\"}"},
    {"line-ending backslash with blanks and crlf", "a = \"\"\"a\\ \t\r\n \r\n\tb\"\"\"\nc = @",
     "line 4: a value was expected"},
    {"line-ending backslash content", "a = \"\"\"a\\ \t\r\n \r\n\tb\"\"\"", "{a=\"ab\"}"},
    {"backslash then blank then text", "a = \"\"\"a\\ b\"\"\"", "line 1: an unknown escape '\\ '"},
    {"escape in multi-line", "a = \"\"\"\\u00e9\\\"\"\"\"", "{a=\"\\xc3\\xa9\\x22\"}"},
    {"unterminated multi-line", "a = \"\"\"abc\n", "line 2: an unterminated string"},
    {"multi-line literal", "a = '''\r\nx\\n\r\ny'''''", "{a=\"x\\x5cn\\x0d\\x0ay''\"}"},
    {"unterminated multi-line literal", "a = '''abc", "line 1: an unterminated string"},

    // Booleans and words.
    {"true before a comment", "a = true#c\nb = false", "{a=true,b=false}"},
    {"true followed by a letter", "a = truex", "line 1: not a number: 'truex'"},
    {"true followed by a digit", "a = true1", "line 1: not a number: 'true1'"},
    {"capital true", "a = True", "line 1: not a number: 'True'"},

    // Numbers.
    {"integers", "a = 0\nb = +5\nc = -17\nd = 1_000\ne = -0",
     "{a=0,b=5,c=-17,d=1000,e=0}"},
    {"non-decimal", "a = 0xDEAD_BEEF\nb = 0o755\nc = 0b1010\nd = 0xff\ne = 0x7FFFFFFFFFFFFFFF",
     "{a=3735928559,b=493,c=10,d=255,e=9223372036854775807}"},
    {"integer limits", "a = 9223372036854775807\nb = -9223372036854775808",
     "{a=9223372036854775807,b=-9223372036854775808}"},
    {"integer overflow", "a = 9223372036854775808", "line 1: not a number: '9223372036854775808'"},
    {"integer underflow", "a = -9223372036854775809", "line 1: not a number: '-9223372036854775809'"},
    {"hex overflow", "a = 0x8000000000000000", "line 1: not a number: '0x8000000000000000'"},
    {"signed hex", "a = -0x10", "line 1: a sign on a non-decimal integer"},
    {"plus on octal", "a = +0o1", "line 1: a sign on a non-decimal integer"},
    {"hex with a sign inside", "a = 0x-1", "line 1: not a number: '0x-1'"},
    {"octal digit 8", "a = 0o8", "line 1: not a number: '0o8'"},
    {"binary digit 2", "a = 0b102", "line 1: not a number: '0b102'"},
    {"upper-case prefix", "a = 0X10", "line 1: leading zeros in '0X10'"},
    {"bare prefix", "a = 0x", "line 1: leading zeros in '0x'"},
    {"underscore after prefix", "a = 0x_FF", "line 1: misplaced '_' in '0x_FF'"},
    {"lone underscore", "a = _", "line 1: misplaced '_' in '_'"},
    {"leading underscore after sign", "a = -_1", "line 1: misplaced '_' in '-_1'"},
    {"trailing underscore", "a = 1_", "line 1: misplaced '_' in '1_'"},
    {"double underscore", "a = 1__2", "line 1: misplaced '_' in '1__2'"},
    {"underscore next to a point", "a = 1_.5", "line 1: misplaced '_' in '1_.5'"},
    {"lone hyphen", "a = -", "line 1: not a number: '-'"},
    {"lone plus", "a = +", "line 1: not a number: '+'"},
    {"two signs", "a = +-5", "line 1: not a number: '+-5'"},
    {"leading zeros", "a = 01", "line 1: leading zeros in '01'"},
    {"double zero", "a = 00", "line 1: leading zeros in '00'"},
    {"zero underscore one", "a = 0_1", "line 1: leading zeros in '0_1'"},
    {"signed leading zero", "a = -01.5", "line 1: leading zeros in '-01.5'"},
    {"floats", "a = 0.5\nb = 0e3\nc = -0.0\nd = 1e5\ne = 1E-2\nf = +1.5\ng = 1_000.25\nh = 1e1_0",
     "{a=f0.5,b=f0,c=f-0,d=f1e+05,e=f0.01,f=f1.5,g=f1000.25,h=f1e+10}"},
    {"special floats", "a = inf\nb = +inf\nc = -inf\nd = nan\ne = -nan\nf = +nan",
     "{a=finf,b=finf,c=f-inf,d=fnan,e=fnan,f=fnan}"},
    {"out of range floats", "a = 1e999\nb = -1e999\nc = 1e-999\nd = 0.0000e999\ne = 5e-324",
     "{a=finf,b=f-inf,c=f0,d=f0,e=f5e-324}"},
    {"capital inf", "a = Inf", "line 1: not a number: 'Inf'"},
    {"infinity", "a = infinity", "line 1: not a number: 'infinity'"},
    {"nan with suffix", "a = nane", "line 1: not a number: 'nane'"},
    {"point first", "a = .5", "line 1: a float needs digits around '.': '.5'"},
    {"point last", "a = 5.", "line 1: a float needs digits around '.': '5.'"},
    {"point before exponent", "a = 1.e3", "line 1: a float needs digits around '.': '1.e3'"},
    {"two points", "a = 1.5.3", "line 1: not a number: '1.5.3'"},
    {"exponent without digits", "a = 1e", "line 1: not a number: '1e'"},
    {"exponent alone", "a = e5", "line 1: not a number: 'e5'"},
    {"no value", "a = ", "line 1: a value was expected"},
    {"no value before a comment", "a = # c", "line 1: a value was expected"},
    {"date", "a = 1979-05-27", "line 1: dates and times are not read"},
    {"date and time", "a = 1979-05-27T07:32:00Z", "line 1: dates and times are not read"},
    {"date and time with a blank", "a = 1979-05-27 07:32:00", "line 1: dates and times are not read"},
    {"local time", "a = 07:32:00", "line 1: leading zeros in '07'"},
    // Tables past the size where keys are found through an index: order
    // kept, every repeat still found.
    {"many keys in order", numbered_keys(300), numbered_tree(300)},
    {"many keys, the first repeated last", numbered_keys(300) + "k0 = 1\n",
     "line 301: 'k0' is defined twice"},
    {"many keys, one repeated in the middle", numbered_keys(300) + "k157 = 1\n" + numbered_keys(5, "z"),
     "line 301: 'k157' is defined twice"},
    {"many keys in a header table", "[t]\n" + numbered_keys(300) + "k299 = 0\n",
     "line 302: 'k299' is defined twice"},
    {"many dotted keys", numbered_keys(300, "a."), "{a=" + numbered_tree(300) + "}"},
    {"many header tables, one repeated", numbered_headers(300) + "[t.k12]\n",
     "line 601: [k12] is defined twice"},
    {"many inline tables, one extended", [] {
       std::string out;
       for (int i = 0; i < 300; ++i) out += "k" + std::to_string(i) + " = {}\n";
       return out + "[k123.x]\n";
     }(), "line 301: 'k123' is an inline table"},
    // Shapes whose tree would cost far more than their text are refused.
    {"array of empty arrays past the memory budget", "a = [" + repeat("[],", 200000) + "[]]",
     "line 1: the document would take too much memory once read"},
    {"array of inline tables past the memory budget", "a = [" + repeat("{},", 200000) + "{}]",
     "line 1: the document would take too much memory once read"},
    {"array of empty arrays within the budget", "a = [" + repeat("[],", 1000) + "[]]",
     "{a=[" + repeat("[],", 1000) + "[]]}"},
    {"many value arrays, one extended", [] {
       std::string out;
       for (int i = 0; i < 300; ++i) out += "k" + std::to_string(i) + " = []\n";
       return out + "[[k200]]\n";
     }(), "line 301: 'k200' is not an array of tables"},
};

class ReaderTable : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderTable, ReadsTreeOrReportsTheFirstError) {
  const ReaderCase& c = GetParam();
  // toml_parse works on the whole input at once. The table decides from the expectation's prefix
  // whether an error or a tree is checked.
  TomlDocument doc = toml_parse(c.input);
  if (c.expect.rfind("line ", 0) == 0) {
    EXPECT_EQ(doc.error, c.expect);
    // The reader must not return a half-built tree along with an error; a caller that only checks
    // root would otherwise use partial data.
    EXPECT_TRUE(doc.root.empty()) << "an error must leave an empty root";
  } else {
    EXPECT_EQ(doc.error, "");
    EXPECT_EQ(test::tree_text(doc.root), c.expect);
  }
}

// Gtest accepts only letters, digits and '_' in names. For example, "65 key parts" becomes
// "65_key_parts".
INSTANTIATE_TEST_SUITE_P(Rules, ReaderTable, ::testing::ValuesIn(kReaderCases),
                         [](const ::testing::TestParamInfo<ReaderCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

TEST(Reader, ErrorOnLineSevenOfAHundred) {
  std::string text;
  for (int i = 1; i <= 100; ++i) {
    text += 'k';
    text += std::to_string(i);
    text += i == 7 ? " = 1 2\n" : " = 1\n";
  }
  TomlDocument doc = toml_parse(text);
  EXPECT_EQ(doc.error, "line 7: unexpected '2' after a value");
  EXPECT_TRUE(doc.root.empty());
}

TEST(Reader, ReadsOnlyItsInputView) {
  // The view ends inside a longer buffer: nothing past it may be read.
  const std::string buffer = "a = \"abc\"  tail = 2";
  // The first seven bytes are `a = "ab`, so the string is unterminated within the view even though
  // the buffer closes it later.
  TomlDocument doc = toml_parse(std::string_view(buffer).substr(0, 7));
  EXPECT_EQ(doc.error, "line 1: an unterminated string");
  // The first four bytes are "a = ", so no value follows the equals sign inside the view.
  doc = toml_parse(std::string_view(buffer).substr(0, 4));
  EXPECT_EQ(doc.error, "line 1: a value was expected");
}

// toml_load_file with real files: missing, empty, broken, and a name that is
// not ASCII (the Windows build proves the wide open under Wine).
class LoadFile : public ::testing::Test {
 protected:
  // Gives each test its own folder, named from the run's random seed and the test name, so tests
  // and runs do not share files.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("qx-toml-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier run that stopped before TearDown, so each test starts
    // from an empty folder.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Writes bytes under a UTF-8 name and returns the UTF-8 path.
  std::string write(const std::string& utf8_name, const std::string& bytes) {
    // u8path reads the name as UTF-8 and makes a native path, which holds wide characters on
    // Windows, so the file gets the intended name there too.
    std::filesystem::path p = dir_ / std::filesystem::u8path(utf8_name);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before toml_load_file reads it.
    std::ofstream(p, std::ios::binary) << bytes;
    // Returns the UTF-8 spelling because toml_load_file is given UTF-8 paths in these tests.
    return utf8(p);
  }
  static std::string utf8(const std::filesystem::path& p) {
    // u8string returns std::u8string under C++20 and std::string before it. Copying through
    // iterators builds a std::string in either case.
    auto s = p.u8string();
    return std::string(s.begin(), s.end());
  }
  std::filesystem::path dir_;
};

TEST_F(LoadFile, ReadsANonAsciiPath) {
  // The file name is UTF-8 with non-ASCII letters and a blank, and the content is one
  // array-of-tables entry.
  std::string path = write("\xC3\xADndice \xE6\x97\xA5\xE6\x9C\xAC.toml", "[[files]]\npath = \"a\"\n");
  TomlDocument doc = toml_load_file(path);
  EXPECT_EQ(doc.error, "");
  EXPECT_EQ(test::tree_text(doc.root), "{files=[{path=\"a\"}]}");
}

TEST_F(LoadFile, EmptyFileIsAnEmptyTable) {
  // An empty file reads like the "empty" table case: no error and an empty root, not a failure to
  // read.
  TomlDocument doc = toml_load_file(write("empty.toml", ""));
  EXPECT_EQ(doc.error, "");
  EXPECT_TRUE(doc.root.empty());
}

TEST_F(LoadFile, ParseErrorCarriesThePath) {
  std::string path = write("bad.toml", "a = 1\nb = \n");
  TomlDocument doc = toml_load_file(path);
  // The loader puts the path and ": " before the parser's "line N: message", so the message names
  // the file as well as the line.
  EXPECT_EQ(doc.error, path + ": line 2: a value was expected");
  EXPECT_TRUE(doc.root.empty());
}

TEST_F(LoadFile, MissingFileAndFolderCannotBeOpened) {
  // A path that does not exist and a path that names a folder both give the same "cannot open "
  // message.
  std::string missing = utf8(dir_ / "missing.toml");
  EXPECT_EQ(toml_load_file(missing).error, "cannot open " + missing);
  std::string folder = utf8(dir_);
  EXPECT_EQ(toml_load_file(folder).error, "cannot open " + folder);
  // Bytes that are not UTF-8 cannot name a file.
  std::string broken = utf8(dir_) + "/\xFF.toml";
  EXPECT_EQ(toml_load_file(broken).error, "cannot open " + broken);
}

}  // namespace
}  // namespace qx
