// Which of the embedded collection's families serves each of the wizard's
// four font slots.
#pragma once
#include <array>
#include <string>
#include <vector>

namespace qx::setup {

// Font slots (Regular, Medium, SemiBold, Bold) filled from the families of
// the embedded collection, in the order the platform lists them. A family
// without the regular style never lands in slot 0, so the regular-style
// fonts every page creates always exist.
struct FontFamilyInfo {
  std::wstring name;
  bool has_regular = true;
};
constexpr int kFontSlots = 4;
std::array<int, kFontSlots> assign_font_slots(const std::vector<FontFamilyInfo>& families);

}  // namespace qx::setup
