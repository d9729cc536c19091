// The wizard window: a borderless, per-monitor DPI-aware popup drawn entirely
// with GDI+ into an off-screen bitmap, with one native edit control for the
// install folder. Runs the page state machine in answer to clicks, keys,
// timers and the workers' WM_STATE_CHANGED messages.
#include <windows.h>
#include <dwmapi.h>
#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>
#include <windowsx.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "build_settings.h"
#include "net/http.h"
#include "platform/handles_win.h"
#include "platform/named_lock.h"
#include "setup/canvas.h"
#include "setup/format.h"
#include "setup/hit_testing.h"
#include "setup/install_plan.h"
#include "setup/modes.h"
#include "setup/operations.h"
#include "setup/page_logic.h"
#include "setup/pages.h"
#include "setup/state.h"
#include "setup/texts.h"
#include "setup/window.h"
#include "setup/window_placement.h"
#include "update/layout.h"
#include "update/lock.h"

namespace qx::setup {
namespace {

constexpr wchar_t kClassName[] = L"QuorvexSetup";
// Each wizard window carries its folder's key, so that a second start on the
// same folder finds it; the gate makes that look-up and a new window's key
// one step between processes.
constexpr wchar_t kFolderKeyProp[] = L"QuorvexSetupFolderKey";
// When the window took its folder (milliseconds since the system started):
// of two windows on one folder the one there first goes on.
constexpr wchar_t kFolderSinceProp[] = L"QuorvexSetupFolderSince";
constexpr wchar_t kWindowsGateName[] = L"Local\\QuorvexSetupWindows";
constexpr DWORD kGateWaitMs = 5000;
constexpr UINT_PTR TIMER_ANIMATION = 1;
constexpr UINT_PTR TIMER_GAME_CHECK = 2;
constexpr UINT_PTR TIMER_PROBE_RETRY = 12;
constexpr UINT kAnimationMs = 33;
constexpr UINT kGameCheckMs = 1000;
constexpr UINT kProbeRetryMs = 5000;
constexpr DWORD kDropShadowClassStyle = 0x00020000;  // CS_DROPSHADOW
constexpr COLORREF kFieldColour = RGB(14, 15, 18);
constexpr COLORREF kFieldTextColour = RGB(234, 236, 239);
constexpr wchar_t kEditFontFace[] = L"Saira SemiCondensed Medium";
constexpr wchar_t kLicensesFileName[] = L"Quorvex - Licenses.txt";
constexpr wchar_t kGameFolderName[] = L"Quorvex";
#ifndef DWMWA_WINDOW_CORNER_PREFERENCE
constexpr DWORD DWMWA_WINDOW_CORNER_PREFERENCE = 33;
#endif
constexpr int kRoundCorners = 2;  // DWMWCP_ROUND

struct WindowResources {
  HWND window = nullptr;
  HWND edit = nullptr;
  HFONT edit_font = nullptr;
  HBRUSH field_brush = nullptr;
  platform::ComPtr<ITaskbarList3> taskbar;  // released before COM ends (run_wizard)
  bool leave_armed = false;
  int edit_text_height = 0;  // the edit font's line, device pixels
  int focus = CommandNone;   // the control the keyboard works (Tab, Enter, Space)
};

WindowResources& win() {
  static WindowResources w;
  return w;
}

void default_shell_open(HWND owner, const wchar_t* target) {
  ShellExecuteW(owner, L"open", target, nullptr, nullptr, SW_SHOWNORMAL);
}

ShellOpenFn g_shell_open = default_shell_open;

double now_seconds() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 1e9;
}

// When the message being handled was posted: the time between two clicks
// is the player's, however long the program took to handle the first.
double message_seconds() { return static_cast<DWORD>(GetMessageTime()) / 1000.0; }

void repaint() {
  if (win().window) InvalidateRect(win().window, nullptr, FALSE);
}

POINT client_to_screen(HWND hwnd, POINT pt) {
  ClientToScreen(hwnd, &pt);
  return pt;
}

std::wstring edit_text() {
  wchar_t buf[kFolderTextChars] = {};
  if (win().edit) GetWindowTextW(win().edit, buf, kFolderTextChars);
  return buf;
}

bool is_absolute_folder(const std::wstring& text) {
  const std::filesystem::path p(text);
  return p.has_root_name() && p.has_root_directory();
}

void set_language(Language language) {
  set_current_language(language);
  if (win().window) SetWindowTextW(win().window, text(window_title(state().uninstall_mode)));
  repaint();
}

std::uint64_t folder_key(const std::filesystem::path& folder) {
  return folder.empty() ? 0 : folder_window_key(update::folder_lock_name(folder));
}

struct WindowSearch {
  std::uint64_t key = 0;
  std::uint64_t since = 0;  // our own window's; 0: every other window counts
  HWND found = nullptr;
};

std::uint64_t window_prop(HWND hwnd, const wchar_t* name) {
  return reinterpret_cast<std::uintptr_t>(GetPropW(hwnd, name));
}

BOOL CALLBACK match_folder_window(HWND hwnd, LPARAM lp) {
  auto* search = reinterpret_cast<WindowSearch*>(lp);
  wchar_t class_name[64] = {};
  if (!GetClassNameW(hwnd, class_name, 64) || std::wstring_view(class_name) != kClassName) return TRUE;
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid == GetCurrentProcessId()) return TRUE;
  if (window_prop(hwnd, kFolderKeyProp) != search->key) return TRUE;
  // A window that took the folder after ours does not stop ours.
  const std::uint64_t since = window_prop(hwnd, kFolderSinceProp);
  if (search->since != 0 && (since > search->since || (since == search->since && pid > GetCurrentProcessId())))
    return TRUE;
  search->found = hwnd;
  return FALSE;
}

