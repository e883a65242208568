#pragma once

// Plants drawn as sprites in the cutout pass: crossed quads for plants, one flat quad for
// plants floating on water.

#include <optional>

#include "game/world/mesher.h"

namespace qorvale {

std::optional<MeshPart> emit_crossed_plants(const MeshInput& in);
std::optional<MeshPart> emit_flat_plants(const MeshInput& in);

}  // namespace qorvale
