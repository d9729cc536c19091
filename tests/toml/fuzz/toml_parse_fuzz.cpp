// libFuzzer target: the TOML reader on any bytes. Built by scripts/fuzz-toml.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "toml/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qx::TomlDocument doc = qx::toml_parse(std::string_view(reinterpret_cast<const char*>(data), size));
  // An error leaves nothing behind, and always names its line.
  if (!doc.error.empty() && (!doc.root.empty() || doc.error.rfind("line ", 0) != 0)) std::abort();
  return 0;
}
