// The one process-wide state of the setup program: options, the status the
// worker publishes under a mutex, the window thread's copy of it, and the
// window's own interaction state. Platform-neutral so that the decisions made
// on it can be tested natively; the window handle is kept as an opaque pointer.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/update_service.h"
#include "update/failure.h"
#include "update/manifest.h"

namespace qx::setup {

// ConfirmCancel asks before a running install is stopped; the install goes
// on under it.
enum class Page : int { Welcome = 0, Maintain, ConfirmClean, Progress, Done, Failed, Uninstall, Removing, Removed,
                        ConfirmCancel };
enum class MaintenanceAction : int { None = 0, Repair = 1, Reinstall = 2 };
// Removing: a reinstall emptying the folder first; done_bytes and total_bytes
// then count files, not bytes. GettingSetup: fetching the newer setup program
// a release carries, which then does the job.
enum class InstallPhase : int { Downloading = 0, Placing = 1, Shortcuts = 2, Removing = 3, GettingSetup = 4 };

// Posted (never sent) by workers to the window after every publication.
constexpr unsigned WM_STATE_CHANGED = 0x8000 + 1;  // WM_APP + 1

struct WorkerStatus {
  bool probing = false;
  bool release_ready = false;
  bool no_release = false;
  std::string probe_error;
  update::FailureKind probe_error_kind = update::FailureKind::None;
  UpdateAnswer answer;
  std::uint64_t install_bytes = 0;
  std::uint64_t download_bytes = 0;
  // The release's files (path, size, sha256; no chunk lists), for the space
  // an install into a given folder needs; null until a manifest was read.
  std::shared_ptr<const std::vector<update::ManifestFile>> release_files;
  bool busy = false;
  InstallPhase phase = InstallPhase::Downloading;
  std::uint64_t done_bytes = 0;
  std::uint64_t total_bytes = 0;
  int retry_seconds = 0;
  // Each wait before another attempt: how many began, the last one's
  // length and the failure that caused it (silent mode prints each).
  int retry_waits = 0;
  int retry_wait = 0;
  std::string retry_reason;
  bool cancelled = false;
  std::string error;
  bool program_running = false;
  // What an uninstall could not remove: the first path (UTF-8) and how
  // many there are; the page says it in the player's language.
  std::string left_first;
  std::size_t left_count = 0;  // the failure: a program runs from the folder
  // An uninstall refused before it touched anything (another run held the
  // folder, its journal could not be settled).
  bool removal_untouched = false;
  // Why the install stopped: what the failed page says and advises.
  update::FailureKind error_kind = update::FailureKind::None;
  bool succeeded = false;
  // The probe found a release this program cannot read, and the newer setup
  // program it carries (empty sha256: none, or none this run may start).
  update::CarriedSetup newer_setup;
  // The install fetched and checked that program here: it now does the job.
  std::filesystem::path hand_over_to;
};

// A clickable rectangle in device-independent pixels, registered on every paint.
struct HitRegion {
  float x = 0, y = 0, w = 0, h = 0;
  int command = 0;
  bool enabled = true;
};

struct TextTable;  // one language's texts (texts.h)

struct SetupState {
  // Options: written only by the thread that runs the mode.
  std::filesystem::path install_dir;
  bool desktop_shortcut = true;
  bool start_menu_shortcut = true;
  bool launch_when_done = true;
  bool remove_data = false;
  MaintenanceAction action = MaintenanceAction::None;
  // The installation whose maintenance page asked for a copy in another
  // folder: the welcome page then offers that copy, and BACK returns here.
  std::filesystem::path other_copy_of;
  bool clean_install = false;
  bool silent = false;
  bool uninstall_mode = false;
  // The channel to follow: --channel, else the one the folder's
  // installation follows (stable when none); an install stores it.
  std::string channel;
  // Read once at startup from install_dir's installation, since the probe
  // runs while the player may still change the folder: where from, the
  // installed version (empty: none) and the rollout bucket (drawn when the
  // installation has none; an install stores it).
  std::filesystem::path settings_folder;
  std::string settings_version;
  std::uint32_t rollout_bucket = 0;
  // This run was started by an older setup program that handed its job over
  // (its process id); such a run never hands over again.
  unsigned long handed_over_by = 0;

  // Published status: workers write it under `mutex`.
  std::mutex mutex;
  WorkerStatus published;

  // Shown status: the window thread's copy, changed only on WM_STATE_CHANGED.
  WorkerStatus shown;

  // Window state (window thread only).
  Page page = Page::Welcome;
  int hover_id = 0;
  int pressed_id = 0;
  bool language_menu_open = false;
  float scale = 1.0f;
  bool game_running = false;
  // What runs from the folder while game_running: its full path, and
  // whether it is the game itself (the pages name any other program).
  std::wstring running_image;
  bool running_is_game = false;
  bool installed_here = false;
  bool folder_not_writable = false;
  // Another Quorvex Setup (a window or a silent run) works on install_dir.
  bool folder_busy = false;
  // What the progress page's operation is, fixed when it starts (the worker
  // turns a reinstall into a repair for its retries).
  MaintenanceAction progress_action = MaintenanceAction::None;
  // The cancel confirmation: whether confirming also closes the window, and
  // whether closing then deletes what was downloaded (a first install).
  bool cancel_closes = false;
  bool cancel_discards = false;
  // When a click last changed the page, seconds on the steady clock; 0 until one does.
  double page_changed_at = 0;
  std::uint64_t free_bytes = 0;
  // The installed record's version and files in install_dir (path ->
  // sha256); empty when no record verifies. Refreshed with the other folder
  // facts, so the painter never reads the record itself.
  std::string installed_version;
  std::map<std::string, std::string> installed_files;
  std::uint64_t installed_bytes = 0;  // the sizes the record lists
  std::deque<std::pair<double, std::uint64_t>> speed_samples;
  double progress_started = 0;
  bool offscreen = false;
  const TextTable* language = nullptr;
  std::vector<HitRegion> regions;

  // Shared without the mutex.
  std::atomic<bool> cancel_requested{false};
  std::thread worker;
  void* window = nullptr;  // HWND workers post to; set before any worker starts
};

SetupState& state();

// Starts `fn` on the one worker slot (joining a finished worker first). With
// `mark_busy` the published status says busy and not succeeded before it runs.
void start(void (*fn)(), bool mark_busy);

// Posts WM_STATE_CHANGED to the window if there is one (no-op natively).
void post_state_changed();

// One locked update of the published status, then one posted WM_STATE_CHANGED
// when a window exists.
template <typename F>
void publish(F&& update) {
  SetupState& s = state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    update(s.published);
  }
  post_state_changed();
}

}  // namespace qx::setup
