// What the entry point calls: one function per mode and the start-up pieces
// that other files of the setup program provide. Windows only.
#pragma once
#include <windows.h>

#include <filesystem>
#include <functional>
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
// `started` (when given): whether the new program ran at all.
int run_hand_over(const std::filesystem::path& exe, const std::vector<std::wstring>& request,
                  bool* started = nullptr);

// The one call for a silent job (install, repair, --stage, --apply ...)
// that met a release newer_setup_for (operations.h) says a newer program
// must do: fetches and checks that program, then run_hand_over with the
// job's own arguments. kExitFailed with `error` when the program could not
// be fetched, checked or kept (nothing else changed); else the new
// program's exit code.
int run_silent_hand_over(const std::filesystem::path& folder, const std::string& base_url,
                         const update::CarriedSetup& setup, const std::vector<std::wstring>& request,
                         update::Failure& error, bool* started = nullptr);
// The game's updater (game_updater.h): --check, --stage or --apply, for the
// game folder of --dir or of the program at `own_path`.
int run_game_updater(const std::vector<std::wstring>& args, const std::filesystem::path& own_path);

// The panel of `--apply --window` (update_panel.h): the status it shows,
// set from any thread; run_with_panel shows it while `work` runs on a
// thread of its own and returns work's result once the panel is gone.
struct PanelStatus;
struct ScreenshotPass;
void set_panel_status(const PanelStatus& status);
int run_with_panel(HINSTANCE instance, const std::function<int()>& work);
// Screenshot mode: the panel's states for one pass, beside the pages.
void panel_screenshots(const std::wstring& folder, const ScreenshotPass& pass, const CLSID& encoder,
                       std::string& report);

// Writes UTF-8 text to standard output (or standard error) as silent mode
// does: a redirected stream as it is, else the parent's console.
void console_write(bool to_error, const std::string& text);

}  // namespace qx::setup
