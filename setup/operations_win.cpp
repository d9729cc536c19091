// Install operations on Windows: folder facts, the uninstall worker, the
// Uninstall entry and shortcuts, the running-game check and the launch. The
// decisions come from install_plan.h; what is here is the thin Win32 layer.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "build_settings.h"
#include "platform/file_ops.h"
#include "platform/handles_win.h"
#include "platform/utf8.h"
#include "platform/whole_file.h"
#include "setup/install_plan.h"
#include "setup/operations.h"
#include "setup/removal.h"
#include "setup/state.h"
#include "net/http.h"
#include "net/update_service.h"
#include "setup/hand_over.h"
#include "update/apply.h"
#include "update/carried_setup.h"
#include "update/compat.h"
#include "update/install_settings.h"
#include "update/layout.h"
#include "update/manifest.h"
#include "update/record.h"
#include "update/release_key.h"
#include "update/sha256.h"
#include "update/staging.h"

namespace qx::setup {
namespace {

namespace fs = std::filesystem;
using platform::ComPtr;
using platform::KernelHandle;

// ---- Small helpers ----------------------------------------------------------

// A known folder, created when missing; empty when the system has none.
fs::path known_folder(REFKNOWNFOLDERID id) {
  platform::CoTaskMem<wchar_t> path;
  const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, path.put());
  if (FAILED(hr) || !path.get() || !*path.get()) return {};
  return fs::path(path.get());
}

// A REG_SZ value of a key under HKEY_CURRENT_USER; empty when it is missing,
// of another type or longer than kRegistryPathChars.
std::wstring registry_text(const std::wstring& key, const wchar_t* name) {
  wchar_t buffer[kRegistryPathChars] = {};
  DWORD bytes = sizeof(buffer);
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &bytes) != ERROR_SUCCESS)
    return {};
  return buffer;
}

DWORD registry_dword(const std::wstring& key, const wchar_t* name) {
  DWORD value = 0, bytes = sizeof(value);
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &bytes) != ERROR_SUCCESS)
    return 0;
  return value;
}

bool registry_key_exists(const std::wstring& key) {
  platform::RegKey opened;
  return RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, opened.put()) == ERROR_SUCCESS;
}

// The Uninstall keys of copies other than the first, in name order.
std::vector<std::wstring> other_copy_keys() {
  std::vector<std::wstring> keys;
  platform::RegKey root;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kUninstallRoot, 0, KEY_READ, root.put()) != ERROR_SUCCESS) return keys;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD length = 256;
    const LONG r = RegEnumKeyExW(root.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_MORE_DATA) continue;  // not one of ours: those names are short
    if (r != ERROR_SUCCESS) break;
    const std::wstring_view n(name, length);
    if (is_other_copy_key_name(n)) keys.push_back(std::wstring(kUninstallRoot) + L"\\" + std::wstring(n));
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Every registered copy's key, the first one first.
std::vector<std::wstring> registration_keys() {
  std::vector<std::wstring> keys;
  if (registry_key_exists(kUninstallKey)) keys.push_back(kUninstallKey);
  for (std::wstring& k : other_copy_keys()) keys.push_back(std::move(k));
  return keys;
}

std::wstring registered_install_location() {
  std::vector<std::wstring> others;
  for (const std::wstring& key : other_copy_keys()) others.push_back(registry_text(key, L"InstallLocation"));
  return preferred_registered_folder(registry_text(kUninstallKey, L"InstallLocation"), others);
}

// The key that registers the copy in `folder`; empty when none does.
std::wstring registration_of(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  if (same_folder_text(registry_text(kUninstallKey, L"InstallLocation"), folder)) return kUninstallKey;
  const std::wstring own = other_copy_key(folder);
  return registry_key_exists(own) ? own : std::wstring();
}

bool same_ignoring_case(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                              TRUE) == CSTR_EQUAL;
}

void set_value(HKEY key, const RegistryValue& v) {
  if (v.is_dword) {
    const DWORD data = v.dword;
    RegSetValueExW(key, v.name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof(data));
  } else {
    const DWORD bytes = static_cast<DWORD>((v.text.size() + 1) * sizeof(wchar_t));
    RegSetValueExW(key, v.name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(v.text.c_str()), bytes);
  }
}

std::wstring widen(const std::string& utf8) {
  std::wstring wide;
  std::string error;
  if (!utf8_to_wide(utf8, wide, error)) wide.clear();
  return wide;
}

}  // namespace

