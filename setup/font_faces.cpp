// A bounds-checked reader of the two tables of a font file that name it.
#include "setup/font_faces.h"

#include <cstdint>

namespace qx::setup {
namespace {

// Names are kept only from Windows records in the Unicode BMP encoding; every other platform and
// encoding is skipped.
constexpr std::uint16_t kPlatformWindows = 3;
constexpr std::uint16_t kEncodingUnicodeBmp = 1;
constexpr std::uint16_t kNameFamily = 1;
constexpr std::uint16_t kNameSubfamily = 2;
// Byte offset of the style flags within the head table, not within the file.
constexpr std::size_t kHeadMacStyle = 44;

struct Reader {
  const unsigned char* data;
  std::size_t size;
  // Reads big-endian. Written as `size - at < 2` rather than `at + 2 > size`, so a huge `at`
  // cannot wrap; with size 10, an offset of 9 fails because 10 - 9 = 1.
  bool u16(std::size_t at, std::uint16_t& v) const {
    if (at > size || size - at < 2) return false;
    v = static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]);
    return true;
  }
  bool u32(std::size_t at, std::uint32_t& v) const {
    std::uint16_t hi, lo;
    if (!u16(at, hi) || !u16(at + 2, lo)) return false;
    v = static_cast<std::uint32_t>(hi) << 16 | lo;
    return true;
  }
};

// The table count sits at byte 4. Directory records are 16 bytes each, starting at byte 12, with
// the tag in bytes 0 to 3, the offset at 8 and the length at 12.
bool find_table(const Reader& r, const char tag[4], std::size_t& offset, std::size_t& length) {
  std::uint16_t count;
  if (!r.u16(4, count)) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t rec = 12 + 16 * i;
    // A directory cut short by the end of the data ends the search with failure; later records are
    // not tried.
    if (rec + 16 > r.size) return false;
    if (r.data[rec] != tag[0] || r.data[rec + 1] != tag[1] || r.data[rec + 2] != tag[2] || r.data[rec + 3] != tag[3])
      continue;
    std::uint32_t off, len;
    if (!r.u32(rec + 8, off) || !r.u32(rec + 12, len)) return false;
    // Accepts the table only when the whole of it lies inside the data; this form of the check
    // cannot overflow.
    if (off > r.size || r.size - off < len) return false;
    offset = off;
    length = len;
    return true;
  }
  return false;
}

}  // namespace

std::optional<FontFace> read_font_face(const unsigned char* data, std::size_t size) {
  const Reader r{data, size};
  std::size_t name_at = 0, name_len = 0, head_at = 0, head_len = 0;
  if (!find_table(r, "name", name_at, name_len) || !find_table(r, "head", head_at, head_len)) return std::nullopt;
  FontFace face;
  std::uint16_t mac_style;
  // Requiring head_len of at least 46 keeps the style read inside the head table itself, not
  // merely inside the file.
  if (head_len < kHeadMacStyle + 2 || !r.u16(head_at + kHeadMacStyle, mac_style)) return std::nullopt;
  face.bold = mac_style & 1;
  face.italic = mac_style & 2;

  // Offsets from here on are relative to the start of the name table, so every read is bounded by
  // the table, not by the file.
  const Reader n{data + name_at, name_len};
  std::uint16_t count, strings;
  // The record count is at byte 2 and the string storage offset at byte 4; the 12-byte records
  // start at byte 6.
  if (!n.u16(2, count) || !n.u16(4, strings)) return std::nullopt;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t rec = 6 + 12 * i;
    std::uint16_t platform, encoding, language, id, length, offset;
    if (!n.u16(rec, platform) || !n.u16(rec + 2, encoding) || !n.u16(rec + 4, language) || !n.u16(rec + 6, id) ||
        !n.u16(rec + 8, length) || !n.u16(rec + 10, offset))
      return std::nullopt;
    if (platform != kPlatformWindows || encoding != kEncodingUnicodeBmp) continue;
    if (id != kNameFamily && id != kNameSubfamily) continue;
    std::wstring text;
    // Reads UTF-16 units from storage + offset. An odd length drops its last byte: with length 5,
    // the units at +0 and +2 are read and the loop stops before +4.
    for (std::size_t at = std::size_t{strings} + offset; at + 1 < std::size_t{strings} + offset + length; at += 2) {
      std::uint16_t unit;
      // A string reaching past the name table rejects the whole font, not just this record.
      if (!n.u16(at, unit)) return std::nullopt;
      text.push_back(static_cast<wchar_t>(unit));
    }
    // The US English record wins over others; take the first one otherwise.
    std::wstring& target = id == kNameFamily ? face.family : face.subfamily;
    // A later US English record replaces an earlier non-US one, but nothing replaces a US English
    // record once it is kept.
    if (target.empty() || language == 0x0409) target = text;
  }
  // A font with no usable Windows family name gives no face at all.
  if (face.family.empty()) return std::nullopt;
  return face;
}

// Family names are compared exactly, case included. A face counts as regular by its style bits
// alone, whatever its subfamily text says.
bool family_has_regular_face(const std::vector<FontFace>& faces, const std::wstring& family) {
  for (const FontFace& f : faces)
    if (f.family == family && !f.bold && !f.italic) return true;
  return false;
}

}  // namespace qx::setup
