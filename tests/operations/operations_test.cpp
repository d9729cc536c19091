// The Win32 layer of the install operations, under Wine in the build's own
// prefix: the Uninstall entry read back from the registry, shell links read
// back through IShellLinkW, the default folder and its fallbacks, the
// writability probe, the installed check, the running-game check with a
// real helper process, and the uninstall of a small installation.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <tlhelp32.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "build_settings.h"
#include "setup/command_line.h"
#include "setup/install_plan.h"
#include "setup/operations.h"
#include "setup/page_logic.h"
#include "setup/state.h"
#include "update/layout.h"

namespace qx::setup {
namespace {

namespace fs = std::filesystem;

fs::path own_folder() {
  wchar_t buf[MAX_PATH * 4] = {};
  GetModuleFileNameW(nullptr, buf, MAX_PATH * 4);
  return fs::path(buf).parent_path();
}

fs::path known(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  fs::path p;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &raw)) && raw) p = raw;
  CoTaskMemFree(raw);
  return p;
}

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::wstring reg_text(const wchar_t* key, const wchar_t* name, DWORD* bytes_out = nullptr) {
  DWORD type = 0, bytes = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_ANY, &type, nullptr, &bytes) != ERROR_SUCCESS) return L"<none>";
  if (type != REG_SZ) return L"<not REG_SZ>";
  std::wstring v(bytes / sizeof(wchar_t), L'\0');
  RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, v.data(), &bytes);
  if (bytes_out) *bytes_out = bytes;
  v.resize(wcslen(v.c_str()));
  return v;
}

DWORD reg_dword(const wchar_t* key, const wchar_t* name) {
  DWORD v = 0xDEADBEEF, bytes = sizeof(v);
  if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_DWORD, nullptr, &v, &bytes) != ERROR_SUCCESS)
    return 0xDEADBEEF;
  return v;
}

bool key_exists(const wchar_t* key) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

void set_install_location(const std::wstring& value) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kUninstallKey, 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(h, L"InstallLocation", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(h);
}

// Ends every process whose image lies in `folder`.
void end_processes_in(const fs::path& folder) {
  const std::wstring prefix = folder_prefix(folder.wstring());
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W e{};
  e.dwSize = sizeof(e);
  for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e)) {
    HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                           e.th32ProcessID);
    if (!p) continue;
    wchar_t image[1024];
    DWORD n = 1024;
    if (QueryFullProcessImageNameW(p, 0, image, &n) && _wcsnicmp(image, prefix.c_str(), prefix.size()) == 0) {
      TerminateProcess(p, 0);
      WaitForSingleObject(p, 5000);
    }
    CloseHandle(p);
  }
  CloseHandle(snap);
}

// Removes the Uninstall entries of copies other than the first.
void delete_other_copy_keys() {
  HKEY root = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kUninstallRoot, 0, KEY_READ, &root) != ERROR_SUCCESS) return;
  std::vector<std::wstring> names;
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD n = 256;
    if (RegEnumKeyExW(root, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (std::wstring_view(name, n).starts_with(kOtherCopyKeyPrefix)) names.emplace_back(name, n);
  }
  RegCloseKey(root);
  for (const std::wstring& n : names) RegDeleteKeyW(HKEY_CURRENT_USER, (std::wstring(kUninstallRoot) + L"\\" + n).c_str());
}

