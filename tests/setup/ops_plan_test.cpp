// Decisions of the install operations: retry schedule, Uninstall entry,
// default folder, running-from-folder match, removal plan, console lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>

#include "build_settings.h"
#include "setup/failure_texts.h"
#include "setup/install_plan.h"

namespace qx::setup {
namespace {

namespace fs = std::filesystem;

// Each attempt's wait is checked against want, then the sum: 2 + 5 + 10 + 20 + 30 + 0 = 67 seconds
// over the six attempts. The last attempt waits 0 because no attempt follows it.
TEST(OpsRetry, SixAttemptsWithGrowingWaits) {
  const int want[] = {2, 5, 10, 20, 30, 0};
  int total = 0;
  for (int attempt = 0; attempt < kInstallAttempts; ++attempt) {
    EXPECT_EQ(retry_wait_seconds(attempt), want[attempt]) << attempt;
    total += retry_wait_seconds(attempt);
  }
  EXPECT_EQ(total, 67);
  // An attempt number outside 0 to kInstallAttempts - 1 is expected to give 0, on either side of
  // the range.
  EXPECT_EQ(retry_wait_seconds(-1), 0);
  EXPECT_EQ(retry_wait_seconds(kInstallAttempts), 0);
}

// A refused key or key list stays refused however long the install waits.
TEST(OpsRetry, RefusedKeysAreNotRetried) {
  using update::FailureKind;
  // The expected value is worked out from the kind, not listed. Any kind in kAllFailureKinds other
  // than these five key failures must be retried.
  for (FailureKind kind : kAllFailureKinds) {
    const bool key = kind == FailureKind::BadKeyList || kind == FailureKind::OldKeyList ||
                     kind == FailureKind::KeyRevoked || kind == FailureKind::KeyUnlisted ||
                     kind == FailureKind::KeyExpired;
    EXPECT_EQ(worth_retrying(kind), !key) << update::to_string(kind);
  }
}

// Both a null and an empty setting fall back to the built-in default service. Any other text comes
// back unchanged.
TEST(OpsProbe, ServiceBaseFallsBackOnMissingOrEmpty) {
  EXPECT_EQ(service_base(nullptr), QX_DEFAULT_UPDATE_SERVICE);
  EXPECT_EQ(service_base(""), QX_DEFAULT_UPDATE_SERVICE);
  EXPECT_EQ(service_base("https://127.0.0.1:8443"), "https://127.0.0.1:8443");
  UpdateAnswer a;
  a.base = "https://h/r/1.2";
  a.latest_manifest = "manifest.toml";
  EXPECT_EQ(manifest_url(a), "https://h/r/1.2/manifest.toml");
}

// Linear search by exact, case-sensitive name. It returns a pointer into values, valid only while
// that vector lives unchanged, or nullptr when no value has the name.
const RegistryValue* find(const std::vector<RegistryValue>& values, const std::wstring& name) {
  for (const RegistryValue& v : values)
    if (v.name == name) return &v;
  return nullptr;
}

// The folder contains a space so that the quoting of the uninstall strings is exercised. It uses
// the build's own separator so that the joined paths below match what the code builds.
TEST(OpsUninstallEntry, FourteenValuesInOrder) {
  const wchar_t sep = fs::path::preferred_separator;
  const std::wstring folder = std::wstring(L"/Users/A B") + sep + L"Quorvex";
  // The two booleans show up below as DesktopShortcut = 1 and StartMenuShortcut = 0. The size is 5
  // MiB plus 1023 bytes.
  const auto values = uninstall_entry_values(folder, L"1.4.2", 5u * 1024 * 1024 + 1023, true, false,
                                             L"https://site");
  const wchar_t* order[] = {L"DisplayName",     L"DisplayVersion", L"Publisher",  L"DisplayIcon",
                            L"InstallLocation", L"UninstallString", L"QuietUninstallString",
                            L"URLInfoAbout",    L"HelpLink",       L"NoModify",   L"NoRepair",
                            L"EstimatedSize",   L"DesktopShortcut", L"StartMenuShortcut"};
  // ASSERT stops the test before order[i] could be read past its fourteen entries.
  ASSERT_EQ(values.size(), 14u);
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i].name, order[i]) << i;