// Another process's wizard window on this folder (with `since`, one that
// took it before ours), if one is open.
HWND other_window_on(const std::filesystem::path& folder, std::uint64_t since = 0) {
  WindowSearch search{folder_key(folder), since};
  if (search.key == 0) return nullptr;
  EnumWindows(match_folder_window, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

void mark_window_folder() {
  HWND hwnd = win().window;
  if (!hwnd) return;
  const std::uint64_t key = folder_key(state().install_dir);
  if (window_prop(hwnd, kFolderKeyProp) == key && window_prop(hwnd, kFolderSinceProp) != 0) return;
  SetPropW(hwnd, kFolderKeyProp, reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(key)));
  SetPropW(hwnd, kFolderSinceProp, reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(GetTickCount64())));
}

// Another wizard window, or a run without one (its lock tells), works on the folder.
bool folder_busy_elsewhere() {
  const std::filesystem::path& folder = state().install_dir;
  if (folder.empty()) return false;
  if (other_window_on(folder, win().window ? window_prop(win().window, kFolderSinceProp) : 0)) return true;
  platform::NamedLock probe_lock;
  std::string ignored;
  return !update::lock_folder(folder, probe_lock, ignored, 0);
}

// The folder's facts and whether another run works on it, after install_dir
// may have changed; the window's key follows the folder.
void refresh_facts() {
  SetupState& s = state();
  refresh_folder_facts();
  mark_window_folder();
  s.folder_busy = folder_busy_elsewhere();
  repaint();
}

// The regions of the page now shown, painted at once, and the hover taken
// from where the mouse is: a still mouse's first click on a new page must
// find its button.
void hit_test_again() {
  SetupState& s = state();
  HWND hwnd = win().window;
  if (!hwnd || !IsWindowVisible(hwnd)) return;
  UpdateWindow(hwnd);
  POINT pt{};
  RECT rc{};
  if (!GetCursorPos(&pt) || !ScreenToClient(hwnd, &pt) || !GetClientRect(hwnd, &rc)) return;
  const int id = PtInRect(&rc, pt) && WindowFromPoint(client_to_screen(hwnd, pt)) == hwnd
                     ? enabled_command_at(s.regions, pt.x / s.scale, pt.y / s.scale)
                     : 0;
  if (id != s.hover_id) {
    s.hover_id = id;
    repaint();
  }
}

void set_page(Page page) {
  SetupState& s = state();
  WindowResources& w = win();
  s.page = page;
  s.hover_id = 0;
  s.pressed_id = 0;
  if (w.edit) ShowWindow(w.edit, page == Page::Welcome && !s.offscreen ? SW_SHOW : SW_HIDE);
  if (page == Page::Progress || page == Page::Removing) SetTimer(w.window, TIMER_ANIMATION, kAnimationMs, nullptr);
  else KillTimer(w.window, TIMER_ANIMATION);
  if (w.taskbar) {
    const TBPFLAG flag = page == Page::Progress || page == Page::ConfirmCancel ? TBPF_NORMAL
                         : shows_failure(page, s.shown) ? TBPF_ERROR
                                                        : TBPF_NOPROGRESS;
    w.taskbar->SetProgressState(w.window, flag);
  }
  w.focus = CommandNone;
  repaint();
  hit_test_again();
}

