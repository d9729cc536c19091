// The command-line grammar and the choice of mode: pure functions over the
// argument vector, so that they are tested natively.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "setup/state.h"

namespace qx::setup {

enum class Mode { Relaunch, Screenshots, Silent, Wizard, Usage };

// What the scan of the arguments yields besides the options in SetupState.
struct CommandLine {
  bool from_temp = false;
  std::wstring screenshot_dir;
  bool folder_given = false;  // --dir or /D= named the install folder
  bool help = false;          // --help or /?
  // Why the command line is refused (UTF-8), empty when it is usable. A
  // mistyped option must not let the program go on doing something else.
  std::string error;
};

// Scans the arguments once, left to right; later options win field by field.
// An unknown argument, or an option without the value it takes, sets
// `error` (the first one found). Writes only the options it names.
CommandLine parse_command_line(const std::vector<std::wstring>& args, SetupState& s);

// Why a folder given for a silent run is refused, or empty when it is
// usable: it must be absolute, or it would be resolved against whatever the
// current folder is (and be registered that way).
std::string silent_folder_error(const std::filesystem::path& folder);

// The usage text: every option, one line each, ending with a line feed.
std::string usage_text();

// True when `program_path`'s file name is "uninstall.exe" in any case.
bool is_uninstaller_name(const std::filesystem::path& program_path);

// The relaunch runs only when the uninstaller role came from the file name;
// a refused command line or a request for help runs nothing else.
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