  const std::wstring uninstaller = folder + sep + L"uninstall.exe";
  EXPECT_EQ(find(values, L"DisplayName")->text, L"Quorvex");
  EXPECT_EQ(find(values, L"Publisher")->text, L"Quorvex");
  EXPECT_EQ(find(values, L"DisplayVersion")->text, L"1.4.2");
  EXPECT_EQ(find(values, L"DisplayIcon")->text, folder + sep + L"Quorvex.exe,0");
  EXPECT_EQ(find(values, L"InstallLocation")->text, folder);
  // A folder with spaces: the whole path is quoted, the switch follows the quote.
  EXPECT_EQ(find(values, L"UninstallString")->text, L"\"" + uninstaller + L"\"");
  EXPECT_EQ(find(values, L"QuietUninstallString")->text, L"\"" + uninstaller + L"\" --silent");
  EXPECT_EQ(find(values, L"URLInfoAbout")->text, L"https://site");
  EXPECT_EQ(find(values, L"HelpLink")->text, L"https://site/wiki");
  for (const wchar_t* name : {L"NoModify", L"NoRepair"}) {
    EXPECT_TRUE(find(values, name)->is_dword);
    EXPECT_EQ(find(values, name)->dword, 1u);
  }
  // 5 * 1024 * 1024 + 1023 bytes divided by 1024 is 5120.999…, kept as 5120 KiB. The extra 1023
  // bytes never make a whole KiB.
  EXPECT_EQ(find(values, L"EstimatedSize")->dword, 5u * 1024);
  EXPECT_EQ(find(values, L"DesktopShortcut")->dword, 1u);
  EXPECT_EQ(find(values, L"StartMenuShortcut")->dword, 0u);
  // The first nine values, DisplayName through HelpLink, are strings. The last five are DWORDs.
  for (size_t i = 0; i < 9; ++i) EXPECT_FALSE(values[i].is_dword) << i;
}

// The expected results are bytes / 1024, rounded down and cut to the low 32 bits. 1048575 gives
// 1023. 1 << 42 bytes is 1 << 32 KiB, which wraps to 0, and adding 4096 bytes then gives 4.
TEST(OpsUninstallEntry, EstimatedSizeRoundsDownAndKeeps32Bits) {
  const struct {
    std::uint64_t bytes;
    std::uint32_t kib;
  } cases[] = {{0, 0}, {1023, 0}, {1024, 1}, {1048575, 1023}, {1ull << 42, 0}, {(1ull << 42) + 4096, 4}};
  for (const auto& c : cases) EXPECT_EQ(estimated_size_kib(c.bytes), c.kib) << c.bytes;
}

// The expected order is: a registered folder is used as is; otherwise the user Programs folder
// plus "Quorvex"; otherwise the local folder plus "Programs\Quorvex"; otherwise an empty path.
TEST(OpsInstallFolder, RegisteredThenUserProgramsThenLocalAppData) {
  // Absolute in the build's own path syntax: a drive and root on Windows.
#ifdef _WIN32
  const fs::path root = L"C:\\";
#else
  const fs::path root = "/";
#endif
  const fs::path upf = root / "home" / "u" / "Programs", lad = root / "home" / "u" / "Local";
  const fs::path registered = root / "games" / "Q";
  EXPECT_EQ(choose_install_folder(registered.wstring(), upf, lad), registered);
  EXPECT_EQ(choose_install_folder(L"", upf, lad), upf / "Quorvex");
  EXPECT_EQ(choose_install_folder(L"", {}, lad), lad / "Programs" / "Quorvex");
  // A failed lookup is never joined with a relative name.
  EXPECT_EQ(choose_install_folder(L"", {}, {}), fs::path());
  // A relative Programs folder is not used. With no local folder either, the result is empty.
  EXPECT_EQ(choose_install_folder(L"", "relative", {}), fs::path());
  // An empty known folder gives an empty path, not a bare relative file name.
  EXPECT_EQ(under_known_folder({}, "Quorvex.lnk"), fs::path());
  EXPECT_EQ(under_known_folder(root / "desk", "Quorvex.lnk"), root / "desk" / "Quorvex.lnk");
}

