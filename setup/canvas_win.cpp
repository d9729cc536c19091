// GDI+ drawing primitives and the embedded resources they use. Every call's
// status is kept in the canvas and drawing carries on: a failed primitive
// never stops a paint.
#include "setup/canvas.h"

#include <shlwapi.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/handles_win.h"
#include "platform/utf8.h"
#include "setup/font_faces.h"
#include "setup/font_slots.h"
#include "setup/modes.h"
#include "setup/state.h"

namespace qx::setup {
namespace {

namespace gp = Gdiplus;

// Used only when both the requested slot and the regular slot are empty.
constexpr wchar_t kFallbackFamily[] = L"Segoe UI";
constexpr float kCornerRadius = 4;
constexpr float kPrimaryTracking = 2.4f;
constexpr float kSecondaryTracking = 1.6f;

// One process-wide set, built on first use by res(). slot points into families without owning.
// font_cache holds every font handed out until release_canvas_resources.
struct CanvasResources {
  std::unique_ptr<gp::PrivateFontCollection> collection;
  std::vector<HANDLE> gdi_fonts;                        // AddFontMemResourceEx handles
  std::vector<std::unique_ptr<gp::FontFamily>> families;  // owned clones
  gp::FontFamily* slot[kFontSlots] = {};
  int slot_style[kFontSlots] = {gp::FontStyleRegular, gp::FontStyleRegular, gp::FontStyleRegular,
                                gp::FontStyleRegular};
  std::map<std::pair<int, int>, std::unique_ptr<gp::Font>> font_cache;
  std::unique_ptr<gp::StringFormat> typographic;  // with trailing spaces measured
  std::unique_ptr<gp::Bitmap> wordmark;
  std::unique_ptr<gp::Bitmap> icon;
};

CanvasResources& res() {
  static CanvasResources r;
  return r;
}

bool resource_bytes(HINSTANCE instance, int id, const void*& data, DWORD& size) {
  HRSRC found = FindResourceW(instance, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (!found) return false;
  HGLOBAL loaded = LoadResource(instance, found);
  if (!loaded) return false;
  data = LockResource(loaded);
  size = SizeofResource(instance, found);
  // True only with a non-null pointer and a nonzero size.
  return data && size;
}

// Cloned lazily on first use. Measuring trailing spaces makes "A " wider than "A", which draw_text
// needs to place tracked characters.
const gp::StringFormat* typographic() {
  CanvasResources& r = res();
  if (!r.typographic) {
    r.typographic.reset(gp::StringFormat::GenericTypographic()->Clone());
    r.typographic->SetFormatFlags(r.typographic->GetFormatFlags() | gp::StringFormatFlagsMeasureTrailingSpaces);
  }
  return r.typographic.get();
}

gp::Color colour_of(Argb argb) { return gp::Color(static_cast<gp::ARGB>(argb)); }

// Paragraphs: centred, wrapped at words, only whole lines (a line that does
// not fit is left out, never cut through), an ellipsis where text is left out.
void paragraph_format(gp::StringFormat& format) {
  // SetFormatFlags replaces all flags, leaving only the line limit.
  format.SetAlignment(gp::StringAlignmentCenter);
  format.SetTrimming(gp::StringTrimmingEllipsisWord);
  format.SetFormatFlags(gp::StringFormatFlagsLineLimit);
}

// Tall enough that measuring never drops lines for lack of height.
constexpr float kUnboundedHeight = 100000;

std::string utf8_of(const std::wstring& w) {
  std::string out, error;
  // A failed conversion reports "?" rather than an empty name.
  if (!wide_to_utf8(w, out, error)) out.assign(1, '?');
  return out;
}

float measure_one(Canvas& c, const wchar_t* text, int length, gp::Font* f) {
  gp::RectF box;
  // A zero-size layout rectangle leaves the text unbounded, so the width is the text's own.
  c.note(c.graphics->MeasureString(text, length, f, gp::RectF(0, 0, 0, 0), typographic(), &box));
  return box.Width;
}

}  // namespace

// Each font resource from kFontResourceFirst to kFontResourceLast is added both to a GDI+ private
// collection and to GDI, and its face data is parsed for the regular-face check. Missing ids are
// skipped.
void load_fonts(HINSTANCE instance) {
  CanvasResources& r = res();
  r.collection = std::make_unique<gp::PrivateFontCollection>();
  std::vector<FontFace> faces;
  for (int id = kFontResourceFirst; id <= kFontResourceLast; ++id) {
    const void* data = nullptr;
    DWORD size = 0;
    if (!resource_bytes(instance, id, data, size)) continue;
    r.collection->AddMemoryFont(data, static_cast<INT>(size));
    if (auto face = read_font_face(static_cast<const unsigned char*>(data), size)) faces.push_back(*face);
    DWORD installed = 0;
    if (HANDLE h = AddFontMemResourceEx(const_cast<void*>(data), size, nullptr, &installed)) r.gdi_fonts.push_back(h);
  }

  const INT count = r.collection->GetFamilyCount();
  // With no families, every slot stays null and font() falls back to kFallbackFamily.
  if (count <= 0) return;
  std::vector<gp::FontFamily> listed(count);
  INT found = 0;
  r.collection->GetFamilies(count, listed.data(), &found);
  std::vector<FontFamilyInfo> info;
  for (INT i = 0; i < found; ++i) {
    WCHAR name[LF_FACESIZE] = {};
    listed[i].GetFamilyName(name, LANG_NEUTRAL);
    // Cloned because listed is a local vector; info gets one entry per clone, so an index from
    // assign_font_slots names the same family in both.
    r.families.emplace_back(listed[i].Clone());
    // The Bold face ships as a family of its own with no regular style: it
    // must not serve the regular-style slots, where Windows would refuse to
    // create it (and Wine would quietly draw bold). Ask the font files, and
    // GDI+ as well.
    gp::Font probe(r.families.back().get(), 12, gp::FontStyleRegular, gp::UnitPixel);
    info.push_back({name, probe.GetLastStatus() == gp::Ok && family_has_regular_face(faces, name)});
  }
  const auto slots = assign_font_slots(info);
  for (int s = 0; s < kFontSlots; ++s) {
    if (slots[s] < 0) continue;
    r.slot[s] = r.families[slots[s]].get();
    // A family without a regular face is used in bold style for its slot.
    r.slot_style[s] = info[slots[s]].has_regular ? gp::FontStyleRegular : gp::FontStyleBold;
  }
}

void load_wordmark(HINSTANCE instance) {
  const void* data = nullptr;
  DWORD size = 0;
  if (!resource_bytes(instance, kWordmarkResource, data, size)) return;
  // Decodes the resource bytes through a memory stream; the bitmap is kept only when GDI+ reports
  // Ok.
  const platform::ComPtr<IStream> stream(SHCreateMemStream(static_cast<const BYTE*>(data), size));
  if (!stream) return;
  std::unique_ptr<gp::Bitmap> bitmap(gp::Bitmap::FromStream(stream.get()));
  if (bitmap && bitmap->GetLastStatus() == gp::Ok) res().wordmark = std::move(bitmap);
}

void load_icon(HINSTANCE instance) {
  // Loads the icon at 64 x 64 and starts from FromHICON. When the icon's colour bitmap has 32 bits
  // per pixel, its pixels are copied into an ARGB bitmap instead, and that copy replaces the first
  // only if all 64 rows arrive.
  HICON icon = static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, kIconBitmapSize, kIconBitmapSize, 0));
  if (!icon) return;
  std::unique_ptr<gp::Bitmap> bitmap(gp::Bitmap::FromHICON(icon));
  ICONINFO ii{};
  if (GetIconInfo(icon, &ii)) {
    BITMAP bm{};
    if (ii.hbmColor && GetObjectW(ii.hbmColor, sizeof bm, &bm) && bm.bmBitsPixel == 32) {
      // FromHICON drops the alpha channel; copy the colour bitmap's pixels as they are.
      auto argb = std::make_unique<gp::Bitmap>(kIconBitmapSize, kIconBitmapSize, PixelFormat32bppARGB);
      gp::Rect rect(0, 0, kIconBitmapSize, kIconBitmapSize);
      gp::BitmapData locked{};
      if (argb->LockBits(&rect, gp::ImageLockModeWrite, PixelFormat32bppARGB, &locked) == gp::Ok) {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = kIconBitmapSize;
        // A negative height asks GetDIBits for top-down rows, the order of Scan0.
        bi.bmiHeader.biHeight = -kIconBitmapSize;  // top-down
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        HDC dc = GetDC(nullptr);
        const int rows = GetDIBits(dc, ii.hbmColor, 0, kIconBitmapSize, locked.Scan0, &bi, DIB_RGB_COLORS);
        ReleaseDC(nullptr, dc);
        argb->UnlockBits(&locked);
        if (rows == kIconBitmapSize) bitmap = std::move(argb);
      }
    }
    // GetIconInfo hands back bitmaps the caller must delete.
    if (ii.hbmColor) DeleteObject(ii.hbmColor);
    if (ii.hbmMask) DeleteObject(ii.hbmMask);
  }
  DestroyIcon(icon);
  if (bitmap && bitmap->GetLastStatus() == gp::Ok) res().icon = std::move(bitmap);
}

