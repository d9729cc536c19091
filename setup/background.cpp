// The background picture. All hashing wraps in unsigned 32 bits; all
// geometry is in double precision, with the operations in one fixed order so
// that the cached and the direct paths give the same pixels.
#include "setup/background.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qx::setup {
namespace {

constexpr double kSide = kLatticeSide;
constexpr double kH = kLatticeHeight;

// Level thresholds of the two hash numbers.
constexpr double kRaisedFrom = 0.66;
// A triangle is raised when the first hash number is at least kRaisedFrom and the second is below
// it; it reaches level 2 when the first is also at least kLevelTwoFrom.
constexpr double kLevelTwoFrom = 0.864;

constexpr std::uint32_t kColumnMul = 0x5F356495u;
constexpr std::uint32_t kRowMul = 0xE336BEB9u;
constexpr std::uint32_t kHalfMul = 0xA6D23E7Fu;
constexpr std::uint32_t kLevelSalt = 0x1F7F6AF2u;
constexpr std::uint32_t kSecondColumnAdd = 0xA0CA9B6Bu;
constexpr std::uint32_t kTintSalt = 0xE8ED76FAu;
constexpr std::uint32_t kBrightnessSalt = 0x6D23E7F0u;

// Shadow: offset at full distance, and the cell search point (half of it).
constexpr double kShadowDx = 7.8;
// The offset (7.8, 10.4) has length 13, so half of it is the 6.5 in kCasterReach.
constexpr double kShadowDy = 10.4;
// Fractions of the full offset at which the shadow is sampled; the penumbra half-width at each is
// 8 times the fraction.
constexpr double kShadowSteps[4] = {0.25, 0.5, 0.75, 1.0};
// Circumradius of an equilateral triangle: side over sqrt(3), here 130 / 1.732 = 75.06.
constexpr double kCircumradius = kSide / 1.7320508075688772;  // 75.06
// A caster farther than this from the middle shadow point casts nothing:
// 8 (widest penumbra) + 6.5 (half the shadow offset's length).
constexpr double kCasterReach = 8.0 + 6.5 + 1e-6;

constexpr double kBaseA[3] = {0.062, 0.068, 0.080};
constexpr double kBaseB[3] = {0.026, 0.030, 0.036};
constexpr double kAccent[3] = {0.85098, 0.078431, 0.98039};

// Out-of-triangle unit normals' dot product with the light (-0.6, -0.8), per
// half and edge (see the edge table in triangle_at).
constexpr double kEdgeLight[2][3] = {
    {-0.6 * 0.8660254037844386 - 0.8 * 0.5, 0.6 * 0.8660254037844386 - 0.8 * 0.5, 0.8},
    {0.6 * 0.8660254037844386 + 0.8 * 0.5, -0.8, -0.6 * 0.8660254037844386 + 0.8 * 0.5},
};

// Cubic smoothstep after clamping: 0 for t <= 0, 1 for t >= 1, 0.5 at t = 0.5.
double smooth(double t) {
  t = std::clamp(t, 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

// Mixes the key with xor-shifts and multiplies that wrap mod 2^32. The xor of k >> 8 (24 bits)
// with k >> 24 (8 bits) stays below 2^24, so the scaled result lies in [0, 1).
double avalanche(std::uint32_t k) {
  k = (k ^ (k >> 16)) * 0x85EBCA77u;
  k = (k ^ (k >> 13)) * 0xC2B2AE3Du;
  return static_cast<double>((k >> 8) ^ (k >> 24)) * (1.0 / 16777216.0);
}

// Negative c or r become large unsigned values before multiplying, so cells left of or above the
// origin hash like any other.
std::uint32_t base_key(int c, int r) {
  return (static_cast<std::uint32_t>(c) * kColumnMul) ^ (static_cast<std::uint32_t>(r) * kRowMul);
}

std::uint32_t half_key(int half, std::uint32_t salt) { return static_cast<std::uint32_t>(half) * kHalfMul + salt; }

struct Triangle {
  int c = 0, r = 0, half = 0;
  int level = 0;
  double vx[3], vy[3];
  double cx = 0, cy = 0;  // centroid
  double pre[3];          // base colour x vignette x tint, per channel
  double gain = 0;        // level and brightness factors
};

// Skewed lattice: each row b shifts right by half a side, e.g. (0, 1) maps to (65, 112.58).
void lattice_point(int a, int b, double& x, double& y) {
  x = kSide * (a + 0.5 * b);
  y = kH * b;
}

// Builds a triangle's vertices, centroid and its per-channel constants (pre and gain) from its
// cell and from the picture's logical size W x H. Vertex e lies opposite edge e, the edge order
// that neighbours_of and pixel use.
Triangle make_triangle(int c, int r, int half, double W, double H) {
  Triangle t;
  t.c = c;
  t.r = r;
  t.half = half;
  t.level = triangle_level(c, r, half);
  if (half == 0) {
    lattice_point(c, r, t.vx[0], t.vy[0]);
    lattice_point(c + 1, r, t.vx[1], t.vy[1]);
    lattice_point(c, r + 1, t.vx[2], t.vy[2]);
  } else {
    lattice_point(c + 1, r, t.vx[0], t.vy[0]);
    lattice_point(c + 1, r + 1, t.vx[1], t.vy[1]);
    lattice_point(c, r + 1, t.vx[2], t.vy[2]);
  }
  // Centroid is the mean of the three lattice coordinates: half 0 averages to (c + 1/3, r + 1/3),
  // half 1 to (c + 2/3, r + 2/3).
  const double k = half ? 2.0 / 3.0 : 1.0 / 3.0;
  t.cx = kSide * ((c + k) + 0.5 * (r + k));
  t.cy = kH * (r + k);
  const double u = t.cx / W;
  const double v = t.cy / H;
  const double du = 1.4 * u - 0.7;
  const double dv = v - 0.42;
  // Vignette: distance from (0.5, 0.42) in normalised coordinates, with x stretched by 1.4. g is 1
  // within 0.25 and falls to 0.58 at distance 1 or more.
  const double g = 1 - 0.42 * smooth((std::sqrt(du * du + dv * dv) - 0.25) / 0.75);
  const std::uint32_t base = base_key(c, r);
  const double n1 = avalanche(base ^ half_key(half, kTintSalt));
  const double n2 = avalanche(base ^ half_key(half, kBrightnessSalt));
  const double m = std::clamp(0.6 * (1 - v) + 0.6 * u - 0.1 + 0.35 * (n1 - 0.5), 0.0, 1.0);
  // Level 0 gives 1, level 2 gives 1.176; the brightness noise adds up to about +-6.6% (2.2 * 0.06
  // * 0.5).
  t.gain = (1 + 0.088 * t.level) * (1 + 2.2 * 0.06 * (n2 - 0.5));
  const double cv = std::clamp(v, 0.0, 1.0);
  const double tint[3] = {1 + 2.2 * 0.7 * (0.18 - 0.26 * m), 1 + 2.2 * 0.7 * (0.09 * m - 0.05),
                          1 + 2.2 * 0.7 * 0.22};
  for (int ch = 0; ch < 3; ++ch) {
    // Base colour runs from kBaseA at the top (cv = 0) to kBaseB at the bottom (cv = 1).
    const double base_colour = kBaseA[ch] + cv * (kBaseB[ch] - kBaseA[ch]);
    t.pre[ch] = base_colour * g * tint[ch];
  }
  return t;
}

// Signed distance from (px, py) to a triangle: negative inside.
double signed_distance(const Triangle& t, double px, double py) {
  // Squared distance to each edge segment via a projection clamped to the segment. A point is
  // inside when the edge cross products all share one sign; zero counts as positive, so a point on
  // an edge reads as inside when the others agree.
  double best = 1e300;
  int inside = 0;
  for (int e = 0; e < 3; ++e) {
    const double ax = t.vx[e], ay = t.vy[e];
    const double bx = t.vx[(e + 1) % 3], by = t.vy[(e + 1) % 3];
    const double ex = bx - ax, ey = by - ay;
    const double wx = px - ax, wy = py - ay;
    const double f = std::clamp((wx * ex + wy * ey) / (ex * ex + ey * ey), 0.0, 1.0);
    const double qx = wx - ex * f, qy = wy - ey * f;
    best = std::min(best, qx * qx + qy * qy);
    inside += (ex * wy - ey * wx) >= 0 ? 1 : -1;
  }
  const double d = std::sqrt(best);
  return (inside == 3 || inside == -3) ? -d : d;
}

struct TriangleRef {
  int c, r, half;
};

// The three edge neighbours of a triangle, in edge order.
void neighbours_of(int c, int r, int half, TriangleRef out[3]) {
  // Entry e is the triangle across the edge opposite vertex e. For half 0, edge 0 is the diagonal
  // shared with half 1 of the same cell.
  if (half == 0) {
    out[0] = {c, r, 1};
    out[1] = {c - 1, r, 1};
    out[2] = {c, r - 1, 1};
  } else {
    out[0] = {c, r, 0};
    out[1] = {c, r + 1, 0};
    out[2] = {c + 1, r, 0};
  }
}

// Floors before the cast so negatives round down: -0.3 gives -1, not 0.
int cell_floor(double v) { return static_cast<int>(std::floor(v)); }

// Supplies triangles either computed on the spot or from a precomputed grid.
struct DirectTriangles {
  // Has no caster lists, so shadow_at always falls back to the 3 x 3 search through get.
  double W, H;
  Triangle get(int c, int r, int half) const { return make_triangle(c, r, half, W, H); }
  bool casters(int, int, const Triangle* const*&, const Triangle* const*&) const { return false; }
};

struct CachedTriangles {
  // Precomputes every triangle of the visible cells plus 4 cells of margin. Column indices start
  // further left because each row shifts right by half a side. For H = 600: H / kH = 5.33, so cmin
  // = floor(-2.66) - 4 = -7. Triangle (c, r, half) sits at index ((r - r0) * cols + (c - c0)) * 2
  // + half.
  double W, H;
  int c0 = 0, r0 = 0, cols = 0, rows = 0;
  std::vector<Triangle> grid;

  CachedTriangles(double w, double h) : W(w), H(h) {
    const int cmin = cell_floor(-0.5 * (H / kH)) - 4;
    const int cmax = cell_floor(W / kSide) + 4;
    const int rmax = cell_floor(H / kH) + 4;
    c0 = cmin;
    r0 = -4;
    cols = cmax - cmin + 1;
    rows = rmax - r0 + 1;
    grid.resize(static_cast<std::size_t>(cols) * rows * 2);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
        for (int half = 0; half < 2; ++half)
          grid[(static_cast<std::size_t>(r) * cols + c) * 2 + half] = make_triangle(c + c0, r + r0, half, W, H);
    // For every inner cell, the raised triangles of the 3 x 3 cells around
    // it: the only ones that can cast a shadow on a point searched from it.
    first.assign(static_cast<std::size_t>(cols) * rows + 1, 0);
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        // first is an offset table: cell k's casters are raised[first[k]] up to raised[first[k +
        // 1]]. Border cells get empty ranges. Pointers into grid stay valid because grid is not
        // resized after this point.
        first[static_cast<std::size_t>(r) * cols + c] = static_cast<int>(raised.size());
        if (r == 0 || c == 0 || r == rows - 1 || c == cols - 1) continue;
        for (int dr = -1; dr <= 1; ++dr)
          for (int dc = -1; dc <= 1; ++dc)
            for (int half = 0; half < 2; ++half) {
              const Triangle& t = grid[(static_cast<std::size_t>(r + dr) * cols + (c + dc)) * 2 + half];
              if (t.level > 0) raised.push_back(&t);
            }
      }
    }
    first.back() = static_cast<int>(raised.size());
  }
  // Returns false on the border ring and outside, so shadow_at falls back to get for those cells.
  bool casters(int c, int r, const Triangle* const*& begin, const Triangle* const*& end) const {
    const int cc = c - c0, rr = r - r0;
    if (cc < 1 || rr < 1 || cc >= cols - 1 || rr >= rows - 1) return false;
    const std::size_t cell = static_cast<std::size_t>(rr) * cols + cc;
    begin = raised.data() + first[cell];
    end = raised.data() + first[cell + 1];
    return true;
  }
  std::vector<int> first;
  std::vector<const Triangle*> raised;
  // Outside the grid the triangle is computed into spare. The returned reference is overwritten by
  // the next out-of-grid call.
  const Triangle& get(int c, int r, int half) const {
    const int cc = c - c0, rr = r - r0;
    if (cc < 0 || rr < 0 || cc >= cols || rr >= rows) {
      spare = make_triangle(c, r, half, W, H);
      return spare;
    }
    return grid[(static_cast<std::size_t>(rr) * cols + cc) * 2 + half];
  }
  mutable Triangle spare;
};

bool is_neighbour_or_self(const Triangle& shaded, int c, int r, int half) {
  // Self and the three edge neighbours, used so equal-level triangles do not shadow across shared
  // edges.
  if (c == shaded.c && r == shaded.r && half == shaded.half) return true;
  TriangleRef nb[3];
  neighbours_of(shaded.c, shaded.r, shaded.half, nb);
  for (const TriangleRef& n : nb)
    if (n.c == c && n.r == r && n.half == half) return true;
  return false;
}

// The darkening one caster adds at (x, y), folded into sigma.
void cast(const Triangle& t, double x, double y, double sx, double sy, double& sigma) {
  // First rejects casters whose centroid is beyond circumradius plus kCasterReach from the middle
  // sample point (sx, sy).
  const double mx = t.cx - sx, my = t.cy - sy;
  if (mx * mx + my * my >= (kCircumradius + kCasterReach) * (kCircumradius + kCasterReach)) return;
  // Each sample moves from (x, y) toward the light by a fraction a of the offset. sigma is 1 at d
  // = -8a, 0.5 on the edge (d = 0), and 0 at d = 8a. The maximum over samples and casters is kept,
  // so the order of casters does not matter.
  for (double a : kShadowSteps) {
    const double px = x - kShadowDx * a, py = y - kShadowDy * a;
    // No point of the triangle is nearer than its centroid's distance less
    // the circumradius.
    const double qx = t.cx - px, qy = t.cy - py, reach = kCircumradius + 8 * a + 1e-6;
    if (qx * qx + qy * qy >= reach * reach) continue;
    const double d = signed_distance(t, px, py);
    if (d >= 8 * a) continue;  // fully outside the penumbra: adds nothing
    sigma = std::max(sigma, 1 - smooth((d + 8 * a) / (16 * a)));
  }
}

bool casts_on(const Triangle& t, const Triangle& shaded) {
  // Only raised triangles cast, and only on triangles at their level or lower. At equal level,
  // self and edge neighbours are excluded.
  if (t.level == 0 || t.level < shaded.level) return false;
  return t.level > shaded.level || !is_neighbour_or_self(shaded, t.c, t.r, t.half);
}

template <typename Source>
double shadow_at(const Source& src, const Triangle& shaded, double x, double y) {
  // Finds the rhombus cell under the middle sample point by inverting lattice_point: (65, 112.58)
  // gives v = 1, u = 0, so cell (0, 1). Both sources test the same 3 x 3 cells, so cached and
  // direct results match.
  const double sy = y - kShadowDy * 0.5;
  const double sx = x - kShadowDx * 0.5;
  const double v = sy / kH;
  const double u = sx / kSide - 0.5 * v;
  const int r = cell_floor(v), c = cell_floor(u);
  double sigma = 0;
  const Triangle* const* begin = nullptr;
  const Triangle* const* end = nullptr;
  if (src.casters(c, r, begin, end)) {
    for (auto it = begin; it != end; ++it)
      if (casts_on(**it, shaded)) cast(**it, x, y, sx, sy, sigma);
    return sigma;
  }
  for (int dr = -1; dr <= 1; ++dr) {
    for (int dc = -1; dc <= 1; ++dc) {
      for (int half = 0; half < 2; ++half) {
        const auto& t = src.get(c + dc, r + dr, half);
        if (casts_on(t, shaded)) cast(t, x, y, sx, sy, sigma);
      }
    }
  }
  return sigma;
}

template <typename Source>
void shade(const Source& src, const Triangle& t, double x, double y, double out[3]) {
  // Full shadow scales the colour to 29.6% (1 - 0.704).
  const double sigma = shadow_at(src, t, x, y);
  const double f = t.gain * (1 - 0.704 * sigma);
  for (int ch = 0; ch < 3; ++ch) out[ch] = t.pre[ch] * f;
}

template <typename Source>
std::uint32_t pixel(const Source& src, int i, int j, int width, int height, double s) {
  // Pixel centre in logical units. fu + fv > 1 picks the upper half; d[e] is the barycentric
  // weight times kH, which for an equilateral triangle is the distance to edge e. Example: fu =
  // 0.7, fv = 0.5 gives half 1 and d[0] = 0.2 * kH, about 22.5.
  const double x = (i + 0.5) / s;
  const double y = (j + 0.5) / s;
  const double v = y / kH;
  const double u = x / kSide - 0.5 * v;
  const int r = cell_floor(v), c = cell_floor(u);
  const double fv = v - r, fu = u - c;
  const int half = fu + fv > 1 ? 1 : 0;
  double d[3];
  if (half == 0) {
    d[0] = (1 - fu - fv) * kH;
    d[1] = fu * kH;
    d[2] = fv * kH;
  } else {
    d[0] = (fu + fv - 1) * kH;
    d[1] = (1 - fv) * kH;
    d[2] = (1 - fu) * kH;
  }
  TriangleRef nb[3];
  neighbours_of(c, r, half, nb);
  const auto& own = src.get(c, r, half);
  const int L = own.level;

  double C[3];
  shade(src, own, x, y, C);

  double b = 0;
  // Bevel only on edges toward a lower neighbour. Light-facing edges brighten by q; the others
  // darken by 0.8 * |q|. The effect is full at the edge, gone 1.6 logical px in, and faded near
  // corners within 0.3 * kH of another edge.
  for (int e = 0; e < 3; ++e) {
    const auto& n = src.get(nb[e].c, nb[e].r, nb[e].half);
    if (n.level >= L) continue;
    const double q = kEdgeLight[half][e];
    const double k = std::max(0.0, q) - 0.8 * std::max(0.0, -q);
    const double other = std::min(d[(e + 1) % 3], d[(e + 2) % 3]);
    b += k * (1 - smooth(d[e] / 1.6)) * smooth(other / (0.3 * kH));
  }
  for (double& ch : C) ch = ch * (1 + 0.154 * b);

  int nearest = 0;
  for (int e = 1; e < 3; ++e)
    if (d[e] < d[nearest]) nearest = e;
  // d is in logical pixels, so d * s is device pixels. At the edge a = 0.5, mixing halfway with
  // the neighbour's shaded colour; half a device pixel in, a reaches 0. Both sides meet at the
  // midpoint, which antialiases the seam.
  const double a = std::clamp(0.5 - d[nearest] * s, 0.0, 0.5);
  if (a > 0) {
    const auto& n = src.get(nb[nearest].c, nb[nearest].r, nb[nearest].half);
    double N[3];
    shade(src, n, x, y, N);
    for (int ch = 0; ch < 3; ++ch) C[ch] = C[ch] + a * (N[ch] - C[ch]);
  }

  // The glow is placed in device-pixel fractions of the picture, centred horizontally at 22% of
  // the height.
  const double gx = 1.6 * ((i + 0.5) / width - 0.5);
  const double gy = 2.6 * ((j + 0.5) / height - 0.22);
  const double glow = 0.06 * std::exp(-3 * (gx * gx + gy * gy));
  std::uint32_t rgb[3];
  for (int ch = 0; ch < 3; ++ch) {
    const double value = std::clamp(C[ch] + glow * kAccent[ch], 0.0, 1.0);
    // Adding 0.5 before truncating rounds to nearest, within 0 to 255.
    rgb[ch] = static_cast<std::uint32_t>(value * 255 + 0.5);
  }
  return 0xFF000000u | rgb[0] << 16 | rgb[1] << 8 | rgb[2];
}

}  // namespace

