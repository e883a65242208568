#pragma once

#include "engine/scene/node_path.h"

namespace engine {

// Bakes the plain nodes below `np` into it: every child subtree made only of plain nodes and
// geom nodes has its transforms baked into copies of its vertex data (points, normals and
// tangents) and its states composed into the geom states; its geoms move onto `np` (when
// `np` holds geoms) or onto one new geom node child "flattened", where geoms of equal state
// are joined by merge_geoms. Subtrees holding anything else (a character, a light, tags,
// draw masks, vertex data without its CPU copy) stay as they are. `np`'s own transform and
// state stay. Returns the number of geoms moved.
int flatten_geoms(const NodePath& np);

}  // namespace engine