// folder_key is expected to lower the case, use backslashes, resolve "." and "..", and drop
// doubled and trailing separators, so every spelling here gives the same key.
TEST(OpsCopies, OneFolderHasOneKeyHoweverItIsSpelled) {
  const std::wstring key = L"c:\\games\\quorvex";
  for (const wchar_t* spelling : {L"C:\\Games\\Quorvex", L"c:/games/quorvex/", L"C:\\Games\\.\\x\\..\\Quorvex\\\\"})
    EXPECT_EQ(folder_key(spelling), key) << fs::path(spelling).string();
  EXPECT_EQ(folder_key(L"D:\\"), L"d:\\");  // a drive's root keeps its separator
  EXPECT_TRUE(same_folder_text(L"C:\\Games\\Quorvex\\", L"c:/GAMES/quorvex"));
  EXPECT_FALSE(same_folder_text(L"C:\\Games\\Quorvex", L"C:\\Games\\Quorvex2"));
  // Two empty texts do not match. An empty registered location therefore never claims the folder
  // being installed.
  EXPECT_FALSE(same_folder_text(L"", L""));  // nothing registered names no folder
  // Pinned: a later build must find the entries this one wrote.
  const std::wstring prefix = std::wstring(kUninstallKey) + L"-";
  // The suffix is 16 lowercase hex digits derived from the folder. Differently spelled paths to
  // one folder share it, and a different folder gets a different one.
  EXPECT_EQ(other_copy_key(L"C:\\Games\\Quorvex"), prefix + L"b55b7199201b02c6");
  EXPECT_EQ(other_copy_key(L"c:/games/quorvex/"), prefix + L"b55b7199201b02c6");
  EXPECT_NE(other_copy_key(L"C:\\Games\\Quorvex2"), other_copy_key(L"C:\\Games\\Quorvex"));
  // The root part of the full key is cut off, so the key name that other_copy_key produces must
  // itself be recognised as another copy's key.
  EXPECT_TRUE(is_other_copy_key_name(std::wstring_view(other_copy_key(L"X:\\Q")).substr(std::size(kUninstallRoot))));
  // These are refused: no suffix, a non-hex suffix, uppercase hex, 15 digits, one extra character
  // and another prefix. Only the exact form passes.
  for (const wchar_t* other : {L"Quorvex", L"Quorvex-Editor", L"Quorvex-B55B7199201B02C6", L"Quorvex-b55b7199201b02c",
                               L"Quorvex-b55b7199201b02c6x", L"Other-b55b7199201b02c6"})
    EXPECT_FALSE(is_other_copy_key_name(other)) << fs::path(other).string();
}

// registration_key is expected to return kUninstallKey only when nothing is registered there at
// all, or when the first key's location names this same folder. In every other case the folder
// gets its own key. This includes a folder that already has its own key while the first one is
// free, and a first key with an empty location.
TEST(OpsCopies, TheFirstKeyStaysWithItsFolderAndOtherFoldersGetTheirOwn) {
  const fs::path a = L"C:\\Games\\Quorvex", b = L"D:\\Quorvex";
  const std::wstring b_key = other_copy_key(b);
  const struct {
    const char* name;
    fs::path folder;
    bool first_exists;
    std::wstring first_location;
    bool own_exists;
    std::wstring want;
  } cases[] = {
      {"nothing registered", a, false, L"", false, kUninstallKey},
      {"the first key names this folder", a, true, L"c:/games/quorvex/", false, kUninstallKey},
      {"the first key names another folder", b, true, a.wstring(), false, b_key},
      {"this folder has its own key", b, true, a.wstring(), true, b_key},
      {"its own key, the first one free", b, false, L"", true, b_key},
      {"the first key exists without a location", b, true, L"", false, b_key},
  };
  for (const auto& c : cases)
    EXPECT_EQ(registration_key(c.folder, c.first_exists, c.first_location, c.own_exists), c.want) << c.name;
  // The first key keeps the plain name. Another copy's name adds its folder in parentheses, and
  // that name replaces only DisplayName in the entry values.
  EXPECT_EQ(registration_display_name(kUninstallKey, a), L"Quorvex");
  EXPECT_EQ(registration_display_name(b_key, b), L"Quorvex (" + b.wstring() + L")");
  const auto values = uninstall_entry_values(b.wstring(), L"1.0", 0, true, true, L"https://site",
                                             registration_display_name(b_key, b));
  EXPECT_EQ(values[0].text, L"Quorvex (" + b.wstring() + L")");
  EXPECT_EQ(values[2].text, L"Quorvex");  // the publisher stays the game

  // A non-empty first argument wins. Otherwise the first non-empty folder in the list's own order
  // wins ("C" before "B", so no sorting), and an empty text is returned when there is none.
  EXPECT_EQ(preferred_registered_folder(L"A", {L"B", L"C"}), L"A");
  EXPECT_EQ(preferred_registered_folder(L"", {L"", L"C", L"B"}), L"C");
  EXPECT_EQ(preferred_registered_folder(L"", {}), L"");
}