void release_canvas_resources() {
  CanvasResources& r = res();
  // Fonts and the format go before the families they use, and the collection goes before the GDI
  // font handles are removed. Slots are nulled so later lookups see empty slots.
  r.icon.reset();
  r.wordmark.reset();
  r.font_cache.clear();
  r.typographic.reset();
  for (auto& s : r.slot) s = nullptr;
  r.families.clear();
  r.collection.reset();
  for (HANDLE h : r.gdi_fonts) RemoveFontMemResourceEx(h);
  r.gdi_fonts.clear();
}

gp::Bitmap* wordmark_image() { return res().wordmark.get(); }
gp::Bitmap* icon_image() { return res().icon.get(); }

std::wstring slot_family_name(int slot) {
  // slot must lie in 0 to kFontSlots - 1; it indexes the array unchecked.
  const gp::FontFamily* f = res().slot[slot];
  if (!f) return L"";
  WCHAR name[LF_FACESIZE] = {};
  f->GetFamilyName(name, LANG_NEUTRAL);
  return name;
}

gp::Font* font(int slot, float size) {
  CanvasResources& r = res();
  // The key stores size in quarter pixels, truncated: 13.1 and 13.2 both give 52, so they share
  // the font made at the first size asked.
  const auto key = std::make_pair(slot, static_cast<int>(size * 4));
  auto it = r.font_cache.find(key);
  if (it != r.font_cache.end()) return it->second.get();
  std::unique_ptr<gp::Font> created;
  // An empty slot borrows the regular slot's family and style. With that empty too, the fallback
  // family is used, bold for SemiBold and Bold.
  int source = r.slot[slot] ? slot : SlotRegular;
  if (gp::FontFamily* family = r.slot[source]) {
    created = std::make_unique<gp::Font>(family, size, r.slot_style[source], gp::UnitPixel);
  } else {
    gp::FontFamily fallback(kFallbackFamily);
    const int style = slot >= SlotSemiBold ? gp::FontStyleBold : gp::FontStyleRegular;
    created = std::make_unique<gp::Font>(&fallback, size, style, gp::UnitPixel);
  }
  gp::Font* f = created.get();
  r.font_cache[key] = std::move(created);
  return f;
}

