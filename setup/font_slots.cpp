// Font slots from the embedded collection's families.
#include "setup/font_slots.h"

namespace qx::setup {

std::array<int, kFontSlots> assign_font_slots(const std::vector<FontFamilyInfo>& families) {
  std::array<int, kFontSlots> slot = {-1, -1, -1, -1};
  int bold_only = -1;
  for (int i = 0; i < static_cast<int>(families.size()); ++i) {
    const std::wstring& name = families[i].name;
    if (name.find(L"SemiBold") != std::wstring::npos) {
      slot[2] = i;
    } else if (name.find(L"Medium") != std::wstring::npos) {
      slot[1] = i;
    } else if (families[i].has_regular) {
      slot[0] = i;
    } else {
      bold_only = i;
    }
  }
  // Slot 3 is the bold face when there is one; otherwise it shares slot 0.
  slot[3] = bold_only >= 0 ? bold_only : slot[0];
  // Without any regular-style family, slot 0 falls back to the bold-only one;
  // fonts are then created in a style the family has.
  if (slot[0] < 0) slot[0] = bold_only;
  return slot;
}

}  // namespace qx::setup
