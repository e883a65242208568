/*
 * Turns a world recipe into map tiles and the manifest that places them in the world. The recipe's
 * inputs feed both the fingerprint, which records what a map was made from, and the painter, which
 * wraps a generator with the claims applied. The levels are squares around one point, and the
 * manifest and the tile painting both derive their coordinates from the same level, so the two
 * have to change together. Painting samples the generator once per pixel, picks a ground colour,
 * shades land and lays paving on top.
 */
#include "tools/mapgen/mapgen.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <system_error>
#include <tuple>

#include "game/buildapi/factory.h"
#include "game/world/blocks.h"
#include "game/world/config.h"
#include "game/worldgen/archetype.h"
#include "game/worldgen/terrainclaim.h"
#include "util/crc32.h"
#include "util/fs.h"
#include "util/sha1.h"

namespace mapgen {

namespace fs = std::filesystem;
using qorvale::BiomeId;

namespace {

using Rgb = std::array<double, 3>;

// Plains, forest, desert, snowy, ocean, beach, taiga, wetland, tropical, sclerophyll.
constexpr std::array<Rgb, 10> BIOME{{{138, 182, 98},
                                     {82, 138, 72},
                                     {226, 206, 150},
                                     {238, 242, 246},
                                     {150, 196, 214},
                                     {234, 222, 174},
                                     {96, 128, 100},
                                     {112, 152, 124},
                                     {74, 154, 76},
                                     {156, 164, 104}}};
// The manifest repeats DEEP as its fill colour, so change both together.
constexpr Rgb SHALLOW{116, 176, 218}, DEEP{38, 84, 150}, RIVER{84, 150, 208}, ROCK{150, 146, 140},
    ROAD{92, 92, 98}, PAVEMENT{178, 176, 170};

// Doesn't clamp t; callers pass 0 to 1.
Rgb mix(const Rgb& a, const Rgb& b, double t) {
  return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

std::uint8_t channel(double v) {
  return static_cast<std::uint8_t>(std::clamp(std::floor(v + 0.5), 0.0, 255.0));
}

// Light from the north-west at 45 degrees, relative to flat ground, softened and stepped in
// 1/32 so that the tiles compress well.
double hillshade(double dzdx, double dzdy) {
  // Flat ground gives lit = 1 and a factor of 1. A slope rising 1 per block to the east gives 2 /
  // sqrt(2) = 1.414, then k = 1.145, stepped to 37/32.
  const double lit = (dzdx - dzdy + 1.0) / std::sqrt(1.0 + dzdx * dzdx + dzdy * dzdy);
  const double k = std::clamp(1.0 + 0.35 * (lit - 1.0), 0.72, 1.18);
  return std::floor(k * 32.0 + 0.5) / 32.0;
}

std::string file_digest(const fs::path& file) { return util::sha1_hex(util::read_file(file)); }

}  // namespace

Inputs melbourne_inputs(const fs::path& root) {
  Inputs in;
  const auto& recipe = qorvale::RECIPES().at("melbourne");
  in.seed = recipe.seed;
  in.archetype = std::string(qorvale::DEFAULT);
  // Claims only as a whole: a part of the recipe is no world anybody plays.
  std::vector<std::string> claims;
  bool complete = true;
  for (const auto& step : recipe.steps) {
    if (step.kind != "claim") continue;
    // With an error code the test reports a failure as a missing file instead of throwing.
    std::error_code ec;
    if (!fs::is_regular_file(root / step.path, ec)) complete = false;
    claims.push_back(step.path);
  }
  if (complete) in.claims = std::move(claims);
  return in;
}

// The digests reveal a claim file edited under the same name. The painting code isn't hashed, so a
// change to it shows only through GENERATOR_VERSION.
util::Json fingerprint(const fs::path& root, const Inputs& in) {
  util::Json claims = util::Json::array();
  for (const std::string& c : in.claims) claims.push_back({{"file", c}, {"sha1", file_digest(root / c)}});
  return {{"generator", fmt::format("qorvale-mapgen {}", GENERATOR_VERSION)},
          {"seed", in.seed},
          {"archetype", in.archetype},
          {"claims", std::move(claims)}};
}

std::vector<Level> levels_around(long long sx, long long sy) {
  std::vector<Level> out;
  // Span divided by blocks per pixel is 2048 for each level, so all have the same pixel size.
  // Around x = 100 the streets level runs from -924 up to, but not including, 1124.
  for (const auto& [id, bpp, span] :
       {std::tuple{"streets", 1, 2048LL}, {"suburbs", 2, 4096LL}, {"region", 4, 8192LL}})
    out.push_back({id, bpp, sx - span / 2, sy - span / 2, span});
  return out;
}

Painter make_painter(const fs::path& root, const Inputs& in) {
  Painter p;
  p.gen = std::make_shared<qorvale::WorldGen>(in.seed, std::string_view(in.archetype));
  if (!in.claims.empty()) {
    qorvale::ClaimList claims;
    for (const std::string& c : in.claims) claims.push_back(qorvale::TerrainClaim::load(root / c));
    p.gen->set_claims(std::move(claims));
  }
  return p;
}

util::Json manifest(const Inputs& in, const util::Json& source, const std::vector<Level>& levels) {
  util::Json ls = util::Json::array();
  for (const Level& l : levels) {
    // The affine maps world to level pixels and flips y, as image rows grow southwards. With x0 =
    // y0 = -2048, span 4096 and k = 0.5, world (0, 0) lands on pixel (1024, 1024).
    const double k = 1.0 / l.blocks_per_px;
    const long long top = l.y0 + l.span;
    ls.push_back({{"id", l.id},
                  {"affine", {{k, 0.0, -double(l.x0) * k}, {0.0, -k, double(top) * k}}},
                  {"coverage_world", {l.x0, l.y0, l.span, l.span}},
                  {"grid", {l.grid(), l.grid()}},
                  {"blocks_per_px", l.blocks_per_px},
                  {"fill_rgba", {38, 84, 150, 255}}});
  }
  std::string credit = fmt::format("terrain of seed {}", in.seed);
  // Short enough for the minimap, which draws it inside the map.
  if (!in.claims.empty()) credit += " with its claims";
  return {{"format", "qormap-1"},  {"world_axis_bearing_deg", 0}, {"tile_px", TILE_PX},
          {"attribution", credit}, {"levels", std::move(ls)},     {"source", source}};
}

util::Image paint_tile(const Painter& painter, const Level& level, int col, int row) {
  const int n = TILE_PX, pad = n + 2, b = level.blocks_per_px;
  const long long top = level.y0 + level.span;
  // Pixel (px, py) of the level samples the column under its centre; the ring of one pixel
  // around the tile is for the slopes.
  std::vector<std::int64_t> wx(std::size_t(pad) * pad), wy(wx.size());
  for (int j = 0; j < pad; ++j)
    for (int i = 0; i < pad; ++i) {
      // Counted over the whole level, so the ring takes the same columns as the neighbouring tiles
      // and slopes match across the seams.
      const long long px = static_cast<long long>(col) * n + i - 1,
                      py = static_cast<long long>(row) * n + j - 1;
      wx[std::size_t(j) * pad + i] = level.x0 + px * b + b / 2;
      // The row's blocks lie below top, which is itself outside the level: with b = 1 row 0
      // samples top - 1, with b = 4 it samples top - 2.
      wy[std::size_t(j) * pad + i] = top - py * b - (b + 1) / 2;
    }
  const qorvale::ColumnInfo info = painter.gen->column_info(wx, wy);
  std::vector<std::int64_t> cx, cy;
  cx.reserve(std::size_t(n) * n);
  cy.reserve(std::size_t(n) * n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) {
      cx.push_back(wx[std::size_t(j) * pad + i]);
      cy.push_back(wy[std::size_t(j) * pad + i]);
    }
  // River and paving are asked for the n x n tile without the ring, hence the two indices below:
  // at for the padded grid, k for the tile.
  const std::vector<double> river = painter.gen->river_field(cx, cy);
  // The streets as the claims pave them: asphalt carriageways, every other paving as pavement.
  const std::vector<qorvale::BlockId> paving = painter.gen->paving(cx, cy);
  const qorvale::BlockId asphalt = qorvale::block_id("asphalt");

  constexpr int SEA_LINE = qorvale::SEA_LEVEL - 1;
  util::Image img(n, n, 3, 8);
  const auto h = [&](int i, int j) { return double(info.height[std::size_t(j) * pad + i]); };
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= n; ++i) {
      const std::size_t at = std::size_t(j) * pad + i;
      const double height = h(i, j);
      const std::size_t k = std::size_t(j - 1) * n + std::size_t(i - 1);
      Rgb c;
      // Sea is tested before river, so a river column below the line gets sea colour. Depth is
      // stepped in sixteenths over 40 blocks: 10 below the line gives 0.25.
      if (height < SEA_LINE) {
        const double depth = std::clamp((SEA_LINE - height) / 40.0, 0.0, 1.0);
        c = mix(SHALLOW, DEEP, std::floor(depth * 16.0) / 16.0);
      } else if (river[k] > 0.0) {
        c = RIVER;
      } else {
        const BiomeId bio = info.biome[at];
        // The table is indexed by biome id, so its order must follow the ids; an id outside 0 to 9
        // takes the nearest end.
        c = BIOME[std::size_t(std::clamp<int>(bio, 0, 9))];
        // Rock begins 70 blocks above sea level and is full at 130, in eighths: at 110 the share
        // is 0.667, stepped down to 5/8.
        const double rock = std::clamp((height - (qorvale::SEA_LEVEL + 70)) / 60.0, 0.0, 1.0);
        if (rock > 0.0) c = mix(c, ROCK, std::floor(rock * 8.0) / 8.0);
        // Slopes per block, north positive: the row above is north.
        const double dzdx = (h(i + 1, j) - h(i - 1, j)) / (2.0 * b);
        const double dzdy = (h(i, j - 1) - h(i, j + 1)) / (2.0 * b);
        const double shade = hillshade(dzdx, dzdy);
        c = {c[0] * shade, c[1] * shade, c[2] * shade};
      }
      // Comes last, so paving covers water as well as land and keeps its flat colour without
      // shading.
      if (paving[k] != qorvale::AIR) c = paving[k] == asphalt ? ROAD : PAVEMENT;
      for (int ch = 0; ch < 3; ++ch) img.set(i - 1, j - 1, ch, channel(c[std::size_t(ch)]));
    }
  }
  return img;
}

}  // namespace mapgen