// Expected: a new folder beside the given one named "Quorvex N", with N counting up from 2 past
// every name that in_use reports. For a drive's root the folder goes inside the root.
TEST(OpsCopies, ASecondCopyGoesBesideTheFirstIntoAFreeFolder) {
#ifdef _WIN32
  const fs::path root = L"C:\\";
#else
  const fs::path root = "/";
#endif
  const fs::path games = root / "games";
  std::vector<fs::path> taken;
  // The lambda captures taken by reference, so refilling or clearing taken later changes the
  // answers of this same lambda.
  const auto in_use = [&taken](const fs::path& p) { return std::find(taken.begin(), taken.end(), p) != taken.end(); };
  EXPECT_EQ(second_copy_folder(games / "Quorvex", in_use), games / "Quorvex 2");
  EXPECT_EQ(second_copy_folder(fs::path((games / "Quorvex").wstring() + static_cast<wchar_t>(fs::path::preferred_separator)), in_use),
            games / "Quorvex 2");  // a final separator names the same folder
  taken = {games / "Quorvex 2", games / "Quorvex 3"};
  EXPECT_EQ(second_copy_folder(games / "Quorvex", in_use), games / "Quorvex 4");
  // The first copy is itself in "Quorvex 2": never offered again.
  taken.clear();
  // The given folder "Quorvex 2" is skipped even though taken is empty, so the next free name is
  // "Quorvex 3".
  EXPECT_EQ(second_copy_folder(games / "Quorvex 2", in_use), games / "Quorvex 3");
  EXPECT_EQ(second_copy_folder(root, in_use), root / "Quorvex 2");  // a drive's root
}

// Compares case-insensitively by towupper on each character, and the lengths must match. It is
// handed to image_in_folder as its comparison, so this test decides how case is folded.
bool fold_equal(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  return true;
}

