#pragma once

// What every mesh emitter shares: the vertex row, the mesh frame (the chunk's blocks and
// light padded by two cells on every side), the atlas lookup tables, the face table, and the
// cube emitter that draws full cubes with culling, smoothed light and corner occlusion.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "game/art/textures.h"
#include "game/mesh/mesher_light.h"
#include "game/world/blocklookup.h"
#include "game/world/chunkkey.h"

namespace qorvale {

// Vertex row columns: position 0-2, normal 3-5, colour 6-8, alpha 9, texture coordinate
// 10-11, tangent 12-15, and block light 16-18 in rows of chunks that bake it.
inline constexpr int ROW_PLAIN = 16;
inline constexpr int ROW_BLOCKLIGHT = 19;

// One emitter's output: rows of `width` floats and triangle corners indexing them.
struct MeshPart {
  int width = ROW_PLAIN;
  std::vector<float> rows;
  std::vector<std::uint32_t> indices;

  std::size_t num_rows() const { return rows.size() / width; }
  // Room for `n` more rows at the end, to be written through the pointer.
  float* add_rows(std::size_t n) {
    rows.resize(rows.size() + n * width);
    return rows.data() + rows.size() - n * width;
  }
};

class FloraSet;  // the flora templates, loaded by the flora module

// Atlas coordinates the emitters read, built on the main thread and read-only afterwards.
struct UVTables {
  explicit UVTables(const AtlasSet& atlas, std::shared_ptr<const FloraSet> flora = nullptr);
  // From any tile lookup that knows every tile the blocks name.
  explicit UVTables(const std::function<TileUV(std::string_view)>& uv,
                    std::shared_ptr<const FloraSet> flora = nullptr);

  float du = 0.0f;  // one tile's extent in u (and v: atlas cells are square)
  // Lower-left atlas corner per block id and tile kind (0 top, 1 side, 2 bottom).
  std::vector<std::array<float, 3>> u0, v0;
  std::shared_ptr<const FloraSet> flora;  // absent in sprite style
  std::array<float, 2> flora_uv{}, flora_glow_uv{};
};

// Which emitter draws a cell, one bit per emitter's selection (see `CELL_KINDS`).
enum CellKind : std::uint8_t {
  SOLID_CUBE = 1,     // full cubes of the opaque pass, lava among them
  CUTOUT_CUBE = 2,    // full cubes of the cutout pass: glass and the like
  CROSSED_PLANT = 4,  // plants drawn as crossed quads
  FLAT_PLANT_CELL = 8,
  TREE_CELL = 16,
  FENCE_CELL = 32,  // fences and open gates
  SHAPED_OPAQUE = 64,
  SHAPED_CUTOUT = 128,
};
// The kind bits of every id; ids drawn by the flora templates or in the water pass are told apart
// where those are drawn.
const IdTable<std::uint8_t>& CELL_KINDS();

// Bits per chunk cell [lx, ly, z], with each column's union and the whole chunk's, so that an
// emitter skips the columns holding nothing it draws.
struct CellKinds {
  int layers = 0;
  std::vector<std::uint8_t> cells;  // padded by a word, for reads eight cells at a time
  std::array<std::uint8_t, CHUNK * CHUNK> columns{};
  std::uint8_t all = 0;

  void reset(int layers);
};

// The chunk's cells and a ring of two neighbour cells, plus two layers under the world
// (stone, so nothing shows from below) and two above the cropped top (air). Frame cell
// (fx, fy, fz) is chunk cell (fx - 2, fy - 2, fz - 2).
struct MeshFrame {
  static constexpr int PAD = 2;
  static constexpr int SIDE = CHUNK + 2 * PAD;

