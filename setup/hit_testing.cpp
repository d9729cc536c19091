// Hit testing and keyboard focus order over the painter's regions.
#include "setup/hit_testing.h"

#include <algorithm>

#include "setup/window_placement.h"

namespace qx::setup {

// Bounds are half-open: a region at x=10 with w=20 covers x from 10 up to but not including 30, so
// a point at exactly 30 falls through to an earlier region or to -1.
int region_at(const std::vector<HitRegion>& regions, float px, float py) {
  for (int i = static_cast<int>(regions.size()) - 1; i >= 0; --i) {
    const HitRegion& r = regions[i];
    if (r.x <= px && px < r.x + r.w && r.y <= py && py < r.y + r.h) return i;
  }
  return -1;
}

int enabled_command_at(const std::vector<HitRegion>& regions, float px, float py) {
  const int i = region_at(regions, px, py);
  if (i < 0 || !regions[i].enabled) return 0;
  return regions[i].command;
}

bool is_caption_point(const std::vector<HitRegion>& regions, float px, float py) {
  // Only points left of the title buttons and inside the title bar's height can drag; within that
  // strip an enabled region keeps the click, while empty space and disabled regions drag the
  // window.
  if (!(px < kTitleButtonsLeft && py < kTitleBarHeight)) return false;
  return enabled_command_at(regions, px, py) == 0;
}

bool is_language_command(int command) { return command >= LanguageEnglish && command <= LanguagePortuguese; }

// The order is the order in which regions were recorded.
int next_focus(const std::vector<HitRegion>& regions, int current, bool backwards, bool menu_open) {
  std::vector<int> order;
  for (const HitRegion& r : regions) {
    if (!r.enabled || r.command == CommandNone) continue;
    if (menu_open != is_language_command(r.command)) continue;
    // A command recorded by several regions is listed once, at its first position.
    if (std::find(order.begin(), order.end(), r.command) == order.end()) order.push_back(r.command);
  }
  if (order.empty()) return 0;
  const auto at = std::find(order.begin(), order.end(), current);
  const int n = static_cast<int>(order.size());
  // A current command that is not in the order, such as 0 or a row of the closed menu, lands on
  // the first entry, or on the last when going backwards.
  if (at == order.end()) return backwards ? order.back() : order.front();
  const int i = static_cast<int>(at - order.begin());
  // Adding n-1 rather than subtracting 1 keeps the index non-negative: with n=3 and i=0, going
  // backwards gives (0+2)%3=2, the last entry.
  return order[(i + (backwards ? n - 1 : 1)) % n];
}

}  // namespace qx::setup
