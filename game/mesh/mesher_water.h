#pragma once

// The water pass's extra data: a copy of the frame's blocks in which underwater plants stand
// in water, the sloped surface height and the depth at every vertical cell edge (node), and
// the sea-level tops left to the engine's sea plane.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "game/mesh/mesher_cube.h"

namespace qorvale {

struct WaterAux {
  // Node (i, j) is the corner shared by frame cells (i - 1, j - 1) .. (i, j).
  static constexpr int NODES = MeshFrame::SIDE + 1;

  int layers = 0;
  int z0 = 0, z1 = 0;                  // the layers holding water anywhere in the frame
  std::vector<BlockId> blocks;         // frame-shaped, underwater plants replaced by `water`
  std::vector<float> level;            // surface height above the cell floor, per node [i, j, z - z0]
  std::vector<float> depth;            // water depth in blocks, per node [i, j, z - z0]
  std::vector<std::uint8_t> suppress;  // per chunk cell [lx, ly, z]: the sea plane draws this top
  // Per frame cell [fx, fy, z - z0], kept between calls: the surface height (negative when dry)
  // and the run.
  std::vector<float> surface;
  std::vector<int> run;
  CellKinds cells;  // the chunk's water cells in `blocks`, bit 1

  // For a layer in [z0, z1).
  std::size_t node(int i, int j, int z) const { return (std::size_t(i) * NODES + j) * (z1 - z0) + (z - z0); }
  // Every node of every layer: those of dry layers are 0.
  float level_at(int i, int j, int z) const { return z >= z0 && z < z1 ? level[node(i, j, z)] : 0.0f; }
  float depth_at(int i, int j, int z) const { return z >= z0 && z < z1 ? depth[node(i, j, z)] : 0.0f; }
};

// The sea plane owns a column's top at sea level when the cell there is the `water` source
// (an underwater plant counting as one) and every cell above it is air. `column` holds the
// column from z = 0 up; cells from `layers` on are air. The mesher leaves exactly these tops
// out, and the seafloor map hands exactly these columns to the plane.
bool sea_owns_column(const BlockId* column, int layers);

// The frame's blocks with every underwater plant replaced by `water`.
std::vector<BlockId> water_blocks(const MeshFrame& frame);
// True when any chunk cell of `blocks` is water.
bool chunk_has_water(const MeshFrame& frame, const std::vector<BlockId>& blocks);
// `blocks`: `water_blocks(frame)`, handed over so that it is not copied again.
WaterAux water_aux(const MeshFrame& frame, std::vector<BlockId> blocks);

// The water pass: the water cells' faces appended to `out`, with `aux` kept from an earlier
// call; false when the chunk holds no water.
bool append_water(const MeshFrame& frame, const UVTables& uvt, WaterAux& aux, MeshPart& out);

}  // namespace qorvale