void begin_install_progress() {
  SetupState& s = state();
  s.speed_samples.clear();
  // A new operation: its bar starts from nothing, whatever the last one showed.
  s.shown.busy = false;
  s.shown.phase = InstallPhase::Downloading;
  s.shown.done_bytes = 0;
  s.shown.total_bytes = 0;
  s.shown.retry_seconds = 0;
  s.progress_started = now_seconds();
  s.progress_action = s.action;
  set_page(Page::Progress);
  start(install, true);
}

// Taken for a second copy: a file, or a folder with anything in it.
bool folder_in_use(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) return false;
  return !std::filesystem::is_directory(folder, ec) || !std::filesystem::is_empty(folder, ec) || ec;
}

// Back from a second copy's welcome page: the installation's maintenance
// page, with its facts read again.
Page initial_page_for_folder() {
  refresh_folder_facts();
  return state().installed_here ? Page::Maintain : Page::Welcome;
}

void start_install() {
  SetupState& s = state();
  const std::wstring folder = trim_folder_text(edit_text());
  // A second copy never falls back to the registered folder: that is the first copy.
  if (!is_absolute_folder(folder) && !s.other_copy_of.empty()) return;
  s.install_dir = is_absolute_folder(folder) ? std::filesystem::path(folder) : default_install_folder();
  mark_window_folder();
  if (is_game_running() || folder_busy_elsewhere()) {
    refresh_facts();
    return;
  }
  if (is_writable_folder(s.install_dir)) {
    s.folder_not_writable = false;
    begin_install_progress();
    return;
  }
  s.folder_not_writable = true;
  repaint();
}

void start_maintenance(MaintenanceAction action) {
  if (is_game_running() || folder_busy_elsewhere()) {
    refresh_facts();
    return;
  }
  state().action = action;
  begin_install_progress();
}

std::vector<std::wstring> entry_names(const std::filesystem::path& folder) {
  std::vector<std::wstring> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().wstring());
  if (ec) names.push_back(L"?");  // unreadable: not known to be ours
  return names;
}

void close_setup() {
  SetupState& s = state();
  const bool installing = s.page == Page::Progress || s.page == Page::ConfirmCancel;
  if (installing) {
    s.cancel_requested.exchange(true);
    net::request_network_stop();
  }
  if (s.worker.joinable()) s.worker.join();
  if (s.page == Page::Failed || installing) {
    // A first install that never completed leaves nothing behind but what
    // it downloaded, which the next install there goes on from. Only with
    // the folder's lock in hand: without it the update folder may be another
    // run's download in progress.
    std::error_code ec;
    const update::UpdateFolder engine{s.install_dir};
    platform::NamedLock folder_lock;
    std::string busy;
    if (!s.install_dir.empty() && update::lock_folder(s.install_dir, folder_lock, busy, 0) &&
        !std::filesystem::exists(engine.installed_toml(), ec) && !holds_download(s.install_dir) &&
        holds_only_engine_files(entry_names(engine.root()))) {
      std::filesystem::remove_all(engine.root(), ec);
      if (std::filesystem::is_empty(s.install_dir, ec)) std::filesystem::remove(s.install_dir, ec);
    }
  }
  DestroyWindow(win().window);
}

bool install_running() {
  const SetupState& s = state();
  return (s.page == Page::Progress || s.page == Page::ConfirmCancel) && can_stop(s.shown) && !s.cancel_requested.load();
}

// Asks before a running install stops: with `closes` the window closes once
// the player confirms, else the failed page tells the cancel.
void ask_to_stop(bool closes) {
  SetupState& s = state();
  std::error_code ec;
  s.cancel_closes = closes;
  // Closing deletes only a first install's folder that holds no download yet.
  s.cancel_discards = !std::filesystem::exists(update::UpdateFolder{s.install_dir}.installed_toml(), ec) &&
                      !holds_download(s.install_dir);
  if (s.page == Page::ConfirmCancel) repaint();
  else set_page(Page::ConfirmCancel);
}

void stop_install() {
  SetupState& s = state();
  if (s.cancel_closes) {
    close_setup();
    return;
  }
  s.cancel_requested.exchange(true);
  net::request_network_stop();
  set_page(Page::Progress);
}

// The title bar's X, Alt+F4 and Escape: a running install asks first (also
// during a reinstall's removal, which then ends before it stops).
void request_close() {
  SetupState& s = state();
  if (install_running()) ask_to_stop(true);
  else if (close_enabled(s)) close_setup();
}

