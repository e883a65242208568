// Ground decoration: single plant blocks scattered over a freshly generated chunk.
#include <algorithm>
#include <cmath>

#include "game/world/config.h"
#include "game/world/config_flora.h"
#include "game/world/config_terrain.h"
#include "game/worldgen/worldgen.h"
#include "game/worldgen/worldgen_ids.h"
#include "game/worldgen/worldgen_ring.h"
#include "util/pymath.h"

namespace qorvale {

namespace {

// Evaluated at compile time, so the assertion below can stop the build when the table's weights do
// not add up to a whole.
constexpr double grass_split_sum() {
  double s = 0;
  for (const auto& e : FLORA_GRASS_SPLIT) s += e.second;
  return s;
}
// The tolerance is needed because decimal fractions rarely add up exactly in binary. If the total
// fell well short of 1, the search in decorate would hand the whole shortfall to the last entry.
static_assert(grass_split_sum() > 1 - 1e-9 && grass_split_sum() < 1 + 1e-9, "FLORA_GRASS_SPLIT != 1.0");

struct DecorIds {
  BlockId reed, water_lily, seagrass, kelp, tall_grass, dry_grass, bush_autumn, bolete, fly_agaric,
      forest_logs, cactus, yucca, cactus_flower, bush_snow, snow_logs;
  BlockId tree_autumn, tree_birch, tree_pine, tree_dead_birch;
  std::array<BlockId, FLORA_GRASS_SPLIT.size()> scatter;
  // Running sum of the weights, index for index with scatter: weights of 0.5, 0.3 and 0.2 would be
  // stored as 0.5, 0.8 and 1.0.
  std::array<double, FLORA_GRASS_SPLIT.size()> cumulative;
  std::array<bool, FLORA_GRASS_SPLIT.size()> forest_only, flower;

