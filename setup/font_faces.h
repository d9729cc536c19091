// What an embedded TrueType file says about itself: its family and style
// names and whether it is a bold or italic face. Lets the program pick a
// family that really has the regular style, whatever the platform's font
// API claims (Wine creates any style of any family).
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace qx::setup {

struct FontFace {
  std::wstring family;     // name id 1
  std::wstring subfamily;  // name id 2
  bool bold = false;       // head.macStyle bit 0
  bool italic = false;     // head.macStyle bit 1
};

// Reads the 'name' (Windows, Unicode BMP) and 'head' tables; nothing when
// the data is not a well-formed TrueType/OpenType font.
std::optional<FontFace> read_font_face(const unsigned char* data, std::size_t size);

// True when one of the faces belongs to the family and is neither bold nor italic.
bool family_has_regular_face(const std::vector<FontFace>& faces, const std::wstring& family);

}  // namespace qx::setup
