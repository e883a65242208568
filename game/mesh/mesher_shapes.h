#pragma once

// Blocks drawn as boxes or slopes inside their cell: fences and gates, slabs, stairs, the
// wedge roof family, columns, doors, panes, wires, ropes, nets and wall or ceiling fixtures.

#include "game/mesh/mesher_cube.h"

namespace qorvale {

// Each appends to `out` (rows of the frame's width, indices raised by the rows already there)
// and says whether it drew anything.
// Fences and gates (opaque pass).
bool emit_fences(const MeshInput& in, MeshPart& out);
// Shaped blocks: those of opaque blocks (opaque pass) and those of cutout blocks (cutout pass).
bool emit_shapes_opaque(const MeshInput& in, MeshPart& out);
bool emit_shapes_cutout(const MeshInput& in, MeshPart& out);

// Support top of a block, for things standing on it: 0.5 on a bottom slab, the water
// surface on a water source, 1 otherwise.
float support_top(BlockId id);

}  // namespace qorvale
