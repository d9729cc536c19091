// The writer's exact output format, and its floats against a plain
// printf-and-strtod search over many doubles.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "toml/reader.h"
#include "toml/writer.h"

namespace qx {
namespace {

// name becomes the test name. input goes through the reader, so every case also depends on
// toml_parse accepting it.
struct WriterCase {
  const char* name;
  const char* input;  // TOML that builds the tree
  const char* expect;
};

const WriterCase kWriterCases[] = {
    {"empty root", "", ""},
    {"simple entries", "a = 1\nb = 'x'\nc = true\nd = -9223372036854775808\n",
     "a = 1\nb = \"x\"\nc = true\nd = -9223372036854775808\n"},
    {"array of two tables", "[[a]]\nx = 1\n[[a]]\nx = 2\n", "[[a]]\nx = 1\n\n[[a]]\nx = 2\n"},
    {"empty array", "a = []\n", "a = []\n"},
    {"mixed array inline", "a = [{x = 1, y = {z = 'q'}}, 2, {}]\n",
     "a = [{ x = 1, y = { z = \"q\" } }, 2, {}]\n"},
    {"nested arrays", "a = [[1, 2], [{b = [{c = 1}]}], []]\n",
     "a = [[1, 2], [{ b = [{ c = 1 }] }], []]\n"},
    {"quoted keys", "\"a b\" = 1\n\"a.b\" = 2\n\"\" = 3\n\"\xC3\xA9\" = 4\nA-z_09 = 5\n",
     "\"a b\" = 1\n\"a.b\" = 2\n\"\" = 3\n\"\xC3\xA9\" = 4\nA-z_09 = 5\n"},
    {"quoted section names", "[\"a b\".\"c.d\".\"\"]\nx = 1\n",
     "[\"a b\"]\n\n[\"a b\".\"c.d\"]\n\n[\"a b\".\"c.d\".\"\"]\nx = 1\n"},
    {"empty sub-table", "[a]\n", "[a]\n"},
    {"plain entries before sections", "t.x = 1\nb = 2\n[[c]]\n[c.d]\ne = [{f = 1}]\n[g]\n",
     "b = 2\n\n[t]\nx = 1\n\n[[c]]\n\n[c.d]\n\n[[c.d.e]]\nf = 1\n\n[g]\n"},
    {"element sections", "[[a]]\nx = 1\n[a.b]\ny = 2\n[[a.c]]\n[[a]]\n",
     "[[a]]\nx = 1\n\n[a.b]\ny = 2\n\n[[a.c]]\n\n[[a]]\n"},
    {"string escapes", "a = \"\\b\\t\\n\\f\\r\\\"\\\\\\e\\u0000\\u001f\\u007f/\xC3\xA9\"\n",
     "a = \"\\b\\t\\n\\f\\r\\\"\\\\\\u001b\\u0000\\u001f\\u007f/\xC3\xA9\"\n"},
    {"control byte in a key", "\"\\u0001\" = 1\n", "\"\\u0001\" = 1\n"},
    {"floats", "a = 0.0\nb = -0.0\nc = 100.0\nd = 1.5\ne = 0.1\nf = 0.00001\ng = 1e15\nh = 0.0001\n"
               "i = 99999999999999.9\nj = inf\nk = -inf\nl = nan\nm = -nan\n",
     "a = 0.0\nb = -0.0\nc = 100.0\nd = 1.5\ne = 0.1\nf = 1e-05\ng = 1e+15\nh = 0.0001\n"
     "i = 99999999999999.9\nj = inf\nk = -inf\nl = nan\nm = nan\n"},
    {"more floats", "a = 1e300\nb = 1234567890123456.0\nc = 5e-324\nd = 0.000123\n"
                    "e = 1.7976931348623157e308\nf = 123456789.0\ng = -2.5e-7\nh = 1e100\n",
     "a = 1e+300\nb = 1234567890123456.0\nc = 5e-324\nd = 0.000123\n"
     "e = 1.7976931348623157e+308\nf = 123456789.0\ng = -2.5e-07\nh = 1e+100\n"},
};

class WriterTable : public ::testing::TestWithParam<WriterCase> {};

TEST_P(WriterTable, WritesTheExactFormat) {
  const WriterCase& c = GetParam();
  // ASSERT stops the case on a parse error, so the output is never compared for a partial tree.
  TomlDocument doc = toml_parse(c.input);
  ASSERT_EQ(doc.error, "");
  EXPECT_EQ(toml_write(doc.root), c.expect);
}

// GoogleTest names allow only letters, digits and underscores, so every other character becomes
// '_'; "empty root" becomes "empty_root".
INSTANTIATE_TEST_SUITE_P(Format, WriterTable, ::testing::ValuesIn(kWriterCases),
                         [](const ::testing::TestParamInfo<WriterCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

TEST(Writer, HandBuiltTreesWithoutPayloadPointers) {
  // Nodes made by hand may carry a kind without its container.
  TomlTable root;
  TomlValue t;
  t.kind = TomlKind::Table;
  toml_set(root, "t", std::move(t));
  TomlValue a;
  a.kind = TomlKind::Array;
  toml_set(root, "a", std::move(a));
  // The Array kind with no array is written as an empty inline array, and the Table kind with no
  // table as an empty section; the array comes first as a plain entry.
  EXPECT_EQ(toml_write(root), "a = []\n\n[t]\n");
}

// The search as described for the format: "%.*f" (0..17) from 1e-4 up to
// below 1e15, "%.*g" (1..17) elsewhere, first to read back, else "%.17g".
// Reading back uses from_chars: msvcrt's strtod is not correctly rounded.
std::string reference_float(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  double m = std::fabs(v);
  // In fixed form, precision starts at 0 digits; in %g form, it starts at 1 significant digit.
  bool fixed = m >= 0.0001 && m < 1e15;
  char buf[512];
  std::string text;
  // Stops at the first precision that reads back exactly. For 0.1, "%.0f" gives "0", which misses,
  // and "%.1f" gives "0.1", which matches.
  for (int p = fixed ? 0 : 1; p <= 17 && text.empty(); ++p) {
    std::snprintf(buf, sizeof buf, fixed ? "%.*f" : "%.*g", p, v);
    double back = 0.0;
    std::from_chars(buf, buf + std::strlen(buf), back);
    if (back == v) text = buf;
  }
  if (text.empty()) {
    std::snprintf(buf, sizeof buf, "%.17g", v);
    text = buf;
  }
  // Marks integral-looking text as a float: "%.0f" of 100.0 gives "100", which becomes "100.0".
  // "1e+15" already has an 'e' and is kept.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string written_float(double v) {
  TomlTable t;
  toml_set(t, "f", toml_float(v));
  std::string s = toml_write(t);
  // toml_write gives "f = <text>\n"; dropping the first 4 characters and the final newline leaves
  // the float text.
  return s.substr(4, s.size() - 5);
}

TEST(Writer, FloatsMatchThePrintfSearch) {
  // Both edges of the fixed-notation range with their neighbours just below, plus the smallest
  // subnormal, the smallest normal, the maximum, and two sums with long expansions.
  std::vector<double> values = {0.0, -0.0, 1e-4, std::nextafter(1e-4, 0.0), 1e15,
                                std::nextafter(1e15, 0.0), 5e-324, 2.2250738585072014e-308,
                                std::numeric_limits<double>::max(), 0.1 + 0.2, 1.0 / 3.0};
  // Powers of two sit where the rounding interval is lopsided.
  for (int e = -1074; e <= 1023; ++e) values.push_back(std::ldexp(1.0, e));
  // 1.5 times each power of two, in the middle of each binade.
  for (int e = -60; e <= 60; ++e) values.push_back(std::ldexp(1.0, e) * 3.0 / 2.0);
  // Fixed seed, so every run checks the same values.
  std::mt19937_64 random(20261213);
  for (int i = 0; i < 20000; ++i) {
    std::uint64_t bits = random();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    values.push_back(v);
    // And numbers of ordinary size with few digits.
    values.push_back(static_cast<double>(static_cast<std::int64_t>(random() % 2000000) - 1000000) /
                     std::pow(10.0, static_cast<double>(random() % 12)));
  }
  int mismatches = 0;
  for (double v : values) {
    std::string expect = reference_float(v);
    std::string got = written_float(v);
    // Only the first ten mismatches are reported, but all are counted.
    if (got != expect && ++mismatches <= 10)
      ADD_FAILURE() << "%a " << v << ": expected " << expect << ", wrote " << got;
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace qx
