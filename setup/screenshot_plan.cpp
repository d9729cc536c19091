// The screenshot table. Each setup step changes the state cumulatively, so
// the order of the rows matters.
#include "setup/screenshot_plan.h"

#include "update/failure.h"
#include "update/manifest.h"

namespace qx::setup {

namespace {

// Shown by the 6-failed, 17 and 18 rows and by failed_with for the Network kind. Each of those
// rows sets it again, because prepare_screenshot_row empties the shown error before every row.
constexpr const char* kSampleError = "the download stopped: connection reset";
// Two lines at the error's size in every language and at both scales.
constexpr const char* kLongSampleError =
    "the download of data/levels/episode-two/hangar-overgrown-with-moss.pck is damaged: "
    "it holds 48213504 bytes where the release lists 48213760 and does not match its SHA-256";
// An uninstall that left files behind: the longest path the sample folder
// gives, so the message takes both of its lines.
constexpr const char* kRemovalSampleError =
    "cannot remove C:\\Users\\Player\\AppData\\Local\\Programs\\Quorvex\\data\\levels\\episode-two\\"
    "hangar-overgrown-with-moss.pck and 2 other items";
// Used only by failed_with for the Disk kind. Row 44 runs that same case and then empties the
// message, so the Disk kind is also shown with no text.
constexpr const char* kDiskSampleError =
    "cannot write C:\\Users\\Player\\AppData\\Local\\Programs\\Quorvex\\update\\staging\\files\\data.pck.part";
// Paired with kSampleTotal on the progress pages: 521,000,000 of 1,240,000,000 bytes is about 42
// percent done. Row 1 and row 24 put this pair back after rows 20 to 22 and row 62 change the
// counts.
constexpr std::uint64_t kSampleDone = 521'000'000ull;

// The failed page of one failure kind, with an engine message of its kind.
template <update::FailureKind Kind>
void failed_with(SetupState& s) {
  using update::FailureKind;
  // These flags are reset first because earlier rows may have set them (game running in 14, not
  // writable in 13 and 18, cancelled in 30). The failed page of each kind then shows only that
  // kind.
  s.game_running = false;
  s.folder_not_writable = false;
  s.shown.cancelled = false;
  s.shown.error_kind = Kind;
  // Kind is a template argument, so each instantiation takes exactly one case.
  // prepare_screenshot_row has already emptied the error, so a kind without a case here would show
  // an empty message.
  switch (Kind) {
    case FailureKind::None: s.shown.error = "the install ended without a result"; break;
    case FailureKind::Stopped: s.shown.error = "stopped"; break;
    case FailureKind::Network: s.shown.error = kSampleError; break;
    case FailureKind::Disk: s.shown.error = kDiskSampleError; break;
    case FailureKind::DiskFull: s.shown.error = "the disk is full: 1.3 GB more is needed"; break;
    case FailureKind::InUse: s.shown.error = "cannot replace Quorvex.exe: another program is using it"; break;
    case FailureKind::DamagedBlob: s.shown.error = kLongSampleError; break;
    case FailureKind::BadRelease: s.shown.error = "the release is for linux, this install is windows"; break;
    case FailureKind::BadSignature: s.shown.error = "the manifest's signature is wrong"; break;
    case FailureKind::FolderBusy: s.shown.error = "another Quorvex Setup is working on this folder"; break;
    case FailureKind::NoRelease: s.shown.error = "no release to stage"; break;
    case FailureKind::Damaged: s.shown.error = "the journal of the last update is damaged"; break;
    case FailureKind::Memory: s.shown.error = "not enough memory for data/levels/level1.pck"; break;
    case FailureKind::BadKeyList: s.shown.error = "the key list is not signed by the root key"; break;
    case FailureKind::OldKeyList:
      s.shown.error = "the key list is older than one already seen (version 2, seen 3)";
      break;
    case FailureKind::KeyRevoked:
      s.shown.error = "the manifest is signed by the key k1, which the key list revokes";
      break;
    case FailureKind::KeyUnlisted:
      s.shown.error = "the manifest is signed by a key the key list does not name: k9";
      break;
    case FailureKind::KeyExpired:
      s.shown.error = "the manifest is signed by the key k2, which expired on 2026-01-01";
      break;
    // Built with the same call and version as the probe error in row 61. The welcome page and the
    // failed page of that refusal therefore carry the same text.
    case FailureKind::NeedsNewerSetup: s.shown.error = update::needs_newer_setup_message("1.0.1"); break;
  }
}
// The same value that set_screenshot_sample_data gives as the download size, so the progress bar
// runs toward the whole download.
constexpr std::uint64_t kSampleTotal = 1'240'000'000ull;
// The install folder in every row except 51, which appends " 2" for a second copy. Rows 52, 56, 61
// and 64 put this value back.
constexpr const wchar_t* kSampleFolder = L"C:\\Users\\Player\\AppData\\Local\\Programs\\Quorvex";

// The installed record the uninstall page counts.
void fill_sample_record(SetupState& s) {
  // The map is cleared first so it ends with exactly the 3221 keys below. This matters when row 53
  // refills it after row 52 emptied it.
  s.installed_files.clear();
  // Keys data/file0 to data/file3220 are distinct, so the record holds 3221 entries. Each value is
  // the same placeholder.
  for (int i = 0; i < 3221; ++i) s.installed_files["data/file" + std::to_string(i)] = "0";
  // The same 2.61 GB that set_screenshot_sample_data gives as the install size.
  s.installed_bytes = 2'610'000'000ull;
}

}  // namespace

// Sets the values that no row changes later, such as offscreen, plus starting values for the rest.
// Row 1 repeats most of the rest, because each pass runs the rows from the start again.
void set_screenshot_sample_data(SetupState& s) {
  s.offscreen = true;
  s.other_copy_of.clear();
  s.shown.no_release = false;
  s.shown.answer.latest_version = "0.9.97";
  s.shown.release_ready = true;
  s.shown.install_bytes = 2'610'000'000ull;
  s.shown.download_bytes = 1'240'000'000ull;
  s.shown.done_bytes = kSampleDone;
  s.shown.total_bytes = kSampleTotal;
  // 118 GB, far above the 2.61 GB install size. Row 50 drops it to 0.9 GB to show a drive that is
  // too small, and row 51 restores it.
  s.free_bytes = 118'000'000'000ull;
  s.install_dir = kSampleFolder;
  fill_sample_record(s);
}


// The table is a function-local static, so it is built once on the first call and the same vector
// is returned afterward. Each setup only changes what differs from the row before it, so inserting
// or reordering rows changes what every later row shows.
const std::vector<ScreenshotRow>& screenshot_rows() {
  // The first eleven are the pages and their sub-states; the rest are the
  // states in which texts meet the most: a status under the panel beside
  // INSTALL, a blocked RETRY, a long engine message, a reinstall's removal,
  // small sizes, the removing page, an uninstall that could not finish.
  // Each pass starts from the same state.
  static const std::vector<ScreenshotRow> rows = {
      {"1-welcome", Page::Welcome,
       [](SetupState& s) {
         // What the last row of the pass before changed.
         s.installed_version.clear();
         // Row 1 resets the state left by the last row of the previous pass. That includes the
         // installed version set by row 64 and the flags set by rows 45 to 55.
         s.shown.answer.latest_version = "0.9.97";
         s.install_dir = kSampleFolder;
         s.other_copy_of.clear();
         s.free_bytes = 118'000'000'000ull;
         s.shown.no_release = false;
         s.installed_here = false;
         s.folder_not_writable = false;
         s.folder_busy = false;
         s.game_running = false;
         s.running_image.clear();
         s.running_is_game = false;
         s.uninstall_mode = false;
         s.remove_data = false;
         s.progress_action = MaintenanceAction::None;
         s.cancel_closes = false;
         s.cancel_discards = false;
         s.shown.cancelled = false;
         s.shown.probe_error.clear();
         s.shown.probe_error_kind = update::FailureKind::None;
         s.shown.phase = InstallPhase::Downloading;
         // Rows 20 to 22 and row 62 replace these counts with small ones.
         s.shown.done_bytes = kSampleDone;
         s.shown.total_bytes = kSampleTotal;
         // Row 55 sets this, so it must be false again when the next pass reaches the removed
         // pages.
         s.shown.removal_untouched = false;
         // Refilled so the uninstall page counts 3221 files, whatever rows 52 and 53 did in the
         // pass before.
         fill_sample_record(s);
       }},
      {"2-welcome-probing", Page::Welcome, [](SetupState& s) { s.shown.release_ready = false; }},
      {"3-progress", Page::Progress, [](SetupState& s) { s.shown.release_ready = true; }},
      {"4-progress-retry", Page::Progress, [](SetupState& s) { s.shown.retry_seconds = 5; }},
      {"5-done", Page::Done, [](SetupState& s) { s.shown.retry_seconds = 0; }},
      {"6-failed", Page::Failed,
       [](SetupState& s) {
         // Set here and again in later rows, because prepare_screenshot_row empties the error
         // before every row.
         s.shown.error = kSampleError;
         s.shown.error_kind = update::FailureKind::Network;
       }},
      {"7-uninstall", Page::Uninstall, [](SetupState& s) { s.uninstall_mode = true; }},
      {"8-removed", Page::Removed, [](SetupState& s) { s.shown.succeeded = true; }},
      {"9-languages", Page::Welcome,
       [](SetupState& s) {
         // Turns off the uninstall mode that row 7 set. prepare_screenshot_row closes the menu
         // again before row 10.
         s.uninstall_mode = false;
         s.language_menu_open = true;
       }},
      {"10-maintain", Page::Maintain, [](SetupState&) {}},
      {"11-confirm-clean", Page::ConfirmClean, [](SetupState&) {}},
      {"12-welcome-installed-here", Page::Welcome, [](SetupState& s) { s.installed_here = true; }},
      {"13-welcome-not-writable", Page::Welcome,
       [](SetupState& s) {
         // Row 12's installed flag is cleared, so only the unwritable folder is shown.
         s.installed_here = false;
         s.folder_not_writable = true;
       }},
      {"14-welcome-game-running", Page::Welcome,
       [](SetupState& s) {
         // game_running stays on through rows 15 to 17; row 18 clears it.
         s.folder_not_writable = false;
         s.game_running = true;
       }},
      {"15-maintain-game-running", Page::Maintain, [](SetupState&) {}},
      {"16-uninstall-game-running", Page::Uninstall,
       [](SetupState& s) {
         // Adds uninstall mode with data removal on top of the running game from row 14.
         s.uninstall_mode = true;
         s.remove_data = true;
       }},
      {"17-failed-game-running", Page::Failed,
       [](SetupState& s) {
         // Leaves row 16's uninstall state, but keeps game_running and the Network error kind from
         // row 6.
         s.uninstall_mode = false;
         s.remove_data = false;
         s.shown.error = kSampleError;
       }},
      {"18-failed-not-writable", Page::Failed,
       [](SetupState& s) {
         // Swaps the running game for an unwritable folder on the same failed page.
         s.game_running = false;
         s.folder_not_writable = true;
         s.shown.error = kSampleError;
       }},
      {"19-failed-long-error", Page::Failed,
       [](SetupState& s) {
         // Only the message and kind change; the long text tests two-line wrapping.
         s.folder_not_writable = false;
         s.shown.error = kLongSampleError;
         s.shown.error_kind = update::FailureKind::DamagedBlob;
       }},
      {"20-progress-removing", Page::Progress,
       [](SetupState& s) {
         // A removal phase with small counts, 120 of 3,400, about 3.5 percent.
         s.shown.phase = InstallPhase::Removing;
         s.shown.done_bytes = 120;
         s.shown.total_bytes = 3'400;
       }},
      {"21-progress-small", Page::Progress,
       [](SetupState& s) {
         // 2.4 MB of 9.8 MB: sizes small enough to be shown in smaller units.
         s.shown.phase = InstallPhase::Downloading;
         s.shown.done_bytes = 2'400'000;
         s.shown.total_bytes = 9'800'000;
       }},
      {"22-removing", Page::Removing,
       [](SetupState& s) {
         // Uninstall mode with 1,800 of 3,400 done, about 53 percent.
         s.uninstall_mode = true;
         s.shown.done_bytes = 1'800;
         s.shown.total_bytes = 3'400;
       }},
      {"23-removed-incomplete", Page::Removed,
       [](SetupState& s) {
         s.shown.succeeded = false;
         s.shown.error = kRemovalSampleError;
         s.shown.error_kind = update::FailureKind::InUse;
         s.shown.left_first =
             "C:\\Users\\Player\\AppData\\Local\\Programs\\Quorvex\\data\\levels\\episode-two\\"
             "hangar-overgrown-with-moss.pck";
         // Three items stay: the one in left_first plus the "2 other items" in
         // kRemovalSampleError.
         s.shown.left_count = 3;
       }},
      // Asked before a running install stops: from CANCEL, and from closing
      // the window during a first install.
      {"23b-uninstall-with-data", Page::Uninstall,
       [](SetupState& s) {
         // Data removal on, with no running program, for the uninstall page.
         s.game_running = false;
         s.remove_data = true;
       }},
      {"24-confirm-stop", Page::ConfirmCancel,
       [](SetupState& s) {
         // Undoes rows 20 to 23b: no uninstall, no data removal, the full download counts and the
         // Downloading phase.
         s.uninstall_mode = false;
         s.remove_data = false;
         s.shown.succeeded = false;
         s.shown.phase = InstallPhase::Downloading;
         s.shown.done_bytes = kSampleDone;
         s.shown.total_bytes = kSampleTotal;
       }},
      {"25-confirm-stop-close", Page::ConfirmCancel,
       [](SetupState& s) {
         // Both flags are set together for the stop asked when the window is closed.
         s.cancel_closes = true;
         s.cancel_discards = true;
       }},
      {"26-progress-repairing", Page::Progress, [](SetupState& s) { s.progress_action = MaintenanceAction::Repair; }},
      {"27-progress-reinstalling", Page::Progress,
       [](SetupState& s) { s.progress_action = MaintenanceAction::Reinstall; }},
      {"28-welcome-folder-busy", Page::Welcome,
       [](SetupState& s) {
         // Clears the Repair and Reinstall actions from rows 26 and 27 before the welcome rows.
         s.progress_action = MaintenanceAction::None;
         s.folder_busy = true;
       }},
      {"29-welcome-release-refused", Page::Welcome,
       [](SetupState& s) {
         // A refused release pairs release_ready false with the probe error and its kind.
         s.folder_busy = false;
         s.shown.release_ready = false;
         s.shown.probe_error = "the manifest's signature is wrong";
         s.shown.probe_error_kind = update::FailureKind::BadSignature;
       }},
      {"30-failed-cancelled", Page::Failed,
       [](SetupState& s) {
         // Undoes row 29 so the failed page shows only the cancellation.
         s.shown.release_ready = true;
         s.shown.probe_error.clear();
         s.shown.probe_error_kind = update::FailureKind::None;
         s.shown.cancelled = true;
         s.shown.error = "cancelled";
         s.shown.error_kind = update::FailureKind::Stopped;
       }},
      {"31-failed-none", Page::Failed, failed_with<update::FailureKind::None>},
      {"32-failed-stopped", Page::Failed, failed_with<update::FailureKind::Stopped>},
      {"33-failed-network", Page::Failed, failed_with<update::FailureKind::Network>},
      {"34-failed-disk", Page::Failed, failed_with<update::FailureKind::Disk>},
      {"35-failed-disk-full", Page::Failed, failed_with<update::FailureKind::DiskFull>},
      {"36-failed-in-use", Page::Failed, failed_with<update::FailureKind::InUse>},
      {"37-failed-damaged-blob", Page::Failed, failed_with<update::FailureKind::DamagedBlob>},
      {"38-failed-bad-release", Page::Failed, failed_with<update::FailureKind::BadRelease>},
      {"39-failed-bad-signature", Page::Failed, failed_with<update::FailureKind::BadSignature>},
      {"40-failed-folder-busy", Page::Failed, failed_with<update::FailureKind::FolderBusy>},
      {"41-failed-no-release", Page::Failed, failed_with<update::FailureKind::NoRelease>},
      {"42-failed-damaged", Page::Failed, failed_with<update::FailureKind::Damaged>},
      {"43-failed-memory", Page::Failed, failed_with<update::FailureKind::Memory>},
      {"44-failed-not-writable", Page::Failed,
       [](SetupState& s) {
         // Runs Disk's resets and then drops its message, so the kind stays Disk with an empty
         // error.
         failed_with<update::FailureKind::Disk>(s);
         s.shown.error.clear();
       }},
      // Another program than the game runs from the folder: named, in the
      // one-line places too.
      {"45-maintain-program-running", Page::Maintain,
       [](SetupState& s) {
         // A running program that is not the game is named by its path. Rows 46 and 47 inherit it
         // unchanged.
         s.game_running = true;
         s.running_image = L"C:\\Games\\Quorvex\\tools\\crashpad_handler.exe";
         s.running_is_game = false;
       }},
      {"46-welcome-program-running", Page::Welcome, [](SetupState&) {}},
      {"47-uninstall-program-running", Page::Uninstall, [](SetupState&) {}},
      // The welcome page when the service cannot be reached, offers no
      // release, or the folder's drive is too small; a second copy's folder.
      {"48-welcome-server-unreachable", Page::Welcome,
       [](SetupState& s) {
         // Clears row 45's running program and uninstall mode before the probe errors.
         s.game_running = false;
         s.running_image.clear();
         s.running_is_game = false;
         s.uninstall_mode = false;
         s.shown.release_ready = false;
         s.shown.probe_error = "cannot reach updates.quorvex.games:443: the connection was refused";
         s.shown.probe_error_kind = update::FailureKind::Network;
       }},
      {"49-welcome-no-release", Page::Welcome,
       [](SetupState& s) {
         s.shown.probe_error.clear();
         s.shown.probe_error_kind = update::FailureKind::None;
         // With the probe error cleared, the no-release flag alone decides this page.
         s.shown.no_release = true;
       }},
      {"50-welcome-not-enough-space", Page::Welcome,
       [](SetupState& s) {
         s.shown.no_release = false;
         s.shown.release_ready = true;
         // 0.9 GB is below the 2.61 GB install size.
         s.free_bytes = 900'000'000ull;
       }},
      {"51-welcome-second-copy", Page::Welcome,
       [](SetupState& s) {
         s.free_bytes = 118'000'000'000ull;
         s.other_copy_of = kSampleFolder;
         // The folder becomes the sample folder plus " 2", while other_copy_of names the original.
         s.install_dir = std::wstring(kSampleFolder) + L" 2";
         s.installed_here = false;
       }},
      // The uninstaller on a folder with nothing installed; while another run
      // works on the folder (also the maintenance page); a removal refused
      // before it touched anything.
      {"52-uninstall-not-installed", Page::Uninstall,
       [](SetupState& s) {
         s.other_copy_of.clear();
         s.install_dir = kSampleFolder;
         s.uninstall_mode = true;
         // An empty record means the uninstaller finds nothing installed.
         s.installed_files.clear();
       }},
      {"53-uninstall-folder-busy", Page::Uninstall,
       [](SetupState& s) {
         // Refills the record emptied by row 52.
         fill_sample_record(s);
         s.folder_busy = true;
       }},
      {"54-maintain-folder-busy", Page::Maintain,
       [](SetupState& s) {
         s.uninstall_mode = false;
         // Keeps folder_busy from row 53 on the maintenance page.
         s.installed_here = true;
       }},
      {"55-removed-nothing", Page::Removed,
       [](SetupState& s) {
         s.uninstall_mode = true;
         s.installed_here = false;
         s.shown.succeeded = false;
         s.shown.error = "another Quorvex Setup is working on this folder";
         s.shown.error_kind = update::FailureKind::FolderBusy;
         s.shown.left_first.clear();
         s.shown.left_count = 0;
         // A removal refused before it started: nothing is left, and left_count is 0.
         s.shown.removal_untouched = true;
       }},
      // The failed page of each refused key or key list.
      {"56-failed-bad-key-list", Page::Failed,
       [](SetupState& s) {
         // Undoes the folder, mode and busy states of rows 51 to 55 that failed_with does not
         // reset.
         s.other_copy_of.clear();
         s.install_dir = kSampleFolder;
         s.uninstall_mode = false;
         s.folder_busy = false;
         s.shown.removal_untouched = false;
         failed_with<update::FailureKind::BadKeyList>(s);
       }},
      {"57-failed-old-key-list", Page::Failed, failed_with<update::FailureKind::OldKeyList>},
      {"58-failed-key-revoked", Page::Failed, failed_with<update::FailureKind::KeyRevoked>},
      {"59-failed-key-unlisted", Page::Failed, failed_with<update::FailureKind::KeyUnlisted>},
      {"60-failed-key-expired", Page::Failed, failed_with<update::FailureKind::KeyExpired>},
      // A release that needs a newer setup program: refused when none comes
      // with it, fetched when one does.
      {"61-welcome-needs-newer-setup", Page::Welcome,
       [](SetupState& s) {
         s.other_copy_of.clear();
         s.install_dir = kSampleFolder;
         s.installed_here = false;
         s.shown.release_ready = false;
         s.shown.probe_error = update::needs_newer_setup_message("1.0.1");
         s.shown.probe_error_kind = update::FailureKind::NeedsNewerSetup;
       }},
      {"62-progress-getting-setup", Page::Progress,
       [](SetupState& s) {
         // Clears row 61's refusal before showing the fetch of the newer setup program.
         s.shown.release_ready = true;
         s.shown.probe_error.clear();
         s.shown.probe_error_kind = update::FailureKind::None;
         // The Repair action is paired with the GettingSetup phase; 1.9 MB of 2.6 MB is about 73
         // percent.
         s.progress_action = MaintenanceAction::Repair;
         s.shown.phase = InstallPhase::GettingSetup;
         s.shown.done_bytes = 1'900'000;
         s.shown.total_bytes = 2'600'000;
       }},
      {"63-failed-needs-newer-setup", Page::Failed,
       [](SetupState& s) {
         // failed_with does not touch the phase, so row 62's GettingSetup is turned back here.
         s.shown.phase = InstallPhase::Downloading;
         failed_with<update::FailureKind::NeedsNewerSetup>(s);
       }},
      // An update offered on the maintenance page: its first action.
      {"64-maintain-update-offered", Page::Maintain,
       [](SetupState& s) {
         s.other_copy_of.clear();
         s.install_dir = kSampleFolder;
         s.installed_here = true;
         // 0.9.96 installed against 0.9.97 as the latest version.
         s.installed_version = "0.9.96";
         s.shown.answer.latest_version = "0.9.97";
       }},
  };
  return rows;
}

const std::vector<ScreenshotPass>& screenshot_passes() {
  // Three languages at two scales gives six passes. English at scale 1.0 has both suffixes empty,
  // so its names are the bare row stems.
  static const std::vector<ScreenshotPass> passes = {
      {Language::English, "", kScreenshotScales[0], ""},     {Language::English, "", kScreenshotScales[1], "@1.5x"},
      {Language::Spanish, "-es", kScreenshotScales[0], ""},  {Language::Spanish, "-es", kScreenshotScales[1], "@1.5x"},
      {Language::Portuguese, "-pt", kScreenshotScales[0], ""},
      {Language::Portuguese, "-pt", kScreenshotScales[1], "@1.5x"},
  };
  return passes;
}

// Only the menu and the error are reset here, because a row may set either one and the next row
// would otherwise inherit it. The page is assigned after the setup, so a setup cannot override it.
void prepare_screenshot_row(SetupState& s, const ScreenshotRow& row) {
  s.language_menu_open = false;
  s.shown.error.clear();
  row.setup(s);
  s.page = row.page;
}

std::string screenshot_stem(const ScreenshotRow& row, const ScreenshotPass& pass) {
  // For English at scale 1.0 the result is just the stem, for example "1-welcome".
  return std::string(row.stem) + pass.language_suffix + pass.scale_suffix;
}

std::string screenshot_file_name(const ScreenshotRow& row, const ScreenshotPass& pass) {
  return screenshot_stem(row, pass) + ".png";
}

// Adding 0.5 before truncation rounds to the nearest pixel, so a product just under a whole number
// is not cut one pixel short.
int screenshot_width(float scale) { return static_cast<int>(scale * 880 + 0.5f); }
int screenshot_height(float scale) { return static_cast<int>(scale * 540 + 0.5f); }

}  // namespace qx::setup
