// The wizard's click commands and what is under a point or next in the
// keyboard's order: hit testing over the regions the painter records.
#pragma once
#include <vector>

#include "setup/state.h"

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
  BackToMaintain = 21,  // from the welcome page of a second copy
};

// Region lookup: the last region containing the point wins, even if disabled.
// Returns its index, or -1.
int region_at(const std::vector<HitRegion>& regions, float px, float py);
// The command under the point if its region is enabled, else 0.
int enabled_command_at(const std::vector<HitRegion>& regions, float px, float py);
// True where the borderless window is dragged (WM_NCHITTEST says caption).
bool is_caption_point(const std::vector<HitRegion>& regions, float px, float py);

// Keyboard focus: the next enabled command after `current` in drawing order
// (before it with `backwards`), wrapping; 0 when there is none. While the
// language menu is open only its rows take the focus.
int next_focus(const std::vector<HitRegion>& regions, int current, bool backwards, bool menu_open);
bool is_language_command(int command);

}  // namespace qx::setup