// Four quarter arcs clockwise from the top-left corner; GDI+ joins consecutive arcs with straight
// lines. A radius over half a side makes arcs overlap.
void add_rounded_rect(gp::GraphicsPath& path, const RectF& r, float radius) {
  const float d = radius * 2;
  path.AddArc(r.x, r.y, d, d, 180, 90);
  path.AddArc(r.x + r.w - d, r.y, d, d, 270, 90);
  path.AddArc(r.x + r.w - d, r.y + r.h - d, d, d, 0, 90);
  path.AddArc(r.x, r.y + r.h - d, d, d, 90, 90);
  path.CloseFigure();
}

void fill_rounded(Canvas& c, const RectF& r, float radius, const gp::Brush& brush) {
  gp::GraphicsPath path;
  add_rounded_rect(path, r, radius);
  c.note(c.graphics->FillPath(&brush, &path));
}

void fill_rounded(Canvas& c, const RectF& r, float radius, Argb colour) {
  gp::SolidBrush brush(colour_of(colour));
  fill_rounded(c, r, radius, brush);
}

void stroke_rounded(Canvas& c, const RectF& r, float radius, Argb colour, float width) {
  gp::GraphicsPath path;
  // Inset by half the pen width, since pens centre on the path, so the stroke stays inside r.
  add_rounded_rect(path, {r.x + width / 2, r.y + width / 2, r.w - width, r.h - width}, radius);
  gp::Pen pen(colour_of(colour), width);
  c.note(c.graphics->DrawPath(&pen, &path));
}

