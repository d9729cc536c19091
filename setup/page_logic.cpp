// Pure decisions of the wizard; the window and the painter only carry them out.
#include "setup/page_logic.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cwctype>

#include "setup/install_plan.h"

namespace qx::setup {

std::uint64_t welcome_space_needed(const SetupState& s) {
  const WorkerStatus& w = s.shown;
  if (!w.release_files) return s.installed_here ? 0 : w.install_bytes;
  return staging_space_needed(*w.release_files, s.installed_here ? s.installed_files : decltype(s.installed_files){});
}

WelcomeStatus welcome_status(const SetupState& s) {
  const WorkerStatus& w = s.shown;
  if (s.game_running) return {{TextId::CloseGameFirst, Tone::Amber}};
  if (s.folder_not_writable) return {{TextId::FolderNotWritable, Tone::Amber}};
  if (w.no_release) return {{TextId::NoWindowsRelease, Tone::Amber}};
  if (!w.release_ready) {
    if (!w.probe_error.empty()) return {{TextId::ServerUnreachable, Tone::Amber}};
    return {{TextId::LookingForVersion, Tone::Dim}};
  }
  // Overflow-safe form of free < need + margin. An installation in the
  // folder needs room for a staged copy of each file that changes.
  const std::uint64_t need = welcome_space_needed(s);
  if (s.free_bytes != 0 && (need >= UINT64_MAX - kSpaceMargin || s.free_bytes < need + kSpaceMargin))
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
  if (w.phase != InstallPhase::Downloading && w.phase != InstallPhase::Removing) return 1.0;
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
    case InstallPhase::Removing: return {TextId::PhaseRemoving, Tone::Faint};
    case InstallPhase::Placing: return {TextId::PhasePlacing, Tone::Faint};
    default: return {TextId::PhaseShortcuts, Tone::Faint};
  }
}

bool counts_files(const WorkerStatus& w) { return w.phase == InstallPhase::Removing; }

bool shows_speed(const WorkerStatus& w) { return w.phase == InstallPhase::Downloading && w.retry_seconds == 0; }

WorkerStatus next_shown_status(const WorkerStatus& previous, const WorkerStatus& published) {
  WorkerStatus next = published;
  if (previous.busy && published.busy && previous.phase == published.phase &&
      progress_fraction(published) < progress_fraction(previous)) {
    next.done_bytes = previous.done_bytes;
    next.total_bytes = previous.total_bytes;
  }
  return next;
}

void track_speed(SpeedSamples& samples, const WorkerStatus& previous, const WorkerStatus& shown, double now) {
  const bool restart = !shows_speed(shown) || previous.phase != shown.phase || previous.retry_seconds != 0 ||
                       (!samples.empty() && shown.done_bytes < samples.back().second);
  if (restart) samples.clear();
  if (shows_speed(shown)) add_speed_sample(samples, now, shown.done_bytes);
}

std::optional<TextId> retry_blocked_reason(const SetupState& s) {
  if (s.game_running) return TextId::CloseGameFirst;
  if (s.folder_not_writable) return TextId::FolderNotWritable;
  return std::nullopt;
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

RemovedView removed_view(const WorkerStatus& w) {
  if (w.succeeded) return {};
  return {false, TextId::RemovalIncompleteTitle, TextId::RemovalIncompleteHint, !w.error.empty()};
}

bool shows_failure(Page page, const WorkerStatus& w) {
  return page == Page::Failed || (page == Page::Removed && !removed_view(w).succeeded);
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

WindowPlacement edit_placement(float scale, int text_height) {
  const RectF f = kPathField;
  // Never taller than the field; centred on the field's middle in device pixels.
  const int field_top = static_cast<int>(scale * f.y + 0.5f);
  const int field_height = static_cast<int>(scale * f.h + 0.5f);
  const int height = std::clamp(text_height, 1, field_height);
  return {static_cast<int>(scale * (f.x + kEditInset)), field_top + (field_height - height) / 2,
          static_cast<int>(scale * (f.w - 2 * kEditInset)), height};
}

int edit_font_height(float scale) { return -static_cast<int>(scale * 15 + 0.5f); }

bool is_language_command(int command) { return command >= LanguageEnglish && command <= LanguagePortuguese; }

int next_focus(const std::vector<HitRegion>& regions, int current, bool backwards, bool menu_open) {
  std::vector<int> order;
  for (const HitRegion& r : regions) {
    if (!r.enabled || r.command == CommandNone) continue;
    if (menu_open != is_language_command(r.command)) continue;
    if (std::find(order.begin(), order.end(), r.command) == order.end()) order.push_back(r.command);
  }
  if (order.empty()) return 0;
  const auto at = std::find(order.begin(), order.end(), current);
  const int n = static_cast<int>(order.size());
  if (at == order.end()) return backwards ? order.back() : order.front();
  const int i = static_cast<int>(at - order.begin());
  return order[(i + (backwards ? n - 1 : 1)) % n];
}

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
  return std::all_of(names.begin(), names.end(), [](const std::wstring& n) { return is_engine_entry(n); });
}

namespace {

bool within(const RectF& inner, const RectF& outer, float slack_x, float slack_y) {
  return inner.x >= outer.x - slack_x && inner.y >= outer.y - slack_y &&
         inner.x + inner.w <= outer.x + outer.w + slack_x && inner.y + inner.h <= outer.y + outer.h + slack_y;
}

// Closer than the gap on both axes (with gap 0: overlapping).
bool touching(const RectF& a, const RectF& b, float gap) {
  const float g = gap - kLayoutSlack;
  return a.x < b.x + b.w + g && b.x < a.x + a.w + g && a.y < b.y + b.h + g && b.y < a.y + a.h + g;
}

RectF area_of(const LayoutItem& item) { return item.kind == LayoutKind::Text ? item.extent : item.box; }

std::string quoted(const LayoutItem& item) {
  std::string t = item.text.size() > 40 ? item.text.substr(0, 40) + "..." : item.text;
  return (item.kind == LayoutKind::Text ? "text '" : "shape '") + t + "'";
}

std::string rect_text(const RectF& r) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.2f %.2f %.2f %.2f", r.x, r.y, r.w, r.h);
  return buf;
}

bool parse_rect(const std::string& field, RectF& r) {
  return std::sscanf(field.c_str(), "%f %f %f %f", &r.x, &r.y, &r.w, &r.h) == 4;
}

}  // namespace

