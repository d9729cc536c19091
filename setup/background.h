// The wizard's background picture: a lattice of equilateral triangles, some
// raised one or two levels, with soft drop shadows, bevelled edges, smoothed
// seams, a vignette and an accent glow. Defined in logical pixels, rendered
// in device pixels, so it looks the same at every scale.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qx::setup {

constexpr double kLatticeSide = 130.0;
constexpr double kLatticeHeight = 112.583305;  // side * sqrt(3) / 2

// Level (0, 1 or 2) of the lower (half 0) or upper (half 1) triangle of the
// rhombus cell (c, r).
int triangle_level(int c, int r, int half);

// One device pixel (i, j) of a picture of width x height device pixels at the
// given scale, as 0xFFRRGGBB.
std::uint32_t background_pixel(int i, int j, int width, int height, double scale);

// The whole picture, row after row, `stride` pixels apart; equal pixel for
// pixel to background_pixel, but with each triangle's constants computed once
// and far-away shadow casters skipped.
void render_background(std::uint32_t* pixels, int width, int height, std::ptrdiff_t stride, double scale);

}  // namespace qx::setup