// Every test gets COM, a fresh temporary folder and a clean registry entry.
class Operations : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    dir_ = fs::path(temp) / (L"qx-ops-" + std::to_wstring(GetCurrentProcessId()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    RegDeleteKeyW(HKEY_CURRENT_USER, kUninstallKey);
    delete_other_copy_keys();
    SetupState& s = state();
    s.desktop_shortcut = s.start_menu_shortcut = true;
    s.remove_data = false;
    s.window = nullptr;
  }
  void TearDown() override {
    end_processes_in(dir_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
    RegDeleteKeyW(HKEY_CURRENT_USER, kUninstallKey);
    delete_other_copy_keys();
    state().window = nullptr;
    CoUninitialize();
  }
  fs::path dir_;
};

TEST_F(Operations, UninstallEntryReadsBackAllFourteenValues) {
  const fs::path folder = dir_ / L"Quorvex Games" / L"Quorvex";
  state().desktop_shortcut = false;
  write_uninstall_entry(folder, "2.10.0-ñ", 1048575);
  const std::wstring f = folder.wstring();
  const std::wstring site(QX_WEBSITE_URL, QX_WEBSITE_URL + sizeof(QX_WEBSITE_URL) - 1);
  const struct {
    const wchar_t* name;
    std::wstring text;
  } texts[] = {
      {L"DisplayName", L"Quorvex"},
      {L"DisplayVersion", L"2.10.0-\u00f1"},
      {L"Publisher", L"Quorvex"},
      {L"DisplayIcon", f + L"\\Quorvex.exe,0"},
      {L"InstallLocation", f},
      {L"UninstallString", L"\"" + f + L"\\uninstall.exe\""},
      {L"QuietUninstallString", L"\"" + f + L"\\uninstall.exe\" --silent"},
      {L"URLInfoAbout", site},
      {L"HelpLink", site + L"/wiki"},
  };
  for (const auto& t : texts) {
    DWORD bytes = 0;
    EXPECT_EQ(reg_text(kUninstallKey, t.name, &bytes), t.text) << fs::path(t.name).string();
    EXPECT_EQ(bytes, (t.text.size() + 1) * sizeof(wchar_t)) << "terminating zero of " << fs::path(t.name).string();
  }
  EXPECT_EQ(reg_dword(kUninstallKey, L"NoModify"), 1u);
  EXPECT_EQ(reg_dword(kUninstallKey, L"NoRepair"), 1u);
  EXPECT_EQ(reg_dword(kUninstallKey, L"EstimatedSize"), 1023u);
  EXPECT_EQ(reg_dword(kUninstallKey, L"DesktopShortcut"), 0u);
  EXPECT_EQ(reg_dword(kUninstallKey, L"StartMenuShortcut"), 1u);

  // Rewriting replaces the values; the registered folder becomes the default.
  write_uninstall_entry(folder, "2.11.0", 0);
  EXPECT_EQ(reg_text(kUninstallKey, L"DisplayVersion"), L"2.11.0");
  EXPECT_EQ(reg_dword(kUninstallKey, L"EstimatedSize"), 0u);
  EXPECT_EQ(default_install_folder(), folder);
}

TEST_F(Operations, DefaultFolderFallsBackToTheUsersProgramFolder) {
  fs::path programs = known(FOLDERID_UserProgramFiles);  // missing under Wine
  if (programs.empty()) programs = known(FOLDERID_LocalAppData) / L"Programs";
  ASSERT_TRUE(programs.is_absolute());
  const fs::path want = programs / L"Quorvex";

  EXPECT_EQ(default_install_folder(), want);  // no entry
  set_install_location(L"");
  EXPECT_EQ(default_install_folder(), want);  // empty entry
  set_install_location(std::wstring(600, L'x'));
  EXPECT_EQ(default_install_folder(), want);  // does not fit the buffer
  set_install_location(L"D:\\Games\\Quorvex");
  EXPECT_EQ(default_install_folder(), fs::path(L"D:\\Games\\Quorvex"));
}

TEST_F(Operations, ShortcutLoadsBackThroughShellLink) {
  const fs::path folder = dir_ / L"Game Folder";
  const fs::path link = dir_ / L"links" / L"Quorvex.lnk";
  fs::create_directories(link.parent_path());
  create_shortcut(link, folder);
  ASSERT_TRUE(fs::exists(link));
  create_shortcut(link, folder);  // an existing link is overwritten
  create_shortcut({}, folder);    // no known folder: nothing, no crash

  IShellLinkW* shell_link = nullptr;
  ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                            reinterpret_cast<void**>(&shell_link)));
  IPersistFile* file = nullptr;
  ASSERT_HRESULT_SUCCEEDED(shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)));
  ASSERT_HRESULT_SUCCEEDED(file->Load(link.c_str(), STGM_READ));
  wchar_t buf[MAX_PATH * 2] = {};
  const std::wstring exe = (folder / L"Quorvex.exe").wstring();
  EXPECT_HRESULT_SUCCEEDED(shell_link->GetPath(buf, MAX_PATH * 2, nullptr, SLGP_RAWPATH));
  EXPECT_EQ(std::wstring(buf), exe);
  EXPECT_HRESULT_SUCCEEDED(shell_link->GetWorkingDirectory(buf, MAX_PATH * 2));
  EXPECT_EQ(std::wstring(buf), folder.wstring());
  int icon = -1;
  EXPECT_HRESULT_SUCCEEDED(shell_link->GetIconLocation(buf, MAX_PATH * 2, &icon));
  EXPECT_EQ(std::wstring(buf), exe);
  EXPECT_EQ(icon, 0);
  EXPECT_HRESULT_SUCCEEDED(shell_link->GetDescription(buf, MAX_PATH * 2));
  EXPECT_EQ(std::wstring(buf), L"Quorvex");
  int show = -1;
  EXPECT_HRESULT_SUCCEEDED(shell_link->GetShowCmd(&show));
  EXPECT_EQ(show, SW_SHOWNORMAL);
  EXPECT_HRESULT_SUCCEEDED(shell_link->GetArguments(buf, MAX_PATH * 2));
  EXPECT_EQ(std::wstring(buf), L"");
  file->Release();
  shell_link->Release();

  EXPECT_EQ(start_menu_link_path(), known(FOLDERID_Programs) / L"Quorvex.lnk");
  EXPECT_EQ(desktop_link_path(), known(FOLDERID_Desktop) / L"Quorvex.lnk");
}

TEST_F(Operations, WritabilityProbeAndFreeSpace) {
  const fs::path fresh = dir_ / L"a" / L"b" / L"Quorvex";
  EXPECT_TRUE(is_writable_folder(fresh));
  EXPECT_TRUE(fs::is_directory(fresh));  // created with its parents
  EXPECT_FALSE(fs::exists(fresh / L".qx-setup-probe"));
  EXPECT_GT(free_bytes_at(dir_ / L"not" / L"yet"), 0u);  // measured at the nearest existing folder

  // A drive letter that does not exist.
  const DWORD drives = GetLogicalDrives();
  wchar_t letter = 0;
  for (wchar_t c = L'Q'; c <= L'Y' && !letter; ++c)
    if (!(drives & (1u << (c - L'A')))) letter = c;
  ASSERT_NE(letter, 0);
  const fs::path nowhere = std::wstring(1, letter) + L":\\Games\\Quorvex";
  EXPECT_FALSE(is_writable_folder(nowhere));
  EXPECT_EQ(free_bytes_at(nowhere), 0u);

  // A path that is a file, and an empty path (which must not probe the
  // current directory).
  write_file(dir_ / L"plain", "x");
  EXPECT_FALSE(is_writable_folder(dir_ / L"plain"));
  EXPECT_FALSE(is_writable_folder({}));
  EXPECT_EQ(free_bytes_at({}), 0u);
}

TEST_F(Operations, InstalledCheckAndFolderFacts) {
  const fs::path folder = dir_ / L"Game";
  fs::create_directories(update::UpdateFolder{folder}.root());
  EXPECT_FALSE(is_installed_at(folder));
  EXPECT_FALSE(is_installed_at(dir_ / L"missing"));
  EXPECT_FALSE(is_installed_at({}));
  write_file(folder / L"Quorvex.exe", "MZ");
  EXPECT_TRUE(is_installed_at(folder));
  fs::remove(folder / L"Quorvex.exe");
  write_file(update::UpdateFolder{folder}.installed_toml(), "");
  EXPECT_TRUE(is_installed_at(folder));

  SetupState& s = state();
  s.install_dir = folder;
  s.folder_not_writable = true;
  refresh_folder_facts();
  EXPECT_TRUE(s.installed_here);
  EXPECT_FALSE(s.folder_not_writable);
  EXPECT_GT(s.free_bytes, 0u);
  EXPECT_FALSE(s.game_running);
}

