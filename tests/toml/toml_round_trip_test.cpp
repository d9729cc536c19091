// Written then read back, random trees equal the original, except that within
// each section table the plain entries now come before the sub-sections.
// Set QX_TOML_SEED to explore other trees; a failure prints its seed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "tests/toml/tree_text.h"
#include "toml/reader.h"
#include "toml/writer.h"

namespace qx {
namespace {

// Number of consecutive seeds tried; the loop below also stops once three trees have failed, to
// keep the output short.
constexpr int kTrees = 3000;
// Depth at which entry_value and array return scalars only, so recursion always ends.
constexpr int kMaxDepth = 4;

// Draws every choice from one seeded mt19937_64, so a given seed always yields the same tree,
// which is what makes a printed seed reproduce a failure.
class TreeMaker {
 public:
  explicit TreeMaker(std::uint64_t seed) : random_(seed) {}

  // Draws 0 to 5 keys. A key already present is skipped rather than replaced, so the table may
  // hold fewer than n entries but never a duplicate key.
  TomlTable table(int depth) {
    TomlTable t;
    int n = pick(6);
    for (int i = 0; i < n; ++i) {
      std::string k = key();
      if (toml_find(t, k)) continue;
      toml_set(t, k, entry_value(depth));
    }
    return t;
  }

 private:
  // Returns 0..n-1 by modulo; n must be positive.
  int pick(int n) { return static_cast<int>(random_() % static_cast<std::uint64_t>(n)); }

  // One draw in three comes from the list of keys that need quoting or look like other TOML
  // tokens. The rest are "k" plus 0..39, such as "k17", so repeats within a table are likely and
  // exercise the skip in table().
  std::string key() {
    static const char* const awkward[] = {
        "", " ", "a.b", "Size", "size", "\xC3\xA9", "\x01", "\"", "\\", "-", "_", "123",
        "true", "inf", "nan", "a b", "#", "=", "[x]", "\x7f", "\xE6\x97\xA5", "'", "\n", "0x1"};
    // The sizeof ratio is the element count of the array (24 here), so entries can be added
    // without touching this line.
    if (pick(3) == 0) return awkward[pick(sizeof awkward / sizeof *awkward)];
    std::string k(1, 'k');
    k += std::to_string(pick(40));
    return k;
  }

  // Up to 9 pieces. A quarter are raw bytes, so the string need not be valid UTF-8. A quarter are
  // fragments that stress quoting and escaping, and the rest are lowercase letters.
  std::string text() {
    static const char* const pieces[] = {"\xC3\xA9", "\xF0\x9F\x98\x80", "\"\"\"", "'''",
                                         "\\", "\\u0041", "\r\n", "#", " "};
    std::string s;
    int n = pick(10);
    for (int i = 0; i < n; ++i) {
      switch (pick(4)) {
        case 0: s += static_cast<char>(pick(256)); break;  // any byte, NUL and DEL included
        case 1: s += pieces[pick(sizeof pieces / sizeof *pieces)]; break;
        default: s += static_cast<char>('a' + pick(26));
      }
    }
    return s;
  }

  // A third are fixed edge values: signed zero, the smallest subnormal, the maximum, both
  // infinities and NaN. A third are arbitrary bit patterns, and a third are multiples of 1/64.
  double number() {
    static const double specials[] = {0.0, -0.0, 0.1, 1e15, 1e-5, 5e-324,
                                      std::numeric_limits<double>::max(),
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::quiet_NaN()};
    switch (pick(3)) {
      case 0: return specials[pick(sizeof specials / sizeof *specials)];
      case 1: {
        // Reinterpreting 64 random bits covers subnormals, huge exponents and NaNs with any
        // payload or sign.
        std::uint64_t bits = random_();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
      }
      // Gives exact multiples of 1/64 in [-781.25, 781.234375]; a draw of 50032, for example,
      // gives 32/64 = 0.5.
      default: return static_cast<double>(pick(100000) - 50000) / 64.0;
    }
  }