TEST(OpsRunningGame, PrefixMatchNeedsTheSeparator) {
  const wchar_t s = fs::path::preferred_separator;
  const std::wstring q = std::wstring(L"/games") + s + L"Q";
  // folder_prefix adds one separator to the folder, and none when one is already there. The prefix
  // therefore ends at a folder boundary.
  const std::wstring prefix = folder_prefix(q);
  EXPECT_EQ(prefix, q + s);
  EXPECT_EQ(folder_prefix(q + s), q + s);  // no second separator
  const struct {
    std::wstring image;
    bool in;
  } cases[] = {
      {q + s + L"Quorvex.exe", true},
      {q + s + L"bin" + s + L"tool.exe", true},   // subfolders count
      {std::wstring(L"/GAMES") + s + L"q" + s + L"Quorvex.exe", true},  // case does not matter
      {q + L"uorvex" + s + L"Quorvex.exe", false},  // sibling with a common prefix
      {q, false},                                    // shorter than the prefix
      {std::wstring(L"/other") + s + L"Quorvex.exe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(image_in_folder(c.image, prefix, fold_equal), c.in);
  // An empty prefix matches no image.
  EXPECT_FALSE(image_in_folder(L"/x", L"", fold_equal));
}

// Expected: files are joined to the root in the order given. Folders are every parent folder of a
// file, each listed once, deepest first, stopping below the root.
TEST(OpsRemoval, FilesInOrderAndEmptyFoldersDeepestFirst) {
  const fs::path root = "/games/Q";
  const RemovalPlan plan = removal_plan(
      root, {"Quorvex.exe", "data/maps/a.map", "data/maps/b.map", "data/x.pck", "docs/readme.txt"});
  ASSERT_EQ(plan.files.size(), 5u);
  EXPECT_EQ(plan.files[0], root / "Quorvex.exe");
  // The relative names use '/'. make_preferred gives the expected path the build's separator,
  // which the plan is expected to use too.
  EXPECT_EQ(plan.files[1], (root / "data/maps/a.map").make_preferred());
  const std::vector<fs::path> folders = {root / "data/maps", root / "data", root / "docs"};
  EXPECT_EQ(plan.folders, folders);  // each once, longest first; never the root or above
}

// removal_posts_after is true only at multiples of 64 among these counts, and never at 0.
TEST(OpsRemoval, PostsAfterEvery64thFile) {
  // 130 files: posts after the 64th and 128th only.
  std::vector<size_t> posted;
  for (size_t i = 1; i <= 130; ++i)
    if (removal_posts_after(i)) posted.push_back(i);
  EXPECT_EQ(posted, (std::vector<size_t>{64, 128}));
  EXPECT_FALSE(removal_posts_after(0));
}

// Silent mode before it asks or changes anything: folder states x jobs ->
// go, or the exit code and the one line that says why not.
TEST(OpsConsole, PrecheckOfFolderStatesAndJobs) {
  // This folder text appears verbatim in every expected line below.
  const std::string f = "C:\\Q";
  const FolderFacts empty{};  // a missing or empty folder looks the same: nothing installed
  // The fields are positional: whether something is installed, the image of a program running from
  // the folder, and whether that image is the game. The case below with a fourth field set to true
  // is the kept download.
  const FolderFacts installed{true, "", false};
  const FolderFacts game_runs{true, "C:\\Q\\Quorvex.exe", true};
  const FolderFacts tool_runs{true, "C:\\Q\\tools\\crash.exe", false};
  const std::string not_here = "Quorvex is not installed in C:\\Q: nothing was changed";
  const struct {
    SilentJob job;
    FolderFacts facts;
    bool go;
    int exit_code;
    std::string line;
  } cases[] = {
      {SilentJob::Install, empty, true, 0, ""},
      {SilentJob::Install, installed, true, 0, ""},  // an update
      {SilentJob::Uninstall, installed, true, 0, ""},
      {SilentJob::Repair, installed, true, 0, ""},
      {SilentJob::CleanReinstall, installed, true, 0, ""},
      {SilentJob::Uninstall, empty, false, 1, not_here + "\n"},
      // A failed first install's kept download: uninstall takes it away.
      {SilentJob::Uninstall, {false, "", false, true}, true, 0, ""},
      {SilentJob::Repair, {false, "", false, true}, false, 1, not_here + " (to install it, run without --repair)\n"},
      {SilentJob::Repair, empty, false, 1, not_here + " (to install it, run without --repair)\n"},
      {SilentJob::Reinstall, empty, false, 1, not_here + " (to install it, run without --reinstall)\n"},
      {SilentJob::CleanReinstall, empty, false, 1, not_here + " (to install it, run without --clean)\n"},
      {SilentJob::Reinstall, game_runs, false, 1, "Quorvex is running: close it first\n"},
      {SilentJob::Install, game_runs, false, 1, "Quorvex is running: close it first\n"},
      {SilentJob::Uninstall, tool_runs, false, 1, "C:\\Q\\tools\\crash.exe is running from C:\\Q: close it first\n"},
  };
  // Exactly one pattern is expected: going ahead means exit code 0 and an empty line, and each
  // refusal means exit code 1 with its line sent to the error stream.
  for (const auto& c : cases) {
    const SilentCheck check = silent_precheck(c.job, c.facts, f);
    SCOPED_TRACE(c.line);
    EXPECT_EQ(check.go, c.go);
    EXPECT_EQ(check.exit_code, c.exit_code);
    EXPECT_EQ(check.line.text, c.line);
    EXPECT_EQ(check.line.to_error, !c.go);
  }
  // An uninstall request wins over any action. A reinstall with clean becomes CleanReinstall, a
  // repair ignores clean, and no action means Install.
  EXPECT_EQ(silent_job(false, MaintenanceAction::None, false), SilentJob::Install);
  EXPECT_EQ(silent_job(false, MaintenanceAction::Reinstall, true), SilentJob::CleanReinstall);
  EXPECT_EQ(silent_job(false, MaintenanceAction::Repair, true), SilentJob::Repair);  // --clean --repair repairs
  EXPECT_EQ(silent_job(true, MaintenanceAction::Repair, false), SilentJob::Uninstall);
}

// Each job says which one it did, and what became of the player's data.
TEST(OpsConsole, StartAndResultLinesNameTheJob) {
  const std::string f = "C:\\Q";
  WorkerStatus ok;
  ok.succeeded = true;
  WorkerStatus failed;
  failed.error = "the download of a.pck is damaged";
  WorkerStatus unwritable;  // a failure without a message: the folder could not be written
  const struct {
    SilentJob job;
    WorkerStatus status;
    bool remove_data;
    std::string data_left;
    std::string start;
    int exit_code;
    std::string result;
    bool to_error;
  } cases[] = {
      {SilentJob::Install, ok, false, "", "Installing Quorvex 1.0.1 into C:\\Q", 0,
       "Quorvex 1.0.1 was installed in C:\\Q", false},
      {SilentJob::Repair, ok, false, "", "Repairing Quorvex 1.0.1 in C:\\Q", 0, "Quorvex 1.0.1 was repaired in C:\\Q",
       false},
      {SilentJob::Reinstall, ok, false, "", "Reinstalling Quorvex 1.0.1 in C:\\Q", 0,
       "Quorvex 1.0.1 was reinstalled in C:\\Q; the player's data was kept", false},
      {SilentJob::CleanReinstall, ok, false, "",
       "Reinstalling Quorvex 1.0.1 from scratch in C:\\Q; the player's data will be deleted", 0,
       "Quorvex 1.0.1 was reinstalled from scratch in C:\\Q; the player's data was deleted", false},
      {SilentJob::CleanReinstall, ok, false, "C:\\R\\Quorvex", "", 1,
       "Quorvex 1.0.1 was reinstalled in C:\\Q, but not all of the player's data was deleted: cannot remove "
       "C:\\R\\Quorvex",
       true},
      {SilentJob::Install, failed, false, "", "", 1, "the download of a.pck is damaged", true},
      {SilentJob::Repair, unwritable, false, "", "", 1, "The folder can't be written to", true},
      {SilentJob::Uninstall, ok, false, "", "", 0, "Quorvex was removed from C:\\Q", false},
      {SilentJob::Uninstall, ok, true, "", "", 0, "Quorvex was removed from C:\\Q; the player's data was deleted",
       false},
      {SilentJob::Uninstall, ok, true, "C:\\R\\Quorvex", "", 1,
       "Quorvex was removed from C:\\Q, but not all of the player's data: cannot remove C:\\R\\Quorvex", true},
  };
  // Only cases with a start line check start_line. Uninstall cases and failures leave start empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    if (!c.start.empty()) {
      EXPECT_EQ(start_line(c.job, "1.0.1", f).text, c.start + "\n");
      EXPECT_FALSE(start_line(c.job, "1.0.1", f).to_error);
    }
    const SilentResult r = job_result(c.job, c.status, "1.0.1", f, c.remove_data, c.data_left);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.line.text, c.result + "\n");
    EXPECT_EQ(r.line.to_error, c.to_error);
  }
  // A failed uninstall wraps the error with the folder and a hint to run it again. This differs
  // from a failed install, which prints the error alone.
  WorkerStatus stuck;
  stuck.error = "cannot remove C:\\Q\\data.pck";
  const SilentResult r = job_result(SilentJob::Uninstall, stuck, "", f, true, "");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.line.to_error);
  EXPECT_EQ(r.line.text,
            "the uninstall from C:\\Q did not finish: cannot remove C:\\Q\\data.pck; run it again once nothing uses "
            "the game's files\n");
}

