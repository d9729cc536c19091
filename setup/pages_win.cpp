// Layout and painting of every page, in logical pixels on the 880 x 540
// canvas. Painting reads only the window thread's copy of the status, so it
// never waits for a worker.
#include "setup/pages.h"

#include <shlobj.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/handles_win.h"
#include "platform/utf8.h"
#include "setup/background.h"
#include "setup/failure_texts.h"
#include "setup/format.h"
#include "setup/operations.h"
#include "setup/screenshot_plan.h"
#include "setup/window.h"

namespace qx::setup {
namespace {

namespace gp = Gdiplus;

// The panel ends 22 below its last checkbox (it starts 26 above its first
// line), which leaves the strip under it room for two lines of status.
constexpr RectF kPanel = {140, 228, 600, 180};
// Paragraphs share the panel's left edge and width, so every stacked text block lines up with the
// panel at x 140 to 740.
constexpr float kParagraphX = 140;
constexpr float kParagraphWidth = 600;
// The welcome status strip runs from 414 to 466, 6 below the panel's bottom at 408 (228 + 180),
// which leaves 52 units for the status line and the note.
constexpr float kWelcomeStatusTop = 414;
constexpr float kWelcomeStatusBottom = 466;  // INSTALL starts at 470
constexpr int kWelcomeStatusLines = 2;
// Top of the terms line; its links take clicks from 2 above this and are underlined 17 below it.
constexpr float kTermsY = 486;
constexpr float kBackLinkY = 60;  // under the title bar, above the wordmark
// Where the failed and removed pages start their stacked text, under the title drawn at 300.
constexpr float kFailedTextTop = 344;
// Where the maintain page's text starts, under its title at 228.
constexpr float kMaintainTextTop = 270;
// Vertical space added after a paragraph's bottom before the next one starts.
constexpr float kStackGap = 4;
// The engine's message on the failed page is cut to this many lines.
constexpr int kErrorLines = 2;
// An uninstall's message holds a whole path: room for it on a line of its own.
constexpr int kRemovalErrorLines = 3;
// The title bar spans the full canvas width and is 44 tall; pages draw below it and it is painted
// over them.
constexpr RectF kTitleBar = {0, 0, 880, 44};
// The minimize and close boxes sit side by side at the right edge: 788 + 46 = 834 and 834 + 46 =
// 880.
constexpr RectF kMinimizeBox = {788, 0, 46, 44};
constexpr RectF kCloseBox = {834, 0, 46, 44};
// The language button grows leftwards from this edge, which leaves 8 units before the minimize
// box.
constexpr float kLanguageButtonRight = 780;
constexpr Argb kHoverFill = 0x12FFFFFF;
constexpr Argb kUnderline = 0x40FFFFFF;
// At 0.6 passes per second, one sweep of the sheen across the bar takes about 1.67 seconds.
constexpr double kSheenSpeed = 0.6;  // passes per second
// Width of the moving highlight band; its travel is lengthened by this much so it enters and
// leaves the bar entirely.
constexpr float kSheenWidth = 160;
// Outside the control, in white: it shows on the accent fill too.
constexpr float kFocusOutset = 3;
constexpr float kFocusRadius = 7;
constexpr float kFocusWidth = 2;

// The rendered background and the device size it was made for; paint compares these sizes with the
// target's to decide whether to make it again.
struct BackgroundCache {
  std::unique_ptr<gp::Bitmap> bitmap;
  int width = 0, height = 0;
};

// One function-local cache shared by paint, make_background and discard_background.
BackgroundCache& background() {
  static BackgroundCache b;
  return b;
}

// The running-program line names what runs, unless it is the game itself.
std::wstring t(TextId id) { return id == TextId::CloseGameFirst ? close_running_text(state()) : text(id); }

FailureText failure_words(update::FailureKind kind) { return failure_text(kind, current_language()); }

// Converts UTF-8 to a wide string. If the conversion fails, the error text is dropped and an empty
// string is returned, so bad input draws as nothing.
std::wstring widen(const std::string& s) {
  std::wstring w;
  std::string error;
  if (!utf8_to_wide(s, w, error)) return L"";
  return w;
}

// Maps a status tone to its colour; every tone other than Amber and Faint is drawn dim.
Argb tone_colour(Tone tone) {
  switch (tone) {
    case Tone::Amber: return palette::amber;
    case Tone::Faint: return palette::faint;
    default: return palette::dim;
  }
}

// Compares against the hover id kept in the state, so hover styling follows whichever region was
// matched last.
bool hovered(int command) { return state().hover_id == command; }

// Regions are appended in drawing order. paint clears the list at the start of each frame, so it
// only ever holds the current frame's regions, in logical units.
void add_region(const RectF& r, int command, bool enabled) {
  state().regions.push_back({r.x, r.y, r.w, r.h, command, enabled});
}

// Monotonic time in seconds, used only to find the sheen's phase so the sweep does not jump when
// the wall clock changes.
double steady_seconds() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 1e9;
}

// Renders the background once at device resolution into a 32-bit bitmap. The sizes are stored
// before the pixels are locked, and render_background writes straight into the locked buffer.
void make_background(int width, int height) {
  BackgroundCache& b = background();
  b.bitmap = std::make_unique<gp::Bitmap>(width, height, PixelFormat32bppRGB);
  b.width = width;
  b.height = height;
  gp::Rect rect(0, 0, width, height);
  gp::BitmapData locked{};
  if (b.bitmap->LockBits(&rect, gp::ImageLockModeWrite, PixelFormat32bppRGB, &locked) != gp::Ok) return;
  // Stride is in bytes; dividing by 4 gives the row length in 32-bit pixels, which can be longer
  // than width.
  render_background(static_cast<std::uint32_t*>(locked.Scan0), width, height, locked.Stride / 4, state().scale);
  b.bitmap->UnlockBits(&locked);
}

// Draws the wordmark at width w, with its height taken from the image's aspect ratio.
void draw_wordmark(Canvas& c, float x, float y, float w) {
  gp::Bitmap* img = wordmark_image();
  // A missing image, or one of zero width, is skipped so the ratio below never divides by zero.
  if (!img || img->GetWidth() == 0) return;
  // For example, a 1000 x 250 image drawn at w 560 gets h = 560 * 250 / 1000 = 140.
  const float h = w * static_cast<float>(img->GetHeight()) / static_cast<float>(img->GetWidth());
  report_shape(c, {x, y, w, h}, L"wordmark");
  c.note(c.graphics->DrawImage(img, gp::RectF(x, y, w, h)));
}

// Underlined text link. The clickable region is the measured text width by 20 tall, starting at
// region_y. Callers pass text_y - 2 for region_y and text_y + 17 for the underline. Hovering
// lights both the text and the underline.
void link(Canvas& c, const std::wstring& label, float x, float text_y, float region_y, float underline_y,
          int command) {
  gp::Font* f = font(SlotMedium, 13);
  const float w = measure(c, label, f, 0);
  const bool hot = hovered(command);
  draw_text(c, label, f, hot ? palette::text : palette::dim, x, text_y, AlignLeft, 0);
  add_region({x, region_y, w, 20}, command, true);
  draw_line(c, hot ? palette::text : kUnderline, 1, x, underline_y, x + w, underline_y);
}

// The checkbox: an 18 x 18 box with its label to the right.
void checkbox(Canvas& c, float x, float y, const std::wstring& label, bool checked, int command, Argb colour) {
  gp::Font* f = font(SlotMedium, 14);
  const float w = measure(c, label, f, 0);
  // The click area reaches 4 past the box on the left and top, and 4 past the label's end: the
  // label starts at x + 28, so x - 4 + w + 36 = x + 28 + w + 4. Its height is 18 + 4 + 4 = 26.
  const RectF area = {x - 4, y - 4, w + 36, 26};
  add_region(area, command, true);
  // Within this checkbox, the container becomes the checkbox's reported shape so the label is
  // reported inside it. The outer container is restored at the end.
  const int outer = c.container;
  c.container = report_shape(c, area, L"checkbox");
  const bool hot = hovered(command);
  const RectF box = {x, y, 18, 18};
  if (checked) {
    fill_rounded(c, box, 3, hot ? palette::accent_light : palette::accent);
    gp::Pen pen(gp::Color(palette::white), 2.2f);
    pen.SetStartCap(gp::LineCapRound);
    pen.SetEndCap(gp::LineCapRound);
    pen.SetLineJoin(gp::LineJoinRound);
    // The three points of the white tick, as offsets inside the 18 x 18 box.
    const gp::PointF tick[] = {{x + 4.5f, y + 9.5f}, {x + 7.8f, y + 12.8f}, {x + 13.8f, y + 5.8f}};
    c.note(c.graphics->DrawLines(&pen, tick, 3));
  } else {
    fill_rounded(c, box, 3, 0x6B000000);
    stroke_rounded(c, box, 3, hot ? 0x59FFFFFF : 0x2EFFFFFF, 1.2f);
  }
  // The label is vertically centred on the box, whatever the font's height.
  draw_text(c, label, f, hot ? palette::white : colour, x + 28, y + (18 - font_height(c, f)) / 2, AlignLeft, 0);
  c.container = outer;
}

// Total checkbox width is the label plus 28 (box and gap), centred on the canvas. For example, a
// 200-wide label on an 880 canvas gives x = (880 - 228) / 2 = 326.
float centred_checkbox_x(Canvas& c, const std::wstring& label) {
  return (kCanvasWidth - (measure(c, label, font(SlotMedium, 14), 0) + 28)) / 2;
}

// The progress track with its bar; the bar's gradient runs over its own width.
void progress_bar(Canvas& c, float w) {
  // The track is always 600 x 8 at (140, 272). Only the bar's width, w, varies.
  report_shape(c, {140, 272, 600, 8}, L"progress track");
  fill_rounded(c, {140, 272, 600, 8}, 4, 0x14FFFFFF);
  // The gradient's end points follow the bar's width, so even a short bar shows the full range
  // from dark to light accent.
  gp::LinearGradientBrush brush(gp::PointF(139, 0), gp::PointF(141 + w, 0), gp::Color(palette::accent_dark),
                                gp::Color(palette::accent_light));
  brush.SetWrapMode(gp::WrapModeTile);
  fill_rounded(c, {140, 272, w, 8}, 4, brush);
}

// The highlight that sweeps over the progress bar. Its phase comes from the steady clock, so each
// paint places it anew.
void sheen(Canvas& c, float w) {
  // p is the fraction of the current pass, in [0, 1).
  const double p = std::fmod(steady_seconds() * kSheenSpeed, 1.0);
  // x is the band's right edge, travelling from 140 to 140 + w + 160. For example, with w 300 and
  // p 0.5, x = 140 + 0.5 * 460 = 370, so the band covers 210 to 370.
  const float x = 140 + static_cast<float>(p) * (w + kSheenWidth);
  gp::GraphicsPath clip;
  add_rounded_rect(clip, {140, 272, w, 8}, 4);
  // Clips to the bar's rounded shape so the band shows only over the filled part.
  c.note(c.graphics->SetClip(&clip));
  gp::LinearGradientBrush brush(gp::PointF(x - kSheenWidth, 0), gp::PointF(x, 0), gp::Color(0x00FFFFFF),
                                gp::Color(0x00FFFFFF));
  // Transparent, then translucent white at the centre, then transparent. This replaces the two
  // colours given to the constructor.
  const gp::Color colours[] = {gp::Color(0x00FFFFFF), gp::Color(0x59FFFFFF), gp::Color(0x00FFFFFF)};
  const gp::REAL positions[] = {0.0f, 0.5f, 1.0f};
  brush.SetInterpolationColors(colours, positions, 3);
  c.note(c.graphics->FillRectangle(&brush, x - kSheenWidth, 272.0f, kSheenWidth, 8.0f));
  // Removes the clip so that nothing drawn later is confined to the bar.
  c.note(c.graphics->ResetClip());
}

// The player's data folder: the roaming application data folder with the product's folder name
// appended. An empty path is returned when the lookup fails or gives an empty string.
std::filesystem::path player_data_folder() {
  platform::CoTaskMem<wchar_t> path;
  std::filesystem::path folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_CREATE, nullptr, path.put())) && path.get() &&
      *path.get())
    folder = std::filesystem::path(path.get()) / L"Quorvex";
  return folder;
}