// ---- Install location and checks -------------------------------------------

fs::path default_install_folder() {
  return choose_install_folder(registered_install_location(), known_folder(FOLDERID_UserProgramFiles),
                               known_folder(FOLDERID_LocalAppData));
}

namespace {

// Folders is_writable_folder created in this run, deepest first.
std::mutex g_created_mutex;
std::vector<fs::path> g_created_folders;

// Removes the folders this run created if they are empty now, deepest first.
void remove_created_empty_folders() {
  std::vector<fs::path> created;
  {
    std::lock_guard<std::mutex> lock(g_created_mutex);
    created.swap(g_created_folders);
  }
  std::error_code ec;
  for (const fs::path& dir : created) fs::remove(dir, ec);  // only an empty folder goes
}

}  // namespace

bool is_writable_folder(const fs::path& folder) {
  if (folder.empty()) return false;  // would probe the current directory
  std::error_code ec;
  std::vector<fs::path> missing;
  for (fs::path dir = folder; !dir.empty() && !fs::exists(dir, ec);) {
    missing.push_back(dir);
    fs::path up = dir.parent_path();
    if (up == dir) break;
    dir = std::move(up);
  }
  fs::create_directories(folder, ec);
  {
    std::lock_guard<std::mutex> lock(g_created_mutex);
    for (const fs::path& dir : missing)
      if (fs::is_directory(dir, ec)) g_created_folders.push_back(dir);
  }
  // Shared in every way: a second run probing the same folder at the same
  // moment must not take the first one's probe for an unwritable folder.
  const KernelHandle probe_file(CreateFileW((folder / kProbeFileName).c_str(), GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                            nullptr));
  return static_cast<bool>(probe_file);
}

bool is_installed_at(const fs::path& folder) {
  if (folder.empty()) return false;
  std::error_code ec;
  return fs::exists(update::UpdateFolder{folder}.installed_toml(), ec) || fs::exists(folder / kGameExe, ec);
}

void settle_interrupted_apply(const fs::path& folder) {
  if (!is_installed_at(folder)) return;
  platform::NamedLock folder_lock;
  update::Failure ignored;  // the install or uninstall that follows reports it
  if (update::lock_folder(folder, folder_lock, ignored.message, 0)) {
    update::recover(folder, ignored);
    recover_folder_program(folder, kUninstallerExe);
  }
}

bool holds_download(const fs::path& folder) {
  if (folder.empty()) return false;
  const update::UpdateFolder u{folder};
  std::error_code ec;
  // A staged file counts once complete; a ".part" is given its size when
  // opened, so its size says nothing of what arrived: it counts once a
  // fetched chunk was written into one.
  const bool chunks_arrived = fs::exists(u.chunks_arrived(), ec);
  for (fs::recursive_directory_iterator it(u.staged_files(), ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && (chunks_arrived || it->path().extension() != L".part")) return true;
  for (fs::directory_iterator it(u.partial_blob("").parent_path(), ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && it->file_size(ec) > 0 && !ec) return true;
  return false;
}

std::uint64_t free_bytes_at(const fs::path& folder) {
  if (folder.empty()) return 0;
  std::error_code ec;
  fs::path dir = fs::absolute(folder, ec);
  if (ec) return 0;
  while (!fs::exists(dir, ec)) {
    fs::path up = dir.parent_path();
    if (up.empty() || up == dir) break;
    dir = std::move(up);
  }
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(dir.c_str(), &available, nullptr, nullptr)) return 0;
  return available.QuadPart;
}

void refresh_folder_facts() {
  SetupState& s = state();
  s.installed_here = is_installed_at(s.install_dir);
  s.free_bytes = free_bytes_at(s.install_dir);
  s.installed_version.clear();
  s.installed_files.clear();
  s.installed_bytes = 0;
  update::Manifest record;
  if (s.installed_here && update::read_installed_record(s.install_dir, record)) {
    s.installed_version = record.version;
    for (const update::ManifestFile& f : record.files) {
      s.installed_files[f.path] = f.sha256;
      s.installed_bytes += f.size;
    }
  }
  s.folder_not_writable = false;
  refresh_running_program();
  if (s.window) InvalidateRect(static_cast<HWND>(s.window), nullptr, FALSE);
}

// ---- Shell integration --------------------------------------------------------

fs::path start_menu_link_path() { return under_known_folder(known_folder(FOLDERID_Programs), kLinkName); }
fs::path desktop_link_path() { return under_known_folder(known_folder(FOLDERID_Desktop), kLinkName); }

void write_uninstall_entry(const fs::path& folder, const std::string& version, std::uint64_t install_bytes) {
  const SetupState& s = state();
  const std::wstring name =
      registration_key(folder, registry_key_exists(kUninstallKey), registry_text(kUninstallKey, L"InstallLocation"),
                       registry_key_exists(other_copy_key(folder)));
  platform::RegKey key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                      key.put(), nullptr) != ERROR_SUCCESS)
    return;
  for (const RegistryValue& v : uninstall_entry_values(folder.wstring(), widen(version), install_bytes,
                                                       s.desktop_shortcut, s.start_menu_shortcut,
                                                       widen(QX_WEBSITE_URL), registration_display_name(name, folder)))
    set_value(key.get(), v);
}

