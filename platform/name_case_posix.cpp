// Natively the key decides.
#include "platform/name_case.h"

namespace qx::platform {

bool same_name_ignoring_case(std::string_view a, std::string_view b) { return name_case_key(a) == name_case_key(b); }

}  // namespace qx::platform