void browse() {
  SetupState& s = state();
  platform::ComPtr<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(dialog.put()))))
    return;
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  dialog->SetTitle(text(TextId::ChooseFolderTitle));
  std::filesystem::path start_folder = s.install_dir;
  std::error_code ec;
  while (!start_folder.empty() && !std::filesystem::exists(start_folder, ec)) {
    if (start_folder.parent_path() == start_folder) break;
    start_folder = start_folder.parent_path();
  }
  if (!start_folder.empty()) {
    platform::ComPtr<IShellItem> item;
    if (SUCCEEDED(SHCreateItemFromParsingName(start_folder.c_str(), nullptr, IID_PPV_ARGS(item.put()))))
      dialog->SetFolder(item.get());
  }
  if (SUCCEEDED(dialog->Show(win().window))) {
    platform::ComPtr<IShellItem> result;
    if (SUCCEEDED(dialog->GetResult(result.put()))) {
      platform::CoTaskMem<wchar_t> chosen;
      if (SUCCEEDED(result->GetDisplayName(SIGDN_FILESYSPATH, chosen.put())) && chosen.get()) {
        std::filesystem::path folder(chosen.get());
        if (browse_appends_game_folder(folder.filename().wstring(), is_installed_at(folder)))
          folder /= kGameFolderName;
        s.install_dir = folder;
        SetWindowTextW(win().edit, folder.c_str());
        refresh_facts();
      }
    }
  }
}

void open_terms() {
  std::wstring url;
  for (const char* p = QX_WEBSITE_URL; *p; ++p) url.push_back(static_cast<unsigned char>(*p));
  url += L"/terms";
  g_shell_open(win().window, url.c_str());
}

void open_licenses() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(instance, MAKEINTRESOURCEW(kLicenseResource), MAKEINTRESOURCEW(10));
  if (!found) return;
  HGLOBAL loaded = LoadResource(instance, found);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  const DWORD size = SizeofResource(instance, found);
  if (!data) return;
  wchar_t temp[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0 || n > MAX_PATH) return;
  const std::wstring path = (std::filesystem::path(temp) / kLicensesFileName).wstring();
  FILE* f = _wfopen(path.c_str(), L"wb");
  if (!f) return;
  const bool written = std::fwrite(data, 1, size, f) == size;
  const bool closed = std::fclose(f) == 0;
  if (written && closed) g_shell_open(win().window, path.c_str());
}

// The folder field took a click outside the edit control, or the Tab key:
// the edit gets the focus, with the caret where the click was (clamped into
// the control) or, from the keyboard, all of its text selected.
void focus_folder_field(bool from_keyboard) {
  WindowResources& w = win();
  if (!w.edit || !IsWindowVisible(w.edit)) return;
  SetFocus(w.edit);
  if (from_keyboard) {
    SendMessageW(w.edit, EM_SETSEL, 0, -1);
    return;
  }
  POINT pt{};
  RECT rc{};
  GetCursorPos(&pt);
  ScreenToClient(w.edit, &pt);
  GetClientRect(w.edit, &rc);
  pt.x = std::clamp<LONG>(pt.x, 0, std::max<LONG>(rc.right - 1, 0));
  pt.y = std::clamp<LONG>(pt.y, 0, std::max<LONG>(rc.bottom - 1, 0));
  SendMessageW(w.edit, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(pt.x, pt.y));
  SendMessageW(w.edit, WM_LBUTTONUP, 0, MAKELPARAM(pt.x, pt.y));
}

void on_primary() {
  SetupState& s = state();
  switch (s.page) {
    case Page::Welcome:
    case Page::Failed: start_install(); break;
    case Page::Maintain:
      // The offered update is the page's first action; PLAY follows it on the done page.
      if (!offered_update(s).empty()) {
        if (maintain_buttons(s).repair_reinstall) start_maintenance(MaintenanceAction::None);
        break;
      }
      launch_game();
      DestroyWindow(win().window);
      break;
    case Page::ConfirmClean: start_maintenance(MaintenanceAction::Reinstall); break;
    case Page::ConfirmCancel: set_page(Page::Progress); break;  // keep installing
    case Page::Done:
      if (s.launch_when_done) launch_game();
      DestroyWindow(win().window);
      break;
    case Page::Uninstall:
      // Another run on the folder: said at once on this page, nothing touched.
      if (folder_busy_elsewhere()) {
        refresh_facts();
        return;
      }
      set_page(Page::Removing);
      start(uninstall, true);
      break;
    case Page::Removed: DestroyWindow(win().window); break;
    default: break;
  }
}