  TomlValue scalar() {
    switch (pick(4)) {
      case 0: return toml_string(text());
      case 1: {
        static const std::int64_t specials[] = {0, -1, std::numeric_limits<std::int64_t>::min(),
                                                std::numeric_limits<std::int64_t>::max()};
        // A third of integers are the edge values, including the minimum, whose digits cannot come
        // from negating a positive int64.
        if (pick(3) == 0) return toml_integer(specials[pick(4)]);
        return toml_integer(static_cast<std::int64_t>(random_()));
      }
      case 2: return toml_float(number());
      default: return toml_boolean(pick(2) == 1);
    }
  }

  // An entry of a table: anything, sections included.
  TomlValue entry_value(int depth) {
    // At the depth cap, containers are no longer possible, which bounds the tree.
    if (depth >= kMaxDepth) return scalar();
    // Out of 10 draws: 1 gives an array, 2 give a table, 1 gives an array of tables, and 6 give a
    // scalar.
    switch (pick(10)) {
      case 0: return array(depth + 1);
      case 1:
      case 2: {
        TomlValue t = toml_table();
        *t.table = table(depth + 1);
        return t;
      }
      case 3: {  // an array of tables
        TomlValue a = toml_array();
        // At least one element, because an empty array holds no tables and would count as a plain
        // entry rather than a section.
        int n = 1 + pick(3);
        for (int i = 0; i < n; ++i) {
          a.array->push_back(toml_table());
          *a.array->back().table = table(depth + 1);
        }
        return a;
      }
      default: return scalar();
    }
  }

  // Elements mix nested arrays, inline tables and scalars. If every element happens to be a table,
  // the array is treated as an array of tables by section_order as well.
  TomlValue array(int depth) {
    TomlValue a = toml_array();
    int n = pick(4);
    for (int i = 0; i < n; ++i) {
      // The second pick(4) is drawn only when the first misses, so nested arrays come a quarter of
      // the time, tables 3/16 and scalars 9/16 below the cap.
      if (depth < kMaxDepth && pick(4) == 0) {
        a.array->push_back(array(depth + 1));
      } else if (depth < kMaxDepth && pick(4) == 0) {
        TomlValue t = toml_table();
        *t.table = table(depth + 1);
        a.array->push_back(std::move(t));
      } else {
        a.array->push_back(scalar());
      }
    }
    return a;
  }

  // Consumed in call order, so reordering any pick call changes which tree each seed produces.
  std::mt19937_64 random_;
};

// Reads QX_TOML_SEED as a decimal number. When it is unset or empty, the fixed default applies;
// non-numeric text parses as 0.
std::uint64_t base_seed() {
  const char* env = std::getenv("QX_TOML_SEED");
  return env && *env ? std::strtoull(env, nullptr, 10) : 20261213;
}

TEST(RoundTrip, RandomTreesReadBackEqual) {
  const std::uint64_t base = base_seed();
  int failures = 0;
  for (int i = 0; i < kTrees && failures < 3; ++i) {
    std::uint64_t seed = base + static_cast<std::uint64_t>(i);
    TreeMaker maker(seed);
    TomlTable tree = maker.table(0);
    // The text is written from the tree in its generated order, before section_order rearranges it
    // for the comparison.
    std::string text = toml_write(tree);
    TomlDocument back = toml_parse(text);
    test::section_order(tree);
    // Three checks: the parse succeeds, the reordered expectation matches the read tree entry by
    // entry, and writing the read tree gives back exactly the same text.
    bool ok = back.error.empty() && test::tree_equal(back.root, tree) && toml_write(back.root) == text;
    if (!ok) {
      ++failures;
      // The failing seed becomes iteration 0 when it is passed as QX_TOML_SEED.
      ADD_FAILURE() << "seed " << seed << " (QX_TOML_SEED=" << seed << " reproduces it first)\n"
                    << "error: " << back.error << "\nwritten:\n" << text
                    << "\nexpected: " << test::tree_text(tree)
                    << "\nread:     " << test::tree_text(back.root);
    }
  }
}

}  // namespace
}  // namespace qx