// Two hashes of the cell and half, the second with kSecondColumnAdd on the column term. Returns 0
// unless first >= kRaisedFrom and second < kRaisedFrom.
int triangle_level(int c, int r, int half) {
  const std::uint32_t salt = half_key(half, kLevelSalt);
  const double first = avalanche(base_key(c, r) ^ salt);
  const double second = avalanche(((static_cast<std::uint32_t>(c) * kColumnMul + kSecondColumnAdd) ^
                                   (static_cast<std::uint32_t>(r) * kRowMul)) ^
                                  salt);
  if (first >= kRaisedFrom && second < kRaisedFrom) return first >= kLevelTwoFrom ? 2 : 1;
  return 0;
}

std::uint32_t background_pixel(int i, int j, int width, int height, double scale) {
  // Recomputes every triangle for this one pixel, from the logical size width / scale by height /
  // scale.
  const DirectTriangles src{width / scale, height / scale};
  return pixel(src, i, j, width, height, scale);
}

void render_background(std::uint32_t* pixels, int width, int height, std::ptrdiff_t stride, double scale) {
  // Non-positive sizes write nothing. stride is counted in pixels, not bytes.
  if (width <= 0 || height <= 0) return;
  const CachedTriangles src(width / scale, height / scale);
  for (int j = 0; j < height; ++j) {
    std::uint32_t* row = pixels + j * stride;
    for (int i = 0; i < width; ++i) row[i] = pixel(src, i, j, width, height, scale);
  }
}

}  // namespace qx::setup