void on_secondary() {
  SetupState& s = state();
  if (s.page == Page::Progress) {
    if (install_running()) ask_to_stop(false);
  } else if (s.page == Page::ConfirmCancel) {
    stop_install();
  } else if (s.page == Page::ConfirmClean) {
    set_page(Page::Maintain);
  } else if (s.page == Page::Removed && removed_view(s.shown).offers_retry) {
    if (s.game_running || s.folder_busy) return;
    set_page(Page::Removing);
    start(uninstall, true);
  } else {
    close_setup();
  }
}

void on_command(int command) {
  SetupState& s = state();
  const bool menu_was_open = s.language_menu_open;
  s.language_menu_open = false;
  switch (command) {
    case Close: request_close(); return;
    case Minimize: ShowWindow(win().window, SW_MINIMIZE); break;
    case Browse: browse(); break;
    case ToggleDesktop: s.desktop_shortcut = !s.desktop_shortcut; break;
    case ToggleStartMenu: s.start_menu_shortcut = !s.start_menu_shortcut; break;
    case OpenTerms: open_terms(); break;
    case OpenLicenses: open_licenses(); break;
    case Primary: on_primary(); break;
    case Secondary: on_secondary(); break;
    case ToggleLaunch: s.launch_when_done = !s.launch_when_done; break;
    case ToggleRemoveData: s.remove_data = !s.remove_data; break;
    case Repair:
      s.clean_install = false;
      start_maintenance(MaintenanceAction::Repair);
      break;
    case Reinstall:
      if (s.clean_install) set_page(Page::ConfirmClean);
      else start_maintenance(MaintenanceAction::Reinstall);
      break;
    case ToggleClean: s.clean_install = !s.clean_install; break;
    case InstallElsewhere:
      s.clean_install = false;
      s.action = MaintenanceAction::None;
      // From the maintenance page: a second copy, in a new folder, the one
      // here staying as it is. From a failed page: the folder is chosen anew.
      if (s.installed_here) {
        s.other_copy_of = s.install_dir;
        s.install_dir = second_copy_folder(s.install_dir, folder_in_use);
        if (win().edit) SetWindowTextW(win().edit, s.install_dir.c_str());
      }
      set_page(Page::Welcome);
      refresh_facts();
      break;
    case BackToMaintain:
      s.install_dir = std::exchange(s.other_copy_of, {});
      if (win().edit) SetWindowTextW(win().edit, s.install_dir.c_str());
      set_page(initial_page_for_folder());
      break;
    case ToggleLanguages: s.language_menu_open = !menu_was_open; break;
    case FocusField: focus_folder_field(false); break;
    case LanguageEnglish:
    case LanguageSpanish:
    case LanguagePortuguese: set_language(static_cast<Language>(command - LanguageEnglish)); return;
    default: break;
  }
  repaint();
}

void on_state_changed() {
  SetupState& s = state();
  const WorkerStatus previous = s.shown;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.shown = s.published;
  }
  const WorkerStatus& w = s.shown;
  if (s.page == Page::Progress || s.page == Page::ConfirmCancel) {
    s.shown = next_shown_status(previous, s.shown);
    track_speed(s.speed_samples, previous, w, now_seconds());
    if (win().taskbar && w.total_bytes != 0) win().taskbar->SetProgressValue(win().window, w.done_bytes, w.total_bytes);
  }
  const StateReaction r = react_to_state(s.page, w, s.worker.joinable());
  if (r.join) s.worker.join();
  if (r.hand_over) {
    DestroyWindow(win().window);  // the entry point starts the newer program
    return;
  }
  if (r.retry_probe_later) SetTimer(win().window, TIMER_PROBE_RETRY, kProbeRetryMs, nullptr);
  if (r.next_page) set_page(*r.next_page);
  // A program handed the job starts it as soon as the release is known.
  static bool handed_job_started = false;
  if (s.handed_over_by != 0 && !handed_job_started && r.join && w.release_ready &&
      (s.page == Page::Welcome || s.page == Page::Maintain)) {
    handed_job_started = true;
    begin_install_progress();
    return;
  }
  repaint();
}

POINT client_point(LPARAM lp) { return {GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}; }

void set_cursor_for_hover() {
  const int id = state().hover_id;
  SetCursor(LoadCursorW(nullptr, id == FocusField ? IDC_IBEAM : id ? IDC_HAND : IDC_ARROW));
}

