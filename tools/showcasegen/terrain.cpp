// The showcase claims. Every melbourne claim samples one metro height field over its whole
// outer box, so wherever aprons cross a neighbour the two agree and no seam can show; the
// field itself turns into the live terrain across the collars.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "game/world/config_terrain.h"
#include "game/worldgen/worldgen.h"
#include "tools/showcasegen/showcasegen.h"
#include "util/pymath.h"

namespace showcasegen {

using qorvale::BiomeId;
using qorvale::TerrainClaim;

namespace {

constexpr std::int64_t SEED = 1234;

double smoothstep(double t) {
  t = std::clamp(t, 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

double outside(double x, double y, double x0, double x1, double y0, double y1) {
  const double dx = std::max({x0 - x, x - x1, 0.0}), dy = std::max({y0 - y, y - y1, 0.0});
  return std::hypot(dx, dy);
}

// Ground raised out of the sea takes grass.
BiomeId dry(BiomeId b) { return b == qorvale::OCEAN || b == qorvale::BEACH ? qorvale::PLAINS : b; }

struct Live {
  std::vector<std::int32_t> height;
  std::vector<BiomeId> biome;
  std::vector<double> river;
};

// The live generator over a box, indexed [x][y] with y fastest.
Live live_box(const qorvale::WorldGen& gen, std::int64_t bx0, std::int64_t by0, std::int64_t nx,
              std::int64_t ny) {
  std::vector<std::int64_t> wx, wy;
  wx.reserve(std::size_t(nx * ny));
  wy.reserve(std::size_t(nx * ny));
  for (std::int64_t i = 0; i < nx; ++i)
    for (std::int64_t j = 0; j < ny; ++j) {
      wx.push_back(bx0 + i);
      wy.push_back(by0 + j);
    }
  auto info = gen.column_info(wx, wy, true);
  return {std::move(info.height), std::move(info.biome), gen.river_field(wx, wy)};
}

// The street level under the district, rolling gently up to a few blocks above it beyond.
double metro(double x, double y) {
  const double r = outside(x, y, DISTRICT_X0, DISTRICT_X1, DISTRICT_Y0, DISTRICT_Y1);
  const double t = smoothstep((r - 24.0) / 220.0);
  const double roll =
      4.0 * std::sin(x / 173.0 + 0.7) * std::cos(y / 211.0 - 0.3) + 2.5 * std::sin((x + y) / 97.0);
  return STREET_Z + t * (7.0 + roll);
}

std::uint8_t river_byte(double strength) {
  return static_cast<std::uint8_t>(util::round_half_even(std::clamp(strength, 0.0, 1.0) * 255.0));
}

TerrainClaim metro_claim(const qorvale::WorldGen& gen, const std::string& name, std::int64_t x0,
                         std::int64_t y0, std::int64_t w, std::int64_t h,
                         std::optional<std::array<std::int32_t, 3>> dress) {
  const std::int64_t a = SHELL_APRON, nx = w + 2 * a, ny = h + 2 * a, bx0 = x0 - a, by0 = y0 - a;
  const Live live = live_box(gen, bx0, by0, nx, ny);
  std::vector<std::int32_t> heights(std::size_t(nx * ny));
  std::vector<BiomeId> biome(heights.size());
  std::vector<std::uint8_t> river(heights.size());
  for (std::int64_t i = 0; i < nx; ++i)
    for (std::int64_t j = 0; j < ny; ++j) {
      const std::size_t k = std::size_t(i * ny + j);
      const double x = double(bx0 + i), y = double(by0 + j);
      const bool street = outside(x, y, DISTRICT_X0, DISTRICT_X1, DISTRICT_Y0, DISTRICT_Y1) == 0.0;
      const double s = smoothstep(outside(x, y, SHELL_X0, SHELL_X1, SHELL_Y0, SHELL_Y1) / COLLAR);
      heights[k] = std::int32_t(util::round_half_even((1 - s) * metro(x, y) + s * live.height[k]));
      biome[k] = street ? qorvale::PLAINS : s < 0.5 ? dry(live.biome[k]) : live.biome[k];
      river[k] = river_byte(s * live.river[k]);
    }
  return TerrainClaim(name, x0, y0, w, h, a, {nx, ny}, std::move(heights), std::move(biome), std::move(river),
                      qorvale::WORLD_H, "qorvale-showcasegen: melbourne metro field, seed 1234", dress);
}

}  // namespace

std::vector<NamedClaim> melbourne_claims() {
  const qorvale::WorldGen gen(SEED);
  std::vector<NamedClaim> out;
  // No tree grows on the streets: the tree line lies below them.
  const std::array<std::int32_t, 3> street_dress{qorvale::SNOW_LINE, qorvale::GLACIER_LINE,
                                                 STREET_Z - qorvale::SEA_LEVEL - 1};
  out.push_back({"melbourne_terrain_claim.npz",
                 metro_claim(gen, "melbourne_terrain_claim", DISTRICT_X0, DISTRICT_Y0,
                             DISTRICT_X1 - DISTRICT_X0 + 1, DISTRICT_Y1 - DISTRICT_Y0 + 1, street_dress)});
  for (int ty = -8; ty <= 3; ++ty)
    for (int tx = -6; tx <= 5; ++tx) {
      if (tx >= -1 && tx <= 1 && ty >= -1 && ty <= 0) continue;
      const std::string name = fmt::format("shell_t{}_{}", tx, ty);
      out.push_back(
          {"metro_shell/" + name + ".npz", metro_claim(gen, name, tx * TILE, ty * TILE, TILE, TILE, {})});
    }
  // West and east run the full height with the corners; south and north fill between them.
  const int wide = SHELL_X1 - SHELL_X0 + 1, tall = SHELL_Y1 - SHELL_Y0 + 1 + 2 * COLLAR;
  const struct {
    const char* side;
    int x0, y0, w, h;
  } collars[] = {
      {"w", SHELL_X0 - COLLAR, SHELL_Y0 - COLLAR, COLLAR, tall},
      {"e", SHELL_X1 + 1, SHELL_Y0 - COLLAR, COLLAR, tall},
      {"s", SHELL_X0, SHELL_Y0 - COLLAR, wide, COLLAR},
      {"n", SHELL_X0, SHELL_Y1 + 1, wide, COLLAR},
  };
  for (const auto& c : collars) {
    const std::string name = fmt::format("shell_collar_{}", c.side);
    out.push_back({"metro_shell/" + name + ".npz", metro_claim(gen, name, c.x0, c.y0, c.w, c.h, {})});
  }
  return out;
}

// A plateau at 172 ending in a sheer drop to a valley at 141 along y = 0, pinned over the
// generator's own ground, whose relief it replaces.
NamedClaim monastery_claim() {
  const qorvale::WorldGen gen(SEED);
  const std::int64_t x0 = -64, y0 = -48, w = 128, h = 128, a = qorvale::CLAIM_APRON;
  const std::int64_t nx = w + 2 * a, ny = h + 2 * a, bx0 = x0 - a, by0 = y0 - a;
  const Live live = live_box(gen, bx0, by0, nx, ny);
  std::vector<std::int32_t> heights(std::size_t(nx * ny));
  std::vector<BiomeId> biome(heights.size());
  std::vector<std::uint8_t> river(heights.size(), 0);
  for (std::int64_t i = 0; i < nx; ++i)
    for (std::int64_t j = 0; j < ny; ++j) {
      const std::size_t k = std::size_t(i * ny + j);
      const double x = double(bx0 + i), y = double(by0 + j);
      // A ragged edge: the cliff line wanders a few blocks along its length.
      const double edge = 2.5 * std::sin(x / 9.0) + 1.5 * std::sin(x / 4.3 + 1.0);
      const double rise = 3.0 * smoothstep((y - 60.0) / 40.0) + std::sin(x / 23.0) * std::cos(y / 19.0);
      const double z =
          y >= edge ? 172.0 + (y > 48.0 ? rise : 0.0) : 141.0 + 0.8 * std::sin(x / 11.0 + y / 7.0);
      heights[k] = std::int32_t(util::round_half_even(z));
      biome[k] = dry(live.biome[k]);
    }
  return {"monastery_terrain_claim.npz",
          TerrainClaim("monastery_terrain_claim", x0, y0, w, h, a, {nx, ny}, std::move(heights),
                       std::move(biome), std::move(river), qorvale::WORLD_H,
                       "qorvale-showcasegen: the monastery's cliff, seed 1234")};
}

}  // namespace showcasegen