  static const DecorIds& get() {
    // A function-local static runs its initialiser once, on the first call, so the lookups by name
    // are not repeated for every chunk.
    static const DecorIds ids = [] {
      DecorIds d{};
      d.reed = block_id("reed");
      d.water_lily = block_id("water_lily");
      d.seagrass = block_id("seagrass");
      d.kelp = block_id("kelp");
      d.tall_grass = block_id("tall_grass");
      d.dry_grass = block_id("dry_grass");
      d.bush_autumn = block_id("bush_autumn");
      d.bolete = block_id("bolete");
      d.fly_agaric = block_id("fly_agaric");
      d.forest_logs = block_id("forest_logs");
      d.cactus = block_id("cactus");
      d.yucca = block_id("yucca");
      d.cactus_flower = block_id("cactus_flower");
      d.bush_snow = block_id("bush_snow");
      d.snow_logs = block_id("snow_logs");
      d.tree_autumn = block_id("tree_autumn");
      d.tree_birch = block_id("tree_birch");
      d.tree_pine = block_id("tree_pine");
      d.tree_dead_birch = block_id("tree_dead_birch");
      double acc = 0;
      for (std::size_t k = 0; k < FLORA_GRASS_SPLIT.size(); ++k) {
        const auto& [name, w] = FLORA_GRASS_SPLIT[k];
        acc += w;
        d.scatter[k] = block_id(name);
        d.cumulative[k] = acc;
        // The names are compared here once, so the per-column loop tests a flag instead of
        // strings.
        d.forest_only[k] = name == "moss_clump" || name == "mushroom";
        d.flower[k] = name == "poppy" || name == "dandelion" || name == "flower_white" ||
                      name == "flower_blue" || name == "flower_pink" || name == "flower_purple";
      }
      return d;
    }();
    return ids;
  }
};

// Chance that one eligible column gets a scattered plant: 0.14 means about 14 plants per 100
// columns. Biomes without a case of their own take the default.
double scatter_chance(BiomeId b) {
  switch (b) {
    case FOREST:
      return 0.14;
    case TAIGA:
      return 0.15;
    case WETLAND:
      return 0.17;
    case TROPICAL:
      return 0.16;
    case SCLEROPHYLL:
      return 0.1;
    default:
      return 0.09;
  }
}

// Tree position in world columns, so trees from neighbouring chunks can be compared directly.
struct Host {
  std::int64_t wx, wy;
};

// Square neighbourhood with inclusive edges: r = 5 covers 11 by 11 columns. It scans the whole
// list, which is why callers test their random draw first.
bool near(const std::vector<Host>& hosts, std::int64_t wx, std::int64_t wy, int r) {
  return std::any_of(hosts.begin(), hosts.end(),
                     [&](const Host& h) { return std::abs(h.wx - wx) <= r && std::abs(h.wy - wy) <= r; });
}

}  // namespace

// Decides each column on its own from its height, biome, paving and random draws. The terrain and
// water must already be in cells, because the choices read the blocks at and above the ground.
// ring_h is indexed through ring_at, while bio and pave hold only the chunk's own columns, lx
// outer.
void WorldGen::decorate(ChunkCells& cells, const ClaimList& claims, std::int64_t cx, std::int64_t cy,
                        std::span<const std::int32_t> ring_h, std::span<const BiomeId> bio,
                        std::span<const BlockId> pave) const {
  const GenIds& id = GenIds::get();
  const DecorIds& D = DecorIds::get();
  constexpr int N = CHUNK * CHUNK;
  const std::int64_t x0 = 16 * cx, y0 = 16 * cy;

  TerrainRng rng(hash_coords(_seed, cx, cy, 99));
  std::vector<double> r(N), kind(N), r2(N), r3(N), r4(N), r5(N), r6(N), r7(N);
  std::vector<int> cactus_h(N);
  // Every draw is made up front for all columns, used or not, so skipping one column never shifts
  // the numbers of another. Adding or reordering draws changes the plants of existing seeds.
  for (double& v : r) v = rng.uniform();
  for (double& v : kind) v = rng.uniform();
  for (int& v : cactus_h) v = static_cast<int>(rng.integers(2, 4));
  for (auto* arr : {&r2, &r3, &r4, &r5, &r6, &r7})
    for (double& v : *arr) v = rng.uniform();

  // The neighbouring chunks are included so that plants near a border react to trees across it.
  // With 16-column chunks, this ring is enough for host radii up to 16.
  std::vector<Host> hosts, autumn, fungus;
  for (std::int64_t dx = -1; dx <= 1; ++dx)
    for (std::int64_t dy = -1; dy <= 1; ++dy) {
      for (const MeshTree& m : *chunk_mesh_trees(cx + dx, cy + dy)) {
        hosts.push_back({m.wx, m.wy});
        if (m.bid == D.tree_autumn) autumn.push_back({m.wx, m.wy});
        if (m.bid == D.tree_birch || m.bid == D.tree_pine || m.bid == D.tree_dead_birch)
          fungus.push_back({m.wx, m.wy});
      }
      for (const VoxelTree& v : *chunk_trees(cx + dx, cy + dy)) hosts.push_back({v.wx, v.wy});
    }

  // The river field is computed only if some column lies at or below sea level. Only those columns
  // read water_friendly, so an empty proximity changes nothing for higher ground.
  bool any_below = false;
  for (int lx = 0; lx < CHUNK; ++lx)
    for (int ly = 0; ly < CHUNK; ++ly) any_below |= ring_h[ring_at(lx, ly)] <= SEA_LEVEL;
  std::vector<double> proximity;
  if (any_below) {
    std::vector<std::int64_t> rx(RING * RING), ry(RING * RING);
    for (int ix = 0; ix < RING; ++ix)
      for (int iy = 0; iy < RING; ++iy) {
        rx[ix * RING + iy] = x0 - 1 + ix;
        ry[ix * RING + iy] = y0 - 1 + iy;
      }
    const std::vector<double> river = river_field_with(claims, rx, ry);
    proximity.assign(N, 0.0);
    for (int lx = 0; lx < CHUNK; ++lx)
      for (int ly = 0; ly < CHUNK; ++ly) {
        // Takes the largest river value of the column and its eight neighbours, so a bank that
        // touches the river only at a corner still counts. Edge columns need the ring for this.
        double best = 0;
        for (int dx = -1; dx <= 1; ++dx)
          for (int dy = -1; dy <= 1; ++dy) best = std::max(best, river[ring_at(lx + dx, ly + dy)]);
        proximity[lx * CHUNK + ly] = best;
      }
  }

  for (int lx = 0; lx < CHUNK; ++lx)
    for (int ly = 0; ly < CHUNK; ++ly) {
      const int c = lx * CHUNK + ly;
      const int h = ring_h[ring_at(lx, ly)];
      const BiomeId b = bio[c];
      // Without a cell above the ground inside the world there is nowhere to plant, and paved
      // columns stay bare.
      if (h + 1 >= WORLD_H || h < 0 || pave[c] != AIR) continue;
      const std::int64_t wx = x0 + lx, wy = y0 + ly;
      BlockId* col = cells.ids.data() + static_cast<std::size_t>(c) * WORLD_H;
      // Ocean and beach columns qualify only beside a river, which keeps reeds and lilies off the
      // open coast.
      const bool water_friendly = (b != OCEAN && b != BEACH) || (!proximity.empty() && proximity[c] > 0);
      // Number of cells from just above the ground up to sea level: ground two below sea level
      // gives depth 2.
      const int depth = SEA_LEVEL - h;

      if (depth >= 1) {
        if (b != SNOWY && water_friendly && depth <= 2 && col[SEA_LEVEL] == id.water &&
            col[SEA_LEVEL + 1] == AIR) {
          // One draw is split into adjoining bands, reed first and lily next. A draw in the reed
          // band at depth 2 places nothing, rather than falling through to a lily.
          if (depth == 1 && r3[c] < FLORA_REED_WATER) {
            col[SEA_LEVEL + 1] = D.reed;
          } else if (r3[c] >= FLORA_REED_WATER && r3[c] < FLORA_REED_WATER + FLORA_LILY) {
            // All nine columns must lie at least two below sea level, so a lily never sits right
            // next to the shore.
            bool deep = true;
            for (int dx = -1; dx <= 1; ++dx)
              for (int dy = -1; dy <= 1; ++dy) deep &= ring_h[ring_at(lx + dx, ly + dy)] <= SEA_LEVEL - 2;
            if (deep) col[SEA_LEVEL + 1] = D.water_lily;
          }
        }
        const BlockId floor = col[h];
        if (floor != id.sand && floor != id.dirt && floor != id.gravel) continue;
        // At depth 1, h + 2 is the cell above the surface, so this test normally limits floor
        // plants to depth 2 and more.
        if (col[SEA_LEVEL] != id.water || col[h + 1] != id.water || col[h + 2] != id.water) continue;
        const auto meadow_cut = static_cast<std::uint32_t>(FLORA_SEA_MEADOW_P * 1024);
        // All columns of a 24 by 24 patch share one hash, so floor plants form meadows instead of
        // an even sprinkle. Floor division puts wx = -1 in patch -1, so the patches stay the same
        // size across zero.
        if ((hash_coords(_seed, util::floordiv(wx, 24), util::floordiv(wy, 24), 101) & 1023u) >= meadow_cut)
          continue;
        // Seagrass and kelp use separate bands of r5. A seagrass draw at an unsuitable depth
        // therefore leaves the floor empty.
        if (b != SNOWY && depth >= FLORA_SEAGRASS_DEPTH[0] && depth <= FLORA_SEAGRASS_DEPTH[1] &&
            r5[c] < FLORA_SEAGRASS)
          col[h + 1] = D.seagrass;
        else if (depth >= FLORA_KELP_DEPTH && r5[c] >= FLORA_SEAGRASS && r5[c] < FLORA_SEAGRASS + FLORA_KELP)
          col[h + 1] = D.kelp;
        continue;
      }

      if (col[h + 1] != AIR) continue;
      const BlockId surf = col[h];
      BlockId& above = col[h + 1];
      // Bank reeds need ground exactly at sea level and a lower column on one of the four sides. A
      // column that fails goes on to the ordinary scatter below.
      if (h == SEA_LEVEL && b != SNOWY && water_friendly && r3[c] < FLORA_REED_BANK &&
          (surf == id.sand || surf == id.grass || surf == id.dirt)) {
        const int sides[4] = {ring_h[ring_at(lx - 1, ly)], ring_h[ring_at(lx + 1, ly)],
                              ring_h[ring_at(lx, ly - 1)], ring_h[ring_at(lx, ly + 1)]};
        if (std::any_of(std::begin(sides), std::end(sides), [](int s) { return s < SEA_LEVEL; })) {
          above = D.reed;
          continue;
        }
      }
      const bool soft_floor = (b == TAIGA || b == WETLAND || b == SCLEROPHYLL) &&
                              (surf == id.forest_moss || surf == id.mud || surf == id.dirt);
      if (surf == id.grass || soft_floor) {
        const bool forest = b == FOREST;
        if (r[c] < scatter_chance(b)) {
          // Finds the first entry whose running sum reaches the draw: with sums 0.5, 0.8 and 1.0,
          // a draw of 0.6 gives index 1. Stopping at the last index covers a final sum that rounds
          // to just under 1.
          std::size_t k = 0;
          while (k + 1 < D.cumulative.size() && !(D.cumulative[k] >= kind[c])) ++k;
          BlockId pick = D.scatter[k];
          const bool damp = b == FOREST || b == TAIGA || b == WETLAND;
          // The first matching rule wins. The dry grass rule reuses the draw that chose the entry,
          // so it replaces the entries at the front of the table, and reordering the table changes
          // which ones.
          if (D.forest_only[k] && !damp)
            pick = D.tall_grass;
          else if (D.flower[k] && b == WETLAND)
            pick = D.tall_grass;
          else if (b == SCLEROPHYLL && kind[c] < 0.55)
            pick = D.dry_grass;
          above = pick;
        } else if (!autumn.empty() && r4[c] < FLORA_AUTUMN_COVER && near(autumn, wx, wy, 5)) {
          above = D.bush_autumn;
        } else if (!hosts.empty() && r6[c] < FLORA_BOLETE * (forest ? FLORA_BOLETE_FOREST_MULT : 1.0) &&
                   near(hosts, wx, wy, FLORA_BOLETE_HOST_R)) {
          // Bolete uses the low end of r6 and fly agaric the high end, so one draw serves both.
          above = D.bolete;
        } else if (!fungus.empty() && r6[c] > 1 - FLORA_FLY_AGARIC &&
                   near(fungus, wx, wy, FLORA_FLY_AGARIC_HOST_R)) {
          above = D.fly_agaric;
        } else if (!hosts.empty() &&
                   r7[c] < FLORA_FOREST_LOGS * (forest ? FLORA_FOREST_LOGS_FOREST_MULT : 1.0) &&
                   near(hosts, wx, wy, FLORA_FOREST_LOGS_HOST_R)) {
          above = D.forest_logs;
        }
        continue;
      }
      if (surf == id.sand && b == DESERT) {
        if (r[c] < 0.012) {
          for (int z = h + 1; z <= h + cactus_h[c] && z < WORLD_H; ++z) col[z] = D.cactus;
        } else if (r2[c] < FLORA_DESERT_YUCCA) {
          // The r2 bands are cumulative: each test adds its own share to those before it, and a
          // draw beyond the last one leaves bare sand.
          above = D.yucca;
        } else if (r2[c] < FLORA_DESERT_YUCCA + FLORA_DESERT_DRY_GRASS) {
          above = D.dry_grass;
        } else if (r2[c] < FLORA_DESERT_YUCCA + FLORA_DESERT_DRY_GRASS + FLORA_DESERT_CACTUS_FLOWER) {
          above = D.cactus_flower;
        }
        continue;
      }
      if (surf == id.snow || surf == id.snowy_grass) {
        // Bushes are tried first on lower ground. Logs have their own draw, so a column that
        // misses the bush still gets a chance, up to eight blocks above TREE_LINE.
        if (h < SEA_LEVEL + FLORA_SNOW_CEIL && r2[c] < FLORA_SNOW_BUSH)
          above = D.bush_snow;
        else if (h <= SEA_LEVEL + TREE_LINE + 8 && r4[c] < FLORA_SNOW_LOGS)
          above = D.snow_logs;
      }
    }
}

}  // namespace qorvale