float font_height(Canvas& c, gp::Font* f) {
  const float h = f->GetHeight(c.graphics);
  c.note(f->GetLastStatus());
  return h;
}

float paragraph_height(Canvas& c, const std::wstring& text, gp::Font* f, float width, int max_lines) {
  if (text.empty()) return 0;
  gp::StringFormat format;
  paragraph_format(format);
  gp::RectF box;
  INT fitted = 0, lines = 0;
  c.note(c.graphics->MeasureString(text.c_str(), static_cast<INT>(text.size()), f,
                                   gp::RectF(0, 0, width, kUnboundedHeight), &format, &box, &fitted, &lines));
  const float line = font_height(c, f);
  // Beyond max_lines the height is max_lines line heights, not the box height: 5 lines, max 3, 20
  // px line gives 60.
  if (max_lines > 0 && lines > max_lines) return line * static_cast<float>(max_lines);
  return box.Height;
}

int report_shape(Canvas& c, const RectF& r, const std::wstring& name) {
  if (!c.layout) return -1;
  LayoutItem item;
  item.kind = LayoutKind::Shape;
  item.box = r;
  item.extent = r;
  item.popup = c.popup;
  item.text = utf8_of(name);
  c.layout->push_back(std::move(item));
  // The index lets texts drawn inside name this shape as their container.
  return static_cast<int>(c.layout->size()) - 1;
}

void report_text(Canvas& c, const std::wstring& text, const RectF& box, const RectF& extent) {
  if (!c.layout) return;
  LayoutItem item;
  item.box = box;
  item.extent = extent;
  item.container = c.container;
  item.popup = c.popup;
  item.text = utf8_of(text);
  c.layout->push_back(std::move(item));
}

float measure(Canvas& c, const std::wstring& text, gp::Font* f, float spacing) {
  if (text.empty()) return 0;
  // Tracking adds spacing between characters, one gap fewer than UTF-16 units: "ABC" at 2.4 adds
  // 4.8.
  return measure_one(c, text.c_str(), static_cast<int>(text.size()), f) +
         spacing * static_cast<float>(text.size() - 1);
}