// no_release takes priority, so probe_error is ignored while it is set. Otherwise probe_error is
// printed verbatim and ended with a line feed.
TEST(OpsConsole, ProbeFailureAndRetryLines) {
  WorkerStatus s;
  s.no_release = true;
  s.probe_error = "ignored";
  EXPECT_EQ(probe_failure_line(s).text, "There is no Windows release yet.\n");
  s.no_release = false;
  s.probe_error = "cannot reach 127.0.0.1:9";
  EXPECT_EQ(probe_failure_line(s).text, "cannot reach 127.0.0.1:9\n");
  s.probe_error.clear();
  EXPECT_EQ(probe_failure_line(s).text, "\n");  // an empty message still ends the line
  EXPECT_TRUE(probe_failure_line(s).to_error);

  // The colon and message are added only when the message is non-empty.
  EXPECT_EQ(retry_line(8, "cannot reach h:443").text, "retrying in 8 s: cannot reach h:443\n");
  EXPECT_EQ(retry_line(2, "").text, "retrying in 2 s\n");
  EXPECT_TRUE(retry_line(2, "").to_error);
}

// An empty error falls back to "The folder can't be written to". The boolean adds the player's
// data to what was removed.
TEST(OpsReinstall, FailureAfterRemovalSaysTheStateAndTheWayBack) {
  EXPECT_EQ(reinstall_failure_message("cannot reach h:443", false),
            "cannot reach h:443; the reinstall had removed the game's files, so the game is incomplete: a repair "
            "brings it back");
  EXPECT_EQ(reinstall_failure_message("", true),
            "The folder can't be written to; the reinstall had removed the game's files and the player's data, so "
            "the game is incomplete: a repair brings it back");
}