std::vector<std::string> layout_faults(const std::vector<LayoutItem>& items) {
  std::vector<std::string> faults;
  const RectF canvas = {0, 0, kCanvasWidth, kCanvasHeight};
  for (std::size_t i = 0; i < items.size(); ++i) {
    const LayoutItem& a = items[i];
    if (a.kind == LayoutKind::Text) {
      if (!within(a.extent, a.box, kLayoutSlack, kLayoutSlack)) faults.push_back(quoted(a) + " is cut by its box");
      if (a.container >= 0 && static_cast<std::size_t>(a.container) < items.size() &&
          !within(a.extent, items[a.container].box, kLayoutSlack - kLabelPadding, kLayoutSlack))
        faults.push_back(quoted(a) + " does not fit in " + quoted(items[a.container]));
    }
    if (!within(area_of(a), canvas, 0, 0)) faults.push_back(quoted(a) + " leaves the window");
    for (std::size_t j = i + 1; j < items.size(); ++j) {
      const LayoutItem& b = items[j];
      if (a.popup != b.popup) continue;
      if (a.container == static_cast<int>(j) || b.container == static_cast<int>(i)) continue;
      const bool both_texts = a.kind == LayoutKind::Text && b.kind == LayoutKind::Text;
      if (touching(area_of(a), area_of(b), both_texts ? 0 : kShapeGap))
        faults.push_back(quoted(a) + " touches " + quoted(b));
    }
  }
  return faults;
}

std::string layout_report_line(const std::string& stem, const LayoutItem& item) {
  std::string text = item.text;
  for (char& ch : text)
    if (ch == '\t' || ch == '\n' || ch == '\r') ch = ' ';
  return stem + "\t" + std::to_string(static_cast<int>(item.kind)) + "\t" + std::to_string(item.container) + "\t" +
         (item.popup ? "1" : "0") + "\t" + rect_text(item.box) + "\t" + rect_text(item.extent) + "\t" + text;
}

bool parse_layout_report(const std::string& report,
                         std::vector<std::pair<std::string, std::vector<LayoutItem>>>& pages, std::string& error) {
  pages.clear();
  std::size_t start = 0;
  int line_number = 0;
  while (start < report.size()) {
    std::size_t end = report.find('\n', start);
    if (end == std::string::npos) end = report.size();
    const std::string line = report.substr(start, end - start);
    start = end + 1;
    ++line_number;
    if (line.empty()) continue;
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (int k = 0; k < 6; ++k) {
      const std::size_t tab = line.find('\t', from);
      if (tab == std::string::npos) break;
      fields.push_back(line.substr(from, tab - from));
      from = tab + 1;
    }
    fields.push_back(line.substr(from));
    LayoutItem item;
    int kind = -1, popup = -1;
    if (fields.size() != 7 || std::sscanf(fields[1].c_str(), "%d", &kind) != 1 || (kind != 0 && kind != 1) ||
        std::sscanf(fields[2].c_str(), "%d", &item.container) != 1 ||
        std::sscanf(fields[3].c_str(), "%d", &popup) != 1 || !parse_rect(fields[4], item.box) ||
        !parse_rect(fields[5], item.extent)) {
      error = "malformed layout line " + std::to_string(line_number);
      return false;
    }
    item.kind = static_cast<LayoutKind>(kind);
    item.popup = popup == 1;
    item.text = fields[6];
    if (pages.empty() || pages.back().first != fields[0]) pages.emplace_back(fields[0], std::vector<LayoutItem>{});
    pages.back().second.push_back(std::move(item));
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
