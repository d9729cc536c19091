// The wizard's page decisions, kept free of Win32 so they can be tested
// natively: status-line choice, which buttons are enabled, progress
// fractions, the reaction to WM_STATE_CHANGED and the folder field's text.
// What is under a point is in hit_testing.h, the window's size and place in
// window_placement.h, the painter's layout report in layout_report.h and the
// font slots in font_slots.h.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "setup/failure_texts.h"
#include "setup/format.h"
#include "setup/hit_testing.h"
#include "setup/state.h"
#include "setup/texts.h"

namespace qx::setup {

// Free space kept on top of the installed size before warning.
constexpr std::uint64_t kSpaceMargin = 64ull * 1024 * 1024;
// The folder field holds at most this many characters with the terminator.
constexpr int kFolderTextChars = 520;

// Minimum width of a progress bar, and the bar's full width.
constexpr float kMinBarWidth = 8;
constexpr float kBarWidth = 600;

enum class Tone { Dim, Amber, Faint };
struct StatusLine {
  TextId id;
  Tone tone;
};

// What the welcome page's status line says; `summary` is true only when the
// release summary is shown, which is also when INSTALL is enabled.
struct WelcomeStatus {
  StatusLine line;
  bool summary = false;
  // Set when the release probe was refused for another reason than the
  // connection: the line is then that failure's headline.
  std::optional<update::FailureKind> failure;
};
WelcomeStatus welcome_status(const SetupState& s);
// The free space the welcome page asks for (before its margin): the whole
// release in a fresh folder; over an installation, a staged copy of every
// file that changes (staging_space_needed).
std::uint64_t welcome_space_needed(const SetupState& s);

// The welcome page offers a second copy beside the installation in
// other_copy_of: a folder other than that one, with nothing installed.
bool offers_second_copy(const SetupState& s);

// The maintenance page's amber line, if any: a text, or a failure's headline.
struct MaintainStatus {
  TextId id = TextId::ServerUnreachable;
  std::optional<update::FailureKind> failure;
};
std::optional<MaintainStatus> maintain_status(const SetupState& s);

struct MaintainButtons {
  bool repair_reinstall = false;
  bool play = false;
};
MaintainButtons maintain_buttons(const SetupState& s);

// The release the maintenance page offers as its first action ("UPDATE TO
// 1.0.1"): the service's release when it is newer than the installed
// record's; empty when there is none.
std::string offered_update(const SetupState& s);

// The title bar's close control works except while files are removed and once
// an install has passed its download phase; WM_CLOSE follows the same rule.
bool close_enabled(const SetupState& s);

// Progress fraction: full once the download phase is over, 0 without a total.
double progress_fraction(const WorkerStatus& w);
double removal_fraction(const WorkerStatus& w);
int percent_of(double fraction);
float bar_width(double fraction);

// The phase or retry line of the progress page.
StatusLine progress_status(const WorkerStatus& w);

// An install can still be stopped: while it downloads, and during a
// reinstall's removal (it stops once that is done, before the download).
// Once files are placed it runs to its end.
bool can_stop(const WorkerStatus& w);

// The amounts line counts files while a reinstall removes the old ones.
bool counts_files(const WorkerStatus& w);
// Speed and time left only while downloading and not waiting for a retry.
bool shows_speed(const WorkerStatus& w);

// The shown status after a publication: within one step (same phase) the bar
// never goes back, so a lower fraction keeps the previous counters.
WorkerStatus next_shown_status(const WorkerStatus& previous, const WorkerStatus& published);

// The speed samples after a publication was shown: only downloads at full
// speed are sampled; a retry wait, another step or counters that went back
// start the window afresh.
void track_speed(SpeedSamples& samples, const WorkerStatus& previous, const WorkerStatus& shown, double now);

// The failed page's headline reason for a failure that was not a cancel.
TextId failure_reason(const WorkerStatus& w);

// Why RETRY on the failed page cannot start, if it cannot.
std::optional<TextId> retry_blocked_reason(const SetupState& s);
// RETRY is enabled unless a program runs from the folder (as INSTALL and
// REPAIR are); the page then says why.
bool retry_enabled(const SetupState& s);

// The line that asks the player to close what runs from the folder: "Close
// Quorvex" only when it is the game itself, else the program by its name.
std::wstring close_running_text(const SetupState& s);

// The page a start-up shows.
Page initial_page(const SetupState& s);

// The reaction to one WM_STATE_CHANGED, after the status was copied.
struct StateReaction {
  bool join = false;
  std::optional<Page> next_page;
  bool retry_probe_later = false;
  // The install fetched the newer setup program: the window closes and that
  // program takes the job over.
  bool hand_over = false;
};
StateReaction react_to_state(Page page, const WorkerStatus& shown, bool worker_joinable);

// What the removed page says. An uninstall that could not remove
// everything keeps the record and the Uninstall entry for a retry; the page
// then says so, with the engine's message naming what stayed and how to
// finish, under the failure emblem.
struct RemovedView {
  bool succeeded = true;
  TextId title = TextId::RemovedTitle;
  TextId line = TextId::ThanksForPlaying;
  bool shows_error = false;  // the engine's message as a detail line
  bool lists_left = false;   // what stayed, in the page's language: the first path, then a count
  // A failure before any file was touched (another run holds the folder, a
  // damaged journal): its headline instead of the hint about open files.
  std::optional<update::FailureKind> failure;
  bool offers_retry = false;  // TRY AGAIN beside CLOSE
};
RemovedView removed_view(const WorkerStatus& w);

// What keeps the uninstall page's UNINSTALL from working, said on the page:
// nothing installed in the folder, another run working on it, or the game
// running from it.
std::optional<TextId> uninstall_blocker(const SetupState& s, bool installed);

// The failed page: its title, the failure whose headline and advice it
// shows, whether the engine's message follows as the small detail line, and
// whether it offers another folder.
struct FailedView {
  TextId title = TextId::InstallStopped;
  update::FailureKind kind = update::FailureKind::None;
  bool shows_detail = false;
  bool other_folder = false;
  // The folder could not be written at all: its own text says so and advises.
  bool not_writable = false;
};
FailedView failed_view(const WorkerStatus& w);

// The progress page's title for the operation it shows.
TextId progress_title(MaintenanceAction action);
// The title bar's text: the uninstaller says it is one.
TextId window_title(bool uninstall_mode);

// What the stop confirmation says will happen: the download stops and is
// kept for Retry, or the window closes and a first install's download is
// deleted, or it closes and keeps it.
TextId stop_install_line(bool closes, bool discards);

// Keys. Enter presses the page's default and Escape does what the page's
// way back or out is; CommandNone where the key does nothing. A destructive
// action is never a default.
enum class Key { Enter, Space, Escape };
struct PageKeys {
  int enter = CommandNone;
  int escape = CommandNone;
};
PageKeys page_keys(Page page);
// The checkboxes: Space toggles them, Enter never does.
bool is_toggle(int command);
// The command a key runs with `focus` focused (CommandNone or FocusField when
// no control of the page's own has the focus): Space presses the focused
// control, Enter a focused button or link and otherwise the page's default.
int key_command(Page page, Key key, int focus);

// A click that comes this soon after a click changed the page is the rest
// of a double-click on the page before, and is ignored; any click is taken
// before a click has changed the page (page_changed_at 0).
bool accepts_click(double now, double page_changed_at, double guard_seconds);

// The folder's key among the wizard windows: the folder lock's name, so
// that every spelling of one folder gives one key; never 0.
std::uint64_t folder_window_key(const std::string& folder_lock_name);

// Pages that report a failure (failure emblem, taskbar error state).
bool shows_failure(Page page, const WorkerStatus& w);

// Folder field text: trailing backslashes and spaces removed.
std::wstring trim_folder_text(std::wstring text);
// BROWSE appends "Quorvex" unless the pick is named so (any case) or holds the game.
bool browse_appends_game_folder(const std::wstring& last_component, bool installed_there);

// Closing after a first install that never completed removes the folder's
// `update` folder. Only when every entry in it is one the update engine
// writes (is_engine_entry, the uninstall's own list): a folder of the same
// name that belongs to someone else is kept.
bool holds_only_engine_files(const std::vector<std::wstring>& names);

}  // namespace qx::setup