// What a closed first install keeps: downloaded data only. A ".part" is made
// at its full size before anything arrives, so it counts only once a fetched
// chunk was written into one.
TEST_F(Operations, DownloadHeldOnlyWhereSomethingArrived) {
  struct Case {
    const char* what;
    const char* file;  // below update/staged; empty: none
    std::size_t size;
    bool chunks_arrived;
    bool holds;
  };
  const Case cases[] = {
      {"an empty update folder", "", 0, false, false},
      {"a staged file", "files/data/level1.json", 10, false, true},
      {"a .part made at its size", "files/data.pck.part", 4096, false, false},
      {"a .part a chunk was written into", "files/data.pck.part", 4096, true, true},
      {"an empty kept blob start", "partial/0123", 0, false, false},
      {"a kept blob start", "partial/0123", 100, false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path folder = dir_ / (L"Game" + std::to_wstring(n++));
    const update::UpdateFolder u{folder};
    fs::create_directories(u.staging());
    if (*c.file) {
      fs::create_directories((u.staging() / c.file).parent_path());
      write_file(u.staging() / c.file, std::string(c.size, 'x'));
    }
    if (c.chunks_arrived) write_file(u.chunks_arrived(), "");
    EXPECT_EQ(holds_download(folder), c.holds) << c.what;
  }
}

TEST_F(Operations, RunningGameIsSeenOnlyInItsFolder) {
  const fs::path game = dir_ / L"Game";
  const fs::path sibling = dir_ / L"Gam";  // a common prefix, not the folder
  const fs::path other = dir_ / L"Other";
  fs::create_directories(game / L"bin");
  fs::create_directories(sibling);
  fs::create_directories(other);
  const fs::path sleeper = own_folder() / L"ops_sleeper.exe";
  ASSERT_TRUE(fs::exists(sleeper));
  fs::copy_file(sleeper, game / L"bin" / L"Quorvex.exe");
  fs::copy_file(sleeper, other / L"Quorvex.exe");  // same program, not running

  SetupState& s = state();
  s.install_dir = game;
  EXPECT_FALSE(is_game_running());

  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  std::wstring exe = (game / L"bin" / L"Quorvex.exe").wstring();
  std::wstring cmd = L"\"" + exe + L"\"";
  ASSERT_TRUE(CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, dir_.c_str(), &si, &pi));
  CloseHandle(pi.hThread);

  const struct {
    fs::path folder;
    bool running;
  } cases[] = {
      {game, true},                                                // in a subfolder
      {fs::path(game.wstring() + L"\\"), true},                    // a trailing separator is not doubled
      {fs::path(dir_.wstring() + L"\\GAME"), true},                // letter case does not matter
      {sibling, false},                                            // sibling sharing the first letters
      {other, false},                                              // the same exe elsewhere, not running
      {own_folder(), false},                                       // this process itself is never counted
      {fs::path(), false},
  };
  for (const auto& c : cases) {
    s.install_dir = c.folder;
    EXPECT_EQ(is_game_running(), c.running) << c.folder.string();
  }
  // Named for the pages: a Quorvex.exe in a subfolder is not the game.
  s.install_dir = game;
  const RunningProgram running = program_running_in_folder();
  EXPECT_TRUE(_wcsicmp(running.image.c_str(), exe.c_str()) == 0) << fs::path(running.image).string();
  EXPECT_FALSE(running.is_game);
  TerminateProcess(pi.hProcess, 0);
  WaitForSingleObject(pi.hProcess, 5000);
  CloseHandle(pi.hProcess);
  s.install_dir = game;
  EXPECT_FALSE(is_game_running());
}

TEST_F(Operations, LaunchStartsTheGameInItsFolder) {
  const fs::path game = dir_ / L"Game";
  fs::create_directories(game);
  fs::copy_file(own_folder() / L"ops_sleeper.exe", game / L"Quorvex.exe");
  state().install_dir = game;
  launch_game();
  bool running = false;
  for (int i = 0; i < 100 && !(running = is_game_running()); ++i) Sleep(50);
  EXPECT_TRUE(running);
  for (int i = 0; i < 100 && !fs::exists(game / L"started-in.txt"); ++i) Sleep(50);
  Sleep(100);
  std::ifstream bytes(game / L"started-in.txt", std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(bytes)), {});
  const std::wstring cwd(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
  EXPECT_TRUE(_wcsicmp(cwd.c_str(), game.wstring().c_str()) == 0) << fs::path(cwd).string();

  state().install_dir = dir_ / L"nothing-here";
  launch_game();  // a missing game is not reported
}

// The install's countdown between attempts, and its early failure for an
// unwritable folder, against a service address where nobody listens.
class InstallAttempts : public Operations {
 protected:
  void SetUp() override {
    Operations::SetUp();
    SetupState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.published = WorkerStatus{};
    s.published.answer.update_available = true;
    s.published.answer.base = "http://127.0.0.1:9";  // discard port: refused at once
    s.published.answer.latest_version = "1.0.0";
    s.published.answer.latest_manifest = "manifest.toml";
    s.published.answer.latest_signature = std::string(128, 'a');
    s.action = MaintenanceAction::None;
  }
  WorkerStatus status() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().published;
  }
};

TEST_F(InstallAttempts, CancelDuringTheCountdownEndsWithinAPoll) {
  SetupState& s = state();
  s.install_dir = dir_ / L"Game";
  start(install, true);
  bool counting = false;
  for (int i = 0; i < 200 && !(counting = status().retry_seconds == 2); ++i) Sleep(10);
  ASSERT_TRUE(counting) << "no countdown after the first failed attempt";
  const auto asked = std::chrono::steady_clock::now();
  s.cancel_requested.exchange(true);
  for (int i = 0; i < 300 && status().busy; ++i) Sleep(5);
  const auto took = std::chrono::steady_clock::now() - asked;
  s.worker.join();
  const WorkerStatus w = status();
  EXPECT_FALSE(w.busy);
  EXPECT_FALSE(w.succeeded);
  EXPECT_TRUE(w.cancelled);
  EXPECT_EQ(w.retry_seconds, 0);
  EXPECT_FALSE(w.error.empty());  // the staging error stays the message
  EXPECT_LT(took, std::chrono::milliseconds(400));
}

