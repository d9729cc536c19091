// File names compared the way Windows compares them: ordinal, code unit by
// code unit of UTF-16, each upper-cased by a fixed table (what
// CompareStringOrdinal(..., TRUE) and NTFS do). The same rule natively, so
// tests on Linux decide as the program on Windows does.
#pragma once
#include <string>
#include <string_view>

namespace qx::platform {

// One UTF-16 code unit upper-cased; surrogates and unmapped units unchanged.
char16_t upcase_unit(char16_t c);

// A key that two names share exactly when they name one file: the UTF-16
// form of the UTF-8 text, every unit upper-cased. Bytes that are not valid
// UTF-8 are kept one unit each, so a bad name still gets a distinct key.
std::u16string name_case_key(std::string_view utf8);

// Whether two UTF-8 names are equal ignoring case as above. On Windows this
// asks CompareStringOrdinal; elsewhere it compares the keys.
bool same_name_ignoring_case(std::string_view a, std::string_view b);

}  // namespace qx::platform
