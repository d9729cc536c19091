// The one UTF-8 <-> native text conversion: validation, paths, and on
// Windows the UTF-16 converters (run under Wine).
#include <gtest/gtest.h>

#include <string>

#include "platform/utf8.h"

using namespace std::string_literals;

namespace qx {
namespace {

// One byte string and whether it is well-formed UTF-8; the same expectation is checked against
// both utf8_valid and path_from_utf8.
struct Utf8Case {
  std::string bytes;
  bool valid;
};

// The "s" suffix on the embedded-NUL case keeps every byte after the NUL in the std::string, so
// the checks see the whole input rather than a string cut at the NUL.
const Utf8Case kUtf8Cases[] = {
    {"", true},
    {"plain ascii\x7f", true},
    {"\xC3\xA9", true},                       // U+00E9
    {"\xE6\x97\xA5", true},                   // U+65E5
    {"\xF0\x9F\x98\x80", true},               // U+1F600
    {"\xF4\x8F\xBF\xBF", true},               // U+10FFFF
    {"\xED\x9F\xBF", true},                   // U+D7FF, just below the surrogates
    {"nul\0inside"s, true},
    {"\xC0\x80", false},                      // overlong NUL
    {"\xC1\xBF", false},                      // overlong
    {"\xE0\x80\xAF", false},                  // overlong
    {"\xF0\x80\x80\xAF", false},              // overlong
    {"\xED\xA0\x80", false},                  // surrogate D800
    {"\xED\xBF\xBF", false},                  // surrogate DFFF
    {"\xF4\x90\x80\x80", false},              // above U+10FFFF
    {"\xF5\x80\x80\x80", false},
    {"\xFF", false},
    {"\x80", false},                          // lone continuation
    {"\xC3", false},                          // cut short
    {"\xE6\x97", false},
    {"\xC3\x28", false},                      // bad continuation
    {"ok \xF0\x9F\x98", false},
};

// Each case goes through both the validator and the path conversion, so the two cannot disagree. A
// failing conversion must set error to exactly kConvertError, and a successful one must leave it
// empty.
TEST(Utf8, Validation) {
  for (const Utf8Case& c : kUtf8Cases) {
    EXPECT_EQ(utf8_valid(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
    std::filesystem::path p;
    std::string error;
    EXPECT_EQ(path_from_utf8(c.bytes, p, error), c.valid) << ::testing::PrintToString(c.bytes);
    // error is declared fresh inside the loop, so the empty expectation shows that success writes
    // nothing into it.
    EXPECT_EQ(error, c.valid ? "" : kConvertError);
  }
}

TEST(Utf8, PathRoundTrip) {
  // A drive prefix, forward slashes and non-ASCII names must survive the round trip byte for byte,
  // and the separators must still split the path, so filename() yields only the last part.
  const std::string name = "C:/Jogos/\xC3\x8Dndice \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80/a.toml";
  std::filesystem::path p;
  std::string error;
  ASSERT_TRUE(path_from_utf8(name, p, error));
  std::string back;
  ASSERT_TRUE(path_to_utf8(p, back, error));
  EXPECT_EQ(back, name);
  EXPECT_EQ(p.filename(), std::filesystem::path("a.toml"));
}

#ifdef _WIN32
TEST(Utf8, WideConversion) {
  std::wstring wide;
  std::string error;
  ASSERT_TRUE(utf8_to_wide("\xC3\xA9\xF0\x9F\x98\x80", wide, error));
  // The four-byte character comes out as two wchar_t, a surrogate pair, so the conversion produces
  // UTF-16 and not one unit per code point.
  EXPECT_EQ(wide, std::wstring(L"\u00e9\xd83d\xde00"));
  std::string text;
  ASSERT_TRUE(wide_to_utf8(wide, text, error));
  EXPECT_EQ(text, "\xC3\xA9\xF0\x9F\x98\x80");
  // Empty input converts successfully to an empty wide string rather than failing.
  EXPECT_TRUE(utf8_to_wide("", wide, error));
  EXPECT_TRUE(wide.empty());

  EXPECT_FALSE(utf8_to_wide("\xC3", wide, error));
  EXPECT_EQ(error, kConvertError);
  // error is cleared so that the following check proves wide_to_utf8 sets the message itself and
  // does not just keep the previous one.
  error.clear();
  EXPECT_FALSE(wide_to_utf8(std::wstring(1, wchar_t(0xD800)), text, error));  // lone surrogate
  EXPECT_EQ(error, kConvertError);
  // A path holding an unpaired low surrogate has no UTF-8 form, so path_to_utf8 must fail the same
  // way as wide_to_utf8.
  std::filesystem::path p(std::wstring(L"a\xdc00"));
  error.clear();
  EXPECT_FALSE(path_to_utf8(p, text, error));
  EXPECT_EQ(error, kConvertError);
}
#else
// Outside Windows the native path bytes are taken as UTF-8, so a path whose bytes are not valid
// UTF-8 is refused rather than passed through.
TEST(Utf8, NativePathsMustBeUtf8) {
  std::string text;
  std::string error;
  EXPECT_FALSE(path_to_utf8(std::filesystem::path("bad\xFF"), text, error));
  EXPECT_EQ(error, kConvertError);
}
#endif

}  // namespace
}  // namespace qx
