// Pure page decisions of the wizard; the window and the painter only carry them out.
#include "setup/page_logic.h"

#include <algorithm>
#include <cmath>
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

bool offers_second_copy(const SetupState& s) {
  return !s.other_copy_of.empty() && !s.installed_here && !s.install_dir.empty() &&
         !same_folder_text(s.install_dir, s.other_copy_of);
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

TextId failure_reason(const WorkerStatus& w) {
  if (w.program_running) return TextId::CloseGameFirst;
  return w.error.empty() ? TextId::FolderNotWritable : TextId::DownloadFailed;
}

bool retry_enabled(const SetupState& s) { return !s.game_running; }

std::wstring close_running_text(const SetupState& s) {
  if (s.running_is_game || s.running_image.empty()) return text(TextId::CloseGameFirst);
  // A Windows path, also when the decision is tested elsewhere.
  const std::size_t cut = s.running_image.find_last_of(L"\\/");
  const std::wstring name = cut == std::wstring::npos ? s.running_image : s.running_image.substr(cut + 1);
  return format_text(text(TextId::ProgramRunning), {name.empty() ? s.running_image : name});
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

}  // namespace qx::setup
