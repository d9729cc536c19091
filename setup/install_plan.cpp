// Pure decisions of the install operations (see install_plan.h).
#include "setup/install_plan.h"

#include <algorithm>
#include <cwctype>

#include "build_settings.h"
#include "update/layout.h"
#include "update/sha256.h"

namespace qx::setup {

// A wait exists only between attempts, so the last attempt (kInstallAttempts-1) and anything past
// it get 0, as does a negative attempt.
int retry_wait_seconds(int attempt) {
  if (attempt < 0 || attempt >= kInstallAttempts - 1) return 0;
  return kRetryWaitSeconds[attempt];
}

// The five key-list and signing-key kinds stop the attempts at once; every other kind, including
// any not named here, is retried.
bool worth_retrying(update::FailureKind kind) {
  switch (kind) {
    case update::FailureKind::BadKeyList:
    case update::FailureKind::OldKeyList:
    case update::FailureKind::KeyRevoked:
    case update::FailureKind::KeyUnlisted:
    case update::FailureKind::KeyExpired: return false;
    default: return true;
  }
}

// A null or empty environment value falls back to the build's default service.
std::string service_base(const char* environment_value) {
  if (environment_value && *environment_value) return environment_value;
  return QX_DEFAULT_UPDATE_SERVICE;
}

// The parts are joined with a single '/' and nothing is trimmed, so a base that ends in '/' gives
// a doubled separator.
std::string manifest_url(const UpdateAnswer& answer) { return answer.base + "/" + answer.latest_manifest; }

// Only files that are absent from the installed map, or whose recorded hash differs, need staging
// space: with a (10 bytes, same hash), b (20, new hash) and c (5, not installed), the need is 25.
std::uint64_t staging_space_needed(const std::vector<update::ManifestFile>& release,
                                   const std::map<std::string, std::string>& installed) {
  std::uint64_t need = 0;
  for (const update::ManifestFile& f : release) {
    const auto it = installed.find(f.path);
    if (it == installed.end() || it->second != f.sha256) need += f.size;
  }
  return need;
}

// Whole KiB, rounded down: 2047 bytes give 1, and anything under 1024 gives 0.
std::uint32_t estimated_size_kib(std::uint64_t install_bytes) {
  return static_cast<std::uint32_t>(install_bytes / 1024);
}

std::vector<RegistryValue> uninstall_entry_values(const std::wstring& folder, const std::wstring& version,
                                                  std::uint64_t install_bytes, bool desktop_shortcut,
                                                  bool start_menu_shortcut, const std::wstring& website,
                                                  const std::wstring& display_name) {
  const std::filesystem::path dir(folder);
  const std::wstring game_exe = (dir / kGameExe).wstring();
  // The uninstaller's path is quoted so that spaces in the folder survive; the quiet form adds
  // --silent after the closing quote.
  const std::wstring uninstall_command = L"\"" + (dir / kUninstallerExe).wstring() + L"\"";
  auto text = [](const wchar_t* name, std::wstring value) { return RegistryValue{name, false, std::move(value), 0}; };
  auto dword = [](const wchar_t* name, std::uint32_t value) { return RegistryValue{name, true, {}, value}; };
  return {
      text(L"DisplayName", display_name),
      text(L"DisplayVersion", version),
      text(L"Publisher", kGameNameW),
      text(L"DisplayIcon", game_exe + L",0"),
      text(L"InstallLocation", folder),
      text(L"UninstallString", uninstall_command),
      text(L"QuietUninstallString", uninstall_command + L" --silent"),
      text(L"URLInfoAbout", website),
      text(L"HelpLink", website + L"/wiki"),
      dword(L"NoModify", 1),
      dword(L"NoRepair", 1),
      dword(L"EstimatedSize", estimated_size_kib(install_bytes)),
      dword(L"DesktopShortcut", desktop_shortcut ? 1 : 0),
      dword(L"StartMenuShortcut", start_menu_shortcut ? 1 : 0),
  };
}

// Worked example: "C:\Games\A\..\B\" becomes "C:/Games/A/../B/", normalizes to "C:/Games/B/",
// turns back into "C:\Games\B\", loses its final separator and ends as "c:\games\b".
std::wstring folder_key(const std::filesystem::path& folder) {
  // Windows takes both separators; '/' is the one every build's path splits on.
  std::wstring t = folder.wstring();
  for (wchar_t& c : t)
    if (c == L'\\') c = L'/';
  t = std::filesystem::path(t).lexically_normal().wstring();
  for (wchar_t& c : t)
    if (c == L'/') c = L'\\';
  // "C:\" keeps its separator; "C:\Games\" loses it.
  while (t.size() > 1 && t.back() == L'\\' && t[t.size() - 2] != L':') t.pop_back();
  for (wchar_t& c : t) c = static_cast<wchar_t>(std::towlower(c));
  return t;
}

// An empty key never matches, so two empty paths do not count as the same folder.
bool same_folder_text(const std::filesystem::path& a, const std::filesystem::path& b) {
  const std::wstring ka = folder_key(a);
  return !ka.empty() && ka == folder_key(b);
}

// The normalized key is hashed as UTF-16 little-endian bytes, low byte first, so the name comes
// out the same whatever the width of wchar_t; the first 16 hex characters of the digest follow
// kUninstallKey and a '-'.
std::wstring other_copy_key(const std::filesystem::path& folder) {
  const std::wstring key = folder_key(folder);
  std::string bytes;
  bytes.reserve(key.size() * 2);
  for (wchar_t c : key) {
    const auto unit = static_cast<std::uint16_t>(c);
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  const std::string hex = update::sha256_hex(bytes).substr(0, 16);
  return std::wstring(kUninstallKey) + L"-" + std::wstring(hex.begin(), hex.end());
}

bool is_other_copy_key_name(std::wstring_view name) {
  const std::wstring_view prefix = kOtherCopyKeyPrefix;
  // The name must be the prefix followed by exactly 16 hex digits; upper-case digits and any other
  // length are rejected.
  if (name.size() != prefix.size() + 16 || name.substr(0, prefix.size()) != prefix) return false;
  return std::all_of(name.begin() + prefix.size(), name.end(),
                     [](wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'); });
}

// The main key goes to the folder it already records. If it records another folder, or this
// folder's hashed key already exists, the hashed key is used. When neither key exists, the main
// key is used.
std::wstring registration_key(const std::filesystem::path& folder, bool first_exists,
                              const std::wstring& first_location, bool own_key_exists) {
  if (first_exists && same_folder_text(first_location, folder)) return kUninstallKey;
  if (own_key_exists || first_exists) return other_copy_key(folder);
  return kUninstallKey;
}

// Entries under hashed keys carry their folder in the name, so that several copies can be told
// apart in the list.
std::wstring registration_display_name(const std::wstring& key, const std::filesystem::path& folder) {
  if (key == kUninstallKey) return kGameNameW;
  return std::wstring(kGameNameW) + L" (" + folder.wstring() + L")";
}

// The main entry's location wins; otherwise the first non-empty location among the others is used;
// otherwise the result is empty.
std::wstring preferred_registered_folder(const std::wstring& first_location,
                                         const std::vector<std::wstring>& other_locations) {
  if (!first_location.empty()) return first_location;
  for (const std::wstring& location : other_locations)
    if (!location.empty()) return location;
  return {};
}

// From "D:\Games\X\", the final separator is dropped and candidates "<game name> 2" to "<game
// name> 999" are tried beside it in "D:\Games". The current folder and any folder in_use reports
// are skipped; if every one is taken, 999 is returned as the last tried.
std::filesystem::path second_copy_folder(const std::filesystem::path& current,
                                         const std::function<bool(const std::filesystem::path&)>& in_use) {
  constexpr int kLastNumber = 999;
  std::filesystem::path folder = current;
  if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();  // a final separator
  // A root such as "C:\" has no relative path, so candidates are placed directly inside it.
  const std::filesystem::path parent = folder.has_relative_path() ? folder.parent_path() : folder;
  std::filesystem::path candidate;
  for (int n = 2; n <= kLastNumber; ++n) {
    candidate = parent / (std::wstring(kGameNameW) + L" " + std::to_wstring(n));
    if (!same_folder_text(candidate, current) && !in_use(candidate)) break;
  }
  return candidate;
}

// An empty or relative base gives an empty path instead of one resolved against the current
// directory.
std::filesystem::path under_known_folder(const std::filesystem::path& base, const std::filesystem::path& name) {
  if (base.empty() || !base.is_absolute()) return {};
  return base / name;
}

// A registered folder is taken exactly as recorded. Otherwise the user's Program Files is used,
// and if that is empty or relative, LocalAppData\Programs is used instead. The result is empty
// when neither is absolute.
std::filesystem::path choose_install_folder(const std::wstring& registered,
                                            const std::filesystem::path& user_program_files,
                                            const std::filesystem::path& local_app_data) {
  if (!registered.empty()) return std::filesystem::path(registered);
  std::filesystem::path programs = user_program_files;
  if (programs.empty() || !programs.is_absolute()) programs = under_known_folder(local_app_data, L"Programs");
  return under_known_folder(programs, kGameNameW);
}

// The final separator keeps "C:\Game" from matching images under "C:\Games": the prefix is
// "C:\Game\".
std::wstring folder_prefix(std::wstring absolute_folder) {
  const wchar_t sep = std::filesystem::path::preferred_separator;
  if (absolute_folder.empty() || absolute_folder.back() != sep) absolute_folder += sep;
  return absolute_folder;
}

bool image_in_folder(std::wstring_view image, std::wstring_view prefix,
                     bool (*same_ignoring_case)(std::wstring_view, std::wstring_view)) {
  // An empty prefix matches nothing; the case rule is the one the caller passes in.
  if (prefix.empty() || image.size() < prefix.size()) return false;
  return same_ignoring_case(image.substr(0, prefix.size()), prefix);
}

// For root "C:\G" and entry "a\b\f.txt", the plan gets the file "C:\G\a\b\f.txt" and the folders
// "C:\G\a\b" and "C:\G\a". The root itself is left out because only paths longer than it are
// recorded.
RemovalPlan removal_plan(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& listed) {
  RemovalPlan plan;
  const std::size_t root_length = folder.native().size();
  for (const std::filesystem::path& relative : listed) {
    std::filesystem::path file = folder / relative;
    file.make_preferred();
    for (std::filesystem::path dir = file.parent_path(); dir.native().size() > root_length;) {
      plan.folders.push_back(dir);
      std::filesystem::path up = dir.parent_path();
      // A root is its own parent, and this stop prevents an endless loop.
      if (up == dir) break;
      dir = std::move(up);
    }
    plan.files.push_back(std::move(file));
  }
  // Longer paths come first, so each folder is removed before its parent. Equal lengths are
  // ordered by text, so duplicates end up side by side for unique to drop.
  std::sort(plan.folders.begin(), plan.folders.end(), [](const auto& a, const auto& b) {
    if (a.native().size() != b.native().size()) return a.native().size() > b.native().size();
    return a.native() < b.native();
  });
  plan.folders.erase(std::unique(plan.folders.begin(), plan.folders.end()), plan.folders.end());
  return plan;
}

// True after every kRemovalPostEvery-th removal, and never at 0.
bool removal_posts_after(std::size_t removed) { return removed > 0 && removed % kRemovalPostEvery == 0; }

namespace {

// Lower case, without a final ".part" (but never the bare ".part" itself).
std::wstring engine_key(std::wstring_view name) {
  std::wstring key(name);
  for (wchar_t& c : key) c = static_cast<wchar_t>(std::towlower(c));
  constexpr std::wstring_view kPart = L".part";
  // The strict '>' keeps a name that is only ".part" whole.
  if (key.size() > kPart.size() && std::wstring_view(key).ends_with(kPart)) key.resize(key.size() - kPart.size());
  return key;
}

// 0 for the engine's working files (a half-written record among them), 1
// for the signature and the installation's settings (key list, channel,
// rollout bucket: a reinstall keeps them with the record), 2 for the record.
int removal_rank(std::wstring_view name) {
  std::wstring lower(name);
  for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
  const update::UpdateFolder names{};
  // Only the file names are compared, so a default-rooted UpdateFolder is enough.
  if (lower == names.installed_toml().filename().wstring()) return 2;
  if (lower == names.installed_sig().filename().wstring()) return 1;
  for (const auto& kept : {names.key_list(), names.channel(), names.rollout_bucket()})
    if (lower == kept.filename().wstring()) return 1;
  return 0;
}

}  // namespace

bool is_engine_entry(std::wstring_view name) {
  const std::wstring key = engine_key(name);
  for (const std::string& engine : update::engine_entries())
    if (key == std::wstring(engine.begin(), engine.end())) return true;  // ASCII names
  return false;
}

std::vector<std::wstring> engine_removal_order(const std::vector<std::wstring>& names) {
  std::vector<std::wstring> order;
  for (const std::wstring& n : names)
    if (is_engine_entry(n)) order.push_back(n);
  // The stable sort keeps the given order within each rank: working files go first, the signature
  // and settings next, and the record last.
  std::stable_sort(order.begin(), order.end(), [](const std::wstring& a, const std::wstring& b) {
    return removal_rank(a) < removal_rank(b);
  });
  return order;
}

// {"a","b","c"} gives "cannot remove a and 2 other items", two names give "and 1 other item", and
// one name gives just "cannot remove a".
std::string removal_failure_message(const std::vector<std::string>& left) {
  if (left.empty()) return {};
  std::string message = "cannot remove " + left.front();
  if (left.size() == 2) message += " and 1 other item";
  if (left.size() > 2) message += " and " + std::to_string(left.size() - 1) + " other items";
  return message;
}

// The record, its signature and the kept settings files count as record entries; the engine's
// working files do not.
bool is_record_entry(std::wstring_view name) { return removal_rank(name) > 0; }

std::string reinstall_failure_message(const std::string& cause, bool data_deleted) {
  // An empty cause is replaced by the generic not-writable message.
  std::string message = cause.empty() ? std::string(kNotWritableMessage) : cause;
  message += "; the reinstall had removed the game's files";
  if (data_deleted) message += " and the player's data";
  message += ", so the game is incomplete: a repair brings it back";
  return message;
}

// Only the lengths tie the image to the prefix; the leading part is not compared here, and the
// name after it must equal the game's executable name, ignoring case.
bool is_game_image(std::wstring_view image, std::wstring_view prefix) {
  const std::wstring_view exe = kGameExe;
  if (image.size() != prefix.size() + exe.size()) return false;
  const std::wstring_view name = image.substr(prefix.size());
  for (std::size_t i = 0; i < exe.size(); ++i)
    if (std::towlower(name[i]) != std::towlower(exe[i])) return false;
  return true;
}

namespace {

// out writes to standard output and err to standard error; both add the newline.
ConsoleLine out(std::string text) { return {false, std::move(text) + "\n"}; }
ConsoleLine err(std::string text) { return {true, std::move(text) + "\n"}; }

const char* option_of(SilentJob job) {
  switch (job) {
    case SilentJob::Repair: return "--repair";
    case SilentJob::Reinstall: return "--reinstall";
    case SilentJob::CleanReinstall: return "--clean";
    // Install and Uninstall have no option of their own, so they give an empty string.
    default: return "";
  }
}

}  // namespace

// Uninstall mode outranks any action, and clean_install only matters together with Reinstall.
SilentJob silent_job(bool uninstall_mode, MaintenanceAction action, bool clean_install) {
  if (uninstall_mode) return SilentJob::Uninstall;
  if (action == MaintenanceAction::Repair) return SilentJob::Repair;
  if (action == MaintenanceAction::Reinstall) return clean_install ? SilentJob::CleanReinstall : SilentJob::Reinstall;
  return SilentJob::Install;
}

std::string running_message(bool is_game, const std::string& image, const std::string& folder) {
  if (is_game) return kGameRunningMessage;
  return image + " is running from " + folder + ": close it first";
}

ConsoleLine running_line(const FolderFacts& facts, const std::string& folder_utf8) {
  return err(running_message(facts.running_is_game, facts.running_image, folder_utf8));
}

std::string kept_download_removed_line(const std::string& folder_utf8) {
  return "Quorvex was not installed in " + folder_utf8 + "; the download kept there was removed\n";
}

SilentCheck silent_precheck(SilentJob job, const FolderFacts& facts, const std::string& folder_utf8) {
  // A program running from the folder stops every job, an install included, before the installed
  // state is even looked at.
  if (!facts.running_image.empty()) return {false, kExitFailed, running_line(facts, folder_utf8)};
  if (facts.installed || job == SilentJob::Install) return {};
  // What an interrupted first install kept is the engine's to remove.
  if (job == SilentJob::Uninstall && facts.kept_download) return {};
  std::string text = "Quorvex is not installed in " + folder_utf8 + ": nothing was changed";
  // A repair of a folder without an installation reads "... nothing was changed (to install it,
  // run without --repair)".
  if (job != SilentJob::Uninstall) text += std::string(" (to install it, run without ") + option_of(job) + ")";
  return {false, kExitFailed, err(std::move(text))};
}

ConsoleLine start_line(SilentJob job, const std::string& version, const std::string& folder_utf8) {
  const std::string game = "Quorvex " + version;
  switch (job) {
    case SilentJob::Repair: return out("Repairing " + game + " in " + folder_utf8);
    case SilentJob::Reinstall: return out("Reinstalling " + game + " in " + folder_utf8);
    case SilentJob::CleanReinstall:
      return out("Reinstalling " + game + " from scratch in " + folder_utf8 + "; the player's data will be deleted");
    default: return out("Installing " + game + " into " + folder_utf8);
  }
}

ConsoleLine hand_over_line(const std::string& version) {
  return out("Quorvex " + version + " needs a newer Quorvex Setup: getting it to do the job");
}

ConsoleLine probe_failure_line(const WorkerStatus& status) {
  // The no-release message takes precedence over any probe error text.
  if (status.no_release) return err(kNoReleaseMessage);
  return err(status.probe_error);
}

// For example "retrying in 5 s: <reason>", or just "retrying in 5 s" when the reason is empty.
ConsoleLine retry_line(int seconds, const std::string& reason) {
  std::string text = "retrying in " + std::to_string(seconds) + " s";
  if (!reason.empty()) text += ": " + reason;
  return err(std::move(text));
}

SilentResult job_result(SilentJob job, const WorkerStatus& status, const std::string& version,
                        const std::string& folder_utf8, bool remove_data, const std::string& data_left) {
  // A successful uninstall still exits as failed when the player's data was to be removed and some
  // of it could not be.
  if (job == SilentJob::Uninstall) {
    if (!status.succeeded)
      return {kExitFailed, err("the uninstall from " + folder_utf8 + " did not finish: " + status.error +
                               "; run it again once nothing uses the game's files")};
    const std::string removed = "Quorvex was removed from " + folder_utf8;
    if (!remove_data) return {kExitDone, out(removed)};
    if (!data_left.empty())
      return {kExitFailed, err(removed + ", but not all of the player's data: cannot remove " + data_left)};
    return {kExitDone, out(removed + "; the player's data was deleted")};
  }
  // A failure with no error text is reported with the not-writable message.
  if (!status.succeeded) return {kExitFailed, err(status.error.empty() ? kNotWritableMessage : status.error)};
  const std::string game = "Quorvex " + version;
  switch (job) {
    case SilentJob::Repair: return {kExitDone, out(game + " was repaired in " + folder_utf8)};
    case SilentJob::Reinstall:
      return {kExitDone, out(game + " was reinstalled in " + folder_utf8 + "; the player's data was kept")};
    case SilentJob::CleanReinstall:
      // Data left behind after a clean reinstall turns the outcome into a failure, even though the
      // game itself was reinstalled.
      if (!data_left.empty())
        return {kExitFailed, err(game + " was reinstalled in " + folder_utf8 +
                                 ", but not all of the player's data was deleted: cannot remove " + data_left)};
      return {kExitDone,
              out(game + " was reinstalled from scratch in " + folder_utf8 + "; the player's data was deleted")};
    // Only Install reaches this case, because Uninstall was handled above.
    default: return {kExitDone, out(game + " was installed in " + folder_utf8)};
  }
}

}  // namespace qx::setup
