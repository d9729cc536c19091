// Pure decisions of the wizard; the window and the painter only carry them out.
#include "setup/page_logic.h"

#include <algorithm>
#include <cmath>
#include <cwctype>
#include <string_view>

namespace qx::setup {

WelcomeStatus welcome_status(const SetupState& s) {
  const WorkerStatus& w = s.shown;
  if (s.game_running) return {{TextId::CloseGameFirst, Tone::Amber}};
  if (s.folder_not_writable) return {{TextId::FolderNotWritable, Tone::Amber}};
  if (w.no_release) return {{TextId::NoWindowsRelease, Tone::Amber}};
  if (!w.release_ready) {
    if (!w.probe_error.empty()) return {{TextId::ServerUnreachable, Tone::Amber}};
    return {{TextId::LookingForVersion, Tone::Dim}};
  }
  // Overflow-safe form of free < install + margin.
  if (s.free_bytes != 0 && !s.installed_here &&
      (w.install_bytes >= UINT64_MAX - kSpaceMargin || s.free_bytes < w.install_bytes + kSpaceMargin))
    return {{TextId::NotEnoughSpace, Tone::Amber}};
  return {{TextId::ReleaseSummary, Tone::Dim}, true};
}

std::optional<TextId> maintain_status(const SetupState& s) {
  const WorkerStatus& w = s.shown;
  if (s.game_running) return TextId::CloseGameFirst;
  if (w.no_release) return TextId::NoWindowsRelease;
  if (!w.release_ready && !w.probe_error.empty()) return TextId::ServerUnreachable;
  return std::nullopt;
}

MaintainButtons maintain_buttons(const SetupState& s) {
  return {!s.game_running && s.shown.release_ready, !s.game_running};
}

bool close_enabled(const SetupState& s) {
  if (s.page == Page::Removing) return false;
  if (s.page == Page::Progress && s.shown.phase != InstallPhase::Downloading) return false;
  return true;
}

double progress_fraction(const WorkerStatus& w) {
  if (w.phase != InstallPhase::Downloading) return 1.0;
  return removal_fraction(w);
}

double removal_fraction(const WorkerStatus& w) {
  if (w.total_bytes == 0) return 0;
  return std::clamp(static_cast<double>(w.done_bytes) / static_cast<double>(w.total_bytes), 0.0, 1.0);
}

int percent_of(double fraction) { return static_cast<int>(fraction * 100); }

float bar_width(double fraction) { return std::max(static_cast<float>(fraction * kBarWidth), kMinBarWidth); }

StatusLine progress_status(const WorkerStatus& w) {
  if (w.retry_seconds >= 1) return {TextId::ConnectionLostRetry, Tone::Amber};
  switch (w.phase) {
    case InstallPhase::Downloading: return {TextId::PhaseDownloading, Tone::Faint};
    case InstallPhase::Placing: return {TextId::PhasePlacing, Tone::Faint};
    default: return {TextId::PhaseShortcuts, Tone::Faint};
  }
}

Page initial_page(const SetupState& s) {
  if (s.uninstall_mode) return Page::Uninstall;
  return s.installed_here ? Page::Maintain : Page::Welcome;
}

StateReaction react_to_state(Page page, const WorkerStatus& w, bool worker_joinable) {
  StateReaction r;
  if (page == Page::Progress) {
    if (!w.busy && worker_joinable) {
      r.join = true;
      r.next_page = w.succeeded ? Page::Done : Page::Failed;
    }
  } else if (page == Page::Removing) {
    if (!w.busy && worker_joinable) {
      r.join = true;
      r.next_page = Page::Removed;
    }
  } else if (page == Page::Welcome || page == Page::Maintain) {
    const bool failed = !w.probing && !w.probe_error.empty();
    if (!w.busy && worker_joinable && (w.release_ready || w.no_release || failed)) {
      r.join = true;
      r.retry_probe_later = failed;
    }
  }
  return r;
}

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
  if (!(px < kTitleButtonsLeft && py < kTitleBarHeight)) return false;
  return enabled_command_at(regions, px, py) == 0;
}

WindowPlacement window_placement(int dpi, int work_left, int work_top, int work_width, int work_height) {
  const double scale = dpi / 96.0;
  const int width = static_cast<int>(scale * kCanvasWidth + 0.5);
  const int height = static_cast<int>(scale * kCanvasHeight + 0.5);
  return {work_left + (work_width - width) / 2, work_top + (work_height - height) / 2, width, height};
}

WindowPlacement edit_placement(float scale) {
  const RectF f = kPathField;
  return {static_cast<int>(scale * (f.x + kEditInset)),
          static_cast<int>(scale * ((f.h - kEditTextHeight) * 0.5f + f.y)),
          static_cast<int>(scale * (f.w - 2 * kEditInset)),
          static_cast<int>(scale * kEditTextHeight + 0.5f)};
}

int edit_font_height(float scale) { return -static_cast<int>(scale * 15 + 0.5f); }

std::wstring trim_folder_text(std::wstring text) {
  while (!text.empty() && (text.back() == L'\\' || text.back() == L' ')) text.pop_back();
  return text;
}

bool browse_appends_game_folder(const std::wstring& last_component, bool installed_there) {
  static const std::wstring kGame = L"quorvex";
  bool named = last_component.size() == kGame.size();
  for (std::size_t i = 0; named && i < kGame.size(); ++i)
    named = static_cast<wchar_t>(std::towlower(last_component[i])) == kGame[i];
  return !named && !installed_there;
}

bool holds_only_engine_files(const std::vector<std::wstring>& names) {
  static const wchar_t* const kEngineNames[] = {L"installed.toml", L"installed.sig", L"index.toml", L"staged",
                                                L"rollback"};
  for (std::wstring name : names) {
    for (auto& ch : name) ch = static_cast<wchar_t>(std::towlower(ch));
    constexpr std::wstring_view kPart = L".part";
    if (name.size() > kPart.size() && name.compare(name.size() - kPart.size(), kPart.size(), kPart) == 0)
      name.resize(name.size() - kPart.size());
    bool known = false;
    for (const wchar_t* engine : kEngineNames) known = known || name == engine;
    if (!known) return false;
  }
  return true;
}

std::array<int, kFontSlots> assign_font_slots(const std::vector<FontFamilyInfo>& families) {
  std::array<int, kFontSlots> slot = {-1, -1, -1, -1};
  int bold_only = -1;
  for (int i = 0; i < static_cast<int>(families.size()); ++i) {
    const std::wstring& name = families[i].name;
    if (name.find(L"SemiBold") != std::wstring::npos) {
      slot[2] = i;
    } else if (name.find(L"Medium") != std::wstring::npos) {
      slot[1] = i;
    } else if (families[i].has_regular) {
      slot[0] = i;
    } else {
      bold_only = i;
    }
  }
  // Slot 3 is the bold face when there is one; otherwise it shares slot 0.
  slot[3] = bold_only >= 0 ? bold_only : slot[0];
  // Without any regular-style family, slot 0 falls back to the bold-only one;
  // fonts are then created in a style the family has.
  if (slot[0] < 0) slot[0] = bold_only;
  return slot;
}

}  // namespace qx::setup