TEST_F(InstallAttempts, UnwritableFolderFailsAtOnceWithAnEmptyMessage) {
  const DWORD drives = GetLogicalDrives();
  wchar_t letter = 0;
  for (wchar_t c = L'Q'; c <= L'Y' && !letter; ++c)
    if (!(drives & (1u << (c - L'A')))) letter = c;
  ASSERT_NE(letter, 0);
  state().install_dir = std::wstring(1, letter) + L":\\Games\\Quorvex";
  start(install, true);
  state().worker.join();
  const WorkerStatus w = status();
  EXPECT_FALSE(w.busy);
  EXPECT_FALSE(w.succeeded);
  EXPECT_FALSE(w.cancelled);
  EXPECT_EQ(w.error, "");
  EXPECT_EQ(w.phase, InstallPhase::Downloading);
}

// A manifest-form record of the given entries.
std::string record(const std::vector<std::string>& paths) {
  std::string t = "version = \"1.0.0\"\ncompat = 1\nkind = \"optional\"\ntarget = \"windows\"\n";
  for (const std::string& p : paths)
    t += "\n[[files]]\npath = \"" + p + "\"\nsize = 1\nsha256 = \"" + std::string(64, 'a') + "\"\nzsize = 1\n";
  return t;
}

// Counts WM_STATE_CHANGED posts through a message-only window.
struct PostCounter {
  HWND hwnd = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ~PostCounter() { DestroyWindow(hwnd); }
  int count() {
    int n = 0;
    MSG m;
    while (PeekMessageW(&m, hwnd, WM_STATE_CHANGED, WM_STATE_CHANGED, PM_REMOVE)) ++n;
    return n;
  }
};

TEST_F(Operations, UninstallRemovesRecordedFilesLinksKeysAndOnRequestData) {
  const fs::path folder = dir_ / L"Quorvex";
  std::vector<std::string> listed = {"Quorvex.exe", "data/maps/a.map", "data/x.pck"};
  for (int i = 0; i < 127; ++i) listed.push_back("many/f" + std::to_string(i));  // 130 files
  for (const std::string& p : listed) write_file(folder / fs::path(p).make_preferred(), "x");
  write_file(folder / L"data" / L"mine.sav", "player's own");  // keeps data\ alive
  write_file(update::UpdateFolder{folder}.installed_toml(), record(listed));
  write_file(update::UpdateFolder{folder}.staged_files() / L"q", "x");
  const fs::path roaming = known(FOLDERID_RoamingAppData);
  ASSERT_FALSE(roaming.empty());
  write_file(roaming / L"Quorvex" / L"settings.cfg", "x");
  write_file(roaming / L"Godot" / L"app_userdata" / L"Quorvex" / L"save", "x");
  write_file(roaming / L"Godot" / L"app_userdata" / L"Other" / L"save", "x");

  SetupState& s = state();
  s.install_dir = folder;
  write_uninstall_entry(folder, "1.0.0", 10);
  HKEY aumid = nullptr;
  RegCreateKeyExW(HKEY_CURRENT_USER, kAppUserModelKey, 0, nullptr, 0, KEY_WRITE, nullptr, &aumid, nullptr);
  RegCloseKey(aumid);
  create_shortcut(start_menu_link_path(), folder);
  create_shortcut(desktop_link_path(), folder);
  ASSERT_TRUE(fs::exists(start_menu_link_path()));

  PostCounter posts;
  s.window = posts.hwnd;
  s.remove_data = false;
  uninstall();
  s.window = nullptr;
  // Start, after the 64th and 128th file, end.
  EXPECT_EQ(posts.count(), 4);
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    EXPECT_FALSE(s.published.busy);
    EXPECT_TRUE(s.published.succeeded);
    // The count is of the game's files: the bar ends full at 130 of 130.
    EXPECT_EQ(s.published.total_bytes, 130u);
    EXPECT_EQ(s.published.done_bytes, 130u);
  }
  for (const std::string& p : listed) EXPECT_FALSE(fs::exists(folder / fs::path(p).make_preferred())) << p;
  EXPECT_FALSE(fs::exists(update::UpdateFolder{folder}.root()));
  EXPECT_FALSE(fs::exists(folder / L"data" / L"maps"));
  EXPECT_FALSE(fs::exists(folder / L"many"));
  EXPECT_TRUE(fs::exists(folder / L"data" / L"mine.sav"));
  EXPECT_TRUE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(start_menu_link_path()));
  EXPECT_FALSE(fs::exists(desktop_link_path()));
  EXPECT_FALSE(key_exists(kUninstallKey));
  EXPECT_FALSE(key_exists(kAppUserModelKey));
  EXPECT_TRUE(fs::exists(roaming / L"Quorvex" / L"settings.cfg"));  // not asked to remove data

  // Again, now with the player's data; no record is left, nothing fails.
  s.remove_data = true;
  uninstall();
  EXPECT_FALSE(fs::exists(roaming / L"Quorvex"));
  EXPECT_FALSE(fs::exists(roaming / L"Godot" / L"app_userdata" / L"Quorvex"));
  EXPECT_TRUE(fs::exists(roaming / L"Godot" / L"app_userdata" / L"Other" / L"save"));
  EXPECT_TRUE(fs::exists(folder / L"data" / L"mine.sav"));
  fs::remove_all(roaming / L"Godot");
}

