#include "net/json.h"
namespace qx {
bool json_read(std::string_view, TomlValue&, bool& is_null) { is_null = false; return false; }
}
