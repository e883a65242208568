#pragma once

// Baked light for chunk meshes: the sky-light flood (how open each cell is to the sky) and
// the block-light flood (linear RGB from emitting blocks). Both are pure functions of a box
// of block ids, safe to run on any thread.

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "game/world/blocklookup.h"
#include "game/world/chunkkey.h"

namespace qorvale {

// A box of block ids read in place: z contiguous, x and y strided, so a crop of a region
// costs no copy.
struct BlockView {
  const BlockId* ids = nullptr;
  int nx = 0, ny = 0, nz = 0;
  std::size_t sx = 0, sy = 0;

  BlockId at(int x, int y, int z) const { return ids[std::size_t(x) * sx + std::size_t(y) * sy + z]; }
  // The columns [x0, x0 + w) x [y0, y0 + d) and the layers below `layers`.
  BlockView crop(int x0, int y0, int w, int d, int layers) const {
    return {ids + std::size_t(x0) * sx + std::size_t(y0) * sy, w, d, layers, sx, sy};
  }
};
// The whole region, or only its layers below `layers`.
BlockView view_of(const ChunkRegion& region, int layers = WORLD_H);

// Sky exposure in [0, 1] of every cell of a box, indexed [x, y, z] with z fastest.
struct SkyLight {
  int nx = 0, ny = 0, nz = 0;
  std::vector<float> values;

  std::size_t index(int x, int y, int z) const { return (std::size_t(x) * ny + y) * nz + z; }
  float at(int x, int y, int z) const { return values[index(x, y, z)]; }
};

// Block light of a box. Only the slab of layers [z0, z1) around the emitters is stored, as
// three channel planes ([channel][x, y, z - z0]); every cell outside it is dark.
struct BlockLight {
  int nx = 0, ny = 0, nz = 0;
  int z0 = 0, z1 = 0;
  std::vector<float> rgb;

  std::size_t plane() const { return std::size_t(nx) * ny * (z1 - z0); }
  Rgb at(int x, int y, int z) const {
    if (z < z0 || z >= z1) return {0.0f, 0.0f, 0.0f};
    const std::size_t i = (std::size_t(x) * ny + y) * (z1 - z0) + (z - z0);
    return {rgb[i], rgb[plane() + i], rgb[2 * plane() + i]};
  }
};

// How much light a cell passes on: none through opaque cells, less through water.
const IdTable<float>& LIGHT_RETENTION();

SkyLight compute_light(const BlockView& blocks);
// Absent when no cell of the box emits.
std::optional<BlockLight> compute_blocklight(const BlockView& blocks);
// The same into buffers kept from an earlier call; false when no cell of the box emits.
void compute_light(const BlockView& blocks, SkyLight& out);
bool compute_blocklight(const BlockView& blocks, BlockLight& out);

// Vertex brightness for a sky exposure: 0.38 in darkness, 1.0 under open sky.
float _light_curve(float light);

}  // namespace qorvale
