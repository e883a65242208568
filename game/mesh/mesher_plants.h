#pragma once

// Plants drawn as sprites in the cutout pass: crossed quads for plants, one flat quad for
// plants floating on water, one large crossed card at the base of each tree. Ids the flora
// set draws as models are left to the flora emitter.

#include "game/mesh/mesher_cube.h"

namespace qorvale {

// Each appends to `out` (rows of the frame's width, indices raised by the rows already there)
// and says whether it drew anything.
bool emit_crossed_plants(const MeshInput& in, MeshPart& out);
bool emit_flat_plants(const MeshInput& in, MeshPart& out);
bool emit_tree_sprites(const MeshInput& in, MeshPart& out);
// Flora models at the base cell of each templated plant or tree (mesh style).
bool emit_flora(const MeshInput& in, MeshPart& out);

}  // namespace qorvale
