// What the entry point calls: one function per mode and the start-up pieces
// that other files of the setup program provide. Windows only.
#pragma once
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "update/failure.h"
#include "update/manifest.h"

namespace qx::setup {

// Texts: picks the interface language from the user's UI language.
void choose_language_at_startup();

// Install location: the registered InstallLocation, else <user programs>\Quorvex.
std::filesystem::path default_install_folder();

// Canvas: the private font collection, the wordmark and the icon from the
// embedded resources; missing items are left out. Released in reverse order.
void load_embedded_resources(HINSTANCE instance);
void release_embedded_resources();

// The modes. Each returns the process exit code.
int run_screenshots(const std::wstring& folder);
int run_silent();
int run_wizard(HINSTANCE instance, int show_command);
// The usage text: on standard output with exit code 0 when `error` is empty
// (asked for), else the error and the usage on standard error with exit
// code 2; `in_a_box` shows them in a message box too, for a run without
// a console to read them on.
int run_usage(const std::string& error, bool in_a_box);

// The hand-over: starts the newer setup program at `exe` with `request`
// and "--handed-over <this process>", waits for it to end and returns its
// exit code; the fetched program is removed afterwards. The streams this
// run writes to are the new program's too.
int run_hand_over(const std::filesystem::path& exe, const std::vector<std::wstring>& request);

// The one call for a silent job (install, repair, --stage, --apply ...)
// that met a release newer_setup_for (operations.h) says a newer program
// must do: fetches and checks that program, then run_hand_over with the
// job's own arguments. kExitFailed with `error` when the program could not
// be fetched, checked or kept (nothing else changed); else the new
// program's exit code.
int run_silent_hand_over(const std::filesystem::path& folder, const std::string& base_url,
                         const update::CarriedSetup& setup, const std::vector<std::wstring>& request,
                         update::Failure& error);

}  // namespace qx::setup
