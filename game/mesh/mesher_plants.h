#pragma once

// Plants drawn as sprites in the cutout pass: crossed quads for plants, one flat quad for
// plants floating on water, one large crossed card at the base of each tree. Ids the flora
// set draws as models are left to the flora emitter.

#include <optional>

#include "game/mesh/mesher_cube.h"

namespace qorvale {

std::optional<MeshPart> emit_crossed_plants(const MeshInput& in);
std::optional<MeshPart> emit_flat_plants(const MeshInput& in);
std::optional<MeshPart> emit_tree_sprites(const MeshInput& in);
// Flora models at the base cell of each templated plant or tree (mesh style).
std::optional<MeshPart> emit_flora(const MeshInput& in);

}  // namespace qorvale
