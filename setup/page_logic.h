// The wizard's decisions, kept free of Win32 so they can be tested natively:
// commands, status-line choice, which buttons are enabled, progress fraction,
// hit testing, window placement, the reaction to WM_STATE_CHANGED and the
// font slot choice.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "setup/format.h"
#include "setup/state.h"
#include "setup/texts.h"

namespace qx::setup {

enum Command : int {
  CommandNone = 0,
  Close = 1,
  Minimize = 2,
  Browse = 3,
  ToggleDesktop = 4,
  ToggleStartMenu = 5,
  OpenTerms = 6,
  OpenLicenses = 7,
  Primary = 8,
  Secondary = 9,
  ToggleLaunch = 10,
  ToggleRemoveData = 11,
  Repair = 12,
  Reinstall = 13,
  ToggleClean = 14,
  InstallElsewhere = 15,
  ToggleLanguages = 16,
  LanguageEnglish = 17,
  LanguageSpanish = 18,
  LanguagePortuguese = 19,
  // Not a click command of its own kind: the folder field's box, which gives
  // the edit control the focus wherever it is clicked.
  FocusField = 20,
};

// The fixed logical canvas and the window's strips, in DIPs.
constexpr float kCanvasWidth = 880;
constexpr float kCanvasHeight = 540;
constexpr float kTitleBarHeight = 44;
constexpr float kTitleButtonsLeft = 788;
struct RectF {
  float x, y, w, h;
};
constexpr RectF kPathField = {164, 280, 428, 38};
constexpr float kEditInset = 12;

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
};
WelcomeStatus welcome_status(const SetupState& s);
// The free space the welcome page asks for (before its margin): the whole
// release in a fresh folder; over an installation, a staged copy of every
// file that changes (staging_space_needed).
std::uint64_t welcome_space_needed(const SetupState& s);

// The maintenance page's amber line, if any.
std::optional<TextId> maintain_status(const SetupState& s);

struct MaintainButtons {
  bool repair_reinstall = false;
  bool play = false;
};
MaintainButtons maintain_buttons(const SetupState& s);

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

// Why RETRY on the failed page cannot start, if it cannot.
std::optional<TextId> retry_blocked_reason(const SetupState& s);

// The page a start-up shows.
Page initial_page(const SetupState& s);

// The reaction to one WM_STATE_CHANGED, after the status was copied.
struct StateReaction {
  bool join = false;
  std::optional<Page> next_page;
  bool retry_probe_later = false;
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
};
RemovedView removed_view(const WorkerStatus& w);

// Pages that report a failure (failure emblem, taskbar error state).
bool shows_failure(Page page, const WorkerStatus& w);

// Region lookup: the last region containing the point wins, even if disabled.
// Returns its index, or -1.
int region_at(const std::vector<HitRegion>& regions, float px, float py);
// The command under the point if its region is enabled, else 0.
int enabled_command_at(const std::vector<HitRegion>& regions, float px, float py);
// True where the borderless window is dragged (WM_NCHITTEST says caption).
bool is_caption_point(const std::vector<HitRegion>& regions, float px, float py);

// Window placement for a DPI inside a monitor's work area.
struct WindowPlacement {
  int x, y, width, height;
};
WindowPlacement window_placement(int dpi, int work_left, int work_top, int work_width, int work_height);
// The folder edit control inside the path field, in device pixels: as high
// as its font's line (text_height, device pixels) and centred in the field.
WindowPlacement edit_placement(float scale, int text_height);
// The edit control's GDI font height (negative: character height).
int edit_font_height(float scale);

// Keyboard focus: the next enabled command after `current` in drawing order
// (before it with `backwards`), wrapping; 0 when there is none. While the
// language menu is open only its rows take the focus.
int next_focus(const std::vector<HitRegion>& regions, int current, bool backwards, bool menu_open);
bool is_language_command(int command);

// Folder field text: trailing backslashes and spaces removed.
std::wstring trim_folder_text(std::wstring text);
// BROWSE appends "Quorvex" unless the pick is named so (any case) or holds the game.
bool browse_appends_game_folder(const std::wstring& last_component, bool installed_there);

// Closing after a first install that never completed removes the folder's
// `update` folder. Only when every entry in it is one the update engine
// writes (is_engine_entry, the uninstall's own list): a folder of the same
// name that belongs to someone else is kept.
bool holds_only_engine_files(const std::vector<std::wstring>& names);

// The layout the painter reports while it draws (screenshot mode writes it
// beside the pictures), and the checks made on it: every text fits the room
// it was given, and nothing touches anything else.
enum class LayoutKind : int { Text = 0, Shape = 1 };
struct LayoutItem {
  LayoutKind kind = LayoutKind::Text;
  RectF box{};         // the room given: a paragraph's rectangle, a shape's own rectangle
  RectF extent{};      // what a text takes as measured: its lines' box
  int container = -1;  // index of the shape a text belongs in (a button's label), else -1
  bool popup = false;  // drawn over the page (the language menu): not compared with the page
  std::string text;    // UTF-8, for messages
};
// A text or shape keeps this far from every shape, in DIPs. Texts' line
// boxes hold the font's whole ascent and descent, so two of them may meet
// but not overlap.
constexpr float kShapeGap = 2;
// A label keeps this much of its shape free on the left and right.
constexpr float kLabelPadding = 4;
// Measuring noise allowed when a text fills its box exactly.
constexpr float kLayoutSlack = 0.05f;
std::vector<std::string> layout_faults(const std::vector<LayoutItem>& items);

// One report line: "stem<TAB>kind<TAB>container<TAB>popup<TAB>box<TAB>extent<TAB>text",
// rectangles as four numbers separated by spaces.
std::string layout_report_line(const std::string& stem, const LayoutItem& item);
// Every item of a report by the stem it belongs to, in order; false on a
// malformed line.
bool parse_layout_report(const std::string& report,
                         std::vector<std::pair<std::string, std::vector<LayoutItem>>>& pages, std::string& error);

// Font slots (Regular, Medium, SemiBold, Bold) filled from the families of
// the embedded collection, in the order the platform lists them. A family
// without the regular style never lands in slot 0, so the regular-style
// fonts every page creates always exist.
struct FontFamilyInfo {
  std::wstring name;
  bool has_regular = true;
};
constexpr int kFontSlots = 4;
std::array<int, kFontSlots> assign_font_slots(const std::vector<FontFamilyInfo>& families);

}  // namespace qx::setup
