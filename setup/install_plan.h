// The decisions behind the install operations, kept free of Win32 so they
// are tested natively: the retry schedule, the Uninstall entry's values,
// where the default folder comes from, which processes run "from the
// folder", what an uninstall removes, and the console lines of silent mode.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "setup/state.h"
#include "update/limits.h"

namespace qx::setup {

// ---- Limits ---------------------------------------------------------------
inline constexpr int kInstallAttempts = 6;
inline constexpr int kRetryWaitSeconds[kInstallAttempts - 1] = {2, 5, 10, 20, 30};
inline constexpr int kRetryPollMilliseconds = 100;  // cancel is checked this often while waiting
inline constexpr int kRetryPollsPerSecond = 1000 / kRetryPollMilliseconds;
// The probe's manifest fetch takes any manifest the engine accepts.
inline constexpr std::uint64_t kManifestLimit = update::kManifestMaxBytes;
inline constexpr std::size_t kRemovalPostEvery = 64;   // files removed between posted messages
inline constexpr std::size_t kRegistryPathChars = 520;  // InstallLocation read buffer, terminator included
inline constexpr std::size_t kModulePathChars = 520;    // own path and process image names

// ---- Fixed names ----------------------------------------------------------
inline constexpr char kGameName[] = "Quorvex";
inline constexpr wchar_t kGameNameW[] = L"Quorvex";
inline constexpr wchar_t kGameExe[] = L"Quorvex.exe";
inline constexpr wchar_t kUninstallerExe[] = L"uninstall.exe";
inline constexpr wchar_t kLinkName[] = L"Quorvex.lnk";
inline constexpr wchar_t kProbeFileName[] = L".qx-setup-probe";
inline constexpr wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quorvex";
// The Uninstall entries of copies in other folders sit beside it, named
// kUninstallKey + "-" + 16 hexadecimal digits (registration_key).
inline constexpr wchar_t kUninstallRoot[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr wchar_t kOtherCopyKeyPrefix[] = L"Quorvex-";
inline constexpr wchar_t kAppUserModelKey[] = L"Software\\Classes\\AppUserModelId\\Godot.Quorvex.0";
inline constexpr char kTarget[] = "windows";
inline constexpr char kChannel[] = "stable";
inline constexpr char kAskedVersion[] = "0.0.0";  // the setup always installs from nothing
inline constexpr char kNotWritableMessage[] = "The folder can't be written to";
inline constexpr char kNoReleaseMessage[] = "There is no Windows release yet.";
inline constexpr char kGameRunningMessage[] = "Quorvex is running: close it first";
inline constexpr char kUninstallerCopyFailed[] = "uninstall.exe could not be written";
inline constexpr char kCancelledMessage[] = "cancelled";  // a cancel before any download

// ---- Install --------------------------------------------------------------

// Seconds to wait after failed attempt `attempt` (0-based) before the next
// one; 0 when that was the last attempt.
int retry_wait_seconds(int attempt);
// Whether a failed staging is worth another attempt: a refused key or key
// list is not, since waiting changes neither (the page says what to do).
bool worth_retrying(update::FailureKind kind);

// The update service's base address: the environment's value unless it is
// missing or empty, else the built-in default.
std::string service_base(const char* environment_value);

// The manifest's address from the service's answer.
std::string manifest_url(const UpdateAnswer& answer);

// The bytes an install writes into the folder before it frees any: a staged
// copy of every release file that differs from the installed one (path and
// sha256 from the installed record, `installed`, path -> sha256; every file
// when it is empty). The files it replaces are set aside only at apply.
std::uint64_t staging_space_needed(const std::vector<update::ManifestFile>& release,
                                   const std::map<std::string, std::string>& installed);

// ---- Uninstall entry ------------------------------------------------------

struct RegistryValue {
  std::wstring name;
  bool is_dword = false;
  std::wstring text;       // REG_SZ data, written with its terminating zero
  std::uint32_t dword = 0;  // REG_DWORD data
};

// The release's installed size in KiB, kept to 32 bits.
std::uint32_t estimated_size_kib(std::uint64_t install_bytes);

// The fourteen values of the Uninstall entry, in the order they are written.
std::vector<RegistryValue> uninstall_entry_values(const std::wstring& folder, const std::wstring& version,
                                                  std::uint64_t install_bytes, bool desktop_shortcut,
                                                  bool start_menu_shortcut, const std::wstring& website,
                                                  const std::wstring& display_name = kGameNameW);

// ---- Two or more copies ---------------------------------------------------
// Each installed copy has its own Uninstall entry. The first keeps the key
// of every earlier build (kUninstallKey), so installations made before are
// found; a copy in another folder gets a key of its own, named after its
// folder, whose DisplayName shows the folder.

// The folder as one comparable text: '/' as '\\', "." and ".." resolved,
// no final separator (a drive's root keeps its own), lower case.
std::wstring folder_key(const std::filesystem::path& folder);

// Two spellings of one folder (letter case, separators, a final one).
bool same_folder_text(const std::filesystem::path& a, const std::filesystem::path& b);

// The Uninstall key (under HKEY_CURRENT_USER) of a copy in `folder` other
// than the first: kUninstallKey + "-" + the first 16 hexadecimal digits of
// the SHA-256 of folder_key(folder) as UTF-16LE. Stable across runs and builds.
std::wstring other_copy_key(const std::filesystem::path& folder);

// A key name (under kUninstallRoot) other_copy_key makes: the prefix and 16
// lower-case hexadecimal digits.
bool is_other_copy_key_name(std::wstring_view name);

// Where the registration of an install into `folder` goes: the first key
// when it already names this folder, else this folder's own key when it
// exists, else the first key when nobody holds it, else this folder's own.
// `first_location` is the first key's InstallLocation, `first_exists`
// whether that key exists at all.
std::wstring registration_key(const std::filesystem::path& folder, bool first_exists,
                              const std::wstring& first_location, bool own_key_exists);

// The name shown in the list of installed programs: the game's name for the
// first key, the game's name and the folder for another.
std::wstring registration_display_name(const std::wstring& key, const std::filesystem::path& folder);

// The folder the wizard offers when several copies are registered: the
// first key's, else the first of the others' (in key name order) that is
// not empty.
std::wstring preferred_registered_folder(const std::wstring& first_location,
                                         const std::vector<std::wstring>& other_locations);

// ---- Install location -----------------------------------------------------

// The folder to offer: the registered location when it is not empty, else
// <user program files>\Quorvex, else <local app data>\Programs\Quorvex.
// Empty known folders are never joined with a relative name (that would
// point at a drive's root): when both are empty the result is empty.
std::filesystem::path choose_install_folder(const std::wstring& registered,
                                            const std::filesystem::path& user_program_files,
                                            const std::filesystem::path& local_app_data);

// `base` / `name`, or empty when `base` is empty or not absolute.
std::filesystem::path under_known_folder(const std::filesystem::path& base, const std::filesystem::path& name);

// "Install in another folder" installs a second copy; the first stays. The
// folder it suggests: "<parent of current>\\Quorvex 2" (3, 4, ...), the
// first that `in_use` does not claim (a file, or a folder with anything in
// it); <current>\\Quorvex 2 for a drive's root. Never `current` itself.
std::filesystem::path second_copy_folder(const std::filesystem::path& current,
                                         const std::function<bool(const std::filesystem::path&)>& in_use);

// ---- Running-game check ---------------------------------------------------

// The folder as the prefix of the processes that run from it: ends in exactly
// one separator more than the folder has, so a sibling sharing the first
// letters does not match.
std::wstring folder_prefix(std::wstring absolute_folder);

// True when `image` starts with `prefix`; `same_ignoring_case` compares two
// texts of equal length (the platform's ordinal comparison).
bool image_in_folder(std::wstring_view image, std::wstring_view prefix,
                     bool (*same_ignoring_case)(std::wstring_view, std::wstring_view));

// ---- Uninstall ------------------------------------------------------------

struct RemovalPlan {
  std::vector<std::filesystem::path> files;    // in record order
  std::vector<std::filesystem::path> folders;  // that held them, longest path first, each once
};

// What removing the listed files (relative, '/' separated) from `folder`
// touches. Only folders strictly inside `folder` are candidates.
RemovalPlan removal_plan(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& listed);

// True when removing file number `removed` (1-based) should post a message.
bool removal_posts_after(std::size_t removed);

// True when `name` (one entry of the update folder) is one of the engine's
// (update::engine_entries(): only these are ever removed from there),
// in any letter case, with or without ".part".
bool is_engine_entry(std::wstring_view name);

// The engine's entries among `names`, in the order they are removed: the
// installed record last, so that an interrupted removal still knows what
// is installed and a retry can finish.
std::vector<std::wstring> engine_removal_order(const std::vector<std::wstring>& names);

// True for the installed record's two files (a reinstall keeps them until
// the new release replaces them), in any letter case.
bool is_record_entry(std::wstring_view name);

// The uninstall's failure message for the paths (UTF-8) it could not remove;
// empty when there are none.
std::string removal_failure_message(const std::vector<std::string>& left);

// ---- Reinstall ------------------------------------------------------------

// A reinstall that stopped after it had removed the game's files: the cause,
// then the state the folder is in and what brings the game back. With
// `data_deleted` it also says that the player's data is gone.
std::string reinstall_failure_message(const std::string& cause, bool data_deleted);

// ---- Running-game check (names) -------------------------------------------

// True when `image` (a process's full path, already known to lie in the
// folder whose prefix is `prefix`) is the game itself: Quorvex.exe directly
// in the folder, in any letter case.
bool is_game_image(std::wstring_view image, std::wstring_view prefix);

// ---- Silent mode ----------------------------------------------------------

struct ConsoleLine {
  bool to_error = false;
  std::string text;  // UTF-8, ends with a line feed
};

// Exit codes of a silent run (2 is the command line's, before anything).
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitRefused = 2;

enum class SilentJob { Install, Repair, Reinstall, CleanReinstall, Uninstall };
// The job the options ask for. --clean followed by --repair repairs.
SilentJob silent_job(bool uninstall_mode, MaintenanceAction action, bool clean_install);

// What silent mode learns about the folder before it asks or changes anything.
struct FolderFacts {
  bool installed = false;     // the installed record or the game's exe is there
  std::string running_image;  // UTF-8 path of a program running from the folder; empty when none
  bool running_is_game = false;
  bool kept_download = false;  // not installed, but a first install's download is kept there
};

// Whether the job may start. When not, `line` says why and `exit_code` is
// the run's; nothing has been changed.
// The uninstall of a folder that held only a kept download.
std::string kept_download_removed_line(const std::string& folder_utf8);

struct SilentCheck {
  bool go = true;
  int exit_code = kExitDone;
  ConsoleLine line;
};
SilentCheck silent_precheck(SilentJob job, const FolderFacts& facts, const std::string& folder_utf8);

// A program runs from the folder: the game by name, anything else by its
// path (UTF-8, as is the folder).
std::string running_message(bool is_game, const std::string& image, const std::string& folder);
ConsoleLine running_line(const FolderFacts& facts, const std::string& folder_utf8);

// The first line of an install, repair or reinstall, once the release is known.
ConsoleLine start_line(SilentJob job, const std::string& version, const std::string& folder_utf8);
// The release needs a newer setup program, which this run fetches and
// hands the job to.
ConsoleLine hand_over_line(const std::string& version);
// The probe found nothing to install.
ConsoleLine probe_failure_line(const WorkerStatus& status);
// One line each time the install starts waiting before another attempt.
ConsoleLine retry_line(int seconds, const std::string& reason);

// The last line of a run and its exit code. `data_left` names (UTF-8) what
// stayed of the player's data when the job was to delete it; empty when
// it is all gone or was to be kept.
struct SilentResult {
  int exit_code = kExitDone;
  ConsoleLine line;
};
SilentResult job_result(SilentJob job, const WorkerStatus& status, const std::string& version,
                        const std::string& folder_utf8, bool remove_data, const std::string& data_left);

}  // namespace qx::setup
