// The background picture: pixels worked out independently from the formulas
// (a separate straightforward implementation, run once), the triangle levels,
// and the fast renderer against the direct pixel function.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "setup/background.h"

namespace qx::setup {
namespace {

// One pixel to check: column i and row j on a width by height canvas at the given scale, with the
// packed 32-bit value background_pixel must return for it (every case here has FF in its top
// byte).
struct PixelCase {
  int i, j, width, height;
  double scale;
  std::uint32_t expected;
};

// Corners, the middle, shadowed ground, a lit bevel, a seam and a level-2
// triangle's face, at both scales.
const PixelCase kPixels[] = {
    {0, 0, 880, 540, 1.0, 0xFF0D0D15},    {879, 539, 880, 540, 1.0, 0xFF050609},
    {440, 270, 880, 540, 1.0, 0xFF0E0D17},  {325, 110, 880, 540, 1.0, 0xFF1C1329},
    {330, 112, 880, 540, 1.0, 0xFF110716},  {120, 230, 880, 540, 1.0, 0xFF060408},
    {600, 100, 880, 540, 1.0, 0xFF0F0815},  {200, 335, 880, 540, 1.0, 0xFF040407},
    {655, 340, 880, 540, 1.0, 0xFF030305},  {65, 300, 880, 540, 1.0, 0xFF0B0A11},
    {0, 0, 1320, 810, 1.5, 0xFF0D0D15},   {1319, 809, 1320, 810, 1.5, 0xFF050609},
    {487, 168, 1320, 810, 1.5, 0xFF1A1126}, {495, 169, 1320, 810, 1.5, 0xFF110716},
    {180, 345, 1320, 810, 1.5, 0xFF060408}, {983, 512, 1320, 810, 1.5, 0xFF030305},
};

TEST(Background, PixelsMatchIndependentlyComputedValues) {
  for (const PixelCase& c : kPixels)
    EXPECT_EQ(background_pixel(c.i, c.j, c.width, c.height, c.scale), c.expected)
        << c.i << "," << c.j << " at " << c.width << "x" << c.height;
}

// Each case gives the three arguments of triangle_level and the level it must return; the table
// covers negative coordinates and levels 0, 1 and 2.
TEST(Background, TriangleLevels) {
  struct Case {
    int c, r, half, level;
  } cases[] = {
      {0, 0, 0, 1},  {0, 0, 1, 2},  {-1, 1, 0, 1}, {-1, 1, 1, 2}, {2, 0, 0, 1},
      {1, 0, 0, 0},  {1, 0, 1, 0},  {0, 1, 0, 0},  {-2, -1, 1, 1}, {-3, 0, 1, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(triangle_level(c.c, c.r, c.half), c.level) << c.c << "," << c.r << "," << c.half;
}

// Each scale is rendered twice into separate buffers to show the output is repeatable, then every
// pixel is compared with background_pixel; 1.25 is a scale the pixel table does not cover.
TEST(Background, RendererEqualsPixelFunctionAndIsDeterministic) {
  for (double scale : {1.0, 1.25}) {
    const int w = 220, h = 150;
    std::vector<std::uint32_t> a(w * h), b(w * h);
    render_background(a.data(), w, h, w, scale);
    render_background(b.data(), w, h, w, scale);
    EXPECT_EQ(a, b);
    // The bool comparison adds 0 or 1, so a failure reports one mismatch count per scale instead
    // of one line per pixel.
    int mismatches = 0;
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) mismatches += background_pixel(i, j, w, h, scale) != a[j * w + i];
    EXPECT_EQ(mismatches, 0) << "scale " << scale;
  }
}

// A stride of 48 against a width of 40 leaves 8 padding words per row, all filled with a sentinel
// that the renderer must not touch.
TEST(Background, StrideLeavesPaddingAlone) {
  const int w = 40, h = 30, stride = 48;
  std::vector<std::uint32_t> p(stride * h, 0x12345678u);
  render_background(p.data(), w, h, stride, 1.0);
  for (int j = 0; j < h; ++j) {
    // The last real pixel of each row must be rendered, and the first padding word must still hold
    // the sentinel.
    EXPECT_EQ(p[j * stride + w - 1], background_pixel(w - 1, j, w, h, 1.0));
    EXPECT_EQ(p[j * stride + w], 0x12345678u);
  }
}

}  // namespace
}  // namespace qx::setup