std::wstring uninstall_key_of(const fs::path& folder) { return registration_of(folder); }

void update_registered_version(const fs::path& folder, const std::string& version, std::uint64_t install_bytes) {
  const std::wstring name = registration_of(folder);
  platform::RegKey key;
  if (name.empty() || RegOpenKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, KEY_WRITE, key.put()) != ERROR_SUCCESS) return;
  // The same two values the whole entry carries (uninstall_entry_values).
  for (const RegistryValue& v : uninstall_entry_values(folder.wstring(), widen(version), install_bytes, false, false, {}))
    if (v.name == L"DisplayVersion" || v.name == L"EstimatedSize") set_value(key.get(), v);
}

void create_shortcut(const fs::path& link, const fs::path& folder) {
  if (link.empty()) return;
  ComPtr<IShellLinkW> shell_link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, shell_link.put_void())))
    return;
  const std::wstring exe = (folder / kGameExe).wstring();
  shell_link->SetPath(exe.c_str());
  shell_link->SetWorkingDirectory(folder.c_str());
  shell_link->SetIconLocation(exe.c_str(), 0);
  shell_link->SetDescription(kGameNameW);
  shell_link->SetShowCmd(SW_SHOWNORMAL);
  ComPtr<IPersistFile> file;
  if (SUCCEEDED(shell_link->QueryInterface(IID_IPersistFile, file.put_void()))) file->Save(link.c_str(), TRUE);
}

// ---- Uninstall ------------------------------------------------------------------

bool remove_installed_files(const fs::path& folder, std::vector<fs::path>& left, RemovalScope scope) {
  SetupState& s = state();
  // The window counts files here; the engine's entries and the folders take
  // no time worth showing.
  return remove_installation(
      folder, left,
      [&s](std::size_t removed, std::size_t total) {
        {
          std::lock_guard<std::mutex> lock(s.mutex);
          s.published.done_bytes = removed;
          s.published.total_bytes = total;
        }
        if (removal_posts_after(removed)) post_state_changed();
      },
      scope);
}

namespace {

std::vector<fs::path> player_data_folders() {
  const fs::path roaming = known_folder(FOLDERID_RoamingAppData);
  if (roaming.empty()) return {};
  return {roaming / kGameNameW, roaming / L"Godot" / L"app_userdata" / kGameNameW};
}

}  // namespace

bool remove_player_data() {
  for (const fs::path& data : player_data_folders()) platform::remove_tree(data);
  return player_data_left().empty();
}

fs::path player_data_left() {
  for (const fs::path& data : player_data_folders())
    if (!platform::is_gone(data)) return data;
  return {};
}

namespace {

std::string utf8_path(const fs::path& p) {
  std::string text, error;
  if (!path_to_utf8(p, text, error)) text = "?";
  return text;
}

// The game a link starts, as stored in it; empty when it cannot be read.
fs::path link_target(const fs::path& link) {
  ComPtr<IShellLinkW> shell_link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, shell_link.put_void())))
    return {};
  ComPtr<IPersistFile> file;
  if (FAILED(shell_link->QueryInterface(IID_IPersistFile, file.put_void())) || FAILED(file->Load(link.c_str(), STGM_READ)))
    return {};
  wchar_t target[kModulePathChars] = {};
  if (FAILED(shell_link->GetPath(target, kModulePathChars, nullptr, SLGP_RAWPATH))) return {};
  return fs::path(target);
}

// The links removed for a copy, by place.
struct RemovedLinks {
  bool start_menu = false;
  bool desktop = false;
};

