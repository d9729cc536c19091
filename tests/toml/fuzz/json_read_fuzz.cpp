// libFuzzer target: the JSON reader on any bytes; an object it reads is then
// written as TOML and must read back the same. Built by scripts/fuzz-toml.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/json.h"
#include "tests/toml/tree_text.h"
#include "toml/reader.h"
#include "toml/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qx::TomlValue value;
  bool is_null = false;
  if (!qx::json_read(std::string_view(reinterpret_cast<const char*>(data), size), value, is_null))
    return 0;
  if (value.kind != qx::TomlKind::Table) return 0;
  std::string text = qx::toml_write(*value.table);
  qx::TomlDocument back = qx::toml_parse(text);
  qx::test::section_order(*value.table);
  if (!back.error.empty() || !qx::test::tree_equal(*value.table, back.root)) {
    std::fprintf(stderr, "json tree does not survive toml: %s\n%s\n", back.error.c_str(), text.c_str());
    std::abort();
  }
  return 0;
}