// Sizes and counts in the current language's way of writing numbers.
std::wstring size_of(std::uint64_t bytes) { return size_text(bytes, number_style(current_language()).decimal); }
std::wstring count_of(std::uint64_t n) { return count_text(n, number_style(current_language()).group); }

// A paragraph whose box is as tall as its lines (at most max_lines) need;
// returns the bottom of the box.
float paragraph(Canvas& c, const std::wstring& text, gp::Font* f, Argb colour, float y, int max_lines) {
  const float h = paragraph_height(c, text, f, kParagraphWidth, max_lines);
  draw_text_in_box(c, text, f, colour, {kParagraphX, y, kParagraphWidth, h});
  return y + h;
}

// The welcome page's bottom strip: the status line and the already-installed
// note, stacked from the font's metrics and centred between the panel and
// the row of INSTALL, which they never reach.
void welcome_status_block(Canvas& c, const std::wstring& line, Argb colour, const std::wstring& note) {
  gp::Font* status_font = font(SlotMedium, 13);
  gp::Font* note_font = font(SlotRegular, 12);
  const float line_h = paragraph_height(c, line, status_font, kParagraphWidth, kWelcomeStatusLines);
  // The note is limited to a single line; without a note it takes no height.
  const float note_h = !note.empty() ? paragraph_height(c, note, note_font, kParagraphWidth, 1) : 0;
  const float room = kWelcomeStatusBottom - kWelcomeStatusTop;
  // Centres the stack in the 52-unit room. For example, a line of 18 and a note of 16 start at 414
  // + (52 - 34) / 2 = 423. A stack taller than the room is clamped to start at the top.
  float y = kWelcomeStatusTop + std::max(0.0f, (room - line_h - note_h) / 2);
  draw_text_in_box(c, line, status_font, colour, {kParagraphX, y, kParagraphWidth, line_h});
  y += line_h;
  if (!note.empty()) draw_text_in_box(c, note, note_font, palette::faint, {kParagraphX, y, kParagraphWidth, note_h});
}

