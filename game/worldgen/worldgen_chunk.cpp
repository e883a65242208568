// Chunk generation: strata, soils, rock dress, sea, caves, lava, ores and bedrock, then
// the trees and the ground decoration.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "game/world/config.h"
#include "game/world/config_terrain.h"
#include "game/worldgen/worldgen.h"
#include "game/worldgen/worldgen_ids.h"
#include "game/worldgen/worldgen_ring.h"
#include "util/pymath.h"

namespace qorvale {

const GenIds& GenIds::get() {
  static const GenIds ids{
      block_id("grass"),       block_id("dirt"),         block_id("stone"),      block_id("bedrock"),
      block_id("sand"),        block_id("sandstone"),    block_id("gravel"),     block_id("water"),
      block_id("lava"),        block_id("snowy_grass"),  block_id("snow"),       block_id("ice"),
      block_id("granite"),     block_id("slate"),        block_id("basalt"),     block_id("mossy_rock"),
      block_id("forest_moss"), block_id("forest_floor"), block_id("mud"),        block_id("clay"),
      block_id("coal_ore"),    block_id("iron_ore"),     block_id("gold_ore"),   block_id("diamond_ore"),
      block_id("oak_log"),     block_id("oak_leaves"),   block_id("spruce_log"), block_id("spruce_leaves")};
  return ids;
}

namespace {

struct Ore {
  BlockId GenIds::*block;
  int lowest, bound;
  double threshold, offset;
};
constexpr Ore ORES[] = {
    {&GenIds::coal_ore, SEA_LEVEL - 64, SEA_LEVEL + 110, 0.615, 0},
    {&GenIds::iron_ore, SEA_LEVEL - 104, SEA_LEVEL + 110, 0.655, 100},
    {&GenIds::gold_ore, 4, SEA_LEVEL - 64, 0.7, 200},
    {&GenIds::diamond_ore, 2, SEA_LEVEL - 100, 0.715, 300},
};

// Writes id into z0..z1 inclusive, clipped to the column.
void fill(BlockId* col, int z0, int z1, BlockId id) {
  z0 = std::max(z0, 0);
  z1 = std::min(z1, WORLD_H - 1);
  for (int z = z0; z <= z1; ++z) col[z] = id;
}

bool land(BiomeId b) { return b != OCEAN && b != BEACH; }

// Cells under a paved column's top that caves leave whole.
constexpr int PAVED_BED = 8;

// The lowest cave height, and the cave and ore noises' lattice work over every height they
// can sample; a column takes the prefix up to its own top.
constexpr int CAVE_LO = 2;
struct CaveHeights {
  Fbm3Heights cheese = Fbm3Heights::range(CAVE_LO, WORLD_H - 20, 0.0, 1.6, 3, 1.0 / 46);
  Fbm3Heights tunnel = Fbm3Heights::range(CAVE_LO, WORLD_H - 20, 0.0, 2.2, 2, 1.0 / 60);
  std::vector<Fbm3Heights> ore;
  CaveHeights() {
    for (const Ore& o : ORES)
      ore.push_back(Fbm3Heights::range(o.lowest, o.bound, o.offset / 2, 1.35, 1, 1.0 / 7.5));
  }
};
const CaveHeights& cave_heights() {
  static const CaveHeights h;
  return h;
}

// Flags the blocks of four cells of flags[0..n) that hold a set flag.
void any_per_block(const std::uint8_t* flags, std::size_t n, std::uint8_t* blocks) {
  std::size_t b = 0;
  for (; 4 * b + 4 <= n; ++b) {
    std::uint32_t four;
    std::memcpy(&four, flags + 4 * b, sizeof four);
    blocks[b] = four != 0;
  }
  if (4 * b < n) {
    std::uint8_t any = 0;
    for (std::size_t q = 4 * b; q < n; ++q) any |= flags[q];
    blocks[b] = any;
  }
}

// Whether any of the four cells from col on is ground with open cells above and below it;
// the four ids are tested at once as one word.
bool ground_between_open(const BlockId* col) {
  static_assert(sizeof(BlockId) == 2 && AIR == 0);
  std::uint64_t at, up, down;
  std::memcpy(&at, col, sizeof at);
  std::memcpy(&up, col + 1, sizeof up);
  std::memcpy(&down, col - 1, sizeof down);
  // The top bit of each id's lane, set where the id is not AIR.
  constexpr std::uint64_t LOW = 0x7fff7fff7fff7fffULL, HIGH = ~LOW;
  auto set = [](std::uint64_t w) { return (((w & LOW) + LOW) | w) & HIGH; };
  return (set(at) & ~set(up) & ~set(down)) != 0;
}

// Far above the rounding in the octave sums (some 1e-15), far below any margin that
// decides a cell.
constexpr double SETTLED = 1e-9;

// What `fbm3_above` needs besides the column: for each octave o from 1 on, and once more
// after the last, the sum below which a cell cannot pass whatever the octaves from o on add
// (at most NOISE3_BOUND times their amplitudes); and working arrays.
struct Above {
  Above(const Fbm3Heights& heights_, const double* thr_, std::size_t cells)
      : heights(heights_), thr(thr_), acc(heights_.padded_size()), blocks(heights_.padded_size() / 4 + 1) {
    const double norm = heights.norm();
    // The last limit, with nothing left to add, bounds the full sum.
    for (int o = 1; o <= heights.octaves(); ++o) {
      double rest = 0.0;
      for (int r = o; r < heights.octaves(); ++r) rest += heights.amp(r) * NOISE3_BOUND;
      std::vector<double>& lim = least.emplace_back(heights.padded_size());
      for (std::size_t q = 0; q < std::min(cells, lim.size()); ++q) lim[q] = norm * thr[q] - SETTLED - rest;
    }
  }
  const Fbm3Heights& heights;
  const double* thr;
  std::vector<std::vector<double>> least;  // [o - 1][q], o = 1 .. octaves
  std::vector<double> acc;
  std::vector<std::uint8_t> blocks;
};

// pass[q] = whether fbm3 > thr[q] at the first n cells of the heights, fbm3 the value
// fbm3_heights gives. An octave is left out of the blocks of four where no cell's sum so far
// reaches its limit; a cell that misses an octave so stays below its threshold whatever is
// added to it later, so only cells with their full value can pass.
void fbm3_above(const Noise& noise, double x, double y, std::size_t n, std::uint8_t* pass, Above& s) {
  const Fbm3Heights& heights = s.heights;
  const double norm = heights.norm();
  std::fill_n(s.acc.begin(), heights.padded_size(), 0.0);
  noise.fbm3_octave(x, y, heights, 0, n, s.acc.data());
  for (int o = 1; o < heights.octaves(); ++o) {
    const double* lim = s.least[static_cast<std::size_t>(o - 1)].data();
    for (std::size_t b = 0; 4 * b < n; ++b) {
      const double* a = s.acc.data() + 4 * b;
      const double* l = lim + 4 * b;
      s.blocks[b] = (a[0] > l[0]) | (a[1] > l[1]) | (a[2] > l[2]) | (a[3] > l[3]);
    }
    noise.fbm3_octave(x, y, heights, o, n, s.acc.data(), s.blocks.data());
  }
  // A sum at or below its last limit cannot pass, so the division is only made near it.
  const double* lim = s.least.back().data();
  for (std::size_t q = 0; q < n; ++q)
    pass[q] = s.acc[q] > lim[q] && (norm == 1.0 ? s.acc[q] : s.acc[q] / norm) > s.thr[q];
}

}  // namespace

std::shared_ptr<ChunkCells> WorldGen::generate_chunk(std::int64_t cx, std::int64_t cy) const {
  return build_chunk(cx, cy, false);
}

std::shared_ptr<ChunkCells> WorldGen::generate_chunk_literal(std::int64_t cx, std::int64_t cy) const {
  return build_chunk(cx, cy, true);
}

std::shared_ptr<ChunkCells> WorldGen::build_chunk(std::int64_t cx, std::int64_t cy, bool literal) const {
  const GenIds& id = GenIds::get();
  const std::shared_ptr<const ClaimList> claims_ref = _claims.load();
  const ClaimList& claims = *claims_ref;
  const std::int64_t x0 = 16 * cx, y0 = 16 * cy;

  // 1. Column query over the chunk and a one-column ring.
  std::vector<std::int64_t> rx(RING * RING), ry(RING * RING);
  for (int ix = 0; ix < RING; ++ix)
    for (int iy = 0; iy < RING; ++iy) {
      rx[ix * RING + iy] = x0 - 1 + ix;
      ry[ix * RING + iy] = y0 - 1 + iy;
    }
  const ColumnInfo ring = column_info_with(claims, rx, ry, true);
  const std::vector<std::int32_t>& ring_h = ring.height;

  constexpr int N = CHUNK * CHUNK;
  std::vector<std::int64_t> wx(N), wy(N);
  std::vector<int> hh(N), slope(N);
  std::vector<BiomeId> bio(N);
  int max_h = 0;
  bool second_gen = false;
  for (int lx = 0; lx < CHUNK; ++lx)
    for (int ly = 0; ly < CHUNK; ++ly) {
      const int c = lx * CHUNK + ly, r = ring_at(lx, ly);
      wx[c] = x0 + lx;
      wy[c] = y0 + ly;
      hh[c] = ring_h[r];
      bio[c] = ring.biome[r];
      const int nb[4] = {ring_h[r - RING], ring_h[r + RING], ring_h[r - 1], ring_h[r + 1]};
      int s = 0;
      for (int v : nb) s = std::max(s, std::abs(hh[c] - v));
      slope[c] = s;
      max_h = std::max(max_h, hh[c]);
      second_gen |= bio[c] > BEACH;
    }

  // Paved columns keep a sound bed under their paving: no rock dress, cave, tree or plant.
  const std::vector<BlockId> pave = paving_with(claims, wx, wy);

  auto cells = std::make_shared<ChunkCells>();
  // make_shared value-initialises the ids: every cell starts as air.
  static_assert(AIR == 0);
  auto column = [&](int c) { return cells->ids.data() + static_cast<std::size_t>(c) * WORLD_H; };

  for (int c = 0; c < N; ++c) {
    BlockId* col = column(c);
    const int h = hh[c];
    const double x = static_cast<double>(wx[c]), y = static_cast<double>(wy[c]);
    // 2.-4. Strata, sand and snowy soil.
    fill(col, 0, h - 4, id.stone);
    fill(col, h - 3, h - 1, id.dirt);
    fill(col, h, h, id.grass);
    if (bio[c] == DESERT || bio[c] == BEACH) {
      fill(col, h - 3, h, id.sand);
      fill(col, h - 6, h - 4, id.sandstone);
    }
    if (bio[c] == SNOWY) fill(col, h, h, id.snowy_grass);
    // 5. Second-generation soils.
    if (second_gen) {
      const BiomeId b = bio[c];
      if (b == TAIGA || b == WETLAND || b == SCLEROPHYLL) {
        const double pat = n_strata.fbm2(x + 87, y + 87, 2, 2.0, 0.5, 1.0 / 34);
        const double pat2 = n_strata.fbm2(x - 149, y + 149, 2, 2.0, 0.5, 1.0 / 19);
        if (b == TAIGA) {
          if (pat > -0.2) fill(col, h, h, id.forest_moss);
          if (pat2 > 0.4) fill(col, h, h, id.forest_floor);
        } else if (b == WETLAND) {
          fill(col, h, h, id.dirt);
          if (pat2 > 0.12) {
            fill(col, h, h, id.mud);
            fill(col, h - 3, h - 2, id.clay);
          }
        } else {
          if (pat > 0.02) fill(col, h, h, id.dirt);
          if (pat > 0.26) fill(col, h, h, id.gravel);
        }
      } else if (b == TROPICAL) {
        fill(col, h - 6, h - 3, id.sand);
      }
    }
    // 6. Ocean floor.
    if (bio[c] == OCEAN)
      fill(col, h - 3, h, n_humid.fbm2(x, y, 2, 2.0, 0.5, 1.0 / 23) > 0.05 ? id.gravel : id.sand);
    // 7. Lake beds.
    if (land(bio[c]) && bio[c] != SNOWY && h < SEA_LEVEL && h >= 0 && h < WORLD_H && col[h] == id.grass)
      col[h] = id.dirt;
    if (pave[c] != AIR) fill(col, h, h, pave[c]);
  }

  // 8.-11. Rock dress, scree, snow and ice.
  const DressLines dress = dress_lines_with(claims, wx, wy);
  for (int c = 0; c < N; ++c) {
    if (!land(bio[c]) || pave[c] != AIR) continue;
    BlockId* col = column(c);
    const int h = hh[c], rel = h - SEA_LEVEL;
    const double snow_line = dress.snow[c], glacier_line = dress.glacier[c];
    const bool cliff = slope[c] >= CLIFF_SLOPE && rel >= 2;
    const bool talus = slope[c] >= SCREE_SLOPE && slope[c] < CLIFF_SLOPE && rel >= ROCK_LINE;
    const bool snowcap = slope[c] < CLIFF_SLOPE && rel >= snow_line;
    if (!(cliff || talus || snowcap)) continue;
    const double x = static_cast<double>(wx[c]), y = static_cast<double>(wy[c]);
    const bool mossy = n_humid.fbm2(x, y, 3, 2.0, 0.5, 1.0 / 480) > 0.1 && rel < ROCK_LINE + 6;
    const bool dike = n_strata.fbm2(x + 555, y - 555, 2, 2.0, 0.5, 1.0 / 90) > 0.22;
    const std::int64_t warp = util::round_half_even(n_strata.fbm2(x, y, 2, 2.0, 0.5, 1.0 / 48) * 9);
    for (int z = std::max(h - 3, 0); z <= std::min(h, WORLD_H - 1); ++z) {
      BlockId rock = id.granite;
      if (mossy)
        rock = id.mossy_rock;
      else if (dike)
        rock = id.basalt;
      else if (util::floormod(z + warp, 13) < 3)
        rock = id.slate;
      col[z] = rock;
    }
    if (talus && rel < snow_line && n_strata.fbm2(x + 321, y - 321, 2, 2.0, 0.5, 1.0 / 26) > 0)
      fill(col, h - 1, h, id.gravel);
    if (snowcap) {
      const int depth = static_cast<int>(
          std::clamp(1.0 + std::floor((rel - snow_line) / 18), 1.0, static_cast<double>(SNOW_DEPTH_MAX)));
      fill(col, h - depth + 1, h, id.snow);
      if (rel >= glacier_line && slope[c] < SCREE_SLOPE &&
          n_strata.fbm2(x - 777, y + 333, 2, 2.0, 0.5, 1.0 / 70) > 0.15)
        fill(col, h, h, id.ice);
    }
  }

  // 12. Sea: the open cells up to sea level, inclusive.
  for (int c = 0; c < N; ++c) {
    BlockId* col = column(c);
    for (int z = std::max(hh[c] + 1, 0); z <= SEA_LEVEL; ++z)
      if (col[z] == AIR) col[z] = id.water;
  }

  // 13. Caves over z = 2 .. z_cave - 1.
  const int z_cave = std::min(WORLD_H - 20, max_h + 2);
  std::vector<std::uint8_t> claimed(N, 0);
  for (const ClaimField& f : claim_fields(claims, wx, wy))
    for (std::size_t q = 0; q < f.index.size(); ++q)
      if (f.weight[q] >= 0.5) claimed[f.index[q]] = 1;
  const CaveHeights& heights = cave_heights();
  auto bias = [](int z) { return std::clamp((SEA_LEVEL - 6 - z) * 0.004, 0.0, 0.1); };
  auto width = [](int z) { return 0.055 + std::clamp((SEA_LEVEL - z) * 0.0009, 0.0, 0.03); };
  // Per cave cell q, at z = 2 + q: the cheese threshold and the tunnel half width.
  std::vector<double> cheese_thr(WORLD_H), tunnel_width(WORLD_H), t(WORLD_H);
  for (int z = CAVE_LO; z < WORLD_H; ++z) {
    cheese_thr[z - CAVE_LO] = 0.4 - bias(z);
    tunnel_width[z - CAVE_LO] = width(z);
  }
  Above work(heights.cheese, cheese_thr.data(), cheese_thr.size());
  // A column's highest carvable cell and the highest its noise is needed at.
  struct CaveColumn {
    int limit, z_hi;
  };
  auto cave_column = [&](int c) {
    const int h = hh[c];
    const bool guarded = bio[c] == OCEAN || bio[c] == BEACH || (claimed[c] && h <= SEA_LEVEL);
    const int limit = pave[c] != AIR ? h - PAVED_BED - 1 : guarded ? h - 4 : h + 1;
    // Above the column's own height everything is still air or water, which caves
    // never clear, so the noise is only needed up to the column top.
    return CaveColumn{limit, literal ? z_cave - 1 : std::min({limit, h, z_cave - 1})};
  };
  auto clear = [&](int c, int limit, int z) {
    BlockId* col = column(c);
    if (z <= limit && col[z] != AIR && col[z] != id.water) col[z] = AIR;
  };
  if (literal)
    for (int c = 0; c < N; ++c) {
      const auto [limit, z_hi] = cave_column(c);
      const double x = static_cast<double>(wx[c]), y = static_cast<double>(wy[c]);
      for (int z = CAVE_LO; z <= z_hi; ++z) {
        const double zd = static_cast<double>(z);
        const double ch = n_cave.fbm3(x, y, 1.6 * zd, 3, 2.0, 0.5, 1.0 / 46);
        const double a = n_tun1.fbm3(x, y, 2.2 * zd, 2, 2.0, 0.5, 1.0 / 60);
        const double b = n_tun2.fbm3(x, y, 2.2 * zd, 2, 2.0, 0.5, 1.0 / 60);
        if (ch > 0.4 - bias(z) || (std::fabs(a) < width(z) && std::fabs(b) < width(z))) clear(c, limit, z);
      }
    }
  // Four columns at a time: the cheese per column, the first tunnel noise for the four at
  // once, the second per column over the cells still narrow.
  std::vector<std::uint8_t> carved(WORLD_H), narrow(WORLD_H), blocks(WORLD_H / 4 + 1);
  std::vector<std::uint8_t> solid(4 * WORLD_H);
  std::vector<double> t4(4 * WORLD_H);
  for (int c0 = 0; c0 < N && !literal; c0 += 4) {
    CaveColumn cc[4];
    std::size_t n[4], n_max = 0;
    double x[4], y[4];
    for (int l = 0; l < 4; ++l) {
      const int c = c0 + l;
      cc[l] = cave_column(c);
      n[l] = cc[l].z_hi >= CAVE_LO ? static_cast<std::size_t>(cc[l].z_hi - CAVE_LO + 1) : 0;
      n_max = std::max(n_max, n[l]);
      x[l] = static_cast<double>(wx[c]);
      y[l] = static_cast<double>(wy[c]);
      std::uint8_t* whole = solid.data() + l * WORLD_H;
      if (n[l] == 0) continue;
      fbm3_above(n_cave, x[l], y[l], n[l], carved.data(), work);
      for (std::size_t q = 0; q < n[l]; ++q) {
        whole[q] = !carved[q];
        if (carved[q]) clear(c, cc[l].limit, CAVE_LO + static_cast<int>(q));
      }
    }
    if (n_max == 0) continue;
    n_tun1.fbm3_heights4(x, y, heights.tunnel, n_max, t4.data());
    for (int l = 0; l < 4; ++l) {
      const int c = c0 + l;
      const std::uint8_t* whole = solid.data() + l * WORLD_H;
      // The second tunnel noise only decides the cells the noises before it leave whole.
      for (std::size_t q = 0; q < n[l]; ++q)
        narrow[q] = whole[q] && std::fabs(t4[4 * q + static_cast<std::size_t>(l)]) < tunnel_width[q];
      any_per_block(narrow.data(), n[l], blocks.data());
      n_tun2.fbm3_heights(x[l], y[l], heights.tunnel, n[l], t.data(), blocks.data());
      for (std::size_t q = 0; q < n[l]; ++q)
        if (narrow[q] && std::fabs(t[q]) < tunnel_width[q])
          clear(c, cc[l].limit, CAVE_LO + static_cast<int>(q));
    }
  }

  // 14. Lava in the open cells at the bottom of the cave range.
  for (int c = 0; c < N; ++c) {
    BlockId* col = column(c);
    for (int z = 2; z <= std::min(11, z_cave - 1); ++z)
      if (col[z] == AIR) col[z] = id.lava;
  }

  // 15. Floating blocks: ground with every neighbour open is removed.
  {
    auto open_inside = [&](int lx, int ly, int z) { return cells->ids[ChunkCells::index(lx, ly, z)] == AIR; };
    auto open_side = [&](int lx, int ly, int z) {
      if (lx >= 0 && lx < CHUNK && ly >= 0 && ly < CHUNK) return open_inside(lx, ly, z);
      return z > ring_h[ring_at(lx, ly)] && z > SEA_LEVEL;
    };
    // Nothing stands above the highest column or the sea yet, so the scan stops there.
    const int z_top = std::min(WORLD_H - 2, std::max(max_h, SEA_LEVEL));
    std::vector<int> drop;
    for (int lx = 0; lx < CHUNK; ++lx)
      for (int ly = 0; ly < CHUNK; ++ly) {
        const BlockId* col = column(lx * CHUNK + ly);
        for (int z = 1; z <= z_top; ++z) {
          // Four heights at a time are passed over while none is ground between open cells.
          if (z + 3 <= z_top && !ground_between_open(col + z)) {
            z += 3;
            continue;
          }
          const BlockId b = col[z];
          if (b == AIR || col[z + 1] != AIR || col[z - 1] != AIR) continue;
          if (b == id.water || b == id.lava) continue;
          if (open_side(lx - 1, ly, z) && open_side(lx + 1, ly, z) && open_side(lx, ly - 1, z) &&
              open_side(lx, ly + 1, z))
            drop.push_back(ChunkCells::index(lx, ly, z));
        }
      }
    for (int i : drop) cells->ids[i] = AIR;
  }

  // 16. Ores, in the stone as it stands before the first vein.
  {
    std::vector<std::uint8_t> stone(CHUNK_CELLS, 0);
    std::vector<int> col_top(N, 0);  // one above the column's highest stone
    int top = 0;
    // Stone lies only at or below the highest column.
    const int z_stone = std::min(WORLD_H - 1, max_h);
    for (int c = 0; c < N; ++c) {
      const BlockId* col = column(c);
      std::uint8_t* is_stone = stone.data() + static_cast<std::size_t>(c) * WORLD_H;
      for (int z = 0; z <= z_stone; ++z) is_stone[z] = col[z] == id.stone;
      for (int z = z_stone; z >= 0; --z)
        if (is_stone[z]) {
          col_top[c] = z + 1;
          break;
        }
      top = std::max(top, col_top[c]);
    }
    std::vector<double> vein(4 * WORLD_H);
    for (std::size_t r = 0; r < std::size(ORES); ++r) {
      const Ore& ore = ORES[r];
      const int z_end = std::min(ore.bound, top);
      const double half = ore.offset / 2;
      if (literal) {
        for (int c = 0; c < N; ++c) {
          const double x = static_cast<double>(wx[c]) + ore.offset;
          const double y = static_cast<double>(wy[c]) - ore.offset;
          BlockId* col = column(c);
          const std::uint8_t* is_stone = stone.data() + static_cast<std::size_t>(c) * WORLD_H;
          for (int z = ore.lowest; z < z_end; ++z)
            if (is_stone[z] && n_ore.fbm3(x, y, (z + half) * 1.35, 1, 2.0, 0.5, 1.0 / 7.5) > ore.threshold)
              col[z] = id.*ore.block;
        }
        continue;
      }
      // Four columns at a time, each up to its own highest stone.
      static_assert(N % 4 == 0);
      const BlockId block = id.*ore.block;
      for (int c0 = 0; c0 < N; c0 += 4) {
        int z_hi[4], z_max = ore.lowest;
        double x[4], y[4];
        for (int l = 0; l < 4; ++l) {
          z_hi[l] = std::min(z_end, col_top[c0 + l]);
          z_max = std::max(z_max, z_hi[l]);
          x[l] = static_cast<double>(wx[c0 + l]) + ore.offset;
          y[l] = static_cast<double>(wy[c0 + l]) - ore.offset;
        }
        if (z_max <= ore.lowest) continue;
        n_ore.fbm3_heights4(x, y, heights.ore[r], static_cast<std::size_t>(z_max - ore.lowest), vein.data());
        // Veins are rare: the noise is tested first, for the four columns at once.
        const double thr = ore.threshold;
        const double* v = vein.data();
        for (int z = ore.lowest; z < z_max; ++z, v += 4) {
          if (!((v[0] > thr) | (v[1] > thr) | (v[2] > thr) | (v[3] > thr))) continue;
          for (int l = 0; l < 4; ++l)
            if (v[l] > thr && z < z_hi[l] && stone[static_cast<std::size_t>(c0 + l) * WORLD_H + z])
              column(c0 + l)[z] = block;
        }
      }
    }
  }

  // 17. Bedrock: the floor, and a checkerboard above it.
  for (int c = 0; c < N; ++c) {
    BlockId* col = column(c);
    col[0] = id.bedrock;
    if (util::floormod(341 * wx[c] + 173 * wy[c], 2) == 0) col[1] = id.bedrock;
  }

  // 18. Trees, trunk columns and ground decoration.
  stamp_trees(*cells, cx, cy);
  decorate(*cells, claims, cx, cy, ring_h, bio, pave);
  return cells;
}

}  // namespace qorvale