// Deletes our links that start <folder>\Quorvex.exe; others' stay.
RemovedLinks remove_links_to(const fs::path& folder) {
  const fs::path exe = folder / kGameExe;
  std::error_code ec;
  const auto remove_if_ours = [&](const fs::path& link) {
    if (link.empty() || !fs::exists(link, ec)) return false;
    const fs::path target = link_target(link);
    return !target.empty() && same_folder_text(target, exe) && platform::remove_file(link);
  };
  RemovedLinks removed;
  removed.start_menu = remove_if_ours(start_menu_link_path());
  removed.desktop = remove_if_ours(desktop_link_path());
  return removed;
}

// The links just taken from a copy go to another registered copy still on
// disk, where its entry says the player chose them. A link the player
// deleted himself is not brought back.
void hand_links_over(const RemovedLinks& removed) {
  if (!removed.start_menu && !removed.desktop) return;
  std::error_code ec;
  for (const std::wstring& key : registration_keys()) {
    const fs::path location = registry_text(key, L"InstallLocation");
    if (location.empty() || !fs::exists(location / kGameExe, ec)) continue;
    if (removed.start_menu && registry_dword(key, L"StartMenuShortcut") == 1)
      create_shortcut(start_menu_link_path(), location);
    if (removed.desktop && registry_dword(key, L"DesktopShortcut") == 1) create_shortcut(desktop_link_path(), location);
    return;
  }
}

// The copy in `folder` leaves the shell: its links and its Uninstall entry;
// another copy's stay, and the game's own ID key goes with the last copy.
void unregister_copy(const fs::path& folder) {
  const RemovedLinks removed = remove_links_to(folder);
  const std::wstring key = registration_of(folder);
  if (!key.empty()) RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
  if (registration_keys().empty()) RegDeleteKeyW(HKEY_CURRENT_USER, kAppUserModelKey);
  hand_links_over(removed);
}

// After a failed or cancelled install or uninstall, the shell describes what
// is on disk: no link starts a game that is gone, and without the game and
// its record the Uninstall entry and uninstall.exe go too.
void match_shell_to_disk(const fs::path& folder) {
  std::error_code ec;
  if (fs::exists(folder / kGameExe, ec)) return;
  const RemovedLinks removed = remove_links_to(folder);
  if (!fs::exists(update::UpdateFolder{folder}.installed_toml(), ec)) {  // else a retry can finish
    const std::wstring key = registration_of(folder);
    if (!key.empty()) {
      RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
      platform::remove_file(folder / kUninstallerExe);
    }
  }
  hand_links_over(removed);
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
}

}  // namespace

void uninstall() {
  SetupState& s = state();
  const fs::path folder = s.install_dir;
  publish([](WorkerStatus& w) {
    w.busy = true;
    w.succeeded = false;
    w.error.clear();
    w.done_bytes = 0;
    w.total_bytes = 1;
  });
  // Another run working on the folder, or an apply a crash interrupted,
  // would make the record lie about what is on disk: settle both first.
  platform::NamedLock folder_lock;
  update::Failure error;
  if (!folder.empty() && !update::lock_folder(folder, folder_lock, error.message))
    error.kind = update::FailureKind::FolderBusy;
  if (!folder.empty() && (!folder_lock.held() || !update::recover(folder, error, update::RecoverMode::SetAsideDamaged))) {
    publish([&](WorkerStatus& w) {
      w.busy = false;
      w.succeeded = false;
      w.error = error.message;
      w.error_kind = error.kind;
      w.left_first.clear();
      w.left_count = 0;
      w.removal_untouched = true;
    });
    return;
  }
  std::vector<fs::path> left;
  const bool removed = remove_installed_files(folder, left);
  if (removed) {
    unregister_copy(folder);
  } else {
    match_shell_to_disk(folder);  // the record and the entry stay for a retry
  }
  if (s.remove_data) remove_player_data();
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  std::vector<std::string> names;
  for (const fs::path& p : left) names.push_back(utf8_path(p));
  const std::string message = removal_failure_message(names);
  publish([&](WorkerStatus& w) {
    if (removed) w.done_bytes = w.total_bytes;
    w.busy = false;
    w.succeeded = removed;
    w.error = message;
    w.error_kind = removed ? update::FailureKind::None : update::FailureKind::InUse;
    w.left_first = names.empty() ? std::string() : names.front();
    w.left_count = names.size();
    w.removal_untouched = false;
  });
}