float draw_text(Canvas& c, const std::wstring& text, gp::Font* f, Argb colour, float x, float y, int align,
                float spacing) {
  // Alignment moves the start by the full tracked width, so centred and right text line up with
  // what measure reports.
  const float width = measure(c, text, f, spacing);
  float start = x;
  if (align == AlignCentre) start = x - width / 2;
  else if (align == AlignRight) start = x - width;
  if (c.layout && !c.quiet && !text.empty()) {
    const RectF line = {start, y, width, font_height(c, f)};
    report_text(c, text, line, line);
  }
  gp::SolidBrush brush(colour_of(colour));
  if (spacing == 0) {
    c.note(c.graphics->DrawString(text.c_str(), static_cast<INT>(text.size()), f, gp::PointF(start, y),
                                  typographic(), &brush));
    return width;
  }
  // With tracking, each UTF-16 unit is drawn alone and the pen advances by its measured width plus
  // the spacing.
  float pen_x = start;
  for (const wchar_t& ch : text) {
    c.note(c.graphics->DrawString(&ch, 1, f, gp::PointF(pen_x, y), typographic(), &brush));
    pen_x += measure_one(c, &ch, 1, f) + spacing;
  }
  return width;
}

void draw_text_in_box(Canvas& c, const std::wstring& text, gp::Font* f, Argb colour, const RectF& r) {
  gp::StringFormat format;
  paragraph_format(format);
  if (c.layout && !c.quiet && !text.empty()) {
    // What the whole text needs at this width, however tall the box is.
    gp::RectF need;
    c.note(c.graphics->MeasureString(text.c_str(), static_cast<INT>(text.size()), f,
                                     gp::RectF(0, 0, r.w, kUnboundedHeight), &format, &need));
    report_text(c, text, r, {r.x + (r.w - need.Width) / 2, r.y, need.Width, need.Height});
  }
  gp::SolidBrush brush(colour_of(colour));
  c.note(c.graphics->DrawString(text.c_str(), static_cast<INT>(text.size()), f, gp::RectF(r.x, r.y, r.w, r.h),
                                &format, &brush));
}

void draw_line(Canvas& c, Argb colour, float width, float x0, float y0, float x1, float y1) {
  gp::Pen pen(colour_of(colour), width);
  c.note(c.graphics->DrawLine(&pen, x0, y0, x1, y1));
}

void button(Canvas& c, const RectF& r, const std::wstring& label, int command, bool primary, bool enabled) {
  SetupState& s = state();
  // The hit region is recorded before drawing, so the button can be hit even if a primitive fails.
  s.regions.push_back({r.x, r.y, r.w, r.h, command, enabled});
  const int outer = c.container;
  // The label's text report belongs to this shape; the outer container is restored at the end.
  c.container = report_shape(c, r, label);
  const bool hovered = command == s.hover_id;
  const bool pressed = command == s.pressed_id;
  const bool active = hovered && enabled;
  Argb label_colour = palette::white;
  if (primary) {
    if (!enabled) {
      fill_rounded(c, r, kCornerRadius, 0x14FFFFFF);
      label_colour = palette::disabled;
    } else {
      Argb top = palette::accent, bottom = palette::accent_dark;
      // Pressed shows only while also hovered: a flat dark fill. Hover alone lightens the gradient
      // and adds a faint outline.
      if (hovered && pressed) top = bottom = palette::accent_dark;
      else if (hovered) top = palette::accent_light, bottom = palette::accent;
      gp::LinearGradientBrush brush(gp::PointF(r.x, r.y), gp::PointF(r.x, r.y + r.h), colour_of(top),
                                    colour_of(bottom));
      brush.SetWrapMode(gp::WrapModeTile);
      fill_rounded(c, r, kCornerRadius, brush);
      if (hovered && !pressed) stroke_rounded(c, r, kCornerRadius, 0x40FFFFFF, 1);
    }
  } else {
    // A secondary button reacts to hover only when enabled.
    if (!active) {
      fill_rounded(c, r, kCornerRadius, 0x6B000000);
      stroke_rounded(c, r, kCornerRadius, 0x14FFFFFF, 1);
      label_colour = !enabled ? palette::disabled : hovered ? palette::text : palette::dim;
    } else {
      fill_rounded(c, r, kCornerRadius, pressed ? 0x0AFFFFFF : 0x1AFFFFFF);
      stroke_rounded(c, r, kCornerRadius, 0x33FFFFFF, 1);
      label_colour = palette::text;
    }
  }
  gp::Font* f = font(SlotSemiBold, primary ? 16 : 13);
  const float fh = font_height(c, f);
  // The label is centred vertically by line height, nudged down 1 px.
  draw_text(c, label, f, label_colour, r.x + r.w / 2, r.y + (r.h - fh) / 2 + 1, AlignCentre,
            primary ? kPrimaryTracking : kSecondaryTracking);
  c.container = outer;
}

