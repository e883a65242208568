// The showcase claims. Every melbourne claim samples one metro height field over its whole
// outer box, so wherever aprons cross a neighbour the two agree and no seam can show; the
// field itself turns into the live terrain across the collars. The district claim also paves
// the streets of the traffic network: asphalt under every lane and across every junction, a
// concrete kerb and pavement around it.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "game/living/traffic.h"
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

// Paving of world columns over a box, air where there is none.
struct Paving {
  std::int64_t x0 = 0, y0 = 0, nx = 0, ny = 0;
  std::vector<qorvale::BlockId> ids;
  qorvale::BlockId at(std::int64_t x, std::int64_t y) const {
    if (x < x0 || y < y0 || x >= x0 + nx || y >= y0 + ny) return qorvale::AIR;
    return ids[std::size_t((x - x0) * ny + (y - y0))];
  }
};

constexpr double LANE_HALF = 1.5;  // half a lane's width: the lanes' strips meet at the kerbs
constexpr int PAVEMENT = 5;        // kerb and pavement beyond the carriageway

double segment_distance(double px, double py, const qorvale::LanePoint2& a, const qorvale::LanePoint2& b) {
  const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
  const double t = len2 > 0.0 ? std::clamp(((px - a.x) * dx + (py - a.y) * dy) / len2, 0.0, 1.0) : 0.0;
  return std::hypot(a.x + t * dx - px, a.y + t * dy - py);
}

// The streets of the district, in world columns, over the district claim's rectangle. A cell
// is asphalt when its centre lies within half a lane of a lane's centre line or inside the box
// that a junction's lane ends span; the cells within PAVEMENT of asphalt are concrete.
Paving district_paving(const qorvale::DistrictAsset& d) {
  Paving p{DISTRICT_X0, DISTRICT_Y0, DISTRICT_X1 - DISTRICT_X0 + 1, DISTRICT_Y1 - DISTRICT_Y0 + 1, {}};
  const double ax = d.anchor[0], ay = d.anchor[1];
  std::vector<std::uint8_t> road(std::size_t(p.nx * p.ny), 0);
  auto mark = [&](std::int64_t x, std::int64_t y) {
    if (x < p.x0 || y < p.y0 || x >= p.x0 + p.nx || y >= p.y0 + p.ny)
      throw std::runtime_error(fmt::format("street at ({}, {}) lies outside the district claim", x, y));
    road[std::size_t((x - p.x0) * p.ny + (y - p.y0))] = 1;
  };
  for (const qorvale::Lane& lane : d.lanes)
    for (std::size_t k = 1; k < lane.poly.size(); ++k) {
      const auto& a = lane.poly[k - 1];
      const auto& b = lane.poly[k];
      const auto lo_x = std::int64_t(std::floor(std::min(a.x, b.x) + ax - LANE_HALF)),
                 hi_x = std::int64_t(std::ceil(std::max(a.x, b.x) + ax + LANE_HALF));
      const auto lo_y = std::int64_t(std::floor(std::min(a.y, b.y) + ay - LANE_HALF)),
                 hi_y = std::int64_t(std::ceil(std::max(a.y, b.y) + ay + LANE_HALF));
      for (std::int64_t x = lo_x; x <= hi_x; ++x)
        for (std::int64_t y = lo_y; y <= hi_y; ++y)
          if (segment_distance(double(x) + 0.5 - ax, double(y) + 0.5 - ay, a, b) <= LANE_HALF) mark(x, y);
    }
  // A junction: where a lane group ends and the groups it leads on to begin.
  for (const auto& [group, link] : d.links) {
    if (link.out.empty()) continue;
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    auto span = [&](const qorvale::LanePoint2& q) {
      x0 = std::min(x0, q.x);
      y0 = std::min(y0, q.y);
      x1 = std::max(x1, q.x);
      y1 = std::max(y1, q.y);
    };
    for (const qorvale::Lane& lane : d.lanes) {
      if (lane.poly.empty()) continue;
      if (lane.group == group) span(lane.poly.back());
      if (std::find(link.out.begin(), link.out.end(), lane.group) != link.out.end()) span(lane.poly.front());
    }
    for (auto x = std::int64_t(std::floor(x0 + ax)); double(x) + 0.5 <= x1 + ax; ++x)
      for (auto y = std::int64_t(std::floor(y0 + ay)); double(y) + 0.5 <= y1 + ay; ++y)
        if (double(x) + 0.5 >= x0 + ax && double(y) + 0.5 >= y0 + ay) mark(x, y);
  }
  const qorvale::BlockId asphalt = qorvale::block_id("asphalt"), concrete = qorvale::block_id("concrete");
  p.ids.assign(road.size(), qorvale::AIR);
  for (std::int64_t i = 0; i < p.nx; ++i)
    for (std::int64_t j = 0; j < p.ny; ++j) {
      if (road[std::size_t(i * p.ny + j)]) {
        p.ids[std::size_t(i * p.ny + j)] = asphalt;
        continue;
      }
      bool kerb = false;
      for (std::int64_t di = -PAVEMENT; di <= PAVEMENT && !kerb; ++di)
        for (std::int64_t dj = -PAVEMENT; dj <= PAVEMENT && !kerb; ++dj) {
          const std::int64_t u = i + di, v = j + dj;
          kerb = u >= 0 && v >= 0 && u < p.nx && v < p.ny && road[std::size_t(u * p.ny + v)];
        }
      if (kerb) p.ids[std::size_t(i * p.ny + j)] = concrete;
    }
  return p;
}

