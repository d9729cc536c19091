// The embedded font files name themselves as the slot choice expects, and
// the reader survives damaged data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "setup/font_faces.h"
#include "setup/font_slots.h"

namespace qx::setup {
namespace {

// Reads the whole file as bytes; a file that cannot be opened yields an empty vector instead of
// throwing, which the ASSERT_FALSE on empty bytes then reports with the file name.
std::vector<unsigned char> read_font(const std::string& name) {
  const char* root = std::getenv("QX_SOURCE_DIR");
  // The root comes from QX_SOURCE_DIR and falls back to the current directory when it is unset.
  std::ifstream in(std::string(root ? root : ".") + "/resources/fonts/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Each face must report the family and bold flag the slot choice relies on; the bold file carries
// its own family name, so it counts as a family with no regular face.
TEST(FontFaces, EmbeddedFilesNameTheirFamiliesAndStyles) {
  struct Case {
    const char* file;
    const wchar_t* family;
    bool bold;
  } cases[] = {
      {"SairaSemiCondensed-Regular.ttf", L"Saira SemiCondensed", false},
      {"SairaSemiCondensed-Medium.ttf", L"Saira SemiCondensed Medium", false},
      {"SairaSemiCondensed-SemiBold.ttf", L"Saira SemiCondensed SemiBold", false},
      {"SairaSemiCondensed-Bold.ttf", L"Saira SemiCondensed SemiCond", true},
  };
  std::vector<FontFace> faces;
  for (const Case& c : cases) {
    const auto bytes = read_font(c.file);
    ASSERT_FALSE(bytes.empty()) << c.file;
    const auto face = read_font_face(bytes.data(), bytes.size());
    ASSERT_TRUE(face.has_value()) << c.file;
    EXPECT_EQ(face->family, c.family) << c.file;
    EXPECT_EQ(face->bold, c.bold) << c.file;
    EXPECT_FALSE(face->italic);
    faces.push_back(*face);
  }
  // A family counts as having a regular face only if one of its faces is not bold.
  EXPECT_TRUE(family_has_regular_face(faces, L"Saira SemiCondensed"));
  EXPECT_FALSE(family_has_regular_face(faces, L"Saira SemiCondensed SemiCond"));

  // Whatever order the families come in, the regular slot gets the regular face.
  std::vector<FontFamilyInfo> info;
  // Walking the faces backwards puts the bold-only family first, so slot 0 must not simply go to
  // the first family listed.
  for (auto it = faces.rbegin(); it != faces.rend(); ++it)
    info.push_back({it->family, family_has_regular_face(faces, it->family)});
  const auto slot = assign_font_slots(info);
  EXPECT_EQ(info[slot[0]].name, L"Saira SemiCondensed");
  EXPECT_EQ(info[slot[3]].name, L"Saira SemiCondensed SemiCond");
}

TEST(FontFaces, DamagedDataGivesNothing) {
  auto bytes = read_font("SairaSemiCondensed-Regular.ttf");
  // Checks that a real file was found, so the shorter lengths below are true truncations of it.
  ASSERT_GT(bytes.size(), 4096u);
  EXPECT_FALSE(read_font_face(bytes.data(), 0).has_value());
  EXPECT_FALSE(read_font_face(bytes.data(), 200).has_value());  // table directory only
  std::vector<unsigned char> garbage(4096, 0xFF);
  EXPECT_FALSE(read_font_face(garbage.data(), garbage.size()).has_value());
  // Every truncation is refused or read within bounds (the sanitizers watch).
  for (std::size_t n = 0; n < bytes.size(); n += 997) read_font_face(bytes.data(), n);
}

}  // namespace
}  // namespace qx::setup
