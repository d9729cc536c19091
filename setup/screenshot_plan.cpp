// The screenshot table. Each setup step changes the state cumulatively, so
// the order of the rows matters.
#include "setup/screenshot_plan.h"

namespace qx::setup {

namespace {

constexpr const char* kSampleError = "the download stopped: connection reset";
// Two lines at the error's size in every language and at both scales.
constexpr const char* kLongSampleError =
    "the download of data/levels/episode-two/hangar-overgrown-with-moss.pck is damaged: "
    "it holds 48213504 bytes where the release lists 48213760, so it was fetched again";
// An uninstall that left files behind: the longest path the sample folder
// gives, so the message takes both of its lines.
constexpr const char* kRemovalSampleError =
    "cannot remove C:\\Users\\Player\\AppData\\Local\\Programs\\Quorvex\\data\\levels\\episode-two\\"
    "hangar-overgrown-with-moss.pck and 2 other items";
constexpr std::uint64_t kSampleDone = 521'000'000ull;
constexpr std::uint64_t kSampleTotal = 1'240'000'000ull;

}  // namespace

void set_screenshot_sample_data(SetupState& s) {
  s.offscreen = true;
  s.shown.answer.latest_version = "0.9.97";
  s.shown.release_ready = true;
  s.shown.install_bytes = 2'610'000'000ull;
  s.shown.download_bytes = 1'240'000'000ull;
  s.shown.done_bytes = kSampleDone;
  s.shown.total_bytes = kSampleTotal;
  s.free_bytes = 118'000'000'000ull;
  s.install_dir = L"C:\\Users\\Player\\AppData\\Local\\Programs\\Quorvex";
}


const std::vector<ScreenshotRow>& screenshot_rows() {
  // The first eleven are the pages and their sub-states; the rest are the
  // states in which texts meet the most: a status under the panel beside
  // INSTALL, a blocked RETRY, a long engine message, a reinstall's removal,
  // small sizes, the removing page, an uninstall that could not finish.
  // Each pass starts from the same state.
  static const std::vector<ScreenshotRow> rows = {
      {"1-welcome", Page::Welcome,
       [](SetupState& s) {
         s.installed_here = false;
         s.folder_not_writable = false;
         s.game_running = false;
         s.running_image.clear();
         s.running_is_game = false;
         s.shown.phase = InstallPhase::Downloading;
         s.shown.done_bytes = kSampleDone;
         s.shown.total_bytes = kSampleTotal;
       }},
      {"2-welcome-probing", Page::Welcome, [](SetupState& s) { s.shown.release_ready = false; }},
      {"3-progress", Page::Progress, [](SetupState& s) { s.shown.release_ready = true; }},
      {"4-progress-retry", Page::Progress, [](SetupState& s) { s.shown.retry_seconds = 5; }},
      {"5-done", Page::Done, [](SetupState& s) { s.shown.retry_seconds = 0; }},
      {"6-failed", Page::Failed, [](SetupState& s) { s.shown.error = kSampleError; }},
      {"7-uninstall", Page::Uninstall, [](SetupState&) {}},
      {"8-removed", Page::Removed, [](SetupState& s) { s.shown.succeeded = true; }},
      {"9-languages", Page::Welcome, [](SetupState& s) { s.language_menu_open = true; }},
      {"10-maintain", Page::Maintain, [](SetupState&) {}},
      {"11-confirm-clean", Page::ConfirmClean, [](SetupState&) {}},
      {"12-welcome-installed-here", Page::Welcome, [](SetupState& s) { s.installed_here = true; }},
      {"13-welcome-not-writable", Page::Welcome,
       [](SetupState& s) {
         s.installed_here = false;
         s.folder_not_writable = true;
       }},
      {"14-welcome-game-running", Page::Welcome,
       [](SetupState& s) {
         s.folder_not_writable = false;
         s.game_running = true;
       }},
      {"15-maintain-game-running", Page::Maintain, [](SetupState&) {}},
      {"16-uninstall-game-running", Page::Uninstall, [](SetupState&) {}},
      {"17-failed-game-running", Page::Failed, [](SetupState& s) { s.shown.error = kSampleError; }},
      {"18-failed-not-writable", Page::Failed,
       [](SetupState& s) {
         s.game_running = false;
         s.folder_not_writable = true;
         s.shown.error = kSampleError;
       }},
      {"19-failed-long-error", Page::Failed,
       [](SetupState& s) {
         s.folder_not_writable = false;
         s.shown.error = kLongSampleError;
       }},
      {"20-progress-removing", Page::Progress,
       [](SetupState& s) {
         s.shown.phase = InstallPhase::Removing;
         s.shown.done_bytes = 120;
         s.shown.total_bytes = 3'400;
       }},
      {"21-progress-small", Page::Progress,
       [](SetupState& s) {
         s.shown.phase = InstallPhase::Downloading;
         s.shown.done_bytes = 2'400'000;
         s.shown.total_bytes = 9'800'000;
       }},
      {"22-removing", Page::Removing,
       [](SetupState& s) {
         s.shown.done_bytes = 1'800;
         s.shown.total_bytes = 3'400;
       }},
      {"23-removed-incomplete", Page::Removed,
       [](SetupState& s) {
         s.shown.succeeded = false;
         s.shown.error = kRemovalSampleError;
       }},
      // Another program than the game runs from the folder: named, in the
      // one-line places too.
      {"24-maintain-program-running", Page::Maintain,
       [](SetupState& s) {
         s.game_running = true;
         s.running_image = L"C:\\Games\\Quorvex\\tools\\crashpad_handler.exe";
         s.running_is_game = false;
       }},
      {"25-welcome-program-running", Page::Welcome, [](SetupState&) {}},
      {"26-uninstall-program-running", Page::Uninstall, [](SetupState&) {}},
  };
  return rows;
}

const std::vector<ScreenshotPass>& screenshot_passes() {
  static const std::vector<ScreenshotPass> passes = {
      {Language::English, "", kScreenshotScales[0], ""},     {Language::English, "", kScreenshotScales[1], "@1.5x"},
      {Language::Spanish, "-es", kScreenshotScales[0], ""},  {Language::Spanish, "-es", kScreenshotScales[1], "@1.5x"},
      {Language::Portuguese, "-pt", kScreenshotScales[0], ""},
      {Language::Portuguese, "-pt", kScreenshotScales[1], "@1.5x"},
  };
  return passes;
}

void prepare_screenshot_row(SetupState& s, const ScreenshotRow& row) {
  s.language_menu_open = false;
  s.shown.error.clear();
  row.setup(s);
  s.page = row.page;
}

std::string screenshot_stem(const ScreenshotRow& row, const ScreenshotPass& pass) {
  return std::string(row.stem) + pass.language_suffix + pass.scale_suffix;
}

std::string screenshot_file_name(const ScreenshotRow& row, const ScreenshotPass& pass) {
  return screenshot_stem(row, pass) + ".png";
}

int screenshot_width(float scale) { return static_cast<int>(scale * 880 + 0.5f); }
int screenshot_height(float scale) { return static_cast<int>(scale * 540 + 0.5f); }

}  // namespace qx::setup
