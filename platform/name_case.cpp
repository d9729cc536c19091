// The upper-case table and the case key.
#include "platform/name_case.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace qx::platform {
namespace {

// One run of the upper-case table: units from first to last that sit a multiple of stride past
// first are shifted by delta; upcase_unit's search needs the runs sorted by first.
struct CaseRange {
  std::uint16_t first;
  std::uint16_t last;
  std::int32_t delta;
  std::uint16_t stride;
};

constexpr CaseRange kUpperRanges[] = {
#include "platform/name_case_table.inc"
};

// Appends the UTF-16 units of one code point.
void append_utf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // Example: U+1F600 less 0x10000 is 0xF600, giving the high unit 0xD800 + 0x3D = 0xD83D and the
    // low unit 0xDC00 + 0x200 = 0xDE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

}  // namespace

char16_t upcase_unit(char16_t c) {
  const auto* end = std::end(kUpperRanges);
  // upper_bound finds the first run starting above c, so the run before it is the last one
  // starting at or below c.
  const auto* it = std::upper_bound(std::begin(kUpperRanges), end, c,
                                    [](char16_t v, const CaseRange& r) { return v < r.first; });
  if (it == std::begin(kUpperRanges)) return c;
  --it;
  // With stride 2 and first 0x100, unit 0x102 leaves remainder 0 and is shifted, while 0x101
  // leaves 1 and stays.
  if (c > it->last || (c - it->first) % it->stride != 0) return c;
  return static_cast<char16_t>(c + it->delta);
}

std::u16string name_case_key(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* end = p + utf8.size();
  while (p < end) {
    const unsigned char c = *p;
    // The number of continuation bytes the lead byte needs; 0x80 to 0xC1 and 0xF5 to 0xFF cannot
    // lead a sequence and give -1.
    int extra = c < 0x80 ? 0 : c >= 0xF0 && c <= 0xF4 ? 3 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xC2 && c <= 0xDF ? 1 : -1;
    char32_t cp = extra == 0 ? c : extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
    // All the continuation bytes must lie before end.
    bool ok = extra >= 0 && end - p > extra;
    for (int i = 1; ok && i <= extra; ++i) {
      ok = (p[i] & 0xC0) == 0x80;
      cp = cp << 6 | (p[i] & 0x3F);
    }
    // Overlongs, surrogates and values above U+10FFFF are not text either.
    ok = ok && !(extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) &&
         !(extra == 3 && (cp < 0x10000 || cp > 0x10FFFF));
    if (!ok) {
      // A failing lead byte is at least 0x80, so this gives 0xDC80 to 0xDCFF; byte 0xFF, for
      // example, becomes 0xDCFF.
      out.push_back(static_cast<char16_t>(0xDC00 | c));  // a lone unit no valid text produces
      ++p;
      continue;
    }
    append_utf16(out, cp);
    p += extra + 1;
  }
  // Case is mapped after decoding, one unit at a time, so each half of a surrogate pair goes
  // through the table on its own.
  for (char16_t& u : out) u = upcase_unit(u);
  return out;
}

}  // namespace qx::platform