  int layers = 0;  // the chunk's cropped height
  int nz = 0;      // layers + 2 * PAD
  std::vector<BlockId> blocks;
  std::vector<std::uint8_t> occluders;  // OPAQUE of `blocks`
  std::vector<float> light;             // sky light
  std::vector<float> blocklight;        // three per cell; empty when nothing in the region emits
  CellKinds kinds;                      // `CELL_KINDS` of the chunk's cells
  bool has_water = false;               // a chunk cell holds water or an underwater plant
  // Per frame column [fx * SIDE + fy]: the layers [lo, hi) from its lowest to its highest
  // water or underwater plant (lo >= hi for none), and whether it holds an underwater plant.
  struct Wet {
    int lo = 0, hi = 0;
    bool plants = false;
  };
  std::array<Wet, SIDE * SIDE> wet{};

  std::size_t index(int fx, int fy, int fz) const { return (std::size_t(fx) * SIDE + fy) * nz + fz; }
  bool has_blocklight() const { return !blocklight.empty(); }
};

// `sky` covers the region's columns from `sky_offset` on (in both x and y).
MeshFrame make_frame(const ChunkRegion& region, int layers, const SkyLight& sky, int sky_offset,
                     const BlockLight* blocklight);
// The same into a frame kept from an earlier call.
void make_frame(const ChunkRegion& region, int layers, const SkyLight& sky, int sky_offset,
                const BlockLight* blocklight, MeshFrame& frame);

inline std::size_t mask_index(int lx, int ly, int z, int layers) {
  return (std::size_t(lx) * CHUNK + ly) * layers + z;
}

// Calls fn(lx, ly, z, c) for every chunk cell with a bit of `bits`, in x, y, z order; c is the
// cell's frame index.
template <class Fn>
void for_each_cell(const MeshFrame& frame, const CellKinds& kinds, std::uint8_t bits, Fn&& fn) {
  if (!(kinds.all & bits)) return;
  const std::uint64_t wide = std::uint64_t(bits) * 0x0101010101010101ull;
  for (int lx = 0; lx < CHUNK; ++lx)
    for (int ly = 0; ly < CHUNK; ++ly) {
      if (!(kinds.columns[lx * CHUNK + ly] & bits)) continue;
      const std::uint8_t* m = &kinds.cells[mask_index(lx, ly, 0, kinds.layers)];
      const std::size_t c0 = frame.index(lx + 2, ly + 2, 2);
      for (int z = 0; z < kinds.layers; z += 8) {
        std::uint64_t w;
        std::memcpy(&w, m + z, sizeof w);
        if (!(w & wide)) continue;
        for (int k = z; k < std::min(z + 8, kinds.layers); ++k)
          if (m[k] & bits) fn(lx, ly, k, c0 + k);
      }
    }
}

// Face table: +z, -z, +x, -x, +y, -y; shaped-block tables use these indices.
struct Face {
  std::array<int, 3> dir;
  int kind;  // tile kind
  std::array<std::array<int, 3>, 4> corner;
  std::array<std::array<float, 2>, 4> uv;
  std::array<float, 4> tangent;
  std::array<int, 2> axes;  // the two in-plane axes, in increasing order
};
const std::array<Face, 6>& FACES();

// What every emitter of a pass reads.
struct MeshInput {
  const MeshFrame& frame;
  const UVTables& uvt;
  std::array<int, 2> origin;
};

// Stacks parts in order, raising each part's indices by the rows before it; absent parts are
// dropped, and nothing left gives absent.
std::optional<MeshPart> concat_parts(std::vector<std::optional<MeshPart>> parts);

struct WaterAux;

// Full-cube faces of the cells with a bit of `bits` in `cells`, face after face, cells in x, y,
// z order, appended to `out` with their indices raised by the rows already there; an empty `out`
// takes the faces' row width. With `water` the faces follow the water pass's rules and carry
// its depth and surface data. False when no face is visible.
bool append_cubes(const MeshFrame& frame, const CellKinds& cells, std::uint8_t bits, const UVTables& uvt,
                  MeshPart& out, const WaterAux* water = nullptr);

}  // namespace qorvale
