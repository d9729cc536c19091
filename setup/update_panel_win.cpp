// The panel of `--apply --window`: 440 x 170 in the wizard's look (its
// background, wordmark, fonts and bar, drawn with the same canvas), showing
// what the update does while the work runs on a thread of its own; and its
// states in screenshot mode. Windows only.
#include <windows.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/utf8.h"
#include "setup/background.h"
#include "setup/canvas.h"
#include "setup/game_updater.h"
#include "setup/modes.h"
#include "setup/screenshot_plan.h"
#include "setup/state.h"
#include "setup/texts.h"
#include "setup/update_panel.h"

namespace qx::setup {
namespace {

namespace gp = Gdiplus;

constexpr wchar_t kPanelClass[] = L"QuorvexUpdatePanel";
constexpr UINT_PTR kPanelTimer = 1;
constexpr UINT kPanelTimerMs = 33;
// Posted by the worker thread once the work has ended. panel_proc then destroys the window, whose
// WM_DESTROY posts the quit that ends run_with_panel's loop.
constexpr UINT kWorkDone = WM_APP + 2;
constexpr DWORD kFailedShownMs = 3000;  // the failure stays readable before the game starts

// Guards g_status: set_panel_status writes it from the work's thread, and paint_window and the
// worker lambda read copies of it.
std::mutex g_mutex;
PanelStatus g_status;

// Set once in run_with_panel from the screen's LOGPIXELSX; 120 dots per inch gives 1.25.
float g_scale = 1.0f;

double seconds_now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The wizard's background for this size, made once.
std::unique_ptr<gp::Bitmap> make_ground(int width, int height, float scale) {
  // The pixels are written through LockBits; Stride / 4 turns the row's bytes into 32-bit pixels.
  // If the lock fails, the bitmap is returned unfilled.
  auto bitmap = std::make_unique<gp::Bitmap>(width, height, PixelFormat32bppRGB);
  gp::Rect rect(0, 0, width, height);
  gp::BitmapData locked{};
  if (bitmap->LockBits(&rect, gp::ImageLockModeWrite, PixelFormat32bppRGB, &locked) == gp::Ok) {
    render_background(static_cast<std::uint32_t*>(locked.Scan0), width, height, locked.Stride / 4, scale);
    bitmap->UnlockBits(&locked);
  }
  return bitmap;
}

void paint_panel(Canvas& c, gp::Bitmap* ground, int width, int height, float scale, const PanelStatus& status) {
  // The ground is copied as it stands before the blending modes are set. The scale comes after it,
  // so the ground is in device pixels and everything later is in DIPs.
  c.graphics->SetCompositingMode(gp::CompositingModeSourceCopy);
  c.graphics->SetInterpolationMode(gp::InterpolationModeNearestNeighbor);
  if (ground) c.note(c.graphics->DrawImage(ground, 0, 0, width, height));
  c.graphics->SetCompositingMode(gp::CompositingModeSourceOver);
  c.graphics->SetSmoothingMode(gp::SmoothingModeAntiAlias);
  c.graphics->SetTextRenderingHint(gp::TextRenderingHintAntiAliasGridFit);
  c.graphics->SetInterpolationMode(gp::InterpolationModeHighQualityBicubic);
  c.graphics->SetPixelOffsetMode(gp::PixelOffsetModeHalf);
  c.note(c.graphics->ScaleTransform(scale, scale));

  // 200 DIPs wide, with its height kept to the image's proportions. It is skipped when there is no
  // image or its width is zero, which would divide by zero.
  if (gp::Bitmap* mark = wordmark_image(); mark && mark->GetWidth() > 0) {
    const float w = 200;
    const float h = w * static_cast<float>(mark->GetHeight()) / static_cast<float>(mark->GetWidth());
    report_shape(c, {(kPanelWidth - w) / 2, 22, w, h}, L"wordmark");
    c.note(c.graphics->DrawImage(mark, gp::RectF((kPanelWidth - w) / 2, 22, w, h)));
  }
  const PanelView view = panel_view(status);
  draw_text(c, text(TextId::UpdatePanelTitle), font(SlotSemiBold, 16), palette::text, kPanelWidth / 2, 60,
            AlignCentre, 2.4f);
  draw_text_in_box(c, text(view.line), font(SlotMedium, 13), view.failed ? palette::amber : palette::dim,
                   {30, 92, kPanelWidth - 60, 44});

  const RectF track = {40, 146, kPanelWidth - 80, 6};
  report_shape(c, track, L"progress track");
  fill_rounded(c, track, 3, 0x14FFFFFF);
  // The track is 360 DIPs wide, so a fraction of 0.558 fills about 201 of them.
  const float filled = static_cast<float>(view.fraction) * track.w;
  if (filled > 0) {
    gp::LinearGradientBrush brush(gp::PointF(track.x - 1, 0), gp::PointF(track.x + filled + 1, 0),
                                  gp::Color(view.failed ? palette::amber : palette::accent_dark),
                                  gp::Color(view.failed ? palette::amber : palette::accent_light));
    fill_rounded(c, {track.x, track.y, filled, track.h}, 3, brush);
  }
  if (view.moving) {
    // No measure of the wait: a short bright segment runs along the track.
    const float run = 70;
    // With a layout being recorded (screenshots), the phase is fixed at 0.4 so each image comes
    // out the same. Otherwise it cycles once every 1 / 0.6, about 1.67 seconds. x stays within the
    // track, since the segment's 70 DIPs are taken off its width.
    const double phase = c.layout ? 0.4 : std::fmod(seconds_now() * 0.6, 1.0);
    const float x = track.x + static_cast<float>(phase) * (track.w - run);
    gp::LinearGradientBrush glow(gp::PointF(x - 1, 0), gp::PointF(x + run + 1, 0), gp::Color(0x00D914FA),
                                 gp::Color(0x00D914FA));
    const gp::Color colours[] = {gp::Color(0x00D914FA), gp::Color(palette::accent_light), gp::Color(0x00D914FA)};
    const gp::REAL positions[] = {0.0f, 0.5f, 1.0f};
    glow.SetInterpolationColors(colours, positions, 3);
    fill_rounded(c, {x, track.y, run, track.h}, 3, glow);
  }
  // Back to device pixels, so the one-pixel border lines the whole window.
  c.note(c.graphics->ResetTransform());
  gp::Pen border(gp::Color(0x17FFFFFF), 1);
  c.note(c.graphics->DrawRectangle(&border, 0, 0, width - 1, height - 1));
}

// The one live panel's ground and device size, kept in a function-local static.
struct PanelWindow {
  std::unique_ptr<gp::Bitmap> ground;
  int width = 0, height = 0;
  bool failed_shown = false;
};

PanelWindow& panel_window() {
  static PanelWindow w;
  return w;
}

void paint_window(HWND hwnd) {
  PanelWindow& w = panel_window();
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  // The ground is made at the first paint, at device size, and kept until run_with_panel releases
  // it.
  if (!w.ground) w.ground = make_ground(w.width, w.height, g_scale);
  // The frame is painted into a memory bitmap and copied in one BitBlt, so no half-drawn frame
  // shows.
  HDC mem = CreateCompatibleDC(dc);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, w.width, w.height);
  HGDIOBJ old = SelectObject(mem, bitmap);
  {
    gp::Graphics graphics(mem);
    Canvas canvas{&graphics};
    // The status is copied under the lock, so the lock is not held while painting.
    PanelStatus status;
    {
      std::lock_guard lock(g_mutex);
      status = g_status;
    }
    paint_panel(canvas, w.ground.get(), w.width, w.height, g_scale, status);
  }
  BitBlt(dc, 0, 0, w.width, w.height, mem, 0, 0, SRCCOPY);
  SelectObject(mem, old);
  DeleteObject(bitmap);
  DeleteDC(mem);
  EndPaint(hwnd, &ps);
}

LRESULT CALLBACK panel_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT:
      paint_window(hwnd);
      return 0;
    // No erase: every paint covers the whole client area.
    case WM_ERASEBKGND:
      return 1;
    // About thirty repaints a second move the sheen and pick up new statuses.
    case WM_TIMER:
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_NCHITTEST:
      return HTCAPTION;  // the whole panel moves it
    case WM_CLOSE:
      return 0;  // the work decides when the panel goes
    case kWorkDone:
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

}  // namespace