// The keyboard: Tab and Shift+Tab walk the enabled controls (only the
// language rows while that menu is open; also Up and Down there); Space
// presses the focused control, Enter a focused button or link and otherwise
// the page's default, Escape the page's way back or out (key_command).
void on_key(HWND hwnd, WPARAM key) {
  SetupState& s = state();
  WindowResources& w = win();
  const bool shift = GetKeyState(VK_SHIFT) < 0;
  if (key == VK_ESCAPE && s.language_menu_open) {
    s.language_menu_open = false;
    if (is_language_command(w.focus)) w.focus = ToggleLanguages;
    repaint();
    return;
  }
  const bool arrows = s.language_menu_open && (key == VK_UP || key == VK_DOWN);
  if (key == VK_TAB || arrows) {
    UpdateWindow(hwnd);  // the regions of what is shown now
    w.focus = next_focus(s.regions, w.focus, arrows ? key == VK_UP : shift, s.language_menu_open);
    if (w.focus == FocusField) focus_folder_field(true);
    else if (GetFocus() != hwnd) SetFocus(hwnd);
    repaint();
    return;
  }
  if (key != VK_RETURN && key != VK_SPACE && key != VK_ESCAPE) return;
  const Key which = key == VK_RETURN ? Key::Enter : key == VK_SPACE ? Key::Space : Key::Escape;
  const auto enabled = [&s](int command) {
    for (const HitRegion& r : s.regions)
      if (r.enabled && r.command == command) return true;
    return false;
  };
  const int focus = enabled(w.focus) ? w.focus : CommandNone;
  const int command = key_command(s.page, which, focus);
  if (command == CommandNone) return;
  if (command == Close) {
    request_close();
    return;
  }
  if (!enabled(command)) return;
  on_command(command);
  if (!IsWindow(hwnd)) return;
  if (command == ToggleLanguages && s.language_menu_open)
    w.focus = LanguageEnglish + static_cast<int>(current_language());
  else if (is_language_command(command))
    w.focus = ToggleLanguages;
  repaint();
}

void place_edit_control() {
  SetupState& s = state();
  WindowResources& w = win();
  if (!w.edit) return;
  if (!w.edit_font) {
    w.edit_font = CreateFontW(edit_font_height(s.scale), 0, 0, 0, FW_MEDIUM, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                              OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, kEditFontFace);
    SendMessageW(w.edit, WM_SETFONT, reinterpret_cast<WPARAM>(w.edit_font), TRUE);
    // The control is as tall as the font's real line, so no glyph is cut.
    w.edit_text_height = 0;
    if (HDC dc = GetDC(w.edit)) {
      HGDIOBJ old = SelectObject(dc, w.edit_font);
      TEXTMETRICW tm{};
      if (GetTextMetricsW(dc, &tm)) w.edit_text_height = tm.tmHeight;
      SelectObject(dc, old);
      ReleaseDC(w.edit, dc);
    }
    if (w.edit_text_height <= 0) w.edit_text_height = -edit_font_height(s.scale);
  }
  const WindowPlacement p = edit_placement(s.scale, w.edit_text_height);
  SetWindowPos(w.edit, nullptr, p.x, p.y, p.width, p.height, SWP_NOZORDER);
  ShowWindow(w.edit, s.page == Page::Welcome && !s.offscreen ? SW_SHOW : SW_HIDE);
}

