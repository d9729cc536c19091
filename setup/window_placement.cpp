// The window's and the folder edit control's places for a DPI.
#include "setup/window_placement.h"

#include <algorithm>

namespace qx::setup {

WindowPlacement window_placement(int dpi, int work_left, int work_top, int work_width, int work_height) {
  const double scale = dpi / 96.0;
  const int width = static_cast<int>(scale * kCanvasWidth + 0.5);
  const int height = static_cast<int>(scale * kCanvasHeight + 0.5);
  return {work_left + (work_width - width) / 2, work_top + (work_height - height) / 2, width, height};
}

WindowPlacement edit_placement(float scale, int text_height) {
  const RectF f = kPathField;
  // Never taller than the field; centred on the field's middle in device pixels.
  const int field_top = static_cast<int>(scale * f.y + 0.5f);
  const int field_height = static_cast<int>(scale * f.h + 0.5f);
  const int height = std::clamp(text_height, 1, field_height);
  return {static_cast<int>(scale * (f.x + kEditInset)), field_top + (field_height - height) / 2,
          static_cast<int>(scale * (f.w - 2 * kEditInset)), height};
}

int edit_font_height(float scale) { return -static_cast<int>(scale * 15 + 0.5f); }

}  // namespace qx::setup
