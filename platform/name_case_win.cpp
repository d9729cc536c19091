// On Windows the system's own ordinal comparison decides.
#include <windows.h>

#include "platform/name_case.h"
#include "platform/utf8.h"

namespace qx::platform {

bool same_name_ignoring_case(std::string_view a, std::string_view b) {
  std::wstring wa, wb;
  std::string error;
  // A name utf8_to_wide refuses is compared by key instead, which keeps each bad byte distinct
  // rather than failing the comparison.
  if (!utf8_to_wide(a, wa, error) || !utf8_to_wide(b, wb, error)) return name_case_key(a) == name_case_key(b);
  // TRUE makes the ordinal comparison ignore case; explicit lengths mean no terminator is needed.
  return CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(), static_cast<int>(wb.size()),
                              TRUE) == CSTR_EQUAL;
}

}  // namespace qx::platform
