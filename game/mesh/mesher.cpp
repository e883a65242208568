#include "game/mesh/mesher.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "game/mesh/mesher_light.h"
#include "game/mesh/mesher_plants.h"
#include "game/mesh/mesher_shapes.h"
#include "game/mesh/mesher_water.h"
#include "game/world/config.h"
#include "game/world/config_mesh.h"

namespace qorvale {

namespace {

using Emitter = std::optional<MeshPart> (*)(const MeshInput&);

// Full cubes of the opaque pass: solid blocks without a shape of their own, and lava.
const IdTable<bool>& SOLID_CUBE() {
  static const auto table = [] {
    auto t = std::make_unique<IdTable<bool>>();
    for (int id = 0; id < ID_SPACE; ++id)
      (*t)[id] = (SOLID()[id] && !CUTOUT()[id] && !FENCE()[id] && !SHAPED()[id] && !TREE()[id]) || LAVA()[id];
    return t;
  }();
  return *table;
}

// Full cubes of the cutout pass: glass and the like.
const IdTable<bool>& CUTOUT_CUBE() {
  static const auto table = [] {
    auto t = std::make_unique<IdTable<bool>>();
    for (int id = 0; id < ID_SPACE; ++id) (*t)[id] = CUTOUT()[id] && !SHAPED()[id];
    return t;
  }();
  return *table;
}

std::optional<MeshPart> solid_cubes(const MeshInput& in) {
  return emit_cubes(in.frame, select_cells(in.frame, in.frame.blocks, SOLID_CUBE()), in.uvt);
}

std::optional<MeshPart> cutout_cubes(const MeshInput& in) {
  return emit_cubes(in.frame, select_cells(in.frame, in.frame.blocks, CUTOUT_CUBE()), in.uvt);
}

// The emitters of each pass, in drawing order. The fence and shaped-block emitters follow
// the solid cubes; the plant, tree-sprite, flora and shaped cutout emitters follow the glass.
constexpr Emitter OPAQUE_EMITTERS[] = {solid_cubes, emit_fences, emit_shapes_opaque};
constexpr Emitter CUTOUT_EMITTERS[] = {cutout_cubes,      emit_crossed_plants, emit_flat_plants,
                                       emit_tree_sprites, emit_flora,          emit_shapes_cutout};

template <std::size_t N>
std::optional<MeshPart> run_pass(const Emitter (&emitters)[N], const MeshInput& in) {
  std::vector<std::optional<MeshPart>> parts;
  parts.reserve(N);
  for (Emitter e : emitters) parts.push_back(e(in));
  return concat_parts(std::move(parts));
}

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
      int z = WORLD_H - 1;
      // Four cells at a time through the open air above the ground.
      for (; z - 3 > top; z -= 4) {
        std::uint64_t four;
        std::memcpy(&four, col + z - 3, sizeof four);
        if (four) break;
      }
      for (; z > top; --z)
        if (col[z] != AIR) {
          top = z;
          break;
        }
    }
  return top < 0 ? 2 : std::min(top + 2, WORLD_H);
}

ChunkMesh mesh_chunk(const ChunkRegion& region, const UVTables& uvt, std::array<int, 2> origin) {
  const int g = (region.size - CHUNK) / 2;
  if (g < MeshFrame::PAD || region.ids.size() != std::size_t(region.size) * region.size * WORLD_H)
    throw std::invalid_argument("mesh region needs a pad of at least two columns");
  const int Z = mesh_height(region);
  const BlockView blocks = view_of(region, Z);

  // Light travels at most SKYLIGHT_ITERS cells and the mesher reads two cells past the
  // chunk, so a sky pad of SKYLIGHT_PAD columns already gives the full region's answer.
  const int sky_offset = g > SKYLIGHT_PAD ? g - SKYLIGHT_PAD : 0;
  const SkyLight sky = compute_light(
      sky_offset ? blocks.crop(sky_offset, sky_offset, CHUNK + 2 * SKYLIGHT_PAD, CHUNK + 2 * SKYLIGHT_PAD, Z)
                 : blocks);
  const std::optional<BlockLight> blocklight = BLOCKLIGHT_BAKE ? compute_blocklight(blocks) : std::nullopt;

  const MeshFrame frame = make_frame(region, Z, sky, sky_offset, blocklight ? &*blocklight : nullptr);
  const MeshInput in{frame, uvt, origin};

  ChunkMesh mesh;
  if (auto p = run_pass(OPAQUE_EMITTERS, in)) mesh.passes.push_back({"opaque", std::move(*p)});
  if (auto p = run_pass(CUTOUT_EMITTERS, in)) mesh.passes.push_back({"cutout", std::move(*p)});
  if (auto p = emit_water(frame, uvt)) mesh.passes.push_back({"water", std::move(*p)});
  return mesh;
}

}  // namespace qorvale
