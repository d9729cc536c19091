// Pieces of the setup program that are not built yet. Each mode here ends at
// once without pretending to have done anything.
#include <cstdio>

#include "setup/modes.h"

namespace qx::setup {

void choose_language_at_startup() {}

std::filesystem::path default_install_folder() { return {}; }

void load_embedded_resources(HINSTANCE) {}
void release_embedded_resources() {}

int run_screenshots(const std::wstring&) {
  std::fputs("screenshot mode is not available in this build\n", stderr);
  return 0;
}

int run_silent() {
  std::fputs("silent mode is not available in this build\n", stderr);
  return 1;
}

int run_wizard(HINSTANCE, int) { return 0; }

}  // namespace qx::setup