std::uint8_t river_byte(double strength) {
  return static_cast<std::uint8_t>(util::round_half_even(std::clamp(strength, 0.0, 1.0) * 255.0));
}

TerrainClaim metro_claim(const qorvale::WorldGen& gen, const std::string& name, std::int64_t x0,
                         std::int64_t y0, std::int64_t w, std::int64_t h,
                         std::optional<std::array<std::int32_t, 3>> dress, const Paving* paving = nullptr) {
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
  std::vector<qorvale::BlockId> surface;
  if (paving) {
    surface.assign(heights.size(), qorvale::AIR);
    for (std::int64_t i = a; i < a + w; ++i)
      for (std::int64_t j = a; j < a + h; ++j) {
        const std::size_t k = std::size_t(i * ny + j);
        surface[k] = paving->at(bx0 + i, by0 + j);
        // A street runs at the street level, with no river under it.
        if (surface[k] != qorvale::AIR) {
          heights[k] = STREET_Z;
          river[k] = 0;
        }
      }
  }
  return TerrainClaim(name, x0, y0, w, h, a, {nx, ny}, std::move(heights), std::move(biome), std::move(river),
                      qorvale::WORLD_H, "qorvale-showcasegen: melbourne metro field, seed 1234", dress,
                      std::move(surface));
}

}  // namespace

std::vector<NamedClaim> melbourne_claims(const std::filesystem::path& root) {
  const qorvale::WorldGen gen(SEED);
  const Paving paving = district_paving(qorvale::load_asset(root / qorvale::DISTRICT_ASSETS.at("melbourne")));
  std::vector<NamedClaim> out;
  // No tree grows in the district: the tree line lies below its streets.
  const std::array<std::int32_t, 3> street_dress{qorvale::SNOW_LINE, qorvale::GLACIER_LINE,
                                                 STREET_Z - qorvale::SEA_LEVEL - 1};
  out.push_back(
      {"melbourne_terrain_claim.npz",
       metro_claim(gen, "melbourne_terrain_claim", DISTRICT_X0, DISTRICT_Y0, DISTRICT_X1 - DISTRICT_X0 + 1,
                   DISTRICT_Y1 - DISTRICT_Y0 + 1, street_dress, &paving)});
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