TEST_F(Operations, RecordBrokenPartWayStillRemovesTheEntriesBeforeIt) {
  const fs::path folder = dir_ / L"Quorvex";
  write_file(folder / L"first.txt", "x");
  write_file(folder / L"second.txt", "x");
  write_file(folder / L"third.txt", "x");
  write_file(update::UpdateFolder{folder}.installed_toml(), record({"first.txt", "../outside.txt", "third.txt"}));
  write_file(dir_ / L"outside.txt", "x");
  state().install_dir = folder;
  std::vector<fs::path> left;
  EXPECT_TRUE(remove_installed_files(folder, left));
  EXPECT_TRUE(left.empty());
  EXPECT_FALSE(fs::exists(folder / L"first.txt"));
  EXPECT_TRUE(fs::exists(folder / L"second.txt"));
  EXPECT_TRUE(fs::exists(dir_ / L"outside.txt"));  // an unsafe entry never reaches the disk
  EXPECT_FALSE(fs::exists(update::UpdateFolder{folder}.root()));

  // An empty folder never resolves a record against the current directory.
  EXPECT_TRUE(remove_installed_files({}, left));
}

WorkerStatus published_status() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().published;
}

// A small installation: the recorded files, the engine's folder with a
// staging leftover, uninstall.exe, the Uninstall entry and both links.
void make_installation(const fs::path& folder, const std::vector<std::string>& listed) {
  for (const std::string& p : listed) write_file(folder / fs::path(p).make_preferred(), "x");
  write_file(update::UpdateFolder{folder}.installed_toml(), record(listed));
  write_file(update::UpdateFolder{folder}.installed_sig(), "sig");
  write_file(update::UpdateFolder{folder}.index(), "");
  write_file(update::UpdateFolder{folder}.staged_files() / L"q", "x");
  write_file(folder / L"uninstall.exe", "MZ");
  write_uninstall_entry(folder, "1.0.0", 10);
  create_shortcut(start_menu_link_path(), folder);
  create_shortcut(desktop_link_path(), folder);
}

void set_read_only(const fs::path& p) {
  SetFileAttributesW(p.c_str(), GetFileAttributesW(p.c_str()) | FILE_ATTRIBUTE_READONLY);
}

TEST_F(Operations, UninstallKeepsWhatTheEngineDidNotMakeAndRemovesReadOnlyFiles) {
  const fs::path folder = dir_ / L"Quorvex";
  make_installation(folder, {"Quorvex.exe", "data/a.pck"});
  write_file(update::UpdateFolder{folder}.root() / L"drafts" / L"notes.txt", "the player's");
  write_file(update::UpdateFolder{folder}.root() / L"notes.txt", "the player's");
  set_read_only(folder / L"data" / L"a.pck");
  set_read_only(update::UpdateFolder{folder}.staged_files() / L"q");
  set_read_only(update::UpdateFolder{folder}.installed_toml());
  SetupState& s = state();
  s.install_dir = folder;
  uninstall();
  const WorkerStatus w = published_status();
  EXPECT_TRUE(w.succeeded) << w.error;
  EXPECT_EQ(w.error, "");
  EXPECT_FALSE(fs::exists(folder / L"Quorvex.exe"));
  EXPECT_FALSE(fs::exists(folder / L"data"));
  for (const wchar_t* engine : {L"installed.toml", L"installed.sig", L"index.toml", L"staged"})
    EXPECT_FALSE(fs::exists(update::UpdateFolder{folder}.root() / engine)) << fs::path(engine).string();
  EXPECT_TRUE(fs::exists(update::UpdateFolder{folder}.root() / L"drafts" / L"notes.txt"));
  EXPECT_TRUE(fs::exists(update::UpdateFolder{folder}.root() / L"notes.txt"));
  EXPECT_FALSE(key_exists(kUninstallKey));
  EXPECT_FALSE(fs::exists(start_menu_link_path()));
}

TEST_F(Operations, UninstallThatCannotFinishSaysWhatStayedAndKeepsTheRecordAndEntry) {
  const fs::path folder = dir_ / L"Quorvex";
  make_installation(folder, {"Quorvex.exe", "data/locked.pck", "data/b.pck"});
  const fs::path locked = folder / L"data" / L"locked.pck";
  HANDLE held = CreateFileW(locked.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  SetupState& s = state();
  s.install_dir = folder;
  uninstall();
  WorkerStatus w = published_status();
  EXPECT_FALSE(w.busy);
  EXPECT_FALSE(w.succeeded);
  EXPECT_NE(w.error.find("cannot remove "), std::string::npos) << w.error;
  EXPECT_NE(w.error.find("locked.pck"), std::string::npos) << w.error;
  EXPECT_TRUE(fs::exists(locked));
  EXPECT_FALSE(fs::exists(folder / L"data" / L"b.pck"));  // the rest went
  EXPECT_FALSE(fs::exists(folder / L"Quorvex.exe"));
  EXPECT_TRUE(fs::exists(update::UpdateFolder{folder}.installed_toml()));  // a retry knows what is left
  EXPECT_TRUE(is_installed_at(folder));
  EXPECT_TRUE(key_exists(kUninstallKey));
  EXPECT_FALSE(fs::exists(start_menu_link_path()));  // they started a game that is gone
  EXPECT_FALSE(fs::exists(desktop_link_path()));
  // The window's removing page goes on to a removed page that says so.
  const StateReaction reaction = react_to_state(Page::Removing, w, true);
  EXPECT_TRUE(reaction.join);
  EXPECT_EQ(reaction.next_page, Page::Removed);
  const RemovedView view = removed_view(w);
  EXPECT_FALSE(view.succeeded);
  EXPECT_EQ(view.title, TextId::RemovalIncompleteTitle);
  EXPECT_TRUE(view.lists_left);
  EXPECT_GE(w.left_count, 1u);
  EXPECT_FALSE(w.left_first.empty());
  EXPECT_TRUE(shows_failure(Page::Removed, w));

  // Once the file is free, a second run finishes.
  CloseHandle(held);
  uninstall();
  w = published_status();
  EXPECT_TRUE(w.succeeded) << w.error;
  EXPECT_FALSE(fs::exists(locked));
  EXPECT_FALSE(fs::exists(update::UpdateFolder{folder}.root()));
  EXPECT_FALSE(key_exists(kUninstallKey));
}

// A file another program holds with delete sharing: the delete call says
// yes, and the file stays until that handle closes. Until it is gone it is
// not removed: the record, the entry and the game's links stay for a retry.
TEST_F(Operations, UninstallCountsAFileRemovedOnlyOnceItIsGone) {
  const fs::path folder = dir_ / L"Quorvex";
  make_installation(folder, {"Quorvex.exe", "data/big.pck", "data/b.pck"});
  const fs::path big = folder / L"data" / L"big.pck";
  HANDLE held = CreateFileW(big.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  SetupState& s = state();
  s.install_dir = folder;
  uninstall();
  WorkerStatus w = published_status();
  EXPECT_FALSE(w.succeeded);
  EXPECT_NE(w.error.find("big.pck"), std::string::npos) << w.error;
  EXPECT_FALSE(fs::exists(folder / L"data" / L"b.pck"));
  EXPECT_TRUE(fs::exists(update::UpdateFolder{folder}.installed_toml()));
  EXPECT_TRUE(key_exists(kUninstallKey));
  CloseHandle(held);
  uninstall();
  w = published_status();
  EXPECT_TRUE(w.succeeded) << w.error;
  EXPECT_FALSE(fs::exists(big));
  EXPECT_FALSE(key_exists(kUninstallKey));
}

// The game a link starts; empty when there is no link.
fs::path link_target_of(const fs::path& link) {
  if (!fs::exists(link)) return {};
  IShellLinkW* shell_link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&shell_link))))
    return {};
  IPersistFile* file = nullptr;
  wchar_t buf[MAX_PATH * 2] = {};
  if (SUCCEEDED(shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    if (SUCCEEDED(file->Load(link.c_str(), STGM_READ))) shell_link->GetPath(buf, MAX_PATH * 2, nullptr, SLGP_RAWPATH);
    file->Release();
  }
  shell_link->Release();
  return fs::path(buf);
}