void danger_button(Canvas& c, const RectF& r, const std::wstring& label, int command) {
  SetupState& s = state();
  s.regions.push_back({r.x, r.y, r.w, r.h, command, true});
  const int outer = c.container;
  c.container = report_shape(c, r, label);
  const bool hovered = command == s.hover_id;
  const bool pressed = command == s.pressed_id;
  Argb label_colour = palette::danger_light;
  if (hovered) {
    fill_rounded(c, r, kCornerRadius, pressed ? 0xFFB3262C : 0xFFC9343A);
    label_colour = palette::white;
  } else {
    fill_rounded(c, r, kCornerRadius, palette::danger_dark);
    stroke_rounded(c, r, kCornerRadius, palette::danger, 1.2f);
  }
  gp::Font* f = font(SlotSemiBold, 13);
  const float fh = font_height(c, f);
  draw_text(c, label, f, label_colour, r.x + r.w / 2, r.y + (r.h - fh) / 2 + 1, AlignCentre, kSecondaryTracking);
  c.container = outer;
}

void primary_button(Canvas& c, const std::wstring& label) {
  // Centred on x = 440, the same centre line as button_pair (263 to 617) and status_badge (410 +
  // 30).
  button(c, {350, 470, 180, 48}, label, Primary, true, true);
}

void button_pair(Canvas& c, const std::wstring& primary_label, bool primary_enabled,
                 const std::wstring& secondary_label) {
  button(c, {263, 470, 170, 48}, secondary_label, Secondary, false, true);
  button(c, {447, 470, 170, 48}, primary_label, Primary, true, primary_enabled);
}

void status_badge(Canvas& c, float centre_y, bool ok) {
  report_shape(c, {410, centre_y - 30, 60, 60}, ok ? L"badge" : L"warning badge");
  const Argb colour = ok ? palette::accent : palette::amber;
  // Keeps the colour's RGB with alpha 0x29 for a translucent fill under a solid ring.
  gp::SolidBrush fill(colour_of((colour & 0x00FFFFFF) | 0x29000000));
  c.note(c.graphics->FillEllipse(&fill, 410.0f, centre_y - 30, 60.0f, 60.0f));
  gp::Pen ring(colour_of(colour), 2);
  c.note(c.graphics->DrawEllipse(&ring, 410.0f, centre_y - 30, 60.0f, 60.0f));
  gp::Pen mark(colour_of(palette::white), 3.2f);
  mark.SetStartCap(gp::LineCapRound);
  mark.SetEndCap(gp::LineCapRound);
  mark.SetLineJoin(gp::LineJoinRound);
  if (ok) {
    // A three-point tick for success; otherwise a bar and a dot make an exclamation mark.
    const gp::PointF tick[] = {{428, centre_y + 1}, {436.5f, centre_y + 9.5f}, {453, centre_y - 8}};
    c.note(c.graphics->DrawLines(&mark, tick, 3));
  } else {
    c.note(c.graphics->DrawLine(&mark, 440.0f, centre_y - 13, 440.0f, centre_y + 3));
    gp::SolidBrush dot(colour_of(palette::white));
    c.note(c.graphics->FillEllipse(&dot, 437.8f, centre_y + 8.5f, 4.4f, 4.4f));
  }
}

}  // namespace qx::setup

namespace qx::setup {

void load_embedded_resources(HINSTANCE instance) {
  // Fonts, then the wordmark, then the icon; each loader skips a missing resource.
  load_fonts(instance);
  load_wordmark(instance);
  load_icon(instance);
}

void release_embedded_resources() { release_canvas_resources(); }

}  // namespace qx::setup