// One line of separately drawn pieces, reported as the one text it reads as.
void terms_line(Canvas& c) {
  gp::Font* f = font(SlotMedium, 13);
  const std::wstring lead = t(TextId::TermsLead), terms = t(TextId::TermsOfService), dot = L"  \u00B7  ",
                     licences = t(TextId::Licenses);
  // While quiet is set, the pieces and links are drawn without being reported one by one. The
  // single report_text after the loop covers the whole line.
  c.quiet = true;
  float x = kParagraphX;
  // Each step advances x by the width of what was drawn. link returns nothing, so the link text is
  // measured again.
  x += draw_text(c, lead, f, palette::faint, x, kTermsY, AlignLeft, 0);
  link(c, terms, x, kTermsY, kTermsY - 2, kTermsY + 17, OpenTerms);
  x += measure(c, terms, f, 0);
  x += draw_text(c, dot, f, palette::faint, x, kTermsY, AlignLeft, 0);
  link(c, licences, x, kTermsY, kTermsY - 2, kTermsY + 17, OpenLicenses);
  x += measure(c, licences, f, 0);
  c.quiet = false;
  // The reported box runs from the line's start to wherever x ended after the last piece.
  const RectF whole = {kParagraphX, kTermsY, x - kParagraphX, font_height(c, f)};
  report_text(c, lead + terms + dot + licences, whole, whole);
}

// The install folder as screenshot mode shows it in place of the edit
// control: the same font, centred in the field like the control.
void folder_text(Canvas& c, int field) {
  // Only screenshot mode calls this. The container is set to the field's shape so the path is
  // reported as the field's text.
  SetupState& s = state();
  gp::Font* f = font(SlotMedium, 15);
  const float fh = font_height(c, f);
  const int outer = c.container;
  c.container = field;
  draw_text(c, s.install_dir.wstring(), f, palette::text, kPathField.x + kEditInset,
            kPathField.y + (kPathField.h - fh) / 2, AlignLeft, 0);
  c.container = outer;
}

