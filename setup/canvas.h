// The drawing context of the wizard: one GDI+ graphics plus the primitives
// every page uses (rounded shapes, tracked text, text in a box, the two
// button styles with their hit regions, the result badge), the embedded
// fonts with their slots and cache, the wordmark and icon, and the palette.
// Windows only.
#pragma once
#include <windows.h>
#include <objidl.h>  // GDI+ needs the COM types that lean windows.h leaves out
#include <gdiplus.h>

#include <cstdint>
#include <string>
#include <vector>

#include "setup/hit_testing.h"
#include "setup/layout_report.h"
#include "setup/page_logic.h"

namespace qx::setup {

using Argb = std::uint32_t;

namespace palette {
constexpr Argb text = 0xFFEAECEF;
constexpr Argb dim = 0xFFA0A6AF;
// The quietest text still reads at 4.5:1 or more on the darkest panels.
constexpr Argb faint = 0xFF878C94;
// Labels of controls that cannot be used now.
constexpr Argb disabled = 0xFF60646B;
// Actions that cannot be undone.
constexpr Argb danger = 0xFFE5484D;
constexpr Argb danger_light = 0xFFFF8F94;
constexpr Argb danger_dark = 0xFF3A1114;
constexpr Argb accent = 0xFFD914FA;
constexpr Argb accent_light = 0xFFE458FF;
constexpr Argb accent_dark = 0xFFA00CBE;
constexpr Argb green = 0xFF60D678;
constexpr Argb amber = 0xFFFFBE46;
constexpr Argb white = 0xFFFFFFFF;
}  // namespace palette

// Resource ids of the embedded items.
constexpr int kIconResource = 1;
constexpr int kFontResourceFirst = 101;
constexpr int kFontResourceLast = 104;
constexpr int kWordmarkResource = 110;
constexpr int kLicenseResource = 120;
constexpr int kIconBitmapSize = 64;

enum FontSlot : int { SlotRegular = 0, SlotMedium = 1, SlotSemiBold = 2, SlotBold = 3 };
enum Align : int { AlignLeft = 0, AlignCentre = 1, AlignRight = 2 };

struct Canvas {
  Gdiplus::Graphics* graphics = nullptr;  // not owned
  Gdiplus::Status last_status = Gdiplus::Ok;
  // When set, every text and shape drawn is reported here with its box and
  // measured extent (screenshot mode; the window passes none).
  std::vector<LayoutItem>* layout = nullptr;
  int container = -1;   // the reported shape that texts drawn now belong in
  bool popup = false;   // what is drawn now lies over the page
  bool quiet = false;   // texts drawn now are reported by the caller as one
  void note(Gdiplus::Status s) {
    if (s != Gdiplus::Ok) last_status = s;
  }
};

// Resources. load_fonts fills the slots; every loader leaves its item out
// when the resource is missing.
void load_fonts(HINSTANCE instance);
void load_wordmark(HINSTANCE instance);
void load_icon(HINSTANCE instance);
void release_canvas_resources();
Gdiplus::Bitmap* wordmark_image();
Gdiplus::Bitmap* icon_image();

// Fonts by slot and size (world units, so one font serves every scale).
Gdiplus::Font* font(int slot, float size);
// The family name behind a slot ("" when the slot is empty).
std::wstring slot_family_name(int slot);

void add_rounded_rect(Gdiplus::GraphicsPath& path, const RectF& r, float radius);
void fill_rounded(Canvas& c, const RectF& r, float radius, const Gdiplus::Brush& brush);
void fill_rounded(Canvas& c, const RectF& r, float radius, Argb colour);
void stroke_rounded(Canvas& c, const RectF& r, float radius, Argb colour, float width);
// The font's line height on this graphics: ascent, descent and line gap.
float font_height(Canvas& c, Gdiplus::Font* f);
// The height a paragraph needs in a box of this width: its lines times the
// line height, at most max_lines of them (0: no limit).
float paragraph_height(Canvas& c, const std::wstring& text, Gdiplus::Font* f, float width, int max_lines = 0);
float measure(Canvas& c, const std::wstring& text, Gdiplus::Font* f, float spacing);
float draw_text(Canvas& c, const std::wstring& text, Gdiplus::Font* f, Argb colour, float x, float y, int align,
                float spacing);
void draw_text_in_box(Canvas& c, const std::wstring& text, Gdiplus::Font* f, Argb colour, const RectF& r);
void draw_line(Canvas& c, Argb colour, float width, float x0, float y0, float x1, float y1);

// Layout reports (no-ops without a layout). report_shape returns the shape's
// index for use as a container, or -1.
int report_shape(Canvas& c, const RectF& r, const std::wstring& name);
void report_text(Canvas& c, const std::wstring& text, const RectF& box, const RectF& extent);

void button(Canvas& c, const RectF& r, const std::wstring& label, int command, bool primary, bool enabled);
// A button for what cannot be undone: never filled in the accent, red
// outlined and labelled, filled red only under the mouse.
void danger_button(Canvas& c, const RectF& r, const std::wstring& label, int command);
void primary_button(Canvas& c, const std::wstring& label);
void button_pair(Canvas& c, const std::wstring& primary_label, bool primary_enabled,
                 const std::wstring& secondary_label);
void status_badge(Canvas& c, float centre_y, bool ok);

}  // namespace qx::setup
