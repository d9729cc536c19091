// The extended path form every Win32 call of the seam receives: Windows does
// not parse it, so the conversion must do the parser's work exactly.
#include "platform/long_path.h"

#include <gtest/gtest.h>

#include <iterator>

namespace qx::platform {
namespace {

TEST(LongPath, ConvertsAbsolutePathsAsTheWindowsParserWould) {
  struct Case {
    const wchar_t* in;
    const wchar_t* out;
  };
  const Case cases[] = {
      // Drive paths, with the separators manifest paths bring.
      {L"C:\\Users\\p\\Quorvex", L"\\\\?\\C:\\Users\\p\\Quorvex"},
      {L"C:\\Users\\p\\Quorvex\\update/staged/files/data/a.pck",
       L"\\\\?\\C:\\Users\\p\\Quorvex\\update\\staged\\files\\data\\a.pck"},
      {L"d:/games//Quorvex\\\\x", L"\\\\?\\d:\\games\\Quorvex\\x"},
      {L"C:\\", L"\\\\?\\C:\\"},
      {L"C:\\a\\", L"\\\\?\\C:\\a"},
      // "." and ".." as the parser resolves them; never above the root.
      {L"C:\\a\\.\\b\\..\\c", L"\\\\?\\C:\\a\\c"},
      {L"C:\\..\\..\\a", L"\\\\?\\C:\\a"},
      // Network shares.
      {L"\\\\server\\share\\games\\q", L"\\\\?\\UNC\\server\\share\\games\\q"},
      {L"//server/share/a/../b", L"\\\\?\\UNC\\server\\share\\b"},
      {L"\\\\server\\share", L"\\\\?\\UNC\\server\\share"},
      // Already past the parser: unchanged.
      {L"\\\\?\\C:\\a/b", L"\\\\?\\C:\\a/b"},
      {L"\\\\?\\UNC\\s\\h\\a", L"\\\\?\\UNC\\s\\h\\a"},
      {L"\\\\.\\pipe\\x", L"\\\\.\\pipe\\x"},
      // No extended form: relative, drive-relative, rootless shares, empty.
      {L"a\\b", L"a\\b"},
      {L"C:a", L"C:a"},
      {L"\\a\\b", L"\\a\\b"},
      {L"\\\\server", L"\\\\server"},
      {L"", L""},
      // A name the parser would trim ("a." is "a" to Windows): kept as it is,
      // so that it names the same file as before.
      {L"C:\\games\\Quorvex.\\x", L"C:\\games\\Quorvex.\\x"},
      {L"C:\\games\\Quorvex \\x", L"C:\\games\\Quorvex \\x"},
      {L"C:\\games\\..\\x", L"\\\\?\\C:\\x"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(extended_path(cases[i].in), std::wstring(cases[i].out)) << "case " << i;
  }
}

TEST(LongPath, KeepsPathsFarBeyondMaxPath) {
  std::wstring deep = L"C:\\Users\\player\\AppData\\Local\\Programs\\Quorvex";
  for (int i = 0; i < 40; ++i) deep += L"/level-folder-" + std::to_wstring(i);
  const std::wstring out = extended_path(deep);
  ASSERT_GT(out.size(), 600u);
  EXPECT_EQ(out.rfind(L"\\\\?\\C:\\Users\\", 0), 0u);
  EXPECT_EQ(out.find(L'/'), std::wstring::npos);
}

}  // namespace
}  // namespace qx::platform
