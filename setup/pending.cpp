// Pieces of the setup program that are not built yet. Each mode here ends at
// once without pretending to have done anything.
#include <cstdio>

#include "setup/modes.h"
#include "setup/operations.h"

namespace qx::setup {

// The window's calls into the install operations, until operations.cpp
// provides them: weak, so the real definitions replace them without edits
// here. Nothing is installed, nothing is found, the probe finds nothing.
#define QX_PENDING __attribute__((weak))
QX_PENDING void probe() {}
QX_PENDING void install() {}
QX_PENDING void uninstall() {}
QX_PENDING bool is_writable_folder(const std::filesystem::path&) { return false; }
QX_PENDING bool is_installed_at(const std::filesystem::path&) { return false; }
QX_PENDING void refresh_folder_facts() {}
QX_PENDING bool is_game_running() { return false; }
QX_PENDING void launch_game() {}

}  // namespace qx::setup
