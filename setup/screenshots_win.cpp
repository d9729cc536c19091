// Screenshot mode: every page state in every language at two scales, painted
// off-screen with the normal painter and saved as PNG. No window, no worker,
// no network.
#include <windows.h>
#include <objidl.h>  // GDI+ needs the COM types that lean windows.h leaves out
#include <gdiplus.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/utf8.h"
#include "setup/canvas.h"
#include "setup/modes.h"
#include "setup/pages.h"
#include "setup/screenshot_plan.h"
#include "setup/state.h"
#include "setup/texts.h"

namespace qx::setup {
namespace {

namespace gp = Gdiplus;

// Looks up the PNG encoder's CLSID among the encoders GDI+ lists; when the query fails, no encoder
// is listed, or none has the image/png MIME type, it returns a value-initialized CLSID.
CLSID png_encoder() {
  CLSID clsid{};
  UINT count = 0, size = 0;
  if (gp::GetImageEncodersSize(&count, &size) != gp::Ok || size == 0) return clsid;
  // The reported size covers the ImageCodecInfo array together with the strings it points into, so
  // the buffer is raw bytes that are then read as codec entries.
  std::vector<unsigned char> buffer(size);
  auto* codecs = reinterpret_cast<gp::ImageCodecInfo*>(buffer.data());
  if (gp::GetImageEncoders(count, size, codecs) != gp::Ok) return clsid;
  for (UINT i = 0; i < count; ++i) {
    if (codecs[i].MimeType && std::wstring(codecs[i].MimeType) == L"image/png") return codecs[i].Clsid;
  }
  return clsid;
}

}  // namespace

// For each pass (a scale and a language) and each row within it, paints one page state into its
// own ARGB bitmap, adds the row's layout lines to a single report and saves one PNG; the report is
// written once at the end, and the function returns 0.
int run_screenshots(const std::wstring& folder) {
  SetupState& s = state();
  const Language chosen = current_language();
  set_screenshot_sample_data(s);
  const CLSID encoder = png_encoder();
  std::string report;
  for (const ScreenshotPass& pass : screenshot_passes()) {
    s.scale = pass.scale;
    set_current_language(pass.language);
    discard_background();
    const int width = screenshot_width(pass.scale);
    const int height = screenshot_height(pass.scale);
    for (const ScreenshotRow& row : screenshot_rows()) {
      prepare_screenshot_row(s, row);
      gp::Bitmap bitmap(width, height, PixelFormat32bppARGB);
      std::vector<LayoutItem> layout;
      {
        // The Graphics is scoped to this block so that it is released before the bitmap is saved;
        // when FromImage fails, nothing is painted and a blank image is still saved.
        std::unique_ptr<gp::Graphics> graphics(gp::Graphics::FromImage(&bitmap));
        Canvas canvas{graphics.get()};
        canvas.layout = &layout;
        if (graphics) paint(canvas, width, height);
      }
      const std::string stem = screenshot_stem(row, pass);
      for (const LayoutItem& item : layout) report += layout_report_line(stem, item) + "\n";
      std::wstring name;
      std::string error;
      // A file name that does not convert skips only the save; the row's layout lines are already
      // in the report.
      if (!utf8_to_wide(screenshot_file_name(row, pass), name, error)) continue;
      const std::wstring path = (std::filesystem::path(folder) / name).wstring();
      bitmap.Save(path.c_str(), &encoder, nullptr);
    }
    panel_screenshots(folder, pass, encoder, report);
  }
  if (FILE* f = _wfopen((std::filesystem::path(folder) / kLayoutReportName).c_str(), L"wb")) {
    std::fwrite(report.data(), 1, report.size(), f);
    std::fclose(f);
  }
  // Only the language is put back; s.scale keeps the last pass's value.
  set_current_language(chosen);
  std::string folder_utf8, error;
  wide_to_utf8(folder, folder_utf8, error);
  std::printf("pages in %s\n", folder_utf8.c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace qx::setup