// Two copies, each installed and uninstalled in turn: after every step each
// copy still on disk has its own entry, the entries name only copies on
// disk, and the links start a copy that is there.
TEST_F(Operations, TwoCopiesEachKeepTheirOwnEntryAndLinks) {
  const fs::path a = dir_ / L"Quorvex", b = dir_ / L"Other place" / L"Quorvex";
  const std::wstring b_key = other_copy_key(b);
  SetupState& s = state();
  HKEY aumid = nullptr;
  RegCreateKeyExW(HKEY_CURRENT_USER, kAppUserModelKey, 0, nullptr, 0, KEY_WRITE, nullptr, &aumid, nullptr);
  RegCloseKey(aumid);

  make_installation(a, {"Quorvex.exe", "a.pck"});
  make_installation(b, {"Quorvex.exe", "b.pck"});  // the newest install takes the links
  EXPECT_EQ(uninstall_key_of(a), kUninstallKey);
  EXPECT_EQ(uninstall_key_of(b), b_key);
  EXPECT_EQ(reg_text(kUninstallKey, L"InstallLocation"), a.wstring());
  EXPECT_EQ(reg_text(kUninstallKey, L"DisplayName"), L"Quorvex");
  EXPECT_EQ(reg_text(b_key.c_str(), L"InstallLocation"), b.wstring());
  EXPECT_EQ(reg_text(b_key.c_str(), L"DisplayName"), L"Quorvex (" + b.wstring() + L")");
  EXPECT_EQ(reg_text(b_key.c_str(), L"UninstallString"), L"\"" + (b / L"uninstall.exe").wstring() + L"\"");
  EXPECT_EQ(link_target_of(start_menu_link_path()), b / L"Quorvex.exe");
  EXPECT_EQ(default_install_folder(), a);  // the first copy's, as before

  // A repair of B (in another spelling) writes B's entry again, not A's.
  write_uninstall_entry(fs::path(b.wstring() + L"\\"), "1.0.1", 10);
  EXPECT_EQ(reg_text(kUninstallKey, L"DisplayVersion"), L"1.0.0");
  EXPECT_EQ(reg_text(b_key.c_str(), L"DisplayVersion"), L"1.0.1");

  // A's uninstall.exe takes only A's entry; B keeps its entry and links.
  s.install_dir = a;
  uninstall();
  EXPECT_TRUE(published_status().succeeded) << published_status().error;
  EXPECT_FALSE(key_exists(kUninstallKey));
  EXPECT_TRUE(key_exists(b_key.c_str()));
  EXPECT_TRUE(key_exists(kAppUserModelKey));  // B still runs under the game's ID
  EXPECT_EQ(link_target_of(start_menu_link_path()), b / L"Quorvex.exe");
  EXPECT_EQ(link_target_of(desktop_link_path()), b / L"Quorvex.exe");
  EXPECT_TRUE(same_folder_text(default_install_folder(), b)) << default_install_folder();  // the copy that is left

  // A installed again, then B's uninstall: the links move back to A.
  make_installation(a, {"Quorvex.exe", "a.pck"});
  make_installation(b, {"Quorvex.exe", "b.pck"});
  EXPECT_EQ(uninstall_key_of(a), kUninstallKey);  // free again: A takes the first key
  EXPECT_EQ(uninstall_key_of(b), b_key);          // B keeps its own
  s.install_dir = b;
  uninstall();
  EXPECT_TRUE(published_status().succeeded) << published_status().error;
  EXPECT_FALSE(key_exists(b_key.c_str()));
  EXPECT_EQ(reg_text(kUninstallKey, L"InstallLocation"), a.wstring());
  EXPECT_EQ(link_target_of(start_menu_link_path()), a / L"Quorvex.exe");
  EXPECT_EQ(link_target_of(desktop_link_path()), a / L"Quorvex.exe");
  EXPECT_TRUE(key_exists(kAppUserModelKey));

  // The last copy goes with everything that named it.
  s.install_dir = a;
  uninstall();
  EXPECT_FALSE(key_exists(kUninstallKey));
  EXPECT_FALSE(fs::exists(start_menu_link_path()));
  EXPECT_FALSE(fs::exists(desktop_link_path()));
  EXPECT_FALSE(key_exists(kAppUserModelKey));
}

