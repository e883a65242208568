#pragma once

// Blocks drawn as boxes or slopes inside their cell: fences and gates, slabs, stairs, the
// wedge roof family, columns, doors, panes, wires, ropes, nets and wall or ceiling fixtures.

#include <optional>
#include <utility>

#include "game/mesh/mesher_cube.h"

namespace qorvale {

// Fences and gates (opaque pass). Absent when the chunk has none.
std::optional<MeshPart> emit_fences(const MeshInput& in);

// Shaped blocks: (those of opaque blocks, those of cutout blocks), either absent.
std::pair<std::optional<MeshPart>, std::optional<MeshPart>> emit_shapes(const MeshInput& in);
// One pass's half of the above, for the emitter lists.
std::optional<MeshPart> emit_shapes_opaque(const MeshInput& in);
std::optional<MeshPart> emit_shapes_cutout(const MeshInput& in);

// Support top of a block, for things standing on it: 0.5 on a bottom slab, the water
// surface on a water source, 1 otherwise.
float support_top(BlockId id);

}  // namespace qorvale
