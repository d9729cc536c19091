// The game's updater: what the game runs while it plays (check, stage) and
// when it quits (apply, then start it again). The program the install
// leaves in the game folder serves it through these options, which take
// precedence over its name. The grammar, the check's line and the exit
// codes are pure and tested natively; the Win32 layer is game_updater_win.cpp.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "update/answer.h"

namespace qx::setup {

// Exit codes of the updater's jobs (0, 1 and 2 mean what they mean for the
// rest of the program).
inline constexpr int kUpdaterDone = 0;         // done; for --check: the installed release is current
inline constexpr int kUpdaterFailed = 1;       // the job failed; the message says why
inline constexpr int kUpdaterRefused = 2;      // the command line was refused; nothing was done
inline constexpr int kUpdaterOffered = 10;     // --check: a newer release is offered
inline constexpr int kUpdaterRequired = 11;    // --check: the offered release is required
inline constexpr int kUpdaterWaitTimedOut = 12;  // --apply: the game did not end in time; nothing was changed

inline constexpr int kDefaultWaitSeconds = 60;
inline constexpr int kMaxWaitSeconds = 3600;

enum class UpdaterJob { None, Check, Stage, Apply };

struct UpdaterRequest {
  UpdaterJob job = UpdaterJob::None;
  std::wstring folder;  // --dir; empty: the folder of the running program
  std::uint64_t rate_limit = 0;  // bytes per second; 0 for none
  bool wait = false;
  std::uint32_t wait_pid = 0;
  int wait_seconds = kDefaultWaitSeconds;
  bool relaunch = false;
  std::vector<std::wstring> relaunch_args;  // everything after --relaunch, as given
  bool window = false;
  std::uint32_t handed_over_by = 0;  // --handed-over: the older program's process id
  std::string error;  // why the command line is refused (UTF-8); empty when usable
};

// True when the arguments ask for one of the updater's jobs: --check,
// --stage or --apply before any --relaunch.
bool is_updater_command_line(const std::vector<std::wstring>& args);

// Exactly one job; --dir FOLDER (absolute); --rate-limit RATE with --stage
// or --apply; --wait-pid PID, --wait-seconds N (1 to 3600), --window and
// --relaunch ARGS... (the rest of the line) with --apply only.
UpdaterRequest parse_updater_command_line(const std::vector<std::wstring>& args);

// The updater's part of the usage text.
std::string updater_usage_text();

// What --check found.
struct CheckReport {
  std::string installed;   // the installed release's version
  std::string offered;     // the newer release offered; empty when current
  std::string kind;        // the offered release's manifest kind ("optional", "critical", ...); empty when unknown
  bool required = false;   // the service requires the offered release
  bool bytes_known = false;
  std::uint64_t download_bytes = 0;
  bool needs_newer_setup = false;  // the offered release needs a newer setup program than this one
};

// Whether the answer offers a release newer than `installed`.
bool offers_newer(const UpdateAnswer& answer, const std::string& installed);

// The answer's "required" asks for the release: anything but "none" (the
// service says "critical").
bool is_required(const std::string& required);

// The check's one line of JSON, ending with a line feed: installed,
// offered (null when current), kind, required, download_bytes (null when
// unknown), needs_newer_setup.
std::string check_json(const CheckReport& report);

// 0 current, 10 offered, 11 offered and required.
int check_exit_code(const CheckReport& report);

// The message when the game does not end within the wait.
std::string wait_timeout_message(std::uint32_t pid, int seconds);

// The command line that starts the game again: the game quoted, then each
// argument quoted so that it arrives unchanged.
std::wstring relaunch_command(const std::wstring& game_exe, const std::vector<std::wstring>& args);

}  // namespace qx::setup