// ---- Release probe and install ---------------------------------------------

namespace {

bool fetch_over_http(const std::string& url, std::uint64_t limit, std::string& body, std::string& error,
                     const ProgressFn& progress) {
  return net::http_get(url, limit, body, error, progress);
}

std::string environment(const wchar_t* name) {
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring wide(n, L'\0');
  wide.resize(GetEnvironmentVariableW(name, wide.data(), n));
  std::string text, error;
  if (!wide_to_utf8(wide, text, error)) text.clear();
  return text;
}

// One routine for every failure of the install. Before it reports, the disk
// and the shell are made to agree: a first install leaves no empty folder it
// made, and no Uninstall entry or link names a game that is gone. Only while
// this run holds the folder's lock: without it, the folder may be another
// run's work in progress, and nothing of it is touched.
void report_install_failure(const fs::path& folder, const platform::NamedLock& folder_lock,
                            update::FailureKind kind, const std::string& message) {
  std::error_code ec;
  if (!folder.empty() && folder_lock.held()) {
    match_shell_to_disk(folder);
    if (!fs::exists(update::UpdateFolder{folder}.installed_toml(), ec)) {
      fs::remove(update::UpdateFolder{folder}.root(), ec);  // only when empty
      remove_created_empty_folders();
    }
  }
  const bool cancelled = state().cancel_requested.load();
  publish([&](WorkerStatus& w) {
    w.busy = false;
    w.cancelled = cancelled;
    w.error = message;
    w.error_kind = kind;
    w.retry_seconds = 0;
  });
}

// Counts down the wait before the next attempt, second by second, checking
// for a cancel every poll. False when cancelled.
bool wait_before_retry(int seconds) {
  SetupState& s = state();
  for (int left = seconds; left >= 1; --left) {
    publish([left](WorkerStatus& w) { w.retry_seconds = left; });
    for (int poll = 0; poll < kRetryPollsPerSecond; ++poll) {
      if (s.cancel_requested.load()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(kRetryPollMilliseconds));
    }
  }
  if (s.cancel_requested.load()) return false;
  publish([](WorkerStatus& w) { w.retry_seconds = 0; });
  return true;
}

}  // namespace

// Copies this program into the folder as uninstall.exe unless it already
// runs from there.
bool place_uninstaller(const fs::path& folder) {
  wchar_t own[kModulePathChars] = {};
  const DWORD n = GetModuleFileNameW(nullptr, own, kModulePathChars);
  if (n == 0 || n >= kModulePathChars) return false;
  const fs::path target = folder / kUninstallerExe;
  std::error_code ec;
  if (fs::equivalent(fs::path(own), target, ec)) return true;
  // Read whole and put in place by renames: the folder's copy may be running
  // (it handed this run its job), and a running exe is never overwritten.
  std::string bytes, name, error;
  if (!path_to_utf8(fs::path(own), name, error) || !platform::read_whole_file(name, bytes)) return false;
  return replace_folder_program(folder, kUninstallerExe, bytes, error);
}

namespace {

std::filesystem::path temp_folder() {
  wchar_t temp[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0 || n > MAX_PATH) return {};
  return fs::path(temp);
}

}  // namespace

bool fetch_newer_setup_program(const fs::path& folder, const std::string& base_url, const update::CarriedSetup& setup,
                               const ProgressFn& progress, fs::path& exe, update::Failure& error) {
  exe.clear();
  std::string program;
  net::reset_network_stop();
  if (!update::fetch_carried_setup(base_url, setup, fetch_over_http, progress, program, error)) return false;
  const fs::path target = carried_setup_path(folder, is_installed_at(folder), temp_folder(), setup.sha256);
  fs::path part = target;
  part += L".part";
  if (target.empty() || !platform::make_folders(target.parent_path()) ||
      !platform::write_file(part, program, platform::Flush::Yes) ||
      !platform::rename_path(part, target, true, platform::Flush::Yes)) {
    platform::remove_file(part);
    return error.fail(update::FailureKind::Disk, "the newer setup program could not be saved");
  }
  exe = target;
  return true;
}

bool above_readable_compat(std::int64_t compat) { return update::needs_newer_setup(compat); }

std::int64_t readable_compat() { return update::kReadableCompat; }

