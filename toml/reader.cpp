#include "toml/reader.h"
namespace qx {
TomlDocument toml_parse(std::string_view) { return {}; }
TomlDocument toml_load_file(const std::string& path) { TomlDocument d; d.error = "cannot open " + path; return d; }
}
