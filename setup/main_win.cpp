// The entry point: splits the command line, picks the language and the mode,
// relaunches a named uninstaller from the temporary folder, runs exactly one
// mode, and tears everything down in reverse order of start-up.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <gdiplus.h>

#include <string>
#include <vector>

#include "platform/handles_win.h"
#include "setup/command_line.h"
#include "setup/hand_over.h"
#include "setup/game_updater.h"
#include "setup/modes.h"
#include "setup/operations.h"
#include "setup/state.h"
#include "update/install_settings.h"
#include "update/record.h"

namespace {

using namespace qx::setup;

constexpr int kUninstallerDeleteAttempts = 50;  // the finished uninstall.exe process may still be ending
constexpr DWORD kUninstallerDeleteWaitMs = 100;

std::vector<std::wstring> split_command_line() {
  std::vector<std::wstring> args;
  int count = 0;
  if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) args.emplace_back(argv[i]);
    LocalFree(argv);
  }
  return args;
}

std::wstring module_path() {
  std::wstring buf(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n < buf.size() ? n : 0);
  return buf;
}

// Copies this uninstall.exe to the temporary folder and starts the copy there.
bool relaunch_from_temp(const std::wstring& own_path, const std::vector<std::wstring>& args) {
  wchar_t temp[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0 || n > MAX_PATH) return false;
  const std::filesystem::path temp_dir(temp);
  const std::wstring copy = (temp_dir / relaunch_copy_name(GetCurrentProcessId())).wstring();
  if (!CopyFileW(own_path.c_str(), copy.c_str(), FALSE)) return false;
  const std::wstring folder = std::filesystem::path(own_path).parent_path().wstring();
  std::wstring cmd = relaunch_command_line(copy, folder, args);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(copy.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, temp, &si, &pi))
    return false;
  const qx::platform::KernelHandle thread(pi.hThread), process(pi.hProcess);  // not waited for
  return true;
}

void start_detached(const SelfDeletion& deletion) {
  if (deletion.command.empty()) return;
  std::wstring cmd = deletion.command;
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW | DETACHED_PROCESS,
                     nullptr, deletion.working_folder.c_str(), &si, &pi)) {
    const qx::platform::KernelHandle thread(pi.hThread), process(pi.hProcess);  // not waited for
  }
}

// After an uninstall from the temporary copy: the folder's uninstall.exe
// (whose process ends right after starting this copy) and the folder itself
// when it is empty. Done here rather than by cmd, which would expand a %NAME%
// in the folder's path; a drive root is never removed.
void remove_uninstaller_and_folder(const std::filesystem::path& folder) {
  if (folder.empty()) return;
  const std::filesystem::path uninstaller = folder / L"uninstall.exe";
  for (int attempt = 0; attempt < kUninstallerDeleteAttempts; ++attempt) {
    if (DeleteFileW(uninstaller.c_str()) || GetFileAttributesW(uninstaller.c_str()) == INVALID_FILE_ATTRIBUTES) break;
    Sleep(kUninstallerDeleteWaitMs);
  }
  if (folder.has_relative_path()) RemoveDirectoryW(folder.c_str());  // only an empty folder goes
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int show_command) {
  SetupState& s = state();
  const std::vector<std::wstring> args = split_command_line();
  choose_language_at_startup();
  const std::wstring own_path = module_path();
  // The game's updater: its options win over the program's name, so the
  // copy in the game folder serves the game without uninstalling anything.
  if (is_updater_command_line(args)) return run_game_updater(args, own_path);
  const bool named_uninstaller = is_uninstaller_name(own_path);
  if (named_uninstaller) s.uninstall_mode = true;
  s.install_dir = default_install_folder();
  CommandLine cl = parse_command_line(args, s);
  // A silent run does what it is told without anyone to see the folder it
  // settled on: a relative folder is refused rather than guessed at.
  if (cl.error.empty() && s.silent && cl.screenshot_dir.empty()) cl.error = silent_folder_error(s.install_dir);
  // The wizard shows the folder before anything happens; a relative one is
  // fixed against the current folder, or it would be registered as relative.
  if (!s.install_dir.empty() && !s.install_dir.is_absolute()) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(s.install_dir, ec);
    if (!ec) s.install_dir = std::move(absolute);
  }

  // What the installation in the folder keeps about its updates: the probe
  // asks for its channel and takes its rollout share.
  s.settings_folder = s.install_dir;
  const bool has_folder = !s.install_dir.empty();
  if (s.channel.empty())
    s.channel = has_folder ? qx::update::stored_channel(s.install_dir) : qx::update::kDefaultChannel;
  if (!has_folder || !qx::update::stored_rollout_bucket(s.install_dir, s.rollout_bucket))
    s.rollout_bucket = qx::update::draw_rollout_bucket();
  if (qx::update::Manifest record; has_folder && qx::update::read_installed_record(s.install_dir, record))
    s.settings_version = record.version;

  const Mode mode = choose_mode(named_uninstaller, cl, s);
  if (mode == Mode::Usage) return run_usage(cl.error, !s.silent);
  if (mode == Mode::Relaunch) {
    if (relaunch_from_temp(own_path, args)) return 0;
    // The copy could not start: uninstall in place, and never delete ourselves.
    s.install_dir = std::filesystem::path(own_path).parent_path();
  }

  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ULONG_PTR gdiplus_token = 0;
  Gdiplus::GdiplusStartupInput gdiplus_input;
  const bool gdiplus = Gdiplus::GdiplusStartup(&gdiplus_token, &gdiplus_input, nullptr) == Gdiplus::Ok;
  load_embedded_resources(instance);

  int exit_code = 0;
  if (cl.screenshot_dir.empty()) settle_interrupted_apply(s.install_dir);
  if (!cl.screenshot_dir.empty()) {
    exit_code = run_screenshots(cl.screenshot_dir);
  } else if (!s.silent) {
    exit_code = run_wizard(instance, show_command);
  } else {
    exit_code = run_silent();
  }

  if (s.worker.joinable()) s.worker.join();

  // A release this program cannot read: the newer program it carries was
  // fetched, and it now does the same job. The window is gone by now.
  std::filesystem::path hand_over_to;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    hand_over_to = s.published.hand_over_to;
  }
  if (!hand_over_to.empty() && cl.screenshot_dir.empty()) {
    const std::vector<std::wstring> request =
        s.silent ? args
                 : wizard_request(s.install_dir, static_cast<int>(s.progress_action), s.clean_install,
                                  s.desktop_shortcut, s.start_menu_shortcut, s.channel);
    exit_code = run_hand_over(hand_over_to, request);
  }

  if (cl.from_temp) {
    bool succeeded;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      succeeded = s.published.succeeded;
    }
    if (s.uninstall_mode && succeeded) remove_uninstaller_and_folder(s.install_dir);
    start_detached(self_deletion(own_path));
  }

  release_embedded_resources();
  if (gdiplus) Gdiplus::GdiplusShutdown(gdiplus_token);
  if (SUCCEEDED(com)) CoUninitialize();
  return exit_code;
}