bool newer_setup_for(const std::string& manifest_text, const update::ReleaseKey& key, update::CarriedSetup& setup,
                     update::Failure& error) {
  setup = {};
  update::Manifest manifest;
  if (update::read_release_manifest(manifest_text, key, update::kReadableCompat, manifest, error)) return false;
  if (error.kind != update::FailureKind::NeedsNewerSetup ||
      !may_hand_over(manifest.setup, manifest.compat, update::kReadableCompat, state().handed_over_by != 0))
    return false;
  setup = manifest.setup;
  return true;
}

namespace {

// The newer setup program the probe found: fetched, checked and kept where
// carried_setup_path says; the entry point then starts it (run_hand_over).
void fetch_newer_setup(const fs::path& folder, const UpdateAnswer& answer, const update::CarriedSetup& setup) {
  publish([&](WorkerStatus& w) {
    w.phase = InstallPhase::GettingSetup;
    w.done_bytes = 0;
    w.total_bytes = setup.zsize;
  });
  const ProgressFn progress = [](std::uint64_t done, std::uint64_t total) {
    publish([=](WorkerStatus& w) {
      w.done_bytes = done;
      if (total) w.total_bytes = total;
    });
  };
  fs::path exe;
  update::Failure error;
  const bool fetched = fetch_newer_setup_program(folder, answer.base, setup, progress, exe, error);
  const bool cancelled = state().cancel_requested.load();
  publish([&](WorkerStatus& w) {
    w.busy = false;
    if (fetched) {
      w.done_bytes = w.total_bytes;
      w.hand_over_to = exe;
      return;
    }
    w.cancelled = cancelled;
    w.error = error.message;
    w.error_kind = error.kind;
  });
}

}  // namespace

void probe() {
  publish([](WorkerStatus& w) { w.probing = true; });
  const std::string base = service_base(environment(L"QX_UPDATE_SERVICE").c_str());
  const SetupState& settings = state();
  UpdateAnswer answer;
  std::string error;
  const bool ok = query_update_service(base, kTarget, settings.channel.empty() ? kChannel : settings.channel,
                                       kAskedVersion, update::kReadableCompat, fetch_over_http, answer, error);
  // A staged rollout: this installation's share decides which release it gets.
  answer = update::answer_for_installation(answer, settings.settings_version, settings.rollout_bucket);
  const bool has_release = answer.update_available;
  // The service's answer and the manifest travel over the network; what
  // arrives whole can still be refused for its signature or its contents.
  update::FailureKind error_kind = update::FailureKind::Network;
  bool ready = false;
  std::uint64_t install_bytes = 0, download_bytes = 0;
  std::shared_ptr<const std::vector<update::ManifestFile>> release_files;
  update::CarriedSetup newer_setup;
  if (ok && has_release) {
    std::string body;
    update::ReleaseKey key;
    update::Failure refused;
    if (!update::trusted_release_key(settings.settings_folder, answer, fetch_over_http, key, refused)) {
      error = refused.message;
      error_kind = refused.kind;
    } else if (net::http_get(manifest_url(answer), kManifestLimit, body, error, {})) {
      update::Manifest manifest;
      ready = update::read_release_manifest(body, key, update::kReadableCompat, manifest, refused);
      error = refused.message;
      error_kind = refused.kind;
      // A release this program cannot read: the newer program it carries
      // does the job, unless this run was itself handed it.
      if (!ready && refused.kind == update::FailureKind::NeedsNewerSetup &&
          may_hand_over(manifest.setup, manifest.compat, update::kReadableCompat, state().handed_over_by != 0)) {
        ready = true;
        newer_setup = manifest.setup;
      }
      if (ready) {
        auto files = std::make_shared<std::vector<update::ManifestFile>>();
        files->reserve(manifest.files.size());
        for (update::ManifestFile& f : manifest.files) {
          install_bytes += f.size;
          download_bytes += f.zsize;
          f.chunks.clear();
          files->push_back(std::move(f));
        }
        release_files = std::move(files);
      }
    }
  }
  SetupState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  WorkerStatus& w = s.published;
  w.probing = false;
  w.release_ready = ready;
  w.no_release = ok && !has_release;
  w.probe_error = ready ? std::string() : error;
  w.probe_error_kind = ready ? update::FailureKind::None : error_kind;
  w.answer = answer;
  w.install_bytes = install_bytes;
  w.download_bytes = download_bytes;
  w.release_files = std::move(release_files);
  w.newer_setup = std::move(newer_setup);
  post_state_changed();
}

