// The screenshot table. Each setup step changes the state cumulatively, so
// the order of the rows matters.
#include "setup/screenshot_plan.h"

namespace qx::setup {

void set_screenshot_sample_data(SetupState& s) {
  s.offscreen = true;
  s.shown.answer.latest_version = "0.9.97";
  s.shown.release_ready = true;
  s.shown.install_bytes = 2'610'000'000ull;
  s.shown.download_bytes = 1'240'000'000ull;
  s.shown.done_bytes = 521'000'000ull;
  s.shown.total_bytes = 1'240'000'000ull;
  s.free_bytes = 118'000'000'000ull;
  s.install_dir = L"C:\\Users\\Player\\AppData\\Local\\Programs\\Quorvex";
}

const std::vector<ScreenshotRow>& screenshot_rows() {
  static const std::vector<ScreenshotRow> rows = {
      {"1-welcome", Page::Welcome, [](SetupState&) {}},
      {"2-welcome-probing", Page::Welcome, [](SetupState& s) { s.shown.release_ready = false; }},
      {"3-progress", Page::Progress, [](SetupState& s) { s.shown.release_ready = true; }},
      {"4-progress-retry", Page::Progress, [](SetupState& s) { s.shown.retry_seconds = 5; }},
      {"5-done", Page::Done, [](SetupState& s) { s.shown.retry_seconds = 0; }},
      {"6-failed", Page::Failed, [](SetupState& s) { s.shown.error = "the download stopped: connection reset"; }},
      {"7-uninstall", Page::Uninstall, [](SetupState&) {}},
      {"8-removed", Page::Removed, [](SetupState&) {}},
      {"9-languages", Page::Welcome, [](SetupState& s) { s.language_menu_open = true; }},
      {"10-maintain", Page::Maintain, [](SetupState&) {}},
      {"11-confirm-clean", Page::ConfirmClean, [](SetupState&) {}},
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

std::string screenshot_file_name(const ScreenshotRow& row, const ScreenshotPass& pass) {
  return std::string(row.stem) + pass.language_suffix + pass.scale_suffix + ".png";
}

int screenshot_width(float scale) { return static_cast<int>(scale * 880 + 0.5f); }
int screenshot_height(float scale) { return static_cast<int>(scale * 540 + 0.5f); }

}  // namespace qx::setup
