// libFuzzer target: whatever the reader accepts, the writer prints so that the
// reader gives the same tree back (in section order), and printing again gives
// the same text. Built by scripts/fuzz-toml.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/toml/tree_text.h"
#include "toml/reader.h"
#include "toml/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qx::TomlDocument first = qx::toml_parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!first.error.empty()) return 0;
  std::string text = qx::toml_write(first.root);
  qx::TomlDocument second = qx::toml_parse(text);
  if (!second.error.empty()) {
    // Sections turn dotted keys inside inline tables into header parts and
    // nesting; beyond the reader's limits of 64 that cannot be read back.
    if (second.error.find("a key with too many parts") != std::string::npos ||
        second.error.find("arrays and tables nested too deep") != std::string::npos)
      return 0;
    std::fprintf(stderr, "written text fails: %s\n%s\n", second.error.c_str(), text.c_str());
    std::abort();
  }
  qx::test::section_order(first.root);
  if (!qx::test::tree_equal(first.root, second.root) || qx::toml_write(second.root) != text) {
    std::fprintf(stderr, "tree changed:\n%s\n", text.c_str());
    std::abort();
  }
  return 0;
}
