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
constexpr float kEditTextHeight = 17;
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

// The page a start-up shows.
Page initial_page(const SetupState& s);

// The reaction to one WM_STATE_CHANGED, after the status was copied.
struct StateReaction {
  bool join = false;
  std::optional<Page> next_page;
  bool retry_probe_later = false;
};
StateReaction react_to_state(Page page, const WorkerStatus& shown, bool worker_joinable);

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
// The folder edit control inside the path field, in device pixels.
WindowPlacement edit_placement(float scale);
// The edit control's GDI font height (negative: character height).
int edit_font_height(float scale);

// Folder field text: trailing backslashes and spaces removed.
std::wstring trim_folder_text(std::wstring text);
// BROWSE appends "Quorvex" unless the pick is named so (any case) or holds the game.
bool browse_appends_game_folder(const std::wstring& last_component, bool installed_there);

// Closing after a first install that never completed removes the folder's
// `update` folder. Only when every entry in it is one the update engine
// writes: a folder of the same name that belongs to someone else is kept.
bool holds_only_engine_files(const std::vector<std::wstring>& names);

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
