// GDI+ helpers of the wizard's Wine tests.
#include "wizard_images.h"

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace qx::setup::testing {

// Wraps GDI+ for the wizard tests: start_gdiplus starts GDI+ once per process, since its static
// token stays nonzero after the first call. load_png calls it, then copies a PNG into an Image of
// 0xAARRGGBB pixels. The colour helpers compare such pixels with a tolerance, and colour_near
// scans a square around a point using colour_distance.
void start_gdiplus() {
  static ULONG_PTR token = 0;
  if (token) return;
  Gdiplus::GdiplusStartupInput input;
  Gdiplus::GdiplusStartup(&token, &input, nullptr);
}

bool load_png(const std::wstring& path, Image& out) {
  start_gdiplus();
  std::unique_ptr<Gdiplus::Bitmap> bmp(Gdiplus::Bitmap::FromFile(path.c_str()));
  if (!bmp || bmp->GetLastStatus() != Gdiplus::Ok) return false;
  out.width = static_cast<int>(bmp->GetWidth());
  out.height = static_cast<int>(bmp->GetHeight());
  out.pixels.assign(static_cast<std::size_t>(out.width) * out.height, 0);
  Gdiplus::Rect rect(0, 0, out.width, out.height);
  Gdiplus::BitmapData data{};
  data.Width = out.width;
  data.Height = out.height;
  data.Stride = out.width * 4;
  data.PixelFormat = PixelFormat32bppARGB;
  // With ImageLockModeUserInputBuf, LockBits converts straight into out.pixels; a stride of
  // width*4 matches Image's row-after-row layout.
  data.Scan0 = out.pixels.data();
  const Gdiplus::Status s = bmp->LockBits(&rect, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeUserInputBuf,
                                          PixelFormat32bppARGB, &data);
  // On failure, out keeps its new size but all-zero pixels.
  if (s != Gdiplus::Ok) return false;
  bmp->UnlockBits(&data);
  return true;
}

int colour_distance(std::uint32_t a, std::uint32_t b) {
  int d = 0;
  // Alpha is ignored: 0xFF102030 against 0x00102010 gives max(0, 0, 32) = 32.
  for (int shift : {16, 8, 0}) d = std::max(d, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
  return d;
}

std::uint32_t blend(std::uint32_t top, std::uint32_t below) {
  const double alpha = (top >> 24) / 255.0;
  std::uint32_t out = 0xFF000000u;
  for (int shift : {16, 8, 0}) {
    const double t = (top >> shift) & 0xFF, b = (below >> shift) & 0xFF;
    // The + 0.5 rounds: 0x80FFFFFF over black gives 255*128/255 + 0.5, so 128 per channel.
    out |= static_cast<std::uint32_t>(t * alpha + b * (1 - alpha) + 0.5) << shift;
  }
  return out;
}

bool colour_near(const Image& img, int x, int y, int radius, std::uint32_t colour, int tolerance) {
  for (int dy = -radius; dy <= radius; ++dy)
    for (int dx = -radius; dx <= radius; ++dx) {
      const int px = x + dx, py = y + dy;
      // The square is clipped at the image edges; radius 0 tests only (x, y).
      if (px < 0 || py < 0 || px >= img.width || py >= img.height) continue;
      if (colour_distance(img.at(px, py), colour) <= tolerance) return true;
    }
  return false;
}

}  // namespace qx::setup::testing
