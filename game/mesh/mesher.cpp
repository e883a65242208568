#include "game/mesh/mesher.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "game/mesh/mesher_light.h"
#include "game/mesh/mesher_plants.h"
#include "game/mesh/mesher_shapes.h"
#include "game/mesh/mesher_water.h"
#include "game/world/config.h"
#include "game/world/config_mesh.h"

namespace qorvale {

namespace {

// An emitter appends its geometry to the pass and says whether it had any.
using Emitter = bool (*)(const MeshInput&, MeshPart& out);

bool solid_cubes(const MeshInput& in, MeshPart& out) {
  return append_cubes(in.frame, in.frame.kinds, SOLID_CUBE, in.uvt, out);
}

bool cutout_cubes(const MeshInput& in, MeshPart& out) {
  return append_cubes(in.frame, in.frame.kinds, CUTOUT_CUBE, in.uvt, out);
}

// The emitters of each pass, in drawing order. The fence and shaped-block emitters follow
// the solid cubes; the plant, tree-sprite, flora and shaped cutout emitters follow the glass.
constexpr Emitter OPAQUE_EMITTERS[] = {solid_cubes, emit_fences, emit_shapes_opaque};
constexpr Emitter CUTOUT_EMITTERS[] = {cutout_cubes,      emit_crossed_plants, emit_flat_plants,
                                       emit_tree_sprites, emit_flora,          emit_shapes_cutout};

// Into `out`, emptied first; false when no emitter had geometry.
template <std::size_t N>
bool run_pass(const Emitter (&emitters)[N], const MeshInput& in, MeshPart& out) {
  bool any = false;
  for (Emitter e : emitters) {
    const std::size_t rows = out.rows.size();
    if (e(in, out))
      any = true;
    else
      out.rows.resize(rows);  // rows without a triangle are dropped with their emitter's part
  }
  return any;
}

constexpr std::array<std::string_view, 3> PASS_NAMES{"opaque", "cutout", "water"};

}  // namespace

const MeshPart* ChunkMesh::find(std::string_view name) const& {
  for (const Pass& p : passes)
    if (p.name == name) return &p.part;
  return nullptr;
}

int mesh_height(const ChunkRegion& region) {
  int top = -1;  // highest non-air layer so far
  for (int x = 0; x < region.size; ++x)
    for (int y = 0; y < region.size; ++y) {
      const BlockId* col = &region.ids[region.index(x, y, 0)];
      // Most columns hold nothing above the highest layer so far: their open air is read as
      // one reduction without a branch per word, which streams instead of waiting on each load.
      std::uint64_t any = 0;
      int z = top + 1;
      for (; z + 4 <= WORLD_H; z += 4) {
        std::uint64_t four;
        std::memcpy(&four, col + z, sizeof four);
        any |= four;
      }
      for (; z < WORLD_H; ++z) any |= col[z];
      if (!any) continue;
      for (z = WORLD_H - 1; z > top; --z)
        if (col[z] != AIR) {
          top = z;
          break;
        }
    }
  return top < 0 ? 2 : std::min(top + 2, WORLD_H);
}

ChunkMesh mesh_chunk(const ChunkRegion& region, const UVTables& uvt, std::array<int, 2> origin) {
  MeshBuffers buffers;
  mesh_chunk(region, uvt, origin, buffers);
  return std::move(buffers.mesh);
}

const ChunkMesh& mesh_chunk(const ChunkRegion& region, const UVTables& uvt, std::array<int, 2> origin,
                            MeshBuffers& b) {
  const int g = (region.size - CHUNK) / 2;
  if (g < MeshFrame::PAD || region.ids.size() != std::size_t(region.size) * region.size * WORLD_H)
    throw std::invalid_argument("mesh region needs a pad of at least two columns");
  // The previous result's buffers go back to the spares, emptied but keeping their capacity.
  for (ChunkMesh::Pass& pass : b.mesh.passes) {
    const auto slot = std::find(PASS_NAMES.begin(), PASS_NAMES.end(), pass.name) - PASS_NAMES.begin();
    if (slot < std::ptrdiff_t(b.spare.size())) b.spare[slot] = std::move(pass.part);
  }
  b.mesh.passes.clear();
  for (MeshPart& part : b.spare) {
    part.rows.clear();
    part.indices.clear();
  }

  const int Z = mesh_height(region);
  const BlockView blocks = view_of(region, Z);

  // Light travels at most SKYLIGHT_ITERS cells and the mesher reads two cells past the
  // chunk, so a sky pad of SKYLIGHT_PAD columns already gives the full region's answer.
  const int sky_offset = g > SKYLIGHT_PAD ? g - SKYLIGHT_PAD : 0;
  compute_light(
      sky_offset ? blocks.crop(sky_offset, sky_offset, CHUNK + 2 * SKYLIGHT_PAD, CHUNK + 2 * SKYLIGHT_PAD, Z)
                 : blocks,
      b.sky);
  const bool blocklight = BLOCKLIGHT_BAKE && compute_blocklight(blocks, b.blocklight);

  make_frame(region, Z, b.sky, sky_offset, blocklight ? &b.blocklight : nullptr, b.frame);
  const MeshInput in{b.frame, uvt, origin};
  b.spare[0].width = b.spare[1].width = blocklight ? ROW_BLOCKLIGHT : ROW_PLAIN;
  b.spare[2].width = ROW_PLAIN;

  auto keep = [&](std::size_t slot, bool any) {
    if (any) b.mesh.passes.push_back({std::string(PASS_NAMES[slot]), std::move(b.spare[slot])});
  };
  keep(0, run_pass(OPAQUE_EMITTERS, in, b.spare[0]));
  keep(1, run_pass(CUTOUT_EMITTERS, in, b.spare[1]));
  keep(2, append_water(b.frame, uvt, b.water, b.spare[2]));
  return b.mesh;
}

}  // namespace qorvale