void welcome_page(Canvas& c) {
  SetupState& s = state();
  draw_wordmark(c, 160, 96, 560);
  draw_text(c, t(TextId::Tagline), font(SlotMedium, 14), palette::dim, 440, 174, AlignCentre, 4.2f);
  fill_rounded(c, kPanel, 6, 0xB80D0E11);
  stroke_rounded(c, kPanel, 6, 0x14FFFFFF, 1);
  draw_text(c, t(TextId::InstallLocation), font(SlotSemiBold, 12), palette::dim, 164, 254, AlignLeft, 2.0f);
  fill_rounded(c, kPathField, 4, 0xFF0E0F12);
  // Offscreen there is no edit control to hold focus, so the field is never drawn as focused
  // there.
  const bool focused = !s.offscreen && folder_field_has_focus();
  stroke_rounded(c, kPathField, 4, focused ? palette::accent : 0x14FFFFFF, 1);
  // The whole field takes the click (and the text cursor), not only the edit control.
  add_region(kPathField, FocusField, true);
  const int field = report_shape(c, kPathField, L"folder field");
  if (s.offscreen) folder_text(c, field);
  button(c, {602, 280, 114, 38}, t(TextId::BrowseButton), Browse, false, true);
  checkbox(c, 164, 338, t(TextId::DesktopShortcut), s.desktop_shortcut, ToggleDesktop, palette::text);
  checkbox(c, 164, 368, t(TextId::StartMenuShortcut), s.start_menu_shortcut, ToggleStartMenu, palette::text);

  const WelcomeStatus status = welcome_status(s);
  // A failure's headline takes the place of the status text.
  std::wstring line = status.failure ? failure_words(*status.failure).headline : t(status.line.id);
  if (status.summary) {
    // A summary line is filled with the latest version, the download size, the installed size and
    // the free space, in that order.
    line = format_text(line, {widen(s.shown.answer.latest_version), size_of(s.shown.download_bytes),
                              size_of(s.shown.install_bytes), size_of(s.free_bytes)});
  }
  std::wstring note;
  // The already-installed note needs a summary; otherwise the second-copy note is used if one is
  // offered.
  if (status.summary && s.installed_here) {
    note = t(TextId::AlreadyInstalledHere);
  } else if (offers_second_copy(s)) {
    note = format_text(t(TextId::SecondCopyNote), {s.other_copy_of.wstring()});
  }
  welcome_status_block(c, line, tone_colour(status.line.tone), note);
  // A second copy's page goes back to the installation it was asked from.
  if (!s.other_copy_of.empty()) {
    const std::wstring back = t(TextId::BackButton);
    link(c, back, kParagraphX, kBackLinkY, kBackLinkY - 2, kBackLinkY + 17, BackToMaintain);
  }
  terms_line(c);
  // INSTALL is the default button, enabled only when the status has a summary.
  button(c, {560, 470, 180, 48}, t(TextId::InstallButton), Primary, true, status.summary);
}

void progress_page(Canvas& c) {
  SetupState& s = state();
  const WorkerStatus& w = s.shown;
  draw_wordmark(c, 230, 104, 420);
  const double f = progress_fraction(w);
  gp::Font* big = font(SlotSemiBold, 22);
  draw_text(c, t(progress_title(s.progress_action)), big, palette::text, 140, 228, AlignLeft, 3.0f);
  draw_text(c, std::to_wstring(percent_of(f)) + L"%", big, palette::text, 740, 228, AlignRight, 0);
  const float bw = bar_width(f);
  progress_bar(c, bw);
  // The sheen is drawn only on a bar wider than 40 units, and never offscreen, so screenshots do
  // not depend on the clock.
  if (bw > 40 && !s.offscreen) sheen(c, bw);

  gp::Font* m = font(SlotMedium, 14);
  // When files are counted, done_bytes and total_bytes hold file counts, so they are shown as
  // counts and not as sizes.
  if (counts_files(w)) {
    draw_text(c, format_text(t(TextId::FilesOfTotal), {count_of(w.done_bytes), count_of(w.total_bytes)}), m,
              palette::dim, 140, 296, AlignLeft, 0);
  } else if (w.phase == InstallPhase::Downloading) {
    draw_text(c, format_text(t(TextId::AmountOfTotal), {size_of(w.done_bytes), size_of(w.total_bytes)}), m,
              palette::dim, 140, 296, AlignLeft, 0);
    // Nothing is measured while a retry is awaited: no stale speed or time.
    const double speed = !shows_speed(w) ? 0 : s.offscreen ? kScreenshotSpeed : speed_from_samples(s.speed_samples);
    // When time_left gives no value, neither the speed nor the time is drawn.
    if (const auto left = time_left(speed, w.done_bytes, w.total_bytes)) {
      const std::wstring time =
          format_text(t(left->minutes ? TextId::Minutes : TextId::Seconds), {left->value});
      draw_text(c, format_text(t(TextId::SpeedAndTimeLeft), {size_of(static_cast<std::uint64_t>(speed)), time}),
                m, palette::dim, 740, 296, AlignRight, 0);
    }
  }
  const StatusLine status = progress_status(w);
  std::wstring line = t(status.id);
  // Only the retry line has a placeholder, filled with the seconds until the next attempt.
  if (status.id == TextId::ConnectionLostRetry) line = format_text(line, {w.retry_seconds});
  draw_text(c, line, font(SlotMedium, 14), tone_colour(status.tone), 140, 330, AlignLeft, 0);
  // Cancel is offered only during the download phase.
  if (w.phase == InstallPhase::Downloading)
    button(c, {600, 470, 140, 48}, t(TextId::CancelButton), Secondary, false, true);
}

void done_page(Canvas& c) {
  SetupState& s = state();
  draw_wordmark(c, 230, 104, 420);
  status_badge(c, 252, true);
  draw_text(c, t(TextId::ReadyToPlay), font(SlotSemiBold, 24), palette::text, 440, 300, AlignCentre, 3.2f);
  draw_text(c, format_text(t(TextId::InstalledVersion), {widen(s.shown.answer.latest_version)}),
            font(SlotMedium, 15), palette::dim, 440, 338, AlignCentre, 0);
  const std::wstring label = t(TextId::LaunchGame);
  checkbox(c, centred_checkbox_x(c, label), 384, label, s.launch_when_done, ToggleLaunch, palette::text);
  // The primary button reads Play or Close, following the launch checkbox above it.
  primary_button(c, t(s.launch_when_done ? TextId::PlayButton : TextId::CloseButton));
}

