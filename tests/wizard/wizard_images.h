// Pictures for the wizard's Wine tests: GDI+ start-up, PNG loading into
// plain pixel arrays, and colour comparisons with a tolerance (Wine's GDI+
// fills shapes without antialiasing, so edges are never exact).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qx::setup::testing {

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;  // 0xAARRGGBB, row after row
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Starts GDI+ for the whole test process.
void start_gdiplus();
bool load_png(const std::wstring& path, Image& out);

// Largest per-channel difference of the RGB parts.
int colour_distance(std::uint32_t a, std::uint32_t b);
// `top` (ARGB, with alpha) over the opaque `below`.
std::uint32_t blend(std::uint32_t top, std::uint32_t below);
// Some pixel within `radius` of (x, y) is within `tolerance` of `colour`.
bool colour_near(const Image& img, int x, int y, int radius, std::uint32_t colour, int tolerance);

}  // namespace qx::setup::testing