void install() {
  SetupState& s = state();
  const fs::path folder = s.install_dir;
  UpdateAnswer answer;
  std::uint64_t install_bytes = 0;
  update::CarriedSetup newer_setup;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    WorkerStatus& w = s.published;
    answer = w.answer;
    newer_setup = w.newer_setup;
    w.hand_over_to.clear();
    install_bytes = w.install_bytes;
    w.busy = true;
    w.cancelled = false;
    w.succeeded = false;
    w.error.clear();
    w.program_running = false;
    w.error_kind = update::FailureKind::None;
    w.done_bytes = 0;
    w.total_bytes = w.download_bytes;
    w.phase = InstallPhase::Downloading;
    w.retry_waits = 0;
    w.retry_wait = 0;
    w.retry_reason.clear();
  }

  using update::FailureKind;
  const auto cancelled = [&s] { return s.cancel_requested.load(); };
  // Once a reinstall has removed the old files, every failure also says
  // what state that left the folder in.
  bool removed_old_files = false, removed_data = false;
  // One run per folder, held from the first probe to the last shortcut; the
  // engine's own entry points take the same lock again on this thread.
  platform::NamedLock folder_lock;
  const auto fail = [&](FailureKind kind, const std::string& message) {
    report_install_failure(folder, folder_lock, kind,
                           removed_old_files ? reinstall_failure_message(message, removed_data) : message);
  };
  const auto fail_with = [&](const update::Failure& f) { fail(f.kind, f.message); };
  update::Failure error;
  // An empty message: the folder cannot be written (install_result_line).
  if (folder.empty()) return fail(FailureKind::Disk, {});
  // Nothing in the folder changes here: the newer program does the job.
  if (!newer_setup.sha256.empty()) return fetch_newer_setup(folder, answer, newer_setup);
  if (!update::lock_folder(folder, folder_lock, error.message)) return fail(FailureKind::FolderBusy, error.message);
  if (!is_writable_folder(folder)) return fail(FailureKind::Disk, {});
  // A journal nobody can read stops an update; repair and reinstall rebuild.
  const bool rebuild = s.action != MaintenanceAction::None;
  if (!update::recover(folder, error, rebuild ? update::RecoverMode::SetAsideDamaged : update::RecoverMode::Strict))
    return fail_with(error);

  std::error_code ec;
  if (s.action == MaintenanceAction::Reinstall) {
    if (cancelled()) return fail(FailureKind::Stopped, kCancelledMessage);  // nothing touched yet
    // A running game holds its files: removing the others would leave it
    // gutted. Checked before anything goes, here, for the wizard and the
    // console alike.
    const RunningProgram running = program_running_in_folder();
    if (!running.image.empty()) {
      publish([](WorkerStatus& w) { w.program_running = true; });  // before the failure is seen
      return fail(FailureKind::InUse,
                  running_message(running.is_game, utf8_path(fs::path(running.image)), utf8_path(folder)));
    }
    // The old files go first; the window counts files here, then bytes. The
    // record stays, so that until the new release is in place the folder
    // says what belongs there, and a repair can bring it back.
    publish([](WorkerStatus& w) {
      w.phase = InstallPhase::Removing;
      w.done_bytes = 0;
      w.total_bytes = 1;
    });
    std::vector<fs::path> left;
    removed_old_files = true;
    remove_installed_files(folder, left, RemovalScope::KeepRecord);
    if (s.clean_install) removed_data = remove_player_data();
    s.action = MaintenanceAction::Repair;  // a retry must not wipe again
    s.clean_install = false;
    // A file that stayed (another program holds it) is checked like any
    // other by the install below: kept when it is the release's, else
    // replaced, or the failure says what state the folder is in.
    publish([](WorkerStatus& w) {  // the download starts its own count
      w.phase = InstallPhase::Downloading;
      w.done_bytes = 0;
      w.total_bytes = w.download_bytes;
    });
  } else if (s.action == MaintenanceAction::Repair) {
    fs::remove(update::UpdateFolder{folder}.index(), ec);
  }

  const ProgressFn progress = [](std::uint64_t done, std::uint64_t total) {
    publish([=](WorkerStatus& w) {
      w.done_bytes = done;
      w.total_bytes = total;
    });
  };
  for (int attempt = 0;; ++attempt) {
    // The stop flag is lowered for the new attempt; a cancel raised before
    // that (even a moment before) is still seen through cancel_requested,
    // which the window sets before it raises the stop.
    if (cancelled()) return error.message.empty() ? fail(FailureKind::Stopped, kCancelledMessage) : fail_with(error);
    net::reset_network_stop();
    if (cancelled()) return error.message.empty() ? fail(FailureKind::Stopped, kCancelledMessage) : fail_with(error);
    if (update::stage_release(folder, answer, fetch_over_http, net::http_get_stream, net::http_get_from, progress, error,
                              true)) {
      // The last point to stop: once the apply has begun it runs to its end
      // (or rolls back), and the few local steps after it keep the shell in
      // step with the files it placed.
      if (cancelled()) return fail(FailureKind::Stopped, kCancelledMessage);
      publish([](WorkerStatus& w) { w.phase = InstallPhase::Placing; });
      if (update::apply(folder, error)) break;
      // A file another program holds (the game, an antivirus scan) may be
      // free at the next attempt; any other apply failure is final.
      if (error.kind != update::FailureKind::InUse) return fail_with(error);
      publish([](WorkerStatus& w) { w.phase = InstallPhase::Downloading; });
    }
    const int wait = worth_retrying(error.kind) ? retry_wait_seconds(attempt) : 0;
    if (cancelled() || wait == 0) return fail_with(error);
    publish([&](WorkerStatus& w) {
      ++w.retry_waits;
      w.retry_wait = wait;
      w.retry_reason = error.message;
    });
    if (!wait_before_retry(wait)) return fail_with(error);
  }

  // What the release was chosen by stays with the installation: later
  // updates follow the same channel, and its rollout share never changes.
  // Stored once the release is in place, so that a first install that
  // stops earlier leaves nothing behind.
  std::uint32_t bucket = 0;
  if (!update::store_channel(folder, s.channel.empty() ? kChannel : s.channel, error.message) ||
      !update::keep_rollout_bucket(folder, s.rollout_bucket, bucket)) {
    return fail(FailureKind::Disk, error.message);
  }

  publish([](WorkerStatus& w) { w.phase = InstallPhase::Shortcuts; });
  if (!place_uninstaller(folder)) return fail(FailureKind::Disk, kUninstallerCopyFailed);
  write_uninstall_entry(folder, answer.latest_version, install_bytes);
  if (s.start_menu_shortcut) create_shortcut(start_menu_link_path(), folder);
  if (s.desktop_shortcut) create_shortcut(desktop_link_path(), folder);
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  {
    std::lock_guard<std::mutex> lock(g_created_mutex);
    g_created_folders.clear();  // they hold the game now
  }
  publish([](WorkerStatus& w) {
    w.busy = false;
    w.succeeded = true;
  });
}

