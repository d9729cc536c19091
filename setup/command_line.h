// The command-line grammar and the choice of mode: pure functions over the
// argument vector, so that they are tested natively.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "setup/state.h"

namespace qx::setup {

enum class Mode { Relaunch, Screenshots, Silent, Wizard };

// What the scan of the arguments yields besides the options in SetupState.
struct CommandLine {
  bool from_temp = false;
  std::wstring screenshot_dir;
};

// Scans the arguments once, left to right; later options win field by field.
// Unknown arguments are ignored. Writes only the options it names.
CommandLine parse_command_line(const std::vector<std::wstring>& args, SetupState& s);

// True when `program_path`'s file name is "uninstall.exe" in any case.
bool is_uninstaller_name(const std::filesystem::path& program_path);

// The relaunch runs only when the uninstaller role came from the file name.
Mode choose_mode(bool named_uninstaller, const CommandLine& cl, const SetupState& s);

// One argument quoted so that CommandLineToArgvW gives it back unchanged:
// always in double quotes, a quote escaped with a backslash, and every run
// of backslashes before a quote (or before the closing quote) doubled, so
// that a drive root "Q:\" stays one argument.
std::wstring quote_argument(std::wstring_view argument);

// The relaunched copy's command line: the copy, the fixed options, the folder
// that holds the running uninstall.exe, and only "--remove-data"/"--silent".
std::wstring relaunch_command_line(const std::wstring& copy_path, const std::wstring& uninstaller_folder,
                                   const std::vector<std::wstring>& args);

// The temporary copy's name, "qx-uninstall-<pid>.exe".
std::wstring relaunch_copy_name(unsigned long process_id);

// The self-deletion of a temporary uninstaller copy: a cmd.exe command run
// in the copy's own folder that deletes it by its bare file name after a
// short wait. No folder text reaches cmd, which expands %NAME% (Wine's cmd
// even inside expanded values); a file name that cmd could expand is never
// given to it, and `command` is then empty.
struct SelfDeletion {
  std::wstring command;
  std::wstring working_folder;
};
SelfDeletion self_deletion(const std::filesystem::path& own_path);

}  // namespace qx::setup
