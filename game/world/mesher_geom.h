#pragma once

// Engine geometry from mesher rows: one unattached node holding one triangle geom. Kept apart
// from the mesher's CPU core, which never touches the engine.

#include <string>

#include "engine/scene/node_path.h"
#include "game/world/mesher_cube.h"

namespace qorvale {

// Plain rows, or 19-wide rows whose last three columns go to a block-light array of their
// own. Call on the main thread; the caller attaches the node.
engine::NodePath build_geomnode(const std::string& name, const MeshPart& part);

}  // namespace qorvale