// Only Quorvex.exe directly inside the prefix counts, in any case. The same name in a subfolder,
// or any other name, does not.
TEST(OpsRunningGame, OnlyQuorvexExeInTheFolderIsTheGame) {
  const std::wstring prefix = L"C:\\Q\\";
  const struct {
    const wchar_t* image;
    bool game;
  } cases[] = {
      {L"C:\\Q\\Quorvex.exe", true},          {L"C:\\Q\\QUORVEX.EXE", true},
      {L"C:\\Q\\tools\\Quorvex.exe", false},  {L"C:\\Q\\crashpad_handler.exe", false},
      {L"C:\\Q\\Quorvex.exe.bak", false},     {L"C:\\Q\\uninstall.exe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_game_image(c.image, prefix), c.game) << fs::path(c.image).string();
}

// The expected rule: a known name in any case, optionally followed by ".new" and/or ".part", is an
// engine entry. Other suffixes, and ".part" alone, are not.
TEST(OpsRemoval, OnlyTheEnginesEntriesAndTheRecordLast) {
  const struct {
    const wchar_t* name;
    bool engine;
  } names[] = {
      {L"installed.toml", true}, {L"INSTALLED.SIG", true}, {L"index.toml.part", true}, {L"Staged", true},
      {L"rollback", true},       {L"drafts", false},       {L"notes.txt", false},      {L".part", false},
      {L"staged.bak", false},    {L"installed.toml.old", false}, {L"journal.toml", true},
      {L"installed.toml.new", true}, {L"Installed.Sig.New.part", true}, {L"journal.bak", false},
      {L"kept", true},           {L"kept.old", false},
      {L"keylist.toml", true},   {L"Channel.txt", true},   {L"rollout-bucket.txt.part", true},
      {L"channel.txt.old", false},
  };
  for (const auto& n : names) EXPECT_EQ(is_engine_entry(n.name), n.engine) << fs::path(n.name).string();

  const std::vector<std::wstring> found = {L"installed.toml", L"drafts", L"installed.sig", L"staged",
                                           L"installed.toml.part", L"index.toml", L"rollback"};
  // Non-engine entries such as drafts are dropped, and the others keep their found order.
  // installed.sig then goes second to last and installed.toml last, even though installed.toml was
  // found first.
  EXPECT_EQ(engine_removal_order(found),
            (std::vector<std::wstring>{L"staged", L"installed.toml.part", L"index.toml", L"rollback",
                                       L"installed.sig", L"installed.toml"}));
  EXPECT_TRUE(engine_removal_order({L"drafts"}).empty());
}

// The record, and what the installation keeps about its updates: a
// reinstall must not forget the channel, redraw the bucket or lose the
// newest key list it accepted.
TEST(OpsRemoval, TheRecordAndSettingsAreWhatAReinstallKeeps) {
  // The match ignores case. index.toml and staged are engine entries but not record entries, so a
  // reinstall removes them.
  for (const wchar_t* name : {L"installed.toml", L"INSTALLED.SIG", L"keylist.toml", L"channel.txt",
                              L"rollout-bucket.txt"})
    EXPECT_TRUE(is_record_entry(name)) << fs::path(name).string();
  for (const wchar_t* name : {L"index.toml", L"staged", L"installed.toml.bak", L"notes.txt"})
    EXPECT_FALSE(is_record_entry(name)) << fs::path(name).string();
}

// Expected: the first item is named and the rest are counted, with "item" for one other and
// "items" for more. No items give an empty text.
TEST(OpsRemoval, FailureMessageNamesWhatStayed) {
  EXPECT_EQ(removal_failure_message({}), "");
  EXPECT_EQ(removal_failure_message({"C:\\Q\\a.pck"}), "cannot remove C:\\Q\\a.pck");
  EXPECT_EQ(removal_failure_message({"a", "b"}), "cannot remove a and 1 other item");
  EXPECT_EQ(removal_failure_message({"a", "b", "c"}), "cannot remove a and 2 other items");
}

}  // namespace
}  // namespace qx::setup
