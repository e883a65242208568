#pragma once

// Chunk meshing: one chunk's padded region in, up to three render passes of vertex rows and
// triangle indices out ("opaque", "cutout", "water"). A pure function of the region and the
// read-only tables, so the chunk workers and the main thread may mesh at once.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/mesh/mesher_cube.h"
#include "game/mesh/mesher_light.h"
#include "game/mesh/mesher_water.h"
#include "game/world/chunkkey.h"

namespace qorvale {

struct ChunkMesh {
  struct Pass {
    std::string name;
    MeshPart part;
  };
  // In the order "opaque", "cutout", "water"; a pass without geometry is left out.
  std::vector<Pass> passes;

  const MeshPart* find(std::string_view name) const&;
  const MeshPart* find(std::string_view name) const&& = delete;  // would point into a temporary
};

// What one meshing thread keeps from chunk to chunk: the region it assembles, the light and
// frame grids, the water data and the passes. A job clears and refills them instead of
// allocating, so after the first few chunks meshing makes no large allocation and touches
// no fresh page. Owned by one thread at a time.
struct MeshBuffers {
  ChunkRegion region;  // for the caller to assemble a region into
  ChunkMesh mesh;      // the latest result, valid until the next call

  SkyLight sky;
  BlockLight blocklight;
  MeshFrame frame;
  WaterAux water;
  std::array<MeshPart, 3> spare;  // pass buffers between calls, in pass order
};

// `region`: the chunk and a pad of at least two columns on every side, full height.
// `origin`: the world cell of the chunk's lower corner; positions stay chunk-local.
// Throws std::invalid_argument for a region with a pad under two columns.
ChunkMesh mesh_chunk(const ChunkRegion& region, const UVTables& uvt, std::array<int, 2> origin = {0, 0});
// The same mesh into `buffers.mesh`, reusing what an earlier call left there. `region` may be
// `buffers.region`.
const ChunkMesh& mesh_chunk(const ChunkRegion& region, const UVTables& uvt, std::array<int, 2> origin,
                            MeshBuffers& buffers);

// The layers the mesher keeps: two above the highest non-air layer, at most the world height; 2 for all air.
int mesh_height(const ChunkRegion& region);

}  // namespace qorvale