// An earlier build registered every copy under the one key, so it names only
// the copy installed last: the uninstall of the copy it lost leaves that
// entry and the links to the other copy alone.
TEST_F(Operations, UninstallOfACopyTheFirstKeyLostLeavesTheOtherCopyAlone) {
  const fs::path a = dir_ / L"Quorvex", b = dir_ / L"Games" / L"Quorvex";
  make_installation(b, {"Quorvex.exe"});
  for (const char* p : {"Quorvex.exe", "a.pck"}) write_file(a / fs::path(p), "x");
  write_file(update::UpdateFolder{a}.installed_toml(), record({"Quorvex.exe", "a.pck"}));
  EXPECT_EQ(uninstall_key_of(a), L"");
  state().install_dir = a;
  uninstall();
  EXPECT_TRUE(published_status().succeeded) << published_status().error;
  EXPECT_FALSE(fs::exists(a / L"a.pck"));
  EXPECT_EQ(reg_text(kUninstallKey, L"InstallLocation"), b.wstring());
  EXPECT_EQ(link_target_of(start_menu_link_path()), b / L"Quorvex.exe");
  EXPECT_EQ(link_target_of(desktop_link_path()), b / L"Quorvex.exe");
}

// Waits until the install counts down before its second attempt.
bool wait_for_countdown() {
  for (int i = 0; i < 500; ++i) {
    if (published_status().retry_seconds > 0) return true;
    Sleep(10);
  }
  return false;
}

void cancel_and_join() {
  state().cancel_requested.exchange(true);
  state().worker.join();
  state().cancel_requested.exchange(false);
}

TEST_F(InstallAttempts, CancelRaisedBeforeAReinstallStartsTouchesNothing) {
  const fs::path folder = dir_ / L"Quorvex";
  make_installation(folder, {"Quorvex.exe", "data/a.pck"});
  SetupState& s = state();
  s.install_dir = folder;
  s.action = MaintenanceAction::Reinstall;
  s.cancel_requested.exchange(true);  // CANCEL or closing at the first instant
  install();
  s.cancel_requested.exchange(false);
  const WorkerStatus w = status();
  EXPECT_FALSE(w.busy);
  EXPECT_FALSE(w.succeeded);
  EXPECT_TRUE(w.cancelled);
  EXPECT_TRUE(fs::exists(folder / L"Quorvex.exe"));
  EXPECT_TRUE(fs::exists(folder / L"data" / L"a.pck"));
  EXPECT_TRUE(fs::exists(update::UpdateFolder{folder}.installed_toml()));
  EXPECT_TRUE(key_exists(kUninstallKey));
  EXPECT_TRUE(fs::exists(desktop_link_path()));
  EXPECT_EQ(s.action, MaintenanceAction::Reinstall);  // nothing was wiped, so a retry still must
}

TEST_F(InstallAttempts, FailedReinstallCountsFilesThenBytesAndKeepsTheRecordForARepair) {
  const fs::path folder = dir_ / L"Quorvex";
  std::vector<std::string> listed = {"Quorvex.exe"};
  for (int i = 0; i < 300; ++i) listed.push_back("data/f" + std::to_string(i));
  make_installation(folder, listed);
  SetupState& s = state();
  s.install_dir = folder;
  s.action = MaintenanceAction::Reinstall;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.published.download_bytes = 12345;
  }
  start(install, true);
  // Every sample of the removal step counts files upwards within its total;
  // the download step then starts from nothing.
  std::uint64_t last_done = 0;
  bool saw_removing = false, saw_download_after = false, backwards = false, over = false, odd_total = false;
  while (true) {
    const WorkerStatus w = status();
    if (w.phase == InstallPhase::Removing) {
      saw_removing = true;
      backwards = backwards || w.done_bytes < last_done;
      over = over || w.done_bytes > w.total_bytes;
      // 0 of 1 until the record is read, then the 301 files themselves.
      odd_total = odd_total || (w.total_bytes != 1 && w.total_bytes != listed.size());
      last_done = w.done_bytes;
    } else if (saw_removing && w.phase == InstallPhase::Downloading) {
      saw_download_after = true;
      EXPECT_EQ(w.done_bytes, 0u);
      EXPECT_EQ(w.total_bytes, 12345u);
    }
    if (w.retry_seconds > 0 || !w.busy) break;
    std::this_thread::yield();
  }
  cancel_and_join();
  EXPECT_FALSE(backwards);
  EXPECT_FALSE(over);
  EXPECT_FALSE(odd_total);
  EXPECT_TRUE(saw_download_after);
  const WorkerStatus w = status();
  EXPECT_TRUE(w.cancelled);
  EXPECT_FALSE(w.succeeded);
  EXPECT_EQ(s.action, MaintenanceAction::Repair);
  // The old files are gone but the record stays: the folder still says what
  // belongs there, the maintenance page offers a repair, the Apps entry and
  // uninstall.exe can still remove what is left. Links to the missing game go.
  EXPECT_FALSE(fs::exists(folder / L"Quorvex.exe"));
  EXPECT_FALSE(fs::exists(folder / L"data" / L"f0"));
  EXPECT_TRUE(fs::exists(update::UpdateFolder{folder}.installed_toml()));
  EXPECT_TRUE(is_installed_at(folder));
  EXPECT_TRUE(key_exists(kUninstallKey));
  EXPECT_TRUE(fs::exists(folder / L"uninstall.exe"));
  EXPECT_FALSE(fs::exists(start_menu_link_path()));
  EXPECT_FALSE(fs::exists(desktop_link_path()));
  // And the message says so.
  EXPECT_NE(w.error.find("the reinstall had removed the game's files"), std::string::npos) << w.error;
  EXPECT_NE(w.error.find("a repair brings it back"), std::string::npos) << w.error;
}

