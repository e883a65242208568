#include "game/mesh/mesher_water.h"

#include <algorithm>

#include "game/mesh/id_runs.h"
#include "game/world/config.h"
#include "game/world/config_mesh.h"

namespace qorvale {

namespace {

BlockId water_id() {
  static const BlockId id = block_id("water");
  return id;
}

}  // namespace

bool sea_owns_column(const BlockId* column, int layers) {
  if (layers <= SEA_LEVEL) return false;
  const BlockId at_sea = column[SEA_LEVEL];
  if (at_sea != water_id() && !UNDERWATER()[at_sea]) return false;
  return std::all_of(column + SEA_LEVEL + 1, column + layers, [](BlockId id) { return id == AIR; });
}

namespace {

void replace_underwater(const MeshFrame& frame, std::vector<BlockId>& blocks) {
  const IdTable<bool>& underwater = UNDERWATER();
  blocks.assign(frame.blocks.begin(), frame.blocks.end());
  for (int col = 0; col < MeshFrame::SIDE * MeshFrame::SIDE; ++col) {
    const MeshFrame::Wet& wet = frame.wet[col];
    if (!wet.plants) continue;
    BlockId* ids = &blocks[std::size_t(col) * frame.nz + MeshFrame::PAD];
    for (int z = wet.lo; z < wet.hi; ++z)
      if (underwater[ids[z]]) ids[z] = water_id();
  }
}

}  // namespace

std::vector<BlockId> water_blocks(const MeshFrame& frame) {
  std::vector<BlockId> blocks;
  replace_underwater(frame, blocks);
  return blocks;
}

bool chunk_has_water(const MeshFrame& frame, const std::vector<BlockId>& blocks) {
  const IdTable<bool>& is_water = WATER();
  for (int lx = 0; lx < CHUNK; ++lx)
    for (int ly = 0; ly < CHUNK; ++ly) {
      const BlockId* col = &blocks[frame.index(lx + 2, ly + 2, 2)];
      if (std::any_of(col, col + frame.layers, [&](BlockId id) { return is_water[id]; })) return true;
    }
  return false;
}

namespace {

// The surface, depth and sea-plane data of `aux.blocks`, every buffer of `aux` reused.
void fill_water_aux(const MeshFrame& frame, WaterAux& aux) {
  const IdTable<bool>& is_water = WATER();
  const IdTable<std::uint8_t>& level_of = LEVEL();
  const int Z = frame.layers;
  constexpr int SIDE = MeshFrame::SIDE;
  aux.layers = Z;

  // The layers holding any water: everything outside them is dry, and 0 at every node.
  int wet_lo = Z, wet_hi = 0;
  for (const MeshFrame::Wet& wet : frame.wet)
    if (wet.lo < wet.hi) wet_lo = std::min(wet_lo, wet.lo), wet_hi = std::max(wet_hi, wet.hi);
  aux.z0 = std::min(wet_lo, wet_hi);
  aux.z1 = wet_hi;
  const int band = aux.z1 - aux.z0;

  // Per frame cell: the surface height of a water cell (negative when dry) and its run, the
  // water cells of its column from the bottom of the run up to this one.
  aux.surface.assign(std::size_t(SIDE) * SIDE * band, -1.0f);
  aux.run.assign(aux.surface.size(), 0);
  std::vector<float>& surface = aux.surface;
  std::vector<int>& run = aux.run;
  const float per_level = float((1.0 - WATER_SURFACE_DROP) / 8.0);
  for (int fx = 0; fx < SIDE; ++fx)
    for (int fy = 0; fy < SIDE; ++fy) {
      const MeshFrame::Wet& wet = frame.wet[fx * SIDE + fy];
      if (wet.lo >= wet.hi) continue;
      const BlockId* col = &aux.blocks[frame.index(fx, fy, 2)];
      const std::ptrdiff_t at = std::ptrdiff_t(fx * SIDE + fy) * band - aux.z0;
      int n = 0;
      for_each_run(col + wet.lo, wet.hi - wet.lo, [&](int r0, int r1, BlockId id) {
        if (!is_water[id]) {
          n = 0;
          return;
        }
        const float level = float(level_of[id]) * per_level;
        for (int z = wet.lo + r0; z < wet.lo + r1; ++z) {
          run[at + z] = ++n;
          // Water with water on top is a falling column and stays full height.
          surface[at + z] = is_water[col[z + 1]] ? 1.0f : level;
        }
      });
    }

  constexpr int NODES = WaterAux::NODES;
  aux.level.resize(std::size_t(NODES) * NODES * band);
  aux.depth.resize(aux.level.size());
  for (int i = 0; i < NODES; ++i)
    for (int j = 0; j < NODES; ++j)
      for (int z = 0; z < band; ++z) {
        float sum = 0.0f;
        int wet = 0, runs = 0;
        for (const auto& [fx, fy] : {std::pair{i - 1, j - 1}, {i, j - 1}, {i - 1, j}, {i, j}}) {
          if (fx < 0 || fy < 0 || fx >= SIDE || fy >= SIDE) continue;
          const std::size_t at = (std::size_t(fx) * SIDE + fy) * band + z;
          if (surface[at] < 0.0f) continue;
          sum += surface[at];
          ++wet;
          runs += run[at];
        }
        const std::size_t node = (std::size_t(i) * NODES + j) * band + z;
        aux.level[node] = wet ? sum / float(wet) : 0.0f;
        aux.depth[node] = float(runs) / 4.0f;
      }

  // The open sea's surface is drawn by the engine's sea plane: a source at sea level with
  // nothing but air above it is left to it.
  aux.suppress.assign(std::size_t(CHUNK) * CHUNK * Z, 0);
  if (Z > SEA_LEVEL + 1) {
    for (int lx = 0; lx < CHUNK; ++lx)
      for (int ly = 0; ly < CHUNK; ++ly)
        if (sea_owns_column(&aux.blocks[frame.index(lx + 2, ly + 2, 2)], Z))
          aux.suppress[mask_index(lx, ly, SEA_LEVEL, Z)] = 1;
  }
}

}  // namespace

WaterAux water_aux(const MeshFrame& frame, std::vector<BlockId> blocks) {
  WaterAux aux;
  aux.blocks = std::move(blocks);
  fill_water_aux(frame, aux);
  return aux;
}

bool append_water(const MeshFrame& frame, const UVTables& uvt, WaterAux& aux, MeshPart& out) {
  // Water or an underwater plant in the chunk is exactly what makes water in the copy.
  if (!frame.has_water) return false;
  replace_underwater(frame, aux.blocks);
  fill_water_aux(frame, aux);
  const IdTable<bool>& is_water = WATER();
  aux.cells.reset(frame.layers);
  for (int lx = 0; lx < CHUNK; ++lx)
    for (int ly = 0; ly < CHUNK; ++ly) {
      std::uint8_t* cells = &aux.cells.cells[mask_index(lx, ly, 0, frame.layers)];
      for_each_run(&aux.blocks[frame.index(lx + 2, ly + 2, 2)], frame.layers,
                   [&](int z0, int z1, BlockId id) {
                     if (!is_water[id]) return;
                     std::fill(cells + z0, cells + z1, std::uint8_t(1));
                     aux.cells.columns[lx * CHUNK + ly] = aux.cells.all = 1;
                   });
    }
  return append_cubes(frame, aux.cells, 1, uvt, out, &aux);
}

}  // namespace qorvale
