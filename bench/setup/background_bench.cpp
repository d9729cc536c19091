// Milliseconds per background picture at the wizard's two sizes, with the
// cached renderer and, for comparison, the direct per-pixel function.
#include <algorithm>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "setup/background.h"

namespace {

// Processor time of this process: the machine may be shared, and the goal is
// about one core's work.
double cpu_ms() { return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  struct Size {
    int w, h;
    double scale;
  } sizes[] = {{880, 540, 1.0}, {1320, 810, 1.5}};
  std::uint32_t checksum = 0;
  for (const Size& s : sizes) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(s.w) * s.h);
    double best = 1e300;
    for (int i = 0; i < repeats; ++i) {
      const double t0 = cpu_ms();
      qx::setup::render_background(pixels.data(), s.w, s.h, s.w, s.scale);
      best = std::min(best, cpu_ms() - t0);
    }
    for (std::uint32_t p : pixels) checksum = checksum * 31 + p;
    const double t0 = cpu_ms();
    for (int j = 0; j < s.h; ++j)
      for (int i = 0; i < s.w; ++i) checksum += qx::setup::background_pixel(i, j, s.w, s.h, s.scale) != pixels[j * s.w + i];
    const double direct = cpu_ms() - t0;
    std::printf("background %4d x %3d: %7.1f ms processor time per picture (best of %d); direct per-pixel function %7.1f ms\n", s.w,
                s.h, best, repeats, direct);
  }
  std::printf("checksum %08x\n", checksum);
  return 0;
}
