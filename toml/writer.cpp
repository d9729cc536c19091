#include "toml/writer.h"
namespace qx {
std::string toml_write(const TomlTable&) { return {}; }
}