// Below the title: the cause, the engine's message as a small detail, then
// either why RETRY cannot start now or the advice for this cause; each as
// tall as its lines, stacked with a small gap. Where another folder gets
// around the cause, a button offers one.
void failed_page(Canvas& c) {
  const SetupState& s = state();
  const WorkerStatus& w = s.shown;
  // All choices below come from the view derived from the shown status. s is read-only here.
  const FailedView view = failed_view(w);
  const FailureText words = failure_words(view.kind);
  draw_wordmark(c, 230, 104, 420);
  status_badge(c, 252, false);
  draw_text(c, t(view.title), font(SlotSemiBold, 24), palette::text, 440, 300, AlignCentre, 3.2f);
  float y = kFailedTextTop;
  // A program running from the folder is named before the kind's words.
  const std::wstring headline = view.not_writable   ? t(TextId::FolderNotWritable)
                                : w.program_running ? close_running_text(s)
                                                    : std::wstring(words.headline);
  const std::optional<TextId> blocked = retry_blocked_reason(s);
  // The cancelled title already says what happened.
  if (!w.cancelled) y = paragraph(c, headline, font(SlotMedium, 15), palette::amber, y, 2) + kStackGap;
  if (view.shows_detail)
    y = paragraph(c, widen(w.error), font(SlotRegular, 12), palette::faint, y, kErrorLines) + kStackGap;
  // Skips the blocked reason when the headline already said it: an unwritable folder under the
  // not-writable headline, or a busy folder under the FolderBusy kind.
  const bool blocked_said = blocked && ((blocked == TextId::FolderNotWritable && view.not_writable) ||
                                        (blocked == TextId::FolderBusyHere && view.kind == update::FailureKind::FolderBusy));
  // The third paragraph is one of three: the blocked reason, the note that a stopped download is
  // kept in the folder, or the kind's advice. An unwritable folder without a separate blocked
  // reason gets none.
  if (blocked && !blocked_said)
    paragraph(c, t(*blocked), font(SlotMedium, 14), palette::amber, y, 2);
  else if (!view.not_writable && view.kind == update::FailureKind::Stopped)
    paragraph(c, format_text(t(TextId::DownloadKeptIn), {s.install_dir.wstring()}), font(SlotMedium, 14),
              palette::dim, y, 2);
  else if (!view.not_writable)
    paragraph(c, words.advice, font(SlotMedium, 14), palette::dim, y, 2);
  // Three 170-wide buttons with 14-unit gaps span 171 to 709, centred on 440. RETRY stays the
  // default, enabled only when retry_enabled allows it.
  if (view.other_folder) {
    button(c, {171, 470, 170, 48}, t(TextId::CloseButton), Secondary, false, true);
    button(c, {355, 470, 170, 48}, t(TextId::OtherFolderButton), InstallElsewhere, false, true);
    button(c, {539, 470, 170, 48}, t(TextId::RetryButton), Primary, true, retry_enabled(s));
  } else {
    button_pair(c, t(TextId::RetryButton), retry_enabled(s), t(TextId::CloseButton));
  }
}

void maintain_page(Canvas& c) {
  SetupState& s = state();
  draw_wordmark(c, 230, 104, 420);
  draw_text(c, t(TextId::InstalledTitle), font(SlotSemiBold, 24), palette::text, 440, 228, AlignCentre, 3.2f);
  std::string version = s.shown.answer.latest_version;
  // Live paints use the installed version, or "?" when it is empty. Offscreen, that version is
  // used only if one is set; otherwise the latest version from the shown answer is used.
  if (!s.offscreen || !s.installed_version.empty()) {
    version = s.installed_version;  // read with the folder's other facts, not on every paint
    if (version.empty()) version = "?";
  }
  float y = paragraph(c, format_text(t(TextId::VersionInFolder), {widen(version), s.install_dir.wstring()}),
                      font(SlotMedium, 14), palette::dim, kMaintainTextTop, 2) + kStackGap;
  y = paragraph(c, t(TextId::RepairHint), font(SlotRegular, 13), palette::faint, y, 2);
  paragraph(c, t(TextId::ReinstallHint), font(SlotRegular, 13), palette::faint, y, 2);
  const std::wstring clean = t(TextId::CleanInstall);
  checkbox(c, centred_checkbox_x(c, clean), 370, clean, s.clean_install, ToggleClean, palette::text);

  const std::wstring elsewhere = t(TextId::InstallElsewhereLink);
  const float lw = measure(c, elsewhere, font(SlotMedium, 13), 0);
  // The link is centred from its measured width, with its click region 2 above the text and its
  // underline at 425.
  link(c, elsewhere, (kCanvasWidth - lw) / 2, 408, 406, 425, InstallElsewhere);

  // A status line appears only when maintain_status gives one, on a single amber line.
  if (const auto line = maintain_status(s)) {
    const std::wstring words = line->failure ? failure_words(*line->failure).headline : t(line->id);
    paragraph(c, words, font(SlotMedium, 13), palette::amber, 438, 1);
  }
  const MaintainButtons b = maintain_buttons(s);
  // An offered update takes the primary place, wide enough for its version.
  if (const std::string update = offered_update(s); !update.empty()) {
    button(c, {171, 470, 140, 48}, t(TextId::RepairButton), Repair, false, b.repair_reinstall);
    button(c, {321, 470, 140, 48}, t(TextId::ReinstallButton), Reinstall, false, b.repair_reinstall);
    button(c, {471, 470, 238, 48}, format_text(t(TextId::UpdateToButton), {widen(update)}), Primary, true,
           b.repair_reinstall);
    return;
  }
  // Without an update, Play is the primary button, enabled by its own flag.
  button(c, {171, 470, 170, 48}, t(TextId::RepairButton), Repair, false, b.repair_reinstall);
  button(c, {355, 470, 170, 48}, t(TextId::ReinstallButton), Reinstall, false, b.repair_reinstall);
  button(c, {539, 470, 170, 48}, t(TextId::PlayButton), Primary, true, b.play);
}

