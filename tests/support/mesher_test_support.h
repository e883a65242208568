#pragma once

// Hand-made mesher regions and a stand-in atlas lookup, so mesher tests control every cell
// and never paint the real atlases.

#include <map>
#include <string>
#include <string_view>

#include "game/art/textures.h"
#include "game/mesh/mesher_cube.h"
#include "game/world/blocks.h"
#include "game/world/chunkkey.h"
#include "game/world/config.h"
#include "game/world/config_mesh.h"

namespace qorvale::testing {

// A region of air with `pad` columns around the chunk. Cells are set in chunk-local
// coordinates, so (-1, 0, z) is the neighbour west of the chunk's first column.
struct TestRegion {
  ChunkRegion region;

  explicit TestRegion(int pad = SKYLIGHT_PAD) {
    region.pad = pad;
    region.size = CHUNK + 2 * pad;
    region.ids.assign(std::size_t(region.size) * region.size * WORLD_H, AIR);
  }
  // "air" stands for the empty cell, which has no block record.
  void set(int lx, int ly, int z, std::string_view name) {
    region.ids[region.index(lx + region.pad, ly + region.pad, z)] = name == "air" ? AIR : block_id(name);
  }
  // Every column of the region, layers [z0, z1).
  void fill_layers(int z0, int z1, std::string_view name) {
    for (int x = -region.pad; x < CHUNK + region.pad; ++x)
      for (int y = -region.pad; y < CHUNK + region.pad; ++y)
        for (int z = z0; z < z1; ++z) set(x, y, z, name);
  }
  void box(int x0, int y0, int z0, int x1, int y1, int z1, std::string_view name) {
    for (int x = x0; x < x1; ++x)
      for (int y = y0; y < y1; ++y)
        for (int z = z0; z < z1; ++z) set(x, y, z, name);
  }
};

// Gives every tile name its own cell of a 64 x 64 grid, in order of first request.
struct FakeAtlas {
  std::map<std::string, int, std::less<>> cells;
  static constexpr double STEP = 1.0 / 64;

  TileUV operator()(std::string_view name) {
    auto it = cells.find(name);
    if (it == cells.end()) it = cells.emplace(std::string(name), int(cells.size())).first;
    return {(it->second % 64) * STEP, (it->second / 64) * STEP, STEP, STEP};
  }
};

// The stand-in atlas the mesher tests share, and the UV tables made from it once.
inline FakeAtlas& fake_atlas() {
  static FakeAtlas atlas;
  return atlas;
}
inline const UVTables& uvt() {
  static const UVTables tables([](std::string_view name) { return fake_atlas()(name); });
  return tables;
}

}  // namespace qorvale::testing