void paint_window(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT rc;
  GetClientRect(hwnd, &rc);
  const int width = rc.right - rc.left, height = rc.bottom - rc.top;
  if (width > 0 && height > 0) {
    HDC mem = CreateCompatibleDC(dc);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, width, height);
    HGDIOBJ old = SelectObject(mem, bitmap);
    {
      Gdiplus::Graphics graphics(mem);
      Canvas canvas{&graphics};
      paint(canvas, width, height);
    }
    BitBlt(dc, 0, 0, width, height, mem, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    DeleteObject(bitmap);
    DeleteDC(mem);
  }
  EndPaint(hwnd, &ps);
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  SetupState& s = state();
  WindowResources& w = win();
  switch (msg) {
    case WM_CREATE: {
      w.window = hwnd;
      s.window = hwnd;
      s.scale = static_cast<float>(GetDpiForWindow(hwnd)) / 96.0f;
      w.edit = CreateWindowExW(0, L"EDIT", s.install_dir.c_str(), WS_CHILD | ES_AUTOHSCROLL, 0, 0, 10, 10, hwnd,
                               nullptr, reinterpret_cast<CREATESTRUCTW*>(lp)->hInstance, nullptr);
      w.field_brush = CreateSolidBrush(kFieldColour);
      return 0;
    }
    case WM_SIZE:
      place_edit_control();
      repaint();
      return 0;
    case WM_DPICHANGED: {
      s.scale = static_cast<float>(HIWORD(wp)) / 96.0f;
      const RECT* r = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      if (w.edit_font) DeleteObject(w.edit_font);
      w.edit_font = nullptr;
      PostMessageW(hwnd, WM_SIZE, SIZE_RESTORED, 0);
      return 0;
    }
    case WM_PAINT: paint_window(hwnd); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_NCHITTEST: {
      POINT pt = client_point(lp);
      ScreenToClient(hwnd, &pt);
      return is_caption_point(s.regions, pt.x / s.scale, pt.y / s.scale) ? HTCAPTION : HTCLIENT;
    }
    case WM_MOUSEMOVE: {
      if (!w.leave_armed) {
        TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE, hwnd, 0};
        TrackMouseEvent(&tme);
        w.leave_armed = true;
      }
      const POINT pt = client_point(lp);
      const int id = enabled_command_at(s.regions, pt.x / s.scale, pt.y / s.scale);
      if (id != s.hover_id) {
        s.hover_id = id;
        repaint();
      }
      set_cursor_for_hover();
      return 0;
    }
    case WM_SETCURSOR:
      // Over the edit control its own text cursor stands.
      if (w.edit && reinterpret_cast<HWND>(wp) == w.edit) return FALSE;
      if (LOWORD(lp) == HTCLIENT) {
        set_cursor_for_hover();
        return TRUE;
      }
      break;
    case WM_MOUSELEAVE:
      w.leave_armed = false;
      s.hover_id = 0;
      repaint();
      return 0;
    case WM_NCLBUTTONDOWN:
      // A click on the bare title strip closes the language menu; dragging still works.
      if (s.language_menu_open) {
        s.language_menu_open = false;
        if (is_language_command(w.focus)) w.focus = ToggleLanguages;
        repaint();
        UpdateWindow(hwnd);
      }
      break;
    case WM_LBUTTONDOWN: {
      // Hit-test the click itself against what is shown now, in case the page
      // changed under a mouse that has not moved since.
      UpdateWindow(hwnd);
      const POINT pt = client_point(lp);
      s.hover_id = enabled_command_at(s.regions, pt.x / s.scale, pt.y / s.scale);
      // The second click of a double-click whose first click changed the
      // page is not meant for what the new page has under it.
      const bool accepted = accepts_click(message_seconds(), s.page_changed_at, GetDoubleClickTime() / 1000.0);
      s.pressed_id = accepted ? s.hover_id : 0;
      w.focus = CommandNone;
      SetCapture(hwnd);
      SetFocus(hwnd);
      repaint();
      return 0;
    }
    case WM_LBUTTONUP: {
      ReleaseCapture();
      const POINT pt = client_point(lp);
      const int id = enabled_command_at(s.regions, pt.x / s.scale, pt.y / s.scale);
      if (id != 0 && id == s.pressed_id) {
        s.pressed_id = 0;
        const Page before = s.page;
        on_command(id);
        // A click that changed the page: the rest of a double-click must not
        // press what the new page has under the mouse.
        if (IsWindow(hwnd) && s.page != before) s.page_changed_at = message_seconds();
      } else {
        s.pressed_id = 0;
        if (id == 0) s.language_menu_open = false;
      }
      repaint();
      return 0;
    }
    case WM_KEYDOWN:
      on_key(hwnd, wp);
      return 0;
    case WM_COMMAND:
      if (reinterpret_cast<HWND>(lp) == w.edit && w.edit) {
        const int code = HIWORD(wp);
        if (code == EN_CHANGE) {
          const std::wstring t = edit_text();
          if (is_absolute_folder(t)) s.install_dir = t;
          refresh_facts();
        } else if (code == EN_SETFOCUS || code == EN_KILLFOCUS) {
          if (code == EN_SETFOCUS) w.focus = FocusField;
          repaint();
        }
        return 0;
      }
      break;
    case WM_CTLCOLOREDIT:
      SetTextColor(reinterpret_cast<HDC>(wp), kFieldTextColour);
      SetBkColor(reinterpret_cast<HDC>(wp), kFieldColour);
      return reinterpret_cast<LRESULT>(w.field_brush);
    case WM_TIMER:
      if (wp == TIMER_ANIMATION) {
        repaint();
      } else if (wp == TIMER_GAME_CHECK) {
        bool changed = refresh_running_program();
        // Our own install or removal holds the folder's lock on the others.
        const bool waiting = s.page == Page::Welcome || s.page == Page::Maintain || s.page == Page::Failed ||
                             s.page == Page::Uninstall || s.page == Page::Removed;
        const bool busy = waiting && folder_busy_elsewhere();
        if (busy != s.folder_busy) {
          s.folder_busy = busy;
          changed = true;
        }
        if (changed) repaint();
      } else if (wp == TIMER_PROBE_RETRY) {
        KillTimer(hwnd, TIMER_PROBE_RETRY);
        if (!s.worker.joinable()) start(probe, false);
      }
      return 0;
    case WM_CLOSE:
      request_close();
      return 0;
    case WM_DESTROY:
      RemovePropW(hwnd, kFolderKeyProp);
      RemovePropW(hwnd, kFolderSinceProp);
      PostQuitMessage(0);
      return 0;
    default:
      if (msg == WM_STATE_CHANGED) {
        on_state_changed();
        return 0;
      }
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

int monitor_dpi(HMONITOR monitor) {
  int dpi = 96;
  if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
    using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    auto fn = reinterpret_cast<GetDpiForMonitorFn>(reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")));
    UINT x = 0, y = 0;
    if (fn && SUCCEEDED(fn(monitor, 0 /* MDT_EFFECTIVE_DPI */, &x, &y)) && x) dpi = static_cast<int>(x);
    FreeLibrary(shcore);
  }
  return dpi;
}

HWND create_window(HINSTANCE instance) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = kDropShadowClassStyle;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconResource));
  wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  wc.lpszClassName = kClassName;
  RegisterClassExW(&wc);

  POINT cursor{};
  GetCursorPos(&cursor);
  HMONITOR monitor = MonitorFromPoint(cursor, MONITOR_DEFAULTTONEAREST);
  MONITORINFO mi{sizeof mi};
  GetMonitorInfoW(monitor, &mi);
  const RECT& work = mi.rcWork;
  const WindowPlacement p = window_placement(monitor_dpi(monitor), work.left, work.top, work.right - work.left,
                                             work.bottom - work.top);
  HWND hwnd = CreateWindowExW(WS_EX_APPWINDOW, kClassName, text(window_title(state().uninstall_mode)),
                              WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX, p.x, p.y, p.width,
                              p.height, nullptr, nullptr, instance, nullptr);
  if (hwnd) {
    const int corner = kRoundCorners;
    DwmSetWindowAttribute(hwnd, DWMWA_WINDOW_CORNER_PREFERENCE, &corner, sizeof corner);
  }
  return hwnd;
}

}  // namespace

