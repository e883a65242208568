// Voxel and mesh tree lists, stamping them into chunks, and the spawn search.
#include <algorithm>
#include <cmath>

#include "game/world/blocklookup.h"
#include "game/world/config.h"
#include "game/world/config_flora.h"
#include "game/worldgen/worldgen.h"
#include "game/worldgen/worldgen_cache.h"
#include "game/worldgen/worldgen_ids.h"
#include "util/pymath.h"

namespace qorvale {

namespace {

struct TreeIds {
  BlockId oak, birch, autumn, acacia, fir, fir_snow, dead_snow, palm, saguaro, dead, pine, bamboo, dead_birch,
      baobab, pine_burnt;
  static const TreeIds& get() {
    // The initialiser is positional, so the names must stay in the order in which the fields are
    // declared.
    static const TreeIds t{block_id("tree_oak"),        block_id("tree_birch"),  block_id("tree_autumn"),
                           block_id("tree_acacia"),     block_id("tree_fir"),    block_id("tree_fir_snow"),
                           block_id("tree_dead_snow"),  block_id("tree_palm"),   block_id("saguaro"),
                           block_id("tree_dead"),       block_id("tree_pine"),   block_id("bamboo_stand"),
                           block_id("tree_dead_birch"), block_id("tree_baobab"), block_id("tree_pine_burnt")};
    return t;
  }
};

// A block absent from the table counts as zero cells: stamp_trees then writes no trunk for it, and
// the height test asks for just one free cell.
int trunk_cells(BlockId bid) {
  const auto& m = TREE_TRUNK_CELLS();
  const auto it = m.find(bid);
  return it == m.end() ? 0 : it->second;
}

// Centre column plus its four side neighbours, for each candidate.
void push_probe(std::vector<std::int64_t>& qx, std::vector<std::int64_t>& qy, std::int64_t x,
                std::int64_t y) {
  // The centre comes first and the sides follow. probe_at relies on this order and on exactly five
  // entries per candidate.
  const std::int64_t dx[5] = {0, -1, 1, 0, 0}, dy[5] = {0, 0, 0, -1, 1};
  for (int k = 0; k < 5; ++k) {
    qx.push_back(x + dx[k]);
    qy.push_back(y + dy[k]);
  }
}

// Slope is the largest height difference between the centre and a side. nmin is the lowest side
// and leaves the centre out, so it can show lower ground next to the candidate.
struct Probe {
  int h, slope, nmin;
  BiomeId biome;
};

// Reads the five results of candidate i. A centre of 70 with sides 68, 71, 70 and 70 gives slope 2
// and nmin 68.
Probe probe_at(const ColumnInfo& ci, std::size_t i) {
  const std::size_t b = 5 * i;
  Probe p{ci.height[b], 0, ci.height[b + 1], ci.biome[b]};
  for (std::size_t k = 1; k < 5; ++k) {
    p.slope = std::max(p.slope, std::abs(p.h - ci.height[b + k]));
    p.nmin = std::min(p.nmin, ci.height[b + k]);
  }
  return p;
}

}  // namespace

std::shared_ptr<const std::vector<VoxelTree>> WorldGen::chunk_trees(std::int64_t cx, std::int64_t cy) const {
  // The epoch is read before the claims are loaded and goes to insert with the list, so it is
  // never newer than the claims the list was built from. Keep this order.
  const std::uint64_t epoch = _voxel_cache->epoch();
  if (auto hit = _voxel_cache->find(cx, cy)) return hit;
  const std::shared_ptr<const ClaimList> claims = _claims.load();
  return _voxel_cache->insert(
      cx, cy, std::make_shared<const std::vector<VoxelTree>>(compute_trees(*claims, cx, cy)), epoch);
}

// Follows the same order as chunk_trees. A miss here also asks for the chunk's voxel trees, but
// compute_trees never asks for mesh trees, so the two cannot call each other in a loop.
std::shared_ptr<const std::vector<MeshTree>> WorldGen::chunk_mesh_trees(std::int64_t cx,
                                                                        std::int64_t cy) const {
  const std::uint64_t epoch = _mesh_cache->epoch();
  if (auto hit = _mesh_cache->find(cx, cy)) return hit;
  const std::shared_ptr<const ClaimList> claims = _claims.load();
  return _mesh_cache->insert(
      cx, cy, std::make_shared<const std::vector<MeshTree>>(compute_mesh_trees(*claims, cx, cy)), epoch);
}

// Makes ten attempts at random columns, looks up the ground for all of them in one batch, then
// keeps those that pass the biome, height, slope, paving and spacing tests. The result depends on
// the seed, the chunk and the claims, so neighbouring chunks can ask for the same list and agree
// on it.
std::vector<VoxelTree> WorldGen::compute_trees(const ClaimList& claims, std::int64_t cx,
                                               std::int64_t cy) const {
  constexpr int TRIES = 10;
  TerrainRng rng(hash_coords(_seed, cx, cy, 71));
  std::int64_t pos[TRIES][2];
  double rolls[TRIES];
  int heights[TRIES];
  // All draws come before any test, so a rejected attempt does not change the numbers the later
  // ones get.
  for (auto& p : pos) {
    p[0] = rng.integers(0, 16);
    p[1] = rng.integers(0, 16);
  }
  for (double& r : rolls) r = rng.uniform();
  for (int& h : heights) h = static_cast<int>(rng.integers(4, 7));

  // The probe lists hold five columns per attempt and the centre lists one, so ci is read through
  // probe_at while dress and paved are indexed by the attempt itself.
  std::vector<std::int64_t> qx, qy, centre_x, centre_y;
  for (const auto& p : pos) {
    centre_x.push_back(16 * cx + p[0]);
    centre_y.push_back(16 * cy + p[1]);
    push_probe(qx, qy, centre_x.back(), centre_y.back());
  }
  const ColumnInfo ci = column_info_with(claims, qx, qy, true);
  const DressLines dress = dress_lines_with(claims, centre_x, centre_y);
  const std::vector<BlockId> paved = paving_with(claims, centre_x, centre_y);

  std::vector<VoxelTree> out;
  for (int i = 0; i < TRIES; ++i) {
    const Probe p = probe_at(ci, i);
    double chance;
    switch (p.biome) {
      case FOREST:
        chance = 0.75;
        break;
      case PLAINS:
        chance = 0.08;
        break;
      case SNOWY:
        chance = 0.22;
        break;
      case TAIGA:
        chance = 0.55;
        break;
      case TROPICAL:
        chance = 0.25;
        break;
      case SCLEROPHYLL:
        chance = 0.06;
        break;
      case WETLAND:
        chance = 0.05;
        break;
      // Biomes without a case get no voxel trees at all.
      default:
        continue;
    }
    const bool snowcap = p.h - SEA_LEVEL >= dress.snow[i];
    // Above the snow line the chance is capped, not replaced: forest drops from 0.75 to 0.22,
    // while plains keep 0.08.
    if (snowcap) chance = std::min(chance, 0.22);
    if (rolls[i] > chance || p.h <= SEA_LEVEL || p.h > SEA_LEVEL + dress.tree[i] || p.slope >= 3 ||
        paved[i] != AIR)
      continue;
    const std::int64_t wx = centre_x[i], wy = centre_y[i];
    // Compares only with trees already accepted for this chunk, so the earlier attempt wins. Two
    // trees may share a row if they are at least three columns apart along it.
    const bool crowded = std::any_of(out.begin(), out.end(), [&](const VoxelTree& t) {
      return std::abs(t.wx - wx) < 3 && std::abs(t.wy - wy) < 3;
    });
    if (crowded) continue;
    const bool spruce = p.biome == SNOWY || p.biome == TAIGA || snowcap;
    // Kind 1 is spruce and one block taller. stamp_trees reads the kind to choose the blocks and
    // the canopy shape.
    out.push_back({wx, wy, p.h, heights[i] + (spruce ? 1 : 0), spruce ? 1 : 0});
  }
  return out;
}

// Works in three steps: eight general attempts, six more for bamboo and baobab, then a swap of
// some pines and birches for burnt or dead variants. Voxel trees are settled first, and mesh trees
// give way to them.
std::vector<MeshTree> WorldGen::compute_mesh_trees(const ClaimList& claims, std::int64_t cx,
                                                   std::int64_t cy) const {
  const TreeIds& T = TreeIds::get();
  TerrainRng rng(hash_coords(_seed, cx, cy, 73));
  std::int64_t pos[8][2], pos2[6][2];
  double rolls[8], species[8], w2[8], rolls2[6], w3[8], w7[8];
  // The order of these loops fixes which number each attempt receives. A new draw put anywhere but
  // at the end would move trees in existing worlds.
  for (auto& p : pos) {
    p[0] = rng.integers(0, 16);
    p[1] = rng.integers(0, 16);
  }
  for (double& v : rolls) v = rng.uniform();
  for (double& v : species) v = rng.uniform();
  for (double& v : w2) v = rng.uniform();
  for (auto& p : pos2) {
    p[0] = rng.integers(0, 16);
    p[1] = rng.integers(0, 16);
  }
  for (double& v : rolls2) v = rng.uniform();
  for (double& v : w3) v = rng.uniform();
  for (double& v : w7) v = rng.uniform();

  std::vector<std::int64_t> qx, qy, centre_x, centre_y;
  for (const auto& p : pos) {
    centre_x.push_back(16 * cx + p[0]);
    centre_y.push_back(16 * cy + p[1]);
    push_probe(qx, qy, centre_x.back(), centre_y.back());
  }
  // The second batch follows the first, so its probes and paving start at index 8. Together that
  // makes 14 centres and 70 probed columns.
  for (const auto& p : pos2) {
    push_probe(qx, qy, 16 * cx + p[0], 16 * cy + p[1]);
    centre_x.push_back(16 * cx + p[0]);
    centre_y.push_back(16 * cy + p[1]);
  }
  const ColumnInfo ci = column_info_with(claims, qx, qy, true);
  // Only the first eight attempts use the tree and snow lines; the second batch has its own height
  // limits.
  const DressLines dress =
      dress_lines_with(claims, std::span(centre_x).first(8), std::span(centre_y).first(8));
  const std::vector<BlockId> paved = paving_with(claims, centre_x, centre_y);
  const std::shared_ptr<const std::vector<VoxelTree>> voxel = chunk_trees(cx, cy);

  std::vector<MeshTree> out;
  std::vector<std::pair<std::size_t, int>> remembered;  // (list index, attempt)
  // Mesh trees keep four columns from each other and three from voxel trees, measured per axis.
  // The lambda sees out as it grows, so both batches respect every tree accepted before.
  auto spaced = [&](std::int64_t wx, std::int64_t wy) {
    for (const MeshTree& m : out)
      if (std::abs(m.wx - wx) < 4 && std::abs(m.wy - wy) < 4) return false;
    for (const VoxelTree& v : *voxel)
      if (std::abs(v.wx - wx) < 3 && std::abs(v.wy - wy) < 3) return false;
    return true;
  };
  auto fir_kind = [&](BlockId s) { return s == T.fir || s == T.fir_snow || s == T.dead_snow; };

  for (int i = 0; i < 8; ++i) {
    const Probe p = probe_at(ci, i);
    // The first draw picks the species and the second mostly picks a variant. In a forest, 0.6
    // with 0.2 gives oak and then autumn, while 0.9 gives birch.
    const double sp = species[i], v2 = w2[i];
    double chance;
    BlockId kind;
    switch (p.biome) {
      case FOREST:
        chance = 0.3;
        kind = sp < 0.7 ? T.oak : T.birch;
        if (kind == T.oak && v2 < 0.25) kind = T.autumn;
        break;
      case PLAINS:
        chance = 0.06;
        kind = sp < 0.7 ? T.acacia : T.oak;
        if (kind == T.oak && v2 < 0.35) kind = T.autumn;
        break;
      case SNOWY:
        chance = 0.14;
        kind = v2 < 0.3 ? T.fir_snow : v2 < 0.42 ? T.dead_snow : T.fir;
        break;
      case DESERT:
        chance = 0.03;
        kind = p.h <= SEA_LEVEL + 8 ? T.palm : v2 < 0.65 ? T.saguaro : T.dead;
        break;
      case BEACH:
        chance = 0.05;
        kind = T.palm;
        break;
      case TAIGA:
        chance = 0.42;
        // A species draw of 0.9 passes both limits, so the second draw decides: 0.3 gives a dead
        // birch and 0.7 a dead tree.
        kind = sp < 0.58 ? T.fir : sp < 0.86 ? T.pine : v2 < 0.5 ? T.dead_birch : T.dead;
        break;
      case TROPICAL:
        chance = 0.3;
        kind = sp < 0.62 ? T.palm : sp < 0.84 ? T.bamboo : T.oak;
        break;
      case SCLEROPHYLL:
        chance = 0.11;
        kind = sp < 0.6 ? T.acacia : sp < 0.86 ? T.oak : T.dead;
        break;
      case WETLAND:
        chance = 0.13;
        kind = sp < 0.42 ? T.dead : sp < 0.78 ? T.bamboo : T.dead_birch;
        break;
      default:
        continue;
    }
    // High ground turns broadleaf trees into pines. Every autumn tree up there changes, because it
    // was chosen with v2 below 0.35 and so also passes the 0.6 limit.
    if (p.h >= SEA_LEVEL + 24 && v2 < 0.6 && p.biome != SCLEROPHYLL &&
        (kind == T.oak || kind == T.birch || kind == T.autumn))
      kind = T.pine;
    // This runs after the pine swap, so a pine above the snow line becomes a snow kind too. Trees
    // that are already firs keep their kind and their biome's chance.
    if (p.h >= SEA_LEVEL + dress.snow[i] && !fir_kind(kind)) {
      chance = std::min(chance, 0.14);
      kind = v2 < 0.55 ? T.fir_snow : v2 < 0.65 ? T.dead_snow : T.fir;
    }
    // Firs may stand eight blocks above the tree line, so this has to wait until the kind is
    // final.
    const double line = dress.tree[i] + (fir_kind(kind) ? 8 : 0);
    if (rolls[i] > chance || p.h <= SEA_LEVEL || p.h > SEA_LEVEL + line || p.slope >= 3 || paved[i] != AIR)
      continue;
    if (p.h + trunk_cells(kind) + 1 >= WORLD_H) continue;
    const std::int64_t wx = centre_x[i], wy = centre_y[i];
    if (!spaced(wx, wy)) continue;
    // The current size is the index the next push_back will fill. The attempt number is kept as
    // well, because the two drift apart once an attempt is rejected.
    if (kind == T.pine || kind == T.birch) remembered.emplace_back(out.size(), i);
    out.push_back({wx, wy, p.h, kind});
  }

  for (int j = 0; j < 6; ++j) {
    const Probe p = probe_at(ci, 8 + j);
    const BiomeId b = p.biome;
    double chance;
    BlockId kind;
    // A side at or below sea level marks a shore, where bamboo grows densely. Low ground without
    // such a side falls to the next branch and its chance of 0.1.
    if ((b == FOREST || b == PLAINS || b == WETLAND || b == TROPICAL) && p.h > SEA_LEVEL &&
        p.h <= SEA_LEVEL + 4 && p.nmin <= SEA_LEVEL) {
      chance = 0.55;  // waterside bamboo
      kind = T.bamboo;
    } else if ((b == FOREST || b == WETLAND) && p.h > SEA_LEVEL && p.h <= SEA_LEVEL + 5) {
      chance = 0.1;
      kind = T.bamboo;
    } else if ((b == PLAINS || b == SCLEROPHYLL) && p.h <= SEA_LEVEL + 24 && p.slope < 3) {
      chance = 0.012;
      kind = T.baobab;
    } else {
      continue;
    }
    if (rolls2[j] > chance || p.h + trunk_cells(kind) + 1 >= WORLD_H || paved[8 + j] != AIR) continue;
    const std::int64_t wx = 16 * cx + pos2[j][0], wy = 16 * cy + pos2[j][1];
    if (!spaced(wx, wy)) continue;
    out.push_back({wx, wy, p.h, kind});
  }

  // Variants are swapped after all placement, so they have no effect on spacing. The draws are
  // looked up by attempt, not by list index.
  for (const auto& [k, i] : remembered) {
    MeshTree& m = out[k];
    // A whole 48 by 48 patch is burnt or not: 160 of 1024 hash values is about 16 percent of
    // patches. Within a burnt patch, 85 percent of the pines change.
    const bool burnt =
        (hash_coords(_seed, util::floordiv(m.wx, 48), util::floordiv(m.wy, 48), 97) & 1023u) < 160u;
    if (m.bid == T.pine && w3[i] < 0.85 && burnt)
      m.bid = T.pine_burnt;
    else if (m.bid == T.birch && w7[i] < FLORA_DEAD_BIRCH)
      m.bid = T.dead_birch;
  }
  return out;
}

// Canopies reach two columns sideways and can cross a border, so each chunk goes through the voxel
// trees of all nine chunks around it and writes only the cells it holds. Mesh trunks are one
// column wide, so the chunk's own list is enough for them.
void WorldGen::stamp_trees(ChunkCells& cells, std::int64_t cx, std::int64_t cy) const {
  const GenIds& id = GenIds::get();
  const std::int64_t x0 = 16 * cx, y0 = 16 * cy;
  auto inside = [](std::int64_t lx, std::int64_t ly) {
    return lx >= 0 && lx < CHUNK && ly >= 0 && ly < CHUNK;
  };
  for (std::int64_t dcx = -1; dcx <= 1; ++dcx)
    for (std::int64_t dcy = -1; dcy <= 1; ++dcy)
      for (const VoxelTree& t : *chunk_trees(cx + dcx, cy + dcy)) {
        const std::int64_t lx = t.wx - x0, ly = t.wy - y0;
        const int g = t.ground, top = g + t.height;
        // The highest leaf sits at top + 1, so a tree too close to the world's ceiling is left out
        // whole.
        if (top + 2 >= WORLD_H) continue;
        const BlockId leaf = t.kind == 1 ? id.spruce_leaves : id.oak_leaves;
        const BlockId log = t.kind == 1 ? id.spruce_log : id.oak_log;
        auto put_leaf = [&](std::int64_t x, std::int64_t y, int z) {
          if (!inside(x, y) || z <= 0 || z >= WORLD_H) return;
          BlockId& cell = cells.at(static_cast<int>(x), static_cast<int>(y), z);
          // Leaves fill only air, so they never replace terrain or the trunk of another tree.
          if (cell == AIR) cell = leaf;
        };
        if (t.kind == 0) {
          // The canopy stream is keyed by the position relative to this chunk:
          // each dropped corner is drawn by the chunk that holds it.
          TerrainRng rng(hash_coords(_seed, 31 * lx, 17 * ly, g, 5));
          auto layer = [&](int z, int r) {
            for (int dx = -r; dx <= r; ++dx)
              for (int dy = -r; dy <= r; ++dy) {
                // The corner tests come first, so a number is drawn for the four corners of a
                // layer and for no other cell. It is drawn even if put_leaf then discards the
                // cell, which keeps the sequence independent of clipping.
                if (std::abs(dx) == r && std::abs(dy) == r && rng.uniform() < 0.5) continue;
                put_leaf(lx + dx, ly + dy, z);
              }
          };
          // With ground 64 and height 5, top is 69: wide layers at 67 and 68, a 3 by 3 layer at 69
          // and a single leaf at 70.
          layer(top - 2, 2);
          layer(top - 1, 2);
          layer(top, 1);
          put_leaf(lx, ly, top + 1);
        } else {
          // Radii from top - 4 upward: two wide layers, each with a narrow one above it, then a
          // point. The wide layers always lose their corners, so no random numbers are needed.
          const int radii[5] = {2, 1, 2, 1, 0};
          for (int k = 0; k < 5; ++k) {
            const int r = radii[k], z = top - 4 + k;
            for (int dx = -r; dx <= r; ++dx)
              for (int dy = -r; dy <= r; ++dy) {
                if (r == 2 && std::abs(dx) == 2 && std::abs(dy) == 2) continue;
                put_leaf(lx + dx, ly + dy, z);
              }
          }
          put_leaf(lx, ly, top + 1);
        }
        // Only the chunk that holds the trunk column writes it. It comes after the leaves and
        // overwrites them, ending at top - 1, just under the top canopy layer.
        if (inside(lx, ly))
          for (int z = std::max(g + 1, 1); z <= std::min(top - 1, WORLD_H - 1); ++z)
            cells.at(static_cast<int>(lx), static_cast<int>(ly), z) = log;
      }

  // Trunk columns of this chunk's mesh trees, where the ground cell is still solid.
  const auto& solid = SOLID();
  for (const MeshTree& m : *chunk_mesh_trees(cx, cy)) {
    const int lx = static_cast<int>(m.wx - x0), ly = static_cast<int>(m.wy - y0);
    // The ground height comes from the tree list and not from cells, so it is checked against the
    // real block here, or a trunk could stand over a hole.
    if (m.ground < 0 || m.ground >= WORLD_H || !solid[cells.at(lx, ly, m.ground)]) continue;
    const int cells_up = trunk_cells(m.bid);
    for (int z = std::max(m.ground + 1, 1); z <= std::min(m.ground + cells_up, WORLD_H - 1); ++z)
      cells.at(lx, ly, z) = m.bid;
  }
}

// Looks outward from the origin and returns the first dry plains or forest column, so nearer rings
// win. If none of the 480 samples fits, it falls back to the origin at a fixed height above sea
// level.
Spawn WorldGen::find_spawn() const {
  std::vector<std::int64_t> qx, qy;
  for (int r = 0; r < 40; ++r)
    for (int a = 0; a < 12; ++a) {
      // The angle is in radians, so the twelve samples make almost two turns of the ring. The
      // radius grows in steps of 8 up to 312, and ring 0 samples the origin twelve times.
      qx.push_back(static_cast<std::int64_t>(8.0 * r * std::cos(static_cast<double>(a))));
      qy.push_back(static_cast<std::int64_t>(8.0 * r * std::sin(static_cast<double>(a))));
    }
  const ColumnInfo ci = column_info(qx, qy);
  for (std::size_t i = 0; i < qx.size(); ++i)
    if (ci.height[i] > SEA_LEVEL + 1 && (ci.biome[i] == PLAINS || ci.biome[i] == FOREST))
      return {qx[i], qy[i], ci.height[i]};
  return {0, 0, SEA_LEVEL + 20};
}

}  // namespace qorvale
