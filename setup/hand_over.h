// Handing the job to a newer setup program: a release this program cannot
// read carries one, and the old program fetches it, checks it against the
// signed manifest and starts it with the same request. The decisions here
// are pure; the Win32 steps are in hand_over_win.cpp.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "update/manifest.h"

namespace qx::setup {

// Whether this run may hand its job to the carried program: there is one,
// it reads more than this program (`readable`) and at least what the
// release needs (`release_compat`; 0 when the manifest could not be read,
// and the program's own level stands for it), and this run was not itself
// handed the job, so a hand-over never loops.
bool may_hand_over(const update::CarriedSetup& setup, std::int64_t release_compat, std::int64_t readable,
                   bool handed_over);

// Where the fetched program is kept: in the game folder's update folder
// when the game is installed there, else in <temp>/quorvex-setup (a first
// install has no folder yet). Empty when neither is known.
std::filesystem::path carried_setup_path(const std::filesystem::path& folder, bool installed,
                                         const std::filesystem::path& temp, const std::string& sha256);

// The request a wizard hands over: the folder, the maintenance action and
// the shortcut choices it settled on.
std::vector<std::wstring> wizard_request(const std::filesystem::path& folder, int action, bool clean,
                                         bool desktop_shortcut, bool start_menu_shortcut,
                                         const std::string& channel = {});

// The new program's arguments: the same request, without any earlier
// "--handed-over PID" pair, and "--handed-over <pid>" of this process; all
// before any --relaunch, whose rest is the game's, and without the updater's
// finished --wait-pid/--wait-seconds.
std::vector<std::wstring> hand_over_arguments(const std::vector<std::wstring>& args, unsigned long pid);

// The full command line for CreateProcessW: the program, then every
// argument quoted so that it arrives unchanged.
std::wstring hand_over_command_line(const std::wstring& program, const std::vector<std::wstring>& args,
                                    unsigned long pid);

// Places `program` (the running setup program's bytes) in the game folder
// as `name` (uninstall.exe) without ever leaving the folder without one:
// written whole as update/program.next, the current one renamed to
// update/program.old (a running exe can be renamed, never overwritten),
// program.next renamed into place, program.old removed when it can go.
bool replace_folder_program(const std::filesystem::path& folder, const std::wstring& name, std::string_view program,
                            std::string& error);

// Run at every start: finishes or undoes a replacement that a kill
// interrupted, so the folder holds the old or the new program whenever it
// held one, and drops what is left of the attempt.
void recover_folder_program(const std::filesystem::path& folder, const std::wstring& name);

}  // namespace qx::setup