void confirm_clean_page(Canvas& c) {
  SetupState& s = state();
  draw_wordmark(c, 230, 104, 420);
  status_badge(c, 240, false);
  draw_text(c, t(TextId::DeleteAllDataTitle), font(SlotSemiBold, 22), palette::text, 440, 288, AlignCentre, 2.6f);
  // Screenshots show a fixed folder; live runs look up the real one. The warning may take up to 5
  // lines.
  const std::wstring folder = s.offscreen ? std::wstring(kScreenshotDataFolder) : player_data_folder().wstring();
  paragraph(c, format_text(t(TextId::DeleteAllDataWarning), {folder}), font(SlotMedium, 14), palette::dim, 330, 5);
  // Going back is the default (Enter); deleting is drawn as the danger it is.
  button(c, {193, 470, 240, 48}, t(TextId::CancelButton), Secondary, true, true);
  danger_button(c, {447, 470, 240, 48}, t(TextId::DeleteAndReinstallButton), Primary);
}

// Asked before a running install stops: keeping on is the default.
void confirm_cancel_page(Canvas& c) {
  SetupState& s = state();
  draw_wordmark(c, 230, 104, 420);
  status_badge(c, 240, false);
  draw_text(c, t(TextId::StopInstallTitle), font(SlotSemiBold, 22), palette::text, 440, 288, AlignCentre, 2.6f);
  // The warning text depends on whether stopping also closes the window and whether it discards
  // the download.
  paragraph(c, t(stop_install_line(s.cancel_closes, s.cancel_discards)), font(SlotMedium, 14), palette::dim, 330, 3);
  // The stop action takes the left place and is drawn as a danger button; keeping on is the
  // default on the right.
  danger_button(c, {193, 470, 240, 48}, t(TextId::StopInstallingButton), Secondary);
  button(c, {447, 470, 240, 48}, t(TextId::KeepInstallingButton), Primary, true, true);
}

void uninstall_page(Canvas& c) {
  SetupState& s = state();
  draw_wordmark(c, 230, 104, 420);
  draw_text(c, t(TextId::UninstallTitle), font(SlotSemiBold, 24), palette::text, 440, 228, AlignCentre, 3.2f);
  // Pictures have no folder: their sample record says whether one is installed.
  const bool installed = s.offscreen ? !s.installed_files.empty() : is_installed_at(s.install_dir);
  if (installed) {
    const float y = paragraph(c, format_text(t(TextId::WillBeRemovedFrom), {s.install_dir.wstring()}),
                              font(SlotMedium, 15), palette::dim, 268, 2) + kStackGap;
    // What goes, from the installed record.
    if (!s.installed_files.empty())
      paragraph(c, format_text(t(TextId::FilesToRemove), {count_of(s.installed_files.size()), size_of(s.installed_bytes)}),
                font(SlotMedium, 13), palette::dim, y, 1);
  } else {
    paragraph(c, t(TextId::NotInstalledHere), font(SlotMedium, 15), palette::amber, 268, 2);
  }
  const std::wstring label = t(TextId::AlsoRemoveData);
  checkbox(c, centred_checkbox_x(c, label), 360, label, s.remove_data, ToggleRemoveData, palette::text);
  const std::optional<TextId> blocked = uninstall_blocker(s, installed);
  // NotInstalledHere is already the amber paragraph above, so it is not repeated here.
  if (blocked && *blocked != TextId::NotInstalledHere)
    paragraph(c, t(*blocked), font(SlotMedium, 13), palette::amber, 400, 2);
  const bool can_uninstall = !blocked;
  // Removing the data as well switches the Uninstall button to a danger button, and neither button
  // is the default. Otherwise button_pair is used with Uninstall enabled only when nothing blocks
  // it.
  if (s.remove_data && can_uninstall) {
    // With the player's data it deletes what no reinstall brings back.
    button(c, {263, 470, 170, 48}, t(TextId::CancelButton), Secondary, false, true);
    danger_button(c, {447, 470, 170, 48}, t(TextId::UninstallButton), Primary);
  } else {
    button_pair(c, t(TextId::UninstallButton), can_uninstall, t(TextId::CancelButton));
  }
}

void removing_page(Canvas& c) {
  const WorkerStatus& w = state().shown;
  draw_wordmark(c, 230, 104, 420);
  gp::Font* big = font(SlotSemiBold, 22);
  draw_text(c, t(TextId::RemovingTitle), big, palette::text, 140, 228, AlignLeft, 3.0f);
  const double f = removal_fraction(w);
  draw_text(c, std::to_wstring(percent_of(f)) + L"%", big, palette::text, 740, 228, AlignRight, 0);
  // The bar's width comes from the removal fraction rather than from progress_fraction.
  progress_bar(c, bar_width(f));
  // The worker counts files here, once it has listed them.
  if (w.total_bytes > 1)
    draw_text(c, format_text(t(TextId::FilesOfTotal), {count_of(w.done_bytes), count_of(w.total_bytes)}),
              font(SlotMedium, 14), palette::dim, 140, 296, AlignLeft, 0);
}