// A reinstall while a program runs from the folder: nothing is removed, and
// the message names what runs (the game as "Quorvex", anything else by path).
TEST_F(InstallAttempts, ReinstallWhileAProgramRunsFromTheFolderTouchesNothing) {
  const fs::path folder = dir_ / L"Quorvex";
  const fs::path sleeper = own_folder() / L"ops_sleeper.exe";
  const struct {
    const wchar_t* exe;
    bool is_game;
  } cases[] = {{L"Quorvex.exe", true}, {L"tools\\helper.exe", false}};
  for (const auto& c : cases) {
    make_installation(folder, {"Quorvex.exe", "data/a.pck"});
    const fs::path exe = folder / c.exe;
    fs::create_directories(exe.parent_path());
    fs::copy_file(sleeper, exe, fs::copy_options::overwrite_existing);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    std::wstring cmd = L"\"" + exe.wstring() + L"\"";
    ASSERT_TRUE(CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, dir_.c_str(), &si, &pi));
    CloseHandle(pi.hThread);
    SetupState& s = state();
    s.install_dir = folder;
    s.action = MaintenanceAction::Reinstall;
    s.clean_install = true;
    install();
    const WorkerStatus w = status();
    TerminateProcess(pi.hProcess, 0);
    WaitForSingleObject(pi.hProcess, 5000);
    CloseHandle(pi.hProcess);
    EXPECT_FALSE(w.succeeded);
    EXPECT_TRUE(w.program_running);  // the failed page's headline: close it, not a download
    if (c.is_game) {
      EXPECT_EQ(w.error, "Quorvex is running: close it first");
    } else {
      EXPECT_NE(w.error.find("helper.exe is running from "), std::string::npos) << w.error;
    }
    EXPECT_TRUE(fs::exists(folder / L"data" / L"a.pck"));
    EXPECT_TRUE(fs::exists(update::UpdateFolder{folder}.installed_toml()));
    EXPECT_TRUE(fs::exists(update::UpdateFolder{folder}.staged_files() / L"q"));
    EXPECT_TRUE(key_exists(kUninstallKey));
    EXPECT_EQ(s.action, MaintenanceAction::Reinstall);  // nothing was wiped: a retry still must
    EXPECT_TRUE(s.clean_install);
    s.clean_install = false;
  }
}

// Closing the window while a reinstall removes the old files: the removal
// runs to its end (it cannot stop half way), then the install stops before
// any download, so the window's join returns at once after it.
TEST_F(InstallAttempts, CloseDuringTheRemovalStepEndsTheReinstallAfterIt) {
  const fs::path folder = dir_ / L"Quorvex";
  std::vector<std::string> listed = {"Quorvex.exe"};
  for (int i = 0; i < 400; ++i) listed.push_back("data/f" + std::to_string(i));
  make_installation(folder, listed);
  SetupState& s = state();
  s.install_dir = folder;
  s.action = MaintenanceAction::Reinstall;
  start(install, true);
  bool removing = false;
  for (int i = 0; i < 5000 && !removing; ++i) {
    const WorkerStatus w = status();
    removing = w.phase == InstallPhase::Removing || !w.busy;
    if (!removing) Sleep(1);
  }
  ASSERT_TRUE(removing);
  const auto asked = std::chrono::steady_clock::now();
  cancel_and_join();  // what closing the window does
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(30));
  const WorkerStatus w = status();
  EXPECT_FALSE(w.busy);
  EXPECT_FALSE(w.succeeded);
  EXPECT_TRUE(w.cancelled);
  EXPECT_FALSE(fs::exists(folder / L"Quorvex.exe"));
  EXPECT_TRUE(key_exists(kUninstallKey));  // the record stays for a repair, and so does its entry
}

TEST_F(InstallAttempts, FailedRepairOfAWorkingGameKeepsItsEntryAndLinks) {
  const fs::path folder = dir_ / L"Quorvex";
  make_installation(folder, {"Quorvex.exe"});
  SetupState& s = state();
  s.install_dir = folder;
  s.action = MaintenanceAction::Repair;
  start(install, true);
  ASSERT_TRUE(wait_for_countdown());
  cancel_and_join();
  EXPECT_TRUE(status().cancelled);
  EXPECT_TRUE(key_exists(kUninstallKey));
  EXPECT_TRUE(fs::exists(desktop_link_path()));
  EXPECT_TRUE(fs::exists(folder / L"uninstall.exe"));
}

TEST_F(InstallAttempts, FirstInstallThatFailsBeforeStagingTakesAwayOnlyTheFoldersItMade) {
  SetupState& s = state();
  const struct {
    fs::path folder;
    bool existed;
  } cases[] = {{dir_ / L"made" / L"by" / L"setup", false}, {dir_ / L"mine", true}};
  for (const auto& c : cases) {
    if (c.existed) fs::create_directories(c.folder);
    s.install_dir = c.folder;
    ASSERT_TRUE(is_writable_folder(c.folder));  // the window's check before it starts
    start(install, true);
    ASSERT_TRUE(wait_for_countdown());
    cancel_and_join();
    EXPECT_TRUE(status().cancelled);
    EXPECT_EQ(fs::exists(c.folder), c.existed) << c.folder.string();
    if (!c.existed) {
      EXPECT_FALSE(fs::exists(dir_ / L"made"));
    }
    EXPECT_TRUE(fs::exists(dir_));
  }
}

TEST(Quoting, TheRealSplitterGivesEveryArgumentBack) {
  const std::wstring arguments[] = {L"Q:\\", L"C:\\Program Files\\Quorvex", L"D:\\a\\\\", L"", L"x\\\"y",
                                    L"%PATH% & ^"};
  for (const std::wstring& a : arguments) {
    const std::wstring line = L"\"C:\\q.exe\" --dir " + quote_argument(a) + L" --silent";
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(argv, nullptr);
    ASSERT_EQ(count, 4) << fs::path(line).string();
    EXPECT_EQ(std::wstring(argv[2]), a);
    EXPECT_EQ(std::wstring(argv[3]), L"--silent");
    LocalFree(argv);
  }
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(relaunch_command_line(L"C:\\T\\c.exe", L"Q:\\", {L"--silent"}).c_str(), &count);
  ASSERT_EQ(count, 6);
  EXPECT_EQ(std::wstring(argv[4]), L"Q:\\");
  EXPECT_EQ(std::wstring(argv[5]), L"--silent");
  LocalFree(argv);
}

}  // namespace
}  // namespace qx::setup
