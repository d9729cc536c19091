// Pure page decisions of the wizard; the window and the painter only carry them out.
#include "setup/page_logic.h"

#include "update/apply.h"

#include <algorithm>
#include <cmath>
#include <cwctype>

#include "setup/install_plan.h"

namespace qx::setup {
namespace {

// The probe's failures that mean the service could not be reached.
bool is_connection_failure(update::FailureKind kind) {
  // A probe error with kind None, Network or Stopped counts as a connection failure, so the status
  // pages show only the plain ServerUnreachable line for it and no failure headline.
  return kind == update::FailureKind::Network || kind == update::FailureKind::None ||
         kind == update::FailureKind::Stopped;
}

}  // namespace

std::uint64_t welcome_space_needed(const SetupState& s) {
  const WorkerStatus& w = s.shown;
  // With no release file list, a fresh folder asks for install_bytes and a folder that already
  // holds the installation asks for nothing.
  if (!w.release_files) return s.installed_here ? 0 : w.install_bytes;
  // In a fresh folder an empty collection of the installed-files type is passed, so nothing there
  // is taken as already present.
  return staging_space_needed(*w.release_files, s.installed_here ? s.installed_files : decltype(s.installed_files){});
}

// Blockers are checked before the release state: game running, folder busy, folder not writable,
// then no release, then the probe, then space. Only the last return sets summary, which is what
// enables INSTALL.
WelcomeStatus welcome_status(const SetupState& s) {
  const WorkerStatus& w = s.shown;
  if (s.game_running) return {{TextId::CloseGameFirst, Tone::Amber}};
  if (s.folder_busy) return {{TextId::FolderBusyHere, Tone::Amber}};
  if (s.folder_not_writable) return {{TextId::FolderNotWritable, Tone::Amber}};
  if (w.no_release) return {{TextId::NoWindowsRelease, Tone::Amber}};
  if (!w.release_ready) {
    // A refusal for another reason carries its kind, so the page shows that failure's headline.
    // summary is stated explicitly because the failure is the third member.
    if (!w.probe_error.empty() && !is_connection_failure(w.probe_error_kind))
      return {{TextId::ServerUnreachable, Tone::Amber}, false, w.probe_error_kind};
    if (!w.probe_error.empty()) return {{TextId::ServerUnreachable, Tone::Amber}};
    // No error and no release yet means the probe is still running, so the line stays dim.
    return {{TextId::LookingForVersion, Tone::Dim}};
  }
  // Overflow-safe form of free < need + margin. An installation in the
  // folder needs room for a staged copy of each file that changes.
  const std::uint64_t need = welcome_space_needed(s);
  // A free_bytes of 0 skips the check. Example: need 100 MiB and free 150 MiB gives 150 < 100 +
  // 64, so the page warns.
  if (s.free_bytes != 0 && (need >= UINT64_MAX - kSpaceMargin || s.free_bytes < need + kSpaceMargin))
    return {{TextId::NotEnoughSpace, Tone::Amber}};
  return {{TextId::ReleaseSummary, Tone::Dim}, true};
}

// Uses the same blocker order as the welcome page, minus the not-writable and space checks. It
// returns nullopt while the probe is still running or once it has succeeded.
std::optional<MaintainStatus> maintain_status(const SetupState& s) {
  const WorkerStatus& w = s.shown;
  if (s.game_running) return MaintainStatus{TextId::CloseGameFirst};
  if (s.folder_busy) return MaintainStatus{TextId::FolderBusyHere};
  if (w.no_release) return MaintainStatus{TextId::NoWindowsRelease};
  if (!w.release_ready && !w.probe_error.empty()) {
    if (!is_connection_failure(w.probe_error_kind)) return MaintainStatus{TextId::ServerUnreachable, w.probe_error_kind};
    return MaintainStatus{TextId::ServerUnreachable};
  }
  return std::nullopt;
}

bool offers_second_copy(const SetupState& s) {
  // same_folder_text compares the two folder spellings, so the same folder written differently is
  // not offered as a second copy.
  return !s.other_copy_of.empty() && !s.installed_here && !s.install_dir.empty() &&
         !same_folder_text(s.install_dir, s.other_copy_of);
}

MaintainButtons maintain_buttons(const SetupState& s) {
  // REPAIR/REINSTALL also needs a ready release, while PLAY only needs the game not to be running.
  return {!s.game_running && !s.folder_busy && s.shown.release_ready, !s.game_running};
}

std::string offered_update(const SetupState& s) {
  const WorkerStatus& w = s.shown;
  if (!w.release_ready || s.installed_version.empty()) return {};
  // compare_versions > 0 means the service's release is newer. Example: latest "1.0.1" over
  // installed "1.0.0" is offered; an equal or older release gives an empty string.
  return update::compare_versions(w.answer.latest_version, s.installed_version) > 0 ? w.answer.latest_version
                                                                                    : std::string();
}

bool close_enabled(const SetupState& s) {
  if (s.page == Page::Removing) return false;
  // Only the download phase of an install can still be left by closing the window.
  if ((s.page == Page::Progress || s.page == Page::ConfirmCancel) && s.shown.phase != InstallPhase::Downloading)
    return false;
  return true;
}

double progress_fraction(const WorkerStatus& w) {
  // Only these three phases use the byte counters; every other phase counts as complete.
  if (w.phase != InstallPhase::Downloading && w.phase != InstallPhase::Removing &&
      w.phase != InstallPhase::GettingSetup)
    return 1.0;
  return removal_fraction(w);
}

double removal_fraction(const WorkerStatus& w) {
  // A zero total gives 0 rather than dividing by zero.
  if (w.total_bytes == 0) return 0;
  // A done count above the total is capped at 1.0. Example: 50 of 200 bytes gives 0.25.
  return std::clamp(static_cast<double>(w.done_bytes) / static_cast<double>(w.total_bytes), 0.0, 1.0);
}

// Truncates the value, so 0.999 shows 99 and 100 appears only at full.
int percent_of(double fraction) { return static_cast<int>(fraction * 100); }

// The bar is never narrower than kMinBarWidth. Example: 0 gives 8, 0.5 gives 300.
float bar_width(double fraction) { return std::max(static_cast<float>(fraction * kBarWidth), kMinBarWidth); }

StatusLine progress_status(const WorkerStatus& w) {
  // A pending retry replaces the phase line whatever the phase is.
  if (w.retry_seconds >= 1) return {TextId::ConnectionLostRetry, Tone::Amber};
  switch (w.phase) {
    case InstallPhase::Downloading: return {TextId::PhaseDownloading, Tone::Faint};
    case InstallPhase::Removing: return {TextId::PhaseRemoving, Tone::Faint};
    case InstallPhase::Placing: return {TextId::PhasePlacing, Tone::Faint};
    case InstallPhase::GettingSetup: return {TextId::PhaseGettingSetup, Tone::Faint};
    // Every phase not listed above, including those after placing, shows the shortcuts line.
    default: return {TextId::PhaseShortcuts, Tone::Faint};
  }
}

bool can_stop(const WorkerStatus& w) {
  return w.phase == InstallPhase::Downloading || w.phase == InstallPhase::Removing;
}

bool counts_files(const WorkerStatus& w) { return w.phase == InstallPhase::Removing; }

bool shows_speed(const WorkerStatus& w) { return w.phase == InstallPhase::Downloading && w.retry_seconds == 0; }

WorkerStatus next_shown_status(const WorkerStatus& previous, const WorkerStatus& published) {
  WorkerStatus next = published;
  // Holds the previous counters only within one busy step. Example: 40/100 shown and 30/100
  // published keeps 40/100; a phase change takes the new counters as published.
  if (previous.busy && published.busy && previous.phase == published.phase &&
      progress_fraction(published) < progress_fraction(previous)) {
    next.done_bytes = previous.done_bytes;
    next.total_bytes = previous.total_bytes;
  }
  return next;
}

void track_speed(SpeedSamples& samples, const WorkerStatus& previous, const WorkerStatus& shown, double now) {
  // A restart is also triggered by the first status after a retry wait (previous.retry_seconds
  // nonzero). Example: last sample at 5000 bytes and 3000 now shown clears the window.
  const bool restart = !shows_speed(shown) || previous.phase != shown.phase || previous.retry_seconds != 0 ||
                       (!samples.empty() && shown.done_bytes < samples.back().second);
  if (restart) samples.clear();
  if (shows_speed(shown)) add_speed_sample(samples, now, shown.done_bytes);
}

std::optional<TextId> retry_blocked_reason(const SetupState& s) {
  // The order differs from the welcome page: not writable is checked before busy.
  if (s.game_running) return TextId::CloseGameFirst;
  if (s.folder_not_writable) return TextId::FolderNotWritable;
  if (s.folder_busy) return TextId::FolderBusyHere;
  return std::nullopt;
}

TextId failure_reason(const WorkerStatus& w) {
  if (w.program_running) return TextId::CloseGameFirst;
  // An empty error message is read as a folder that could not be written.
  return w.error.empty() ? TextId::FolderNotWritable : TextId::DownloadFailed;
}

// Only a running game disables RETRY; the other reasons from retry_blocked_reason are shown but
// still allow the button.
bool retry_enabled(const SetupState& s) { return !s.game_running; }

std::wstring close_running_text(const SetupState& s) {
  if (s.running_is_game || s.running_image.empty()) return text(TextId::CloseGameFirst);
  // A Windows path, also when the decision is tested elsewhere.
  const std::size_t cut = s.running_image.find_last_of(L"\\/");
  // Example: "C:\Games\tool.exe" gives "tool.exe".
  const std::wstring name = cut == std::wstring::npos ? s.running_image : s.running_image.substr(cut + 1);
  // A path ending in a separator leaves an empty name, so the whole image path is shown instead.
  return format_text(text(TextId::ProgramRunning), {name.empty() ? s.running_image : name});
}

Page initial_page(const SetupState& s) {
  if (s.uninstall_mode) return Page::Uninstall;
  return s.installed_here ? Page::Maintain : Page::Welcome;
}

StateReaction react_to_state(Page page, const WorkerStatus& w, bool worker_joinable) {
  StateReaction r;
  if (page == Page::Progress || page == Page::ConfirmCancel) {
    // Nothing is joined while the worker is still busy or cannot be joined.
    if (!w.busy && worker_joinable) {
      r.join = true;
      // Handing over takes precedence over the Done and Failed pages.
      if (!w.hand_over_to.empty()) r.hand_over = true;
      else r.next_page = w.succeeded ? Page::Done : Page::Failed;
    } else if (page == Page::ConfirmCancel && !can_stop(w)) {
      r.next_page = Page::Progress;  // past the point where it can stop
    }
  } else if (page == Page::Removing) {
    if (!w.busy && worker_joinable) {
      r.join = true;
      r.next_page = Page::Removed;
    }
  } else if (page == Page::Welcome || page == Page::Maintain) {
    // The probe has failed only once it has stopped probing and left an error.
    const bool failed = !w.probing && !w.probe_error.empty();
    // The probe worker is joined once it has reached an outcome; a failed probe asks to be retried
    // later.
    if (!w.busy && worker_joinable && (w.release_ready || w.no_release || failed)) {
      r.join = true;
      r.retry_probe_later = failed;
    }
  }
  return r;
}

RemovedView removed_view(const WorkerStatus& w) {
  // Success keeps every default: RemovedTitle, ThanksForPlaying, no retry.
  if (w.succeeded) return {};
  RemovedView v{false, TextId::RemovalIncompleteTitle, TextId::RemovalIncompleteHint, !w.error.empty()};
  v.offers_retry = true;
  // A list of what stayed replaces both the error line and the failure headline.
  if (w.left_count > 0) {
    v.lists_left = true;
    v.shows_error = false;  // the engine's English says the same
  } else if (w.error_kind != update::FailureKind::None) {
    v.failure = w.error_kind;
  }
  // Overrides the title whether or not files are listed.
  if (w.removal_untouched) v.title = TextId::RemovalNothingTitle;
  return v;
}

std::optional<TextId> uninstall_blocker(const SetupState& s, bool installed) {
  // Not being installed is checked first, so it wins over a busy folder or a running game.
  if (!installed) return TextId::NotInstalledHere;
  if (s.folder_busy) return TextId::FolderBusyUninstall;
  if (s.game_running) return TextId::CloseGameFirst;
  return std::nullopt;
}

FailedView failed_view(const WorkerStatus& w) {
  // A cancel shows the Stopped kind with no detail line and no offer of another folder.
  if (w.cancelled) return {TextId::InstallCancelled, update::FailureKind::Stopped, false, false};
  // A stop nobody asked for (the network layer's stop flag) has no cause
  // worth a headline of its own.
  const update::FailureKind kind = w.error_kind == update::FailureKind::Stopped ? update::FailureKind::None : w.error_kind;
  // A disk failure with no message means the folder could not be written at all.
  const bool not_writable = kind == update::FailureKind::Disk && w.error.empty();
  return {TextId::InstallStopped, kind, !w.error.empty(), failure_suggests_other_folder(kind), not_writable};
}

TextId progress_title(MaintenanceAction action) {
  switch (action) {
    case MaintenanceAction::Repair: return TextId::RepairingTitle;
    case MaintenanceAction::Reinstall: return TextId::ReinstallingTitle;
    // Install and any other action share the installing title.
    default: return TextId::InstallingTitle;
  }
}

TextId window_title(bool uninstall_mode) { return uninstall_mode ? TextId::UninstallerWindowTitle : TextId::WindowTitle; }

TextId stop_install_line(bool closes, bool discards) {
  if (!closes) return TextId::StopInstallKeepsDownload;
  return discards ? TextId::StopInstallDiscards : TextId::StopInstallKeepsForNextRun;
}

// Each entry is {enter, escape}.
PageKeys page_keys(Page page) {
  switch (page) {
    case Page::Welcome:
    case Page::Maintain:
    case Page::Done:
    case Page::Failed:
    case Page::Removed: return {Primary, Close};
    // The safe button is the default and Escape goes back to the maintenance page.
    case Page::ConfirmClean: return {Secondary, Secondary};
    // Removing the game is never the default; Escape leaves without removing.
    case Page::Uninstall: return {CommandNone, Close};
    // Escape asks before it stops (the window's close does).
    case Page::Progress: return {CommandNone, Close};
    // Keeping on installing is the default, and Escape goes back to it.
    case Page::ConfirmCancel: return {Primary, Primary};
    // While files are removed, neither key does anything.
    case Page::Removing: return {};
  }
  // Reached only for a value outside the listed pages.
  return {};
}

bool is_toggle(int command) {
  return command == ToggleDesktop || command == ToggleStartMenu || command == ToggleLaunch ||
         command == ToggleRemoveData || command == ToggleClean;
}

int key_command(Page page, Key key, int focus) {
  // FocusField counts as unfocused, so Enter in the folder field presses the page's default.
  const bool focused = focus != CommandNone && focus != FocusField;
  switch (key) {
    case Key::Escape: return page_keys(page).escape;
    case Key::Space: return focused ? focus : CommandNone;
    // Example: with a checkbox focused, Space toggles it but Enter presses the page's default.
    case Key::Enter: return focused && !is_toggle(focus) ? focus : page_keys(page).enter;
  }
  return CommandNone;
}

bool accepts_click(double now, double page_changed_at, double guard_seconds) {
  // Example: with a guard of 0.5 and the page changed at 10.0, a click at 10.3 is dropped and one
  // at 10.5 is taken.
  return page_changed_at <= 0 || now - page_changed_at >= guard_seconds;
}

std::uint64_t folder_window_key(const std::string& folder_lock_name) {
  // FNV-1a over the name, which already holds a hash of the folder.
  std::uint64_t h = 14695981039346656037ull;
  for (const char ch : folder_lock_name) {
    h ^= static_cast<unsigned char>(ch);
    h *= 1099511628211ull;
  }
  // 0 is mapped to 1 so that 0 never stands for a folder.
  return h == 0 ? 1 : h;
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
  // Names of a different length never match; otherwise each character is lower-cased and compared,
  // so "QuorVex" counts as named.
  bool named = last_component.size() == kGame.size();
  for (std::size_t i = 0; named && i < kGame.size(); ++i)
    named = static_cast<wchar_t>(std::towlower(last_component[i])) == kGame[i];
  return !named && !installed_there;
}

bool holds_only_engine_files(const std::vector<std::wstring>& names) {
  // An empty list passes, so an empty update folder is treated as the engine's own.
  return std::all_of(names.begin(), names.end(), [](const std::wstring& n) { return is_engine_entry(n); });
}

}  // namespace qx::setup