// After an uninstall that could not remove everything: what stayed (the
// engine's message) and then how to finish, stacked like the failed page.
void removed_page(Canvas& c) {
  const WorkerStatus& w = state().shown;
  const RemovedView view = removed_view(w);
  draw_wordmark(c, 230, 104, 420);
  status_badge(c, 252, view.succeeded);
  draw_text(c, t(view.title), font(SlotSemiBold, 24), palette::text, 440, 300, AlignCentre, 3.2f);
  // On success there is one centred line and one Close button spanning 350 to 530, centred on 440.
  if (view.succeeded) {
    draw_text(c, t(view.line), font(SlotMedium, 15), palette::dim, 440, 338, AlignCentre, 0);
    button(c, {350, 470, 180, 48}, t(TextId::CloseButton), Primary, true, true);
    return;
  }
  float y = kFailedTextTop;
  if (view.lists_left) {
    // The lead, the path on lines of its own, then the count: no line
    // breaks inside the lead, whatever the path's length.
    y = paragraph(c, t(TextId::RemovalLeftLead), font(SlotMedium, 14), palette::dim, y, 1);
    // The first path left behind may wrap over up to 3 lines of its own.
    y = paragraph(c, widen(w.left_first), font(SlotRegular, 12), palette::faint, y, kRemovalErrorLines);
    // The count names the others. For example, left_count 4 shows 3 more.
    if (w.left_count > 1) {
      y = paragraph(c, format_text(t(TextId::RemovalLeftMore), {std::to_wstring(w.left_count - 1)}),
                    font(SlotRegular, 12), palette::faint, y, 1);
    }
    y += kStackGap;
  } else if (view.failure) {
    y = paragraph(c, failure_words(*view.failure).headline, font(SlotMedium, 14), palette::amber, y, 2) + kStackGap;
  }
  if (view.shows_error)
    y = paragraph(c, widen(w.error), font(SlotRegular, 12), palette::faint, y, kRemovalErrorLines) + kStackGap;
  // The view's own line is drawn only when no failure headline was chosen.
  if (!view.failure) paragraph(c, t(view.line), font(SlotMedium, 14), palette::amber, y, 2);
  // CLOSE stays the default: Enter never starts the removal again.
  button(c, {263, 470, 170, 48}, t(TextId::TryAgainButton), Secondary, false,
         !state().game_running && !state().folder_busy);
  button(c, {447, 470, 170, 48}, t(TextId::CloseButton), Primary, true, true);
}

void title_bar(Canvas& c) {
  SetupState& s = state();
  gp::SolidBrush bar(gp::Color(0xD1050608));
  c.note(c.graphics->FillRectangle(&bar, kTitleBar.x, kTitleBar.y, kTitleBar.w, kTitleBar.h));
  // A one-unit hairline along the bar's bottom edge, drawn at 43.5.
  draw_line(c, 0x0FFFFFFF, 1, 0, 43.5f, 880, 43.5f);
  if (gp::Bitmap* icon = icon_image()) c.note(c.graphics->DrawImage(icon, gp::RectF(16, 12, 20, 20)));
  draw_text(c, t(window_title(s.uninstall_mode)), font(SlotSemiBold, 12), palette::dim, 46, 15, AlignLeft, 1.8f);

  // Language button.
  gp::Font* lf = font(SlotSemiBold, 12);
  const std::wstring name = t(TextId::LanguageName);
  const float w = measure(c, name, lf, 1.2f);
  // The button is the label width plus 62: 12 of padding, the 14-wide globe and an 8 gap before
  // the label at x0 + 22, then room for the chevron. It is anchored at its right edge.
  const RectF lb = {kLanguageButtonRight - (w + 62), 8, w + 62, 28};
  add_region(lb, ToggleLanguages, true);
  // The button looks lit while hovered or while its menu is open.
  const bool open = hovered(ToggleLanguages) || s.language_menu_open;
  if (open) fill_rounded(c, lb, 4, kHoverFill);
  const Argb colour = open ? palette::text : palette::dim;
  const float x0 = lb.x + 12;
  gp::Pen pen(gp::Color(colour), 1.2f);
  // The globe: an outer circle, a narrow inner ellipse for a meridian, and a horizontal equator.
  c.note(c.graphics->DrawEllipse(&pen, x0, 15.0f, 14.0f, 14.0f));
  c.note(c.graphics->DrawEllipse(&pen, x0 + 4, 15.0f, 6.0f, 14.0f));
  c.note(c.graphics->DrawLine(&pen, x0, 22.0f, x0 + 14, 22.0f));
  const int outer = c.container;
  c.container = report_shape(c, lb, L"language button");
  draw_text(c, name, lf, colour, x0 + 22, 8 + (28 - font_height(c, lf)) / 2 + 1, AlignLeft, 1.2f);
  c.container = outer;
  const float r = lb.x + lb.w;
  // The chevron's points are offsets from the button's right edge, so it moves with the label's
  // width.
  const gp::PointF chevron[] = {{r - 17.5f, 20.5f}, {r - 14, 24}, {r - 10.5f, 20.5f}};
  c.note(c.graphics->DrawLines(&pen, chevron, 3));

  // Minimize and close.
  const bool can_close = close_enabled(s);
  add_region(kMinimizeBox, Minimize, true);
  // When closing is not allowed, the close region is recorded as disabled, the hover fill is
  // suppressed and the cross is drawn in the disabled colour.
  add_region(kCloseBox, Close, can_close);
  const bool min_hot = hovered(Minimize);
  const bool close_hot = hovered(Close) && can_close;
  if (min_hot) {
    gp::SolidBrush b{gp::Color(kHoverFill)};
    c.note(c.graphics->FillRectangle(&b, kMinimizeBox.x, kMinimizeBox.y, kMinimizeBox.w, kMinimizeBox.h));
  }
  if (close_hot) {
    gp::SolidBrush b{gp::Color(0xE6E81123)};
    c.note(c.graphics->FillRectangle(&b, kCloseBox.x, kCloseBox.y, kCloseBox.w, kCloseBox.h));
  }
  draw_line(c, min_hot ? palette::text : palette::dim, 1.2f, 806, 22, 816, 22);
  const Argb x_colour = close_hot ? palette::white : can_close ? palette::dim : palette::disabled;
  draw_line(c, x_colour, 1.2f, 852, 17, 862, 27);
  draw_line(c, x_colour, 1.2f, 862, 17, 852, 27);
}