// Replaces the whole status under the lock; the panel shows it at the next timer tick.
void set_panel_status(const PanelStatus& status) {
  std::lock_guard lock(g_mutex);
  g_status = status;
}

int run_with_panel(HINSTANCE instance, const std::function<int()>& work) {
  // COM and GDI+ are each shut down at the end only if they started.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ULONG_PTR token = 0;
  gp::GdiplusStartupInput input;
  const bool gdiplus = gp::GdiplusStartup(&token, &input, nullptr) == gp::Ok;
  load_embedded_resources(instance);

  PanelWindow& w = panel_window();
  {
    const HDC screen = GetDC(nullptr);
    g_scale = static_cast<float>(GetDeviceCaps(screen, LOGPIXELSX)) / 96.0f;
    ReleaseDC(nullptr, screen);
  }
  // The + 0.5 rounds: 440 DIPs at a scale of 1.25 gives 550 pixels.
  w.width = static_cast<int>(kPanelWidth * g_scale + 0.5f);
  w.height = static_cast<int>(kPanelHeight * g_scale + 0.5f);
  WNDCLASSEXW wc{sizeof(wc)};
  wc.lpfnWndProc = panel_proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconResource));
  wc.lpszClassName = kPanelClass;
  RegisterClassExW(&wc);
  RECT area{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  const std::wstring title = text(TextId::UpdatePanelTitle);
  // A frameless popup, centred in the work area.
  HWND hwnd = CreateWindowExW(WS_EX_APPWINDOW, kPanelClass, title.c_str(), WS_POPUP,
                              area.left + (area.right - area.left - w.width) / 2,
                              area.top + (area.bottom - area.top - w.height) / 2, w.width, w.height, nullptr, nullptr,
                              instance, nullptr);

  // The work's return value overwrites this on the worker thread; it is read only after the join.
  int result = kUpdaterFailed;
  std::thread worker([&] {
    result = work();
    PanelStatus last;
    {
      std::lock_guard lock(g_mutex);
      last = g_status;
    }
    // A failure stays on screen for kFailedShownMs before the panel goes.
    if (last.step == PanelStep::Failed) Sleep(kFailedShownMs);
    if (hwnd) PostMessageW(hwnd, kWorkDone, 0, 0);
  });
  // Without a window there is no message loop; the work still runs and the join waits for it.
  if (hwnd) {
    ShowWindow(hwnd, SW_SHOWNORMAL);
    UpdateWindow(hwnd);
    SetTimer(hwnd, kPanelTimer, kPanelTimerMs, nullptr);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  worker.join();
  // The ground, a GDI+ bitmap, goes before GdiplusShutdown.
  w.ground.reset();
  release_embedded_resources();
  if (gdiplus) gp::GdiplusShutdown(token);
  if (SUCCEEDED(com)) CoUninitialize();
  return result;
}

void panel_screenshots(const std::wstring& folder, const ScreenshotPass& pass, const CLSID& encoder,
                       std::string& report) {
  const int width = static_cast<int>(kPanelWidth * pass.scale + 0.5f);
  const int height = static_cast<int>(kPanelHeight * pass.scale + 0.5f);
  const std::unique_ptr<gp::Bitmap> ground = make_ground(width, height, pass.scale);
  for (const PanelShot& shot : panel_shots()) {
    // A fresh bitmap per shot. Setting canvas.layout records each drawn shape for the report and
    // fixes the sheen's phase.
    gp::Bitmap bitmap(width, height, PixelFormat32bppARGB);
    std::vector<LayoutItem> layout;
    {
      std::unique_ptr<gp::Graphics> graphics(gp::Graphics::FromImage(&bitmap));
      Canvas canvas{graphics.get()};
      canvas.layout = &layout;
      // Painting happens only if a Graphics could be made for the bitmap.
      if (graphics) paint_panel(canvas, ground.get(), width, height, pass.scale, shot.status);
    }
    // The file stem is the shot's stem, then the pass's language suffix, then its scale suffix.
    // Each recorded shape adds one report line under it.
    const std::string stem = std::string(shot.stem) + pass.language_suffix + pass.scale_suffix;
    for (const LayoutItem& item : layout) report += layout_report_line(stem, item) + "\n";
    std::wstring name;
    std::string error;
    // If the name cannot be made wide, the image is not saved, though its report lines are already
    // in.
    if (!utf8_to_wide(stem + ".png", name, error)) continue;
    bitmap.Save((std::filesystem::path(folder) / name).c_str(), &encoder, nullptr);
  }
}

}  // namespace qx::setup
