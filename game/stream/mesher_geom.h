#pragma once

// Engine geometry from mesher rows: one unattached node holding one triangle geom. Kept apart
// from the mesher's CPU core, which never touches the engine.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/scene/node_path.h"
#include "game/mesh/mesher_cube.h"

namespace qorvale {

// One pass's rows already laid out as the engine's vertex arrays: the plain array, and for
// 19-wide rows a second array of the last three columns (the block light). Plain data, made
// on any thread, so the thread that builds the node only hands the buffers over. `packed`:
// every normal and tangent is axis-aligned, and they are stored a byte per component.
struct GeomArrays {
  bool blocklight = false;
  bool packed = false;
  std::vector<std::vector<std::byte>> arrays;
  std::vector<std::uint32_t> indices;
};

GeomArrays geom_arrays(const MeshPart& part);
GeomArrays geom_arrays(MeshPart&& part);  // takes the indices instead of copying them

// Call on the main thread; the caller attaches the node.
engine::NodePath build_geomnode(const std::string& name, GeomArrays arrays);
engine::NodePath build_geomnode(const std::string& name, const MeshPart& part);

}  // namespace qorvale