bool folder_field_has_focus() { return win().edit && GetFocus() == win().edit; }

int keyboard_focus() { return win().focus; }

void set_shell_open(ShellOpenFn fn) { g_shell_open = fn ? fn : default_shell_open; }

void choose_language_at_startup() { set_current_language(language_for_ui_language(GetUserDefaultUILanguage())); }

int run_wizard(HINSTANCE instance, int show_command) {
  SetupState& s = state();
  // One window per folder: a second start on it brings the first forward
  // and ends, so that two windows never work on one folder.
  const platform::KernelHandle gate(CreateMutexW(nullptr, FALSE, kWindowsGateName));
  const bool gated = gate && WaitForSingleObject(gate.get(), kGateWaitMs) != WAIT_TIMEOUT;
  if (HWND other = other_window_on(s.install_dir)) {
    if (gated) ReleaseMutex(gate.get());
    if (IsIconic(other)) ShowWindowAsync(other, SW_RESTORE);
    SetForegroundWindow(other);
    return 0;
  }
  HWND hwnd = create_window(instance);
  mark_window_folder();
  if (gated) ReleaseMutex(gate.get());
  if (!hwnd) return 0;
  WindowResources& w = win();
  if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(w.taskbar.put()))) ||
      FAILED(w.taskbar->HrInit()))
    w.taskbar.reset();
  if (s.uninstall_mode) {
    refresh_running_program();
    refresh_facts();  // the record's files, for the count of what goes
    set_page(Page::Uninstall);
  } else {
    refresh_facts();
    set_page(initial_page(s));
    start(probe, false);
  }
  SetTimer(hwnd, TIMER_GAME_CHECK, kGameCheckMs, nullptr);
  PostMessageW(hwnd, WM_SIZE, SIZE_RESTORED, 0);
  ShowWindow(hwnd, show_command);
  UpdateWindow(hwnd);
  SetForegroundWindow(hwnd);

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_KEYDOWN && msg.hwnd == w.edit &&
        (msg.wParam == VK_ESCAPE || msg.wParam == VK_RETURN || msg.wParam == VK_TAB))
      msg.hwnd = hwnd;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  w.taskbar.reset();
  if (w.edit_font) DeleteObject(w.edit_font);
  if (w.field_brush) DeleteObject(w.field_brush);
  w.edit_font = nullptr;
  w.field_brush = nullptr;
  return 0;
}

}  // namespace qx::setup
