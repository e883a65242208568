#pragma once

// What every mesh emitter shares: the vertex row, the mesh frame (the chunk's blocks and
// light padded by two cells on every side), the atlas lookup tables, the face table, and the
// cube emitter that draws full cubes with culling, smoothed light and corner occlusion.

#include <array>
#include <cstddef>
#include <cstdint>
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

  std::size_t index(int fx, int fy, int fz) const { return (std::size_t(fx) * SIDE + fy) * nz + fz; }
  bool has_blocklight() const { return !blocklight.empty(); }
};

// `sky` covers the region's columns from `sky_offset` on (in both x and y).
MeshFrame make_frame(const ChunkRegion& region, int layers, const SkyLight& sky, int sky_offset,
                     const BlockLight* blocklight);
// The same into a frame kept from an earlier call.
void make_frame(const ChunkRegion& region, int layers, const SkyLight& sky, int sky_offset,
                const BlockLight* blocklight, MeshFrame& frame);

// Chunk cells to emit, indexed [lx, ly, z] with z fastest over the frame's layers.
using CellMask = std::vector<std::uint8_t>;
inline std::size_t mask_index(int lx, int ly, int z, int layers) {
  return (std::size_t(lx) * CHUNK + ly) * layers + z;
}
// The chunk cells whose block in `blocks` (frame-shaped) is selected by `select`.
CellMask select_cells(const MeshFrame& frame, const std::vector<BlockId>& blocks,
                      const IdTable<bool>& select);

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

// Full-cube faces of the selected cells, face after face, cells in x, y, z order, appended to
// `out` with their indices raised by the rows already there; an empty `out` takes the faces'
// row width. With `water` the faces follow the water pass's rules and carry its depth and
// surface data. False when no face is visible.
bool append_cubes(const MeshFrame& frame, const CellMask& mask, const UVTables& uvt, MeshPart& out,
                  const WaterAux* water = nullptr);
// Appends `part` to `out` as `concat_parts` stacks them.
void append_part(MeshPart& out, const MeshPart& part);

}  // namespace qorvale
