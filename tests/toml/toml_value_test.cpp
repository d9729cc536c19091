// toml_set and the dotted-path getters.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/toml/tree_text.h"
#include "toml/value.h"

namespace qx {
namespace {

// root = { latest = { version = "1.2", compat = 3 } }
TomlTable latest_sample() {
  // toml_set returns a reference to the stored value, which is used here to fill the nested table
  // in place.
  TomlTable root;
  TomlValue& latest = toml_set(root, "latest", toml_table());
  toml_set(*latest.table, "version", toml_string("1.2"));
  toml_set(*latest.table, "compat", toml_integer(3));
  return root;
}

// Replacing "a" keeps its first position, new keys append at the end, and the returned reference
// sees the new value.
TEST(TomlSet, ReplacesInPlaceOrAppends) {
  TomlTable t;
  toml_set(t, "a", toml_integer(1));
  toml_set(t, "b", toml_integer(2));
  TomlValue& stored = toml_set(t, "a", toml_string("x"));
  EXPECT_EQ(stored.text, "x");
  toml_set(t, "c", toml_boolean(true));
  EXPECT_EQ(test::tree_text(t), "{a=\"x\",b=2,c=true}");
  // Replacing a table by a value from inside it must not lose that value.
  TomlValue& inner = toml_set(t, "d", toml_table());
  toml_set(*inner.table, "e", toml_integer(5));
  // t.back() is "d", and element 0 of its table is "e". The argument refers into the table that
  // this call replaces, and the expected {d=5} shows the value survives.
  toml_set(t, "d", std::move((*t.back().value.table)[0].value));
  EXPECT_EQ(test::tree_text(t), "{a=\"x\",b=2,c=true,d=5}");
}

// Past the size where a table starts its index: every key found, order kept,
// a replaced value stays in its place, and a moved table keeps finding.
TEST(TomlSet, LargeTablesFindEveryKey) {
  TomlTable t;
  for (int i = 0; i < 1000; ++i) toml_set(t, "key" + std::to_string(i), toml_integer(i));
  // Replacing an existing key leaves the size at 1000 and key500 at index 500.
  toml_set(t, "key500", toml_integer(-1));
  ASSERT_EQ(t.size(), 1000u);
  for (int i = 0; i < 1000; ++i) {
    // Entries stay in insertion order, as checked by index.
    ASSERT_EQ(t[static_cast<std::size_t>(i)].key, "key" + std::to_string(i));
    const TomlValue* v = toml_find(t, "key" + std::to_string(i));
    ASSERT_NE(v, nullptr) << i;
    EXPECT_EQ(v->integer, i == 500 ? -1 : i);
  }
  EXPECT_EQ(toml_find(t, "key1000"), nullptr);
  EXPECT_EQ(toml_find(t, ""), nullptr);
  TomlTable moved = std::move(t);
  EXPECT_EQ(toml_get_integer(moved, "key999", 0), 999);
  toml_set(moved, "", toml_integer(7));
  EXPECT_EQ(moved.back().key, "");
  EXPECT_EQ(toml_get_integer(moved, "", 0), 7);
}

TEST(TomlSet, MovesLeaveAnEmptyString) {
  TomlValue v = toml_array();
  v.array->push_back(toml_integer(1));
  TomlTable t;
  toml_set(t, "k", std::move(v));
  // The source is left as a String with no array pointer, so it cannot reach the array now owned
  // by t.
  EXPECT_EQ(v.kind, TomlKind::String);
  EXPECT_EQ(v.array, nullptr);
  EXPECT_EQ(test::tree_text(t), "{k=[1]}");
}

// Paths split on '.' and match case-sensitively. A wrong kind, a missing key or a step through a
// non-table all return the fallback: true for the boolean read of a table, and nullptr for an
// array read of a table.
TEST(TomlGet, DottedPathsAndFallbacks) {
  TomlTable root = latest_sample();
  EXPECT_EQ(toml_get_string(root, "latest.version", "none"), "1.2");
  EXPECT_EQ(toml_get_integer(root, "latest.compat", -1), 3);
  EXPECT_EQ(toml_get_string(root, "latest.compat", "none"), "none");  // wrong kind
  EXPECT_EQ(toml_get_string(root, "latest.version.x", "none"), "none");  // through a non-table
  EXPECT_EQ(toml_get_string(root, "latest.missing", "none"), "none");
  EXPECT_EQ(toml_get_string(root, "Latest.version", "none"), "none");  // case matters
  EXPECT_TRUE(toml_get_boolean(root, "latest", true));
  EXPECT_EQ(toml_get_array(root, "latest"), nullptr);
}

TEST(TomlGet, EmptyPartsNameTheEmptyKey) {
  TomlTable root;
  toml_set(root, "", toml_integer(1));
  TomlValue& e = toml_set(root, "t", toml_table());
  toml_set(*e.table, "", toml_integer(2));
  TomlValue& u = toml_set(*e.table, "u", toml_table());
  toml_set(*u.table, "", toml_table());
  // u.table->back() is the "" entry just added; its table receives "v".
  toml_set(*u.table->back().value.table, "v", toml_integer(3));
  EXPECT_EQ(toml_get_integer(root, "", 0), 1);
  EXPECT_EQ(toml_get_integer(root, "t.", 0), 2);     // trailing dot
  EXPECT_EQ(toml_get_integer(root, "t.u..v", 0), 3);  // two dots pass the empty key
  // "." splits into two empty parts; the first reaches the integer 1, which cannot be descended
  // into, so the fallback 0 comes back.
  EXPECT_EQ(toml_get_integer(root, ".", 0), 0);      // root's "" is no table
}

// Floats truncate toward zero. -2^63 converts exactly. The largest double below 2^63 converts
// exactly, while 2^63, NaN, -inf and 1e300 give the int64 minimum. Non-numeric kinds, even the
// string "5", give the fallback 7.
TEST(TomlGet, IntegerFromOtherKinds) {
  struct Case {
    TomlValue (*make)();
    std::int64_t expect;
  };
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const Case cases[] = {
      {[] { return toml_float(2.9); }, 2},
      {[] { return toml_float(-2.9); }, -2},
      {[] { return toml_float(-9223372036854775808.0); }, kMin},
      {[] { return toml_float(9223372036854774784.0); }, 9223372036854774784},
      {[] { return toml_float(9223372036854775808.0); }, kMin},
      {[] { return toml_float(std::numeric_limits<double>::quiet_NaN()); }, kMin},
      {[] { return toml_float(-std::numeric_limits<double>::infinity()); }, kMin},
      {[] { return toml_float(1e300); }, kMin},
      {[] { return toml_boolean(true); }, 7},
      {[] { return toml_string("5"); }, 7},
      {[] { return toml_table(); }, 7},
  };
  for (const Case& c : cases) {
    TomlTable t;
    TomlValue v = c.make();
    // Rendered before the move, since v is moved from afterwards.
    std::string shown = test::tree_text(v);
    toml_set(t, "k", std::move(v));
    EXPECT_EQ(toml_get_integer(t, "k", 7), c.expect) << shown;
  }
}

TEST(TomlGet, ArraysAndBooleans) {
  TomlTable t;
  toml_set(t, "empty", toml_array());
  toml_set(t, "table", toml_table());
  toml_set(t, "flag", toml_boolean(false));
  // An empty array still yields a non-null pointer, which tells it apart from a missing key.
  const TomlArray* empty = toml_get_array(t, "empty");
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(toml_get_array(t, "table"), nullptr);
  EXPECT_EQ(toml_get_array(t, "missing"), nullptr);
  EXPECT_FALSE(toml_get_boolean(t, "flag", true));
  // A boolean read of an array falls back to the default.
  EXPECT_TRUE(toml_get_boolean(t, "empty", true));
}

}  // namespace
}  // namespace qx
