/*
 * Builds deterministic procedural art on the CPU, as tiling material maps and cut-out sprites. The
 * noise functions draw their randomness from hash01, so the same seed and coordinates give the
 * same result in any call order. They wrap their lattice so that a pattern repeats when u or v
 * grows by 1. bake_material samples a caller's function once per pixel, then derives normals and
 * occlusion from the stored heights. Sprite instead collects painted shapes on a finer grid, which
 * image() reduces to final pixels, so painting has to come first.
 */
#include <algorithm>
#include <cmath>

#include "game/worldgen/noise.h"
#include "tools/artgen/artgen.h"
#include "util/crc32.h"

namespace artgen {

Rgb mix(Rgb a, Rgb b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
// Adds d to each channel, where scale multiplies. Channels run from 0 to 255 and nothing clamps
// here; out-of-range values survive until bake_material or Sprite::image writes them.
Rgb shade(Rgb c, float d) { return {c.r + d, c.g + d, c.b + d}; }
Rgb scale(Rgb c, float f) { return {c.r * f, c.g * f, c.b * f}; }

// Passing e0 above e1 gives a falling ramp: with e0 = 1, e1 = 0 and x = 0.25, t is 0.75 and the
// result about 0.84. The edges must differ.
float smoothstep(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

std::uint64_t seed_of(std::string_view key) { return util::crc32(std::string("artgen:") + std::string(key)); }

float hash01(std::uint64_t seed, std::int64_t a, std::int64_t b, std::int64_t c) {
  return static_cast<float>(qorvale::hash_coords(static_cast<std::int64_t>(seed), a, b, c)) * 0x1.0p-32f;
}

namespace {

// Plain % keeps the sign of a negative index, hence the second step: for n = 8, -1 gives -1, then
// 7.
std::int64_t wrap(std::int64_t i, std::int64_t n) { return ((i % n) + n) % n; }

float fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }

float lattice_dot(std::uint64_t seed, std::int64_t i, std::int64_t j, float dx, float dy) {
  // The hash picks an angle, so every gradient has unit length. The last argument, 7, keeps these
  // values apart from the 1 and 2 that cells uses.
  const float a = hash01(seed, i, j, 7) * 6.2831853f;
  return std::cos(a) * dx + std::sin(a) * dy;
}

}  // namespace

float pnoise(std::uint64_t seed, float u, float v, int period_u, int period_v) {
  const float x = u * period_u, y = v * period_v;
  const float fx = std::floor(x), fy = std::floor(y);
  const auto i = static_cast<std::int64_t>(fx), j = static_cast<std::int64_t>(fy);
  const float dx = x - fx, dy = y - fy;
  // Only the hashed corner indices wrap, while dx and dy stay local. With period 8 and u = 0.99, x
  // is 7.92 and the right-hand corner 8 becomes 0, which joins the edges without a seam.
  const std::int64_t i0 = wrap(i, period_u), i1 = wrap(i + 1, period_u);
  const std::int64_t j0 = wrap(j, period_v), j1 = wrap(j + 1, period_v);
  const float n00 = lattice_dot(seed, i0, j0, dx, dy), n10 = lattice_dot(seed, i1, j0, dx - 1, dy);
  const float n01 = lattice_dot(seed, i0, j1, dx, dy - 1), n11 = lattice_dot(seed, i1, j1, dx - 1, dy - 1);
  const float sx = fade(dx), sy = fade(dy);
  const float a = n00 + (n10 - n00) * sx, b = n01 + (n11 - n01) * sx;
  // Unit gradients in two dimensions peak near 0.707, so this factor stretches the result to
  // roughly -1 to 1.
  return (a + (b - a) * sy) * 1.41f;
}

float fbm(std::uint64_t seed, float u, float v, int period, int octaves, float gain) {
  float sum = 0, amp = 1, norm = 0;
  for (int o = 0; o < octaves; ++o) {
    // Doubling a whole-number period keeps each octave tiling, and the seed offset stops octaves
    // from sharing gradients. Dividing by norm later keeps the sum in the range of one octave, so
    // octaves must be at least 1.
    sum += amp * pnoise(seed + static_cast<std::uint64_t>(o) * 7919u, u, v, period << o);
    norm += amp;
    amp *= gain;
  }
  return sum / norm;
}

Cell cells(std::uint64_t seed, float u, float v, int nx, int ny, float jitter) {
  const float gx = u * nx, gy = v * ny;
  const auto ci = static_cast<std::int64_t>(std::floor(gx)), cj = static_cast<std::int64_t>(std::floor(gy));
  Cell best{1e9f, 1e9f, 0, 0, 0};
  for (std::int64_t dj = -1; dj <= 1; ++dj)
    for (std::int64_t di = -1; di <= 1; ++di) {
      const std::int64_t i = ci + di, j = cj + dj;
      const std::int64_t wi = wrap(i, nx), wj = wrap(j, ny);
      // The position uses the unwrapped i, so the point stays next to the query and cx may fall
      // outside 0 to 1. Hash and id use the wrapped index, so a cell cut by the edge keeps one
      // identity on both sides.
      const float px = (static_cast<float>(i) + 0.5f + (hash01(seed, wi, wj, 1) - 0.5f) * jitter) / nx;
      const float py = (static_cast<float>(j) + 0.5f + (hash01(seed, wi, wj, 2) - 0.5f) * jitter) / ny;
      // Distances in block units, so cells of a wide grid stay round.
      const float d = std::hypot(px - u, py - v);
      if (d < best.f1) {
        // The old nearest distance becomes the second nearest, so it must be saved before f1 is
        // overwritten.
        best.f2 = best.f1;
        best.f1 = d;
        best.id = static_cast<std::uint32_t>(wj * nx + wi);
        best.cx = px;
        best.cy = py;
      } else if (d < best.f2) {
        best.f2 = d;
      }
    }
  return best;
}

MaterialBake bake_material(const MaterialFn& fn, float relief) {
  // All samples are taken before any output, because normals and occlusion read neighbours on
  // every side, wrapping at the edges.
  std::vector<Sample> s(static_cast<std::size_t>(MAT) * MAT);
  for (int y = 0; y < MAT; ++y)
    for (int x = 0; x < MAT; ++x)
      s[static_cast<std::size_t>(y) * MAT + x] = fn((x + 0.5f) / MAT, (y + 0.5f) / MAT, x, y);
  auto h = [&](int x, int y) {
    return s[static_cast<std::size_t>((y + MAT) % MAT) * MAT + static_cast<std::size_t>((x + MAT) % MAT)]
        .height;
  };
  auto byte = [](float f) { return static_cast<std::uint8_t>(std::clamp(std::lround(f), 0L, 255L)); };

  MaterialBake out{util::Image(MAT, MAT, 4), util::Image(MAT, MAT, 3), util::Image(MAT, MAT, 3)};
  for (int y = 0; y < MAT; ++y)
    for (int x = 0; x < MAT; ++x) {
      const Sample& p = s[static_cast<std::size_t>(y) * MAT + x];
      out.albedo.set(x, y, 0, byte(p.colour.r));
      out.albedo.set(x, y, 1, byte(p.colour.g));
      out.albedo.set(x, y, 2, byte(p.colour.b));
      out.albedo.set(x, y, 3, 255);

      // Image rows run down while v runs up, so a height rising toward the bottom of
      // the image tilts the normal toward +v.
      const float dhdx = (h(x + 1, y) - h(x - 1, y)) * 0.5f * relief;
      const float dhdy = (h(x, y + 1) - h(x, y - 1)) * 0.5f * relief;
      const float len = std::sqrt(dhdx * dhdx + dhdy * dhdy + 1.0f);
      // Maps -1..1 to 0..255; a flat surface is stored as 128, 128, 255.
      out.normal.set(x, y, 0, byte((-dhdx / len * 0.5f + 0.5f) * 255.0f));
      out.normal.set(x, y, 1, byte((dhdy / len * 0.5f + 0.5f) * 255.0f));
      out.normal.set(x, y, 2, byte((1.0f / len * 0.5f + 0.5f) * 255.0f));

      // Occlusion: how far the pixel sits below its neighbourhood.
      float avg = 0;
      for (int dy = -4; dy <= 4; ++dy)
        for (int dx = -4; dx <= 4; ++dx) avg += h(x + dx, y + dy);
      avg /= 81.0f;
      // Only pixels below the 9 by 9 average darken: 0.1 below gives 0.82, and the floor of 0.45
      // is reached at about 0.31.
      const float ao = std::clamp(1.0f - 1.8f * std::max(0.0f, avg - p.height), 0.45f, 1.0f);
      out.orm.set(x, y, 0, byte(ao * 255.0f));
      out.orm.set(x, y, 1, byte(std::clamp(p.roughness, 0.0f, 1.0f) * 255.0f));
      out.orm.set(x, y, 2, byte(std::clamp(p.metallic, 0.0f, 1.0f) * 255.0f));
    }
  return out;
}

namespace {
constexpr int SUB = 4;
constexpr int SIDE = SPRITE * SUB;
}  // namespace

Sprite::Sprite(float width, float height)
    : _w(width),
      _h(height),
      _colour(static_cast<std::size_t>(SIDE) * SIDE),
      _cover(static_cast<std::size_t>(SIDE) * SIDE, 0) {}

void Sprite::paint(const std::function<bool(float, float)>& inside,
                   const std::function<Rgb(float, float)>& colour) {
  for (int sy = 0; sy < SIDE; ++sy)
    for (int sx = 0; sx < SIDE; ++sx) {
      // x is centred on 0 and y rises from 0 at the bottom edge to _h at the top, so rows are
      // flipped.
      const float x = ((sx + 0.5f) / SIDE - 0.5f) * _w;
      const float y = (1.0f - (sy + 0.5f) / SIDE) * _h;
      if (!inside(x, y)) continue;
      const std::size_t i = static_cast<std::size_t>(sy) * SIDE + sx;
      // Later shapes replace earlier ones outright, so paint from back to front.
      _colour[i] = colour(x, y);
      _cover[i] = 1;
    }
}

void Sprite::paint(const std::function<bool(float, float)>& inside, Rgb colour) {
  paint(inside, [colour](float, float) { return colour; });
}

util::Image Sprite::image() const {
  util::Image img(SPRITE, SPRITE, 4);
  for (int y = 0; y < SPRITE; ++y)
    for (int x = 0; x < SPRITE; ++x) {
      Rgb sum;
      int n = 0;
      for (int j = 0; j < SUB; ++j)
        for (int i = 0; i < SUB; ++i) {
          const std::size_t k =
              static_cast<std::size_t>(y * SUB + j) * SIDE + static_cast<std::size_t>(x * SUB + i);
          if (!_cover[k]) continue;
          sum = {sum.r + _colour[k].r, sum.g + _colour[k].g, sum.b + _colour[k].b};
          ++n;
        }
      // Cut-out art: a pixel is either drawn or a hole, never a soft fringe.
      if (n * 16 < 6 * SUB * SUB) continue;
      const float f = 1.0f / static_cast<float>(n);
      img.set(x, y, 0, static_cast<std::uint32_t>(std::clamp(sum.r * f, 0.0f, 255.0f) + 0.5f));
      img.set(x, y, 1, static_cast<std::uint32_t>(std::clamp(sum.g * f, 0.0f, 255.0f) + 0.5f));
      img.set(x, y, 2, static_cast<std::uint32_t>(std::clamp(sum.b * f, 0.0f, 255.0f) + 0.5f));
      img.set(x, y, 3, 255);
    }
  return img;
}

}  // namespace artgen
