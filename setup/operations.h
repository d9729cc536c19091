// Install operations: the facts about the chosen folder, the three workers
// (release probe, install, uninstall), the registration with the Windows
// shell, and the running-game check and launch. Windows only; the decisions
// behind them live in install_plan.h and are tested natively.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "net/update_service.h"
#include "setup/removal.h"
#include "update/failure.h"
#include "update/manifest.h"
#include "update/release_key.h"

namespace qx::setup {

// Workers, started through start(fn, mark_busy) of state.h. Each publishes
// its progress and outcome in the published status.
void probe();      // asks the update service and totals the release's sizes
void install();    // prepares the folder, stages, applies, registers
void uninstall();  // removes the installation; fails, naming what stayed, when something cannot go

// Copies this program into the folder as uninstall.exe (by renames, so a
// running copy is replaced too) unless it already runs from there.
bool place_uninstaller(const std::filesystem::path& folder);

// ---- Handing the job to a newer setup program (hand_over.h) ----
// Whether a signed release manifest needs a newer setup program than this
// one and carries one this run may start (never when this run was itself
// handed the job): `setup` is then that program. False otherwise; `error`
// then holds why the manifest was refused, if it was (NeedsNewerSetup when
// no program can do it).
bool newer_setup_for(const std::string& manifest_text, const update::ReleaseKey& key, update::CarriedSetup& setup,
                     update::Failure& error);
// A release of this compat needs a newer setup program than this one: what
// the service's answer (latest_compat, or the rollout's) says before any
// manifest is fetched.
bool above_readable_compat(std::int64_t compat);
// The highest manifest compat this program reads. Files of the shared
// library ask here: the level is compiled into each program.
std::int64_t readable_compat();
// Fetches that program from the release's base address, checks it against
// the signed size and SHA-256, and keeps it in the folder's update folder
// (or %TEMP%\quorvex-setup before a first install); `exe` is where.
bool fetch_newer_setup_program(const std::filesystem::path& folder, const std::string& base_url,
                               const update::CarriedSetup& setup, const ProgressFn& progress,
                               std::filesystem::path& exe, update::Failure& error);

// Install location: the registered InstallLocation, else <user programs>\Quorvex.
// Empty only when no per-user program folder can be found at all.
std::filesystem::path default_install_folder();

// Creates the folder (and parents) and proves it writable by creating a
// delete-on-close file in it. An empty path is never writable. The folders
// it creates are remembered, so that a failed first install takes away the
// empty ones again.
bool is_writable_folder(const std::filesystem::path& folder);

// update\installed.toml or Quorvex.exe is present in the folder.
bool is_installed_at(const std::filesystem::path& folder);

// Finishes or rolls back an apply that a crash or a kill interrupted, so
// that the pages and the record agree with the files; a folder another run
// is working on is left to that run.
void settle_interrupted_apply(const std::filesystem::path& folder);

// The folder's update folder holds downloaded data an install there goes on
// from: a complete staged file, the kept start of a large blob, or a large
// file's ".part" once a fetched chunk was written into it.
bool holds_download(const std::filesystem::path& folder);

// Free bytes for the caller on the drive of `folder`, measured at its
// nearest existing ancestor; 0 when that fails.
std::uint64_t free_bytes_at(const std::filesystem::path& folder);

// Recomputes installed_here, the installed record's version and files,
// free_bytes, folder_not_writable and game_running for install_dir, then
// asks the window to repaint.
void refresh_folder_facts();

// Deletes every file the folder's installed record lists (read-only ones
// too), the folders they leave empty, and the update engine's own entries in
// the update folder (nothing else there); publishes step progress. False
// when something could not be removed: `left` names it, and the installed
// record stays so that a retry can finish.
bool remove_installed_files(const std::filesystem::path& folder, std::vector<std::filesystem::path>& left,
                            RemovalScope scope = RemovalScope::Everything);

// Deletes the player's data in the roaming application-data folder. False
// when something of it stayed.
bool remove_player_data();

// The first of the player's data folders that still exists; empty when none.
std::filesystem::path player_data_left();

// The Uninstall entry under HKEY_CURRENT_USER (fourteen values), in the key
// of the copy in `folder` (registration_key of install_plan.h). The
// shortcut choices are read from the setup state. Failures are ignored.
void write_uninstall_entry(const std::filesystem::path& folder, const std::string& version,
                           std::uint64_t install_bytes);

// After an update placed a release: the version and size in the folder's
// Uninstall entry, when there is one; the player's other choices stay.
void update_registered_version(const std::filesystem::path& folder, const std::string& version,
                               std::uint64_t install_bytes);

// The Uninstall key (under HKEY_CURRENT_USER) that registers the copy in
// `folder`; empty when none does. The first copy has kUninstallKey, a copy
// in another folder other_copy_key(folder) (install_plan.h).
std::wstring uninstall_key_of(const std::filesystem::path& folder);

// Writes a shell link to <folder>\Quorvex.exe at `link`. Failures are ignored.
void create_shortcut(const std::filesystem::path& link, const std::filesystem::path& folder);

// The two places of "Quorvex.lnk"; empty when the known folder is unavailable.
std::filesystem::path start_menu_link_path();
std::filesystem::path desktop_link_path();

// A process other than this one runs an executable from install_dir.
bool is_game_running();

// The first such process's executable (empty when none), and whether it is
// the game itself.
struct RunningProgram {
  std::wstring image;
  bool is_game = false;
};
RunningProgram program_running_in_folder();

// Records in the window's state what runs from install_dir; returns
// whether that changed.
bool refresh_running_program();

// Starts <install_dir>\Quorvex.exe in its folder without waiting for it.
void launch_game();

}  // namespace qx::setup
