// The wizard's fixed logical canvas, in DIPs, and where the window and its
// folder edit control go in device pixels for a DPI.
#pragma once

namespace qx::setup {

// The fixed logical canvas and the window's strips, in DIPs.
constexpr float kCanvasWidth = 880;
constexpr float kCanvasHeight = 540;
constexpr float kTitleBarHeight = 44;
constexpr float kTitleButtonsLeft = 788;
struct RectF {
  float x, y, w, h;
};
constexpr RectF kPathField = {164, 280, 428, 38};
constexpr float kEditInset = 12;

// Window placement for a DPI inside a monitor's work area.
struct WindowPlacement {
  int x, y, width, height;
};
WindowPlacement window_placement(int dpi, int work_left, int work_top, int work_width, int work_height);
// The folder edit control inside the path field, in device pixels: as high
// as its font's line (text_height, device pixels) and centred in the field.
WindowPlacement edit_placement(float scale, int text_height);
// The edit control's GDI font height (negative: character height).
int edit_font_height(float scale);

}  // namespace qx::setup