// ---- Running-game check and launch -------------------------------------------

bool is_game_running() { return !program_running_in_folder().image.empty(); }

bool refresh_running_program() {
  SetupState& s = state();
  RunningProgram running = program_running_in_folder();
  const bool changed = !running.image.empty() != s.game_running || running.image != s.running_image;
  s.game_running = !running.image.empty();
  s.running_image = std::move(running.image);
  s.running_is_game = running.is_game;
  return changed;
}

RunningProgram program_running_in_folder() {
  const fs::path folder = state().install_dir;
  if (folder.empty()) return {};
  std::error_code ec;
  fs::path absolute = fs::absolute(folder, ec);
  if (ec) return {};
  const std::wstring prefix = folder_prefix(absolute.make_preferred().wstring());

  const KernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return {};
  const DWORD self = GetCurrentProcessId();
  // The program that handed this run its job waits for it; it is not in the way.
  const DWORD handed_over_by = static_cast<DWORD>(state().handed_over_by);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == self || (handed_over_by != 0 && entry.th32ProcessID == handed_over_by)) continue;
    const KernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    if (!process) continue;
    wchar_t image[kModulePathChars];
    DWORD length = kModulePathChars;
    if (!QueryFullProcessImageNameW(process.get(), 0, image, &length)) continue;
    const std::wstring_view path(image, length);
    if (image_in_folder(path, prefix, same_ignoring_case)) return {std::wstring(path), is_game_image(path, prefix)};
  }
  return {};
}

void launch_game() {
  const fs::path folder = state().install_dir;
  const std::wstring exe = (folder / kGameExe).wstring();
  std::wstring command = L"\"" + exe + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                     &process)) {
    const KernelHandle thread(process.hThread), started(process.hProcess);  // not waited for
  }
}

}  // namespace qx::setup
