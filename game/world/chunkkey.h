#pragma once

// The shared shapes of the voxel world: chunk keys, the chunk array and the padded region
// the mesher takes. Workers, the mesher and the world store all speak these types.

#include <array>
#include <cmath>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "game/world/blocks.h"
#include "game/world/config.h"

namespace qorvale {

struct ChunkKey {
  int cx = 0;
  int cy = 0;
  friend auto operator<=>(const ChunkKey&, const ChunkKey&) = default;
};

struct ChunkKeyHash {
  std::size_t operator()(const ChunkKey& k) const noexcept {
    return std::hash<std::uint64_t>{}((std::uint64_t(std::uint32_t(k.cx)) << 32) | std::uint32_t(k.cy));
  }
};

// World cell -> chunk and local cell; the shift and mask floor for negative coordinates too.
struct SplitCell {
  int cx, cy, lx, ly;
};
constexpr SplitCell split(int wx, int wy) { return {wx >> 4, wy >> 4, wx & 15, wy & 15}; }

// The chunk holding a world cell.
constexpr ChunkKey chunk_of_cell(int wx, int wy) { return {wx >> 4, wy >> 4}; }

// The chunk a position counts in for streaming: truncated toward zero first, then shifted,
// so x = -0.5 still counts in chunk 0 as the ring has always placed it.
inline ChunkKey chunk_of_pos(double x, double y) {
  const auto tx = static_cast<long long>(std::trunc(x));
  const auto ty = static_cast<long long>(std::trunc(y));
  return {static_cast<int>(tx >> 4), static_cast<int>(ty >> 4)};
}

inline constexpr int CHUNK_CELLS = CHUNK * CHUNK * WORLD_H;

// One chunk's ids indexed [lx, ly, z] with z fastest in memory.
struct ChunkCells {
  std::array<BlockId, CHUNK_CELLS> ids;

  static constexpr int index(int lx, int ly, int z) { return (lx * CHUNK + ly) * WORLD_H + z; }
  BlockId at(int lx, int ly, int z) const { return ids[index(lx, ly, z)]; }
  BlockId& at(int lx, int ly, int z) { return ids[index(lx, ly, z)]; }
};

// A chunk array as readers hold it: a shared, read-only buffer. The world never writes a
// buffer that anybody else holds; it copies it first, so a held array never changes.
using ChunkArray = std::shared_ptr<const ChunkCells>;

// The ids of a chunk and a pad of `pad` columns of its neighbours on every side, full height,
// indexed [x, y, z] with z fastest. A copy: later edits do not reach it.
struct ChunkRegion {
  int pad = 0;
  int size = 0;  // CHUNK + 2 * pad
  std::vector<BlockId> ids;

  std::size_t index(int x, int y, int z) const { return (std::size_t(x) * size + y) * WORLD_H + z; }
  BlockId at(int x, int y, int z) const { return ids[index(x, y, z)]; }
};

}  // namespace qorvale
