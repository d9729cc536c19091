// What screenshot mode renders: the sample data, the page states with
// their cumulative setup steps, the passes (language x scale) and the file
// names. The Win32 side (screenshots_win.cpp) only paints and saves.
#pragma once
#include <string>
#include <vector>

#include "setup/state.h"
#include "setup/texts.h"

namespace qx::setup {

struct ScreenshotRow {
  const char* stem;
  Page page;
  void (*setup)(SetupState&);
};

struct ScreenshotPass {
  Language language;
  const char* language_suffix;
  float scale;
  const char* scale_suffix;
};

constexpr float kScreenshotScales[2] = {1.0f, 1.5f};

const std::vector<ScreenshotRow>& screenshot_rows();
const std::vector<ScreenshotPass>& screenshot_passes();

// Fills the window thread's state with the fixed sample release and folder.
void set_screenshot_sample_data(SetupState& s);

// Before each row: the menu is closed and the shown error emptied; then the
// row's setup runs and its page is set directly.
void prepare_screenshot_row(SetupState& s, const ScreenshotRow& row);

// "4-progress-retry-pt@1.5x.png"
std::string screenshot_file_name(const ScreenshotRow& row, const ScreenshotPass& pass);

// The layout report written beside the pictures (one line per text and
// shape of every picture, see layout_report_line).
constexpr const char* kLayoutReportName = "layout.tsv";

// "4-progress-retry-pt@1.5x"
std::string screenshot_stem(const ScreenshotRow& row, const ScreenshotPass& pass);

// Bitmap size of a pass: 880 x 540 and 1320 x 810.
int screenshot_width(float scale);
int screenshot_height(float scale);

// The fixed folder shown for the player's data in screenshots.
constexpr const wchar_t* kScreenshotDataFolder = L"C:\\Users\\Player\\AppData\\Roaming\\Quorvex";
// The fixed download speed shown in screenshots, bytes per second.
constexpr double kScreenshotSpeed = 18'400'000.0;

}  // namespace qx::setup