void language_menu(Canvas& c) {
  // The first fill, offset by 2 right and 4 down, is the shadow behind the panel.
  fill_rounded(c, {614, 52, 168, 110}, 6, 0x59000000);
  fill_rounded(c, {612, 48, 168, 110}, 6, 0xFA0F1013);
  stroke_rounded(c, {612, 48, 168, 110}, 6, 0x1AFFFFFF, 1);
  gp::Font* f = font(SlotMedium, 14);
  const float fh = font_height(c, f);
  const Language current = current_language();
  for (int i = 0; i < kLanguageCount; ++i) {
    // Each row is 34 tall, stacked from y 52.
    const float y = 52 + 34.0f * i;
    // The command ids are consecutive from LanguageEnglish, in the order of the Language values.
    const int command = LanguageEnglish + i;
    add_region({616, y, 160, 34}, command, true);
    const bool hot = hovered(command);
    const bool is_current = static_cast<int>(current) == i;
    if (hot) fill_rounded(c, {616, y, 160, 34}, 4, kHoverFill);
    if (is_current) fill_rounded(c, {622, y + 10, 3, 14}, 1.5f, palette::accent);
    // Each entry takes its name from its own language's table, so every language is listed in its
    // own words.
    const wchar_t* name = table_of(static_cast<Language>(i)).text[static_cast<int>(TextId::LanguageName)];
    c.quiet = true;
    const float w = draw_text(c, name, f, hot || is_current ? palette::text : palette::dim, 634, y + (34 - fh) / 2,
                              AlignLeft, 0);
    c.quiet = false;
    // Reported with the whole row as its box and the drawn text as its text box.
    report_text(c, name, {616, y, 160, 34}, {634, y + (34 - fh) / 2, w, fh});
  }
}

// The keyboard focus: an accent outline around the focused control. The
// folder field shows its focus by its own outline.
void focus_ring(Canvas& c) {
  // Nothing is drawn when no control has keyboard focus, or when the folder field does.
  const int command = keyboard_focus();
  if (command == CommandNone || command == FocusField) return;
  const std::vector<HitRegion>& regions = state().regions;
  // Searches from the last region recorded, so a region drawn later, such as one in the title bar
  // or the menu, wins over an earlier one with the same command. Disabled regions never get a
  // ring.
  for (auto it = regions.rbegin(); it != regions.rend(); ++it) {
    if (it->command != command || !it->enabled) continue;
    stroke_rounded(c, {it->x - kFocusOutset, it->y - kFocusOutset, it->w + 2 * kFocusOutset, it->h + 2 * kFocusOutset},
                   kFocusRadius, palette::white, kFocusWidth);
    return;
  }
}

}  // namespace

// Replaces the cache with an empty one, so the next paint finds no bitmap and makes it again.
void discard_background() { background() = BackgroundCache{}; }

void paint(Canvas& c, int width, int height) {
  SetupState& s = state();
  BackgroundCache& b = background();
  // The background is remade only when there is none or the target's size has changed.
  if (!b.bitmap || b.width != width || b.height != height) make_background(width, height);
  // A one-to-one copy: no filtering may touch the background's pixels.
  c.graphics->SetCompositingMode(gp::CompositingModeSourceCopy);
  c.graphics->SetInterpolationMode(gp::InterpolationModeNearestNeighbor);
  // Drawn at device size, before any scale transform is set.
  c.note(c.graphics->DrawImage(b.bitmap.get(), 0, 0, width, height));
  // Blending is restored so everything drawn afterwards composites over the background.
  c.graphics->SetCompositingMode(gp::CompositingModeSourceOver);

  c.graphics->SetSmoothingMode(gp::SmoothingModeAntiAlias);
  c.graphics->SetTextRenderingHint(gp::TextRenderingHintAntiAliasGridFit);
  c.graphics->SetInterpolationMode(gp::InterpolationModeHighQualityBicubic);
  c.graphics->SetPixelOffsetMode(gp::PixelOffsetModeHalf);
  // From here on, everything is drawn in logical units, scaled to the device.
  c.note(c.graphics->ScaleTransform(s.scale, s.scale));
  // Cleared after the background and before any page, so each frame's regions start empty.
  s.regions.clear();

  // The page comes first; the title bar and then the menu are drawn over it, so their regions come
  // later in the list.
  switch (s.page) {
    case Page::Welcome: welcome_page(c); break;
    case Page::Maintain: maintain_page(c); break;
    case Page::ConfirmClean: confirm_clean_page(c); break;
    case Page::Progress: progress_page(c); break;
    case Page::Done: done_page(c); break;
    case Page::Failed: failed_page(c); break;
    case Page::Uninstall: uninstall_page(c); break;
    case Page::Removing: removing_page(c); break;
    case Page::Removed: removed_page(c); break;
    case Page::ConfirmCancel: confirm_cancel_page(c); break;
  }
  title_bar(c);
  if (s.language_menu_open) {
    // The popup flag is set only while the menu is painted.
    c.popup = true;
    language_menu(c);
    c.popup = false;
  }
  // Drawn last so it can search every region recorded in this frame.
  focus_ring(c);

  // The transform is reset so the border is one device pixel at the window's edge. Using width - 1
  // and height - 1 keeps its right and bottom lines inside the target.
  c.note(c.graphics->ResetTransform());
  gp::Pen border(gp::Color(0x17FFFFFF), 1);
  c.note(c.graphics->DrawRectangle(&border, 0, 0, width - 1, height - 1));
}

}  // namespace qx::setup
