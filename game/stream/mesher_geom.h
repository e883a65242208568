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

// How one part's columns are kept on the GPU: each in the narrowest form that hands the
// shader the very floats of the rows, decided from the part's own values.
struct RowForm {
  bool half_vertex = false;    // every position component is exactly a half float
  bool byte_frames = false;    // every normal and tangent component is -1, 0 or 1: a byte each
  bool half_texcoord = false;  // every texture coordinate is exactly a half float
  bool opaque = false;         // every alpha is 1: three colour components, GL supplies the 1
  bool operator==(const RowForm&) const = default;
};

RowForm row_form(const MeshPart& part);

// Laying out rows runs its portable build even where the AVX-512 one could (for every caller
// in the process); tests use it to compare the two builds.
void force_portable_rows(bool on);
// Whether laying out rows takes its AVX-512 build now.
bool rows_kernel_is_avx512();

// One pass's rows already laid out as the engine's vertex arrays: the rows in their form, and
// for 19-wide rows a second array of the last three columns (the block light). Plain data,
// made on any thread, so the thread that builds the node only hands the buffers over.
struct GeomArrays {
  bool blocklight = false;
  RowForm form;
  std::vector<std::vector<std::byte>> arrays;
  // Triangle corners: 16 bits wide when every row's number fits, else 32 (the other is empty).
  std::vector<std::uint16_t> indices16;
  std::vector<std::uint32_t> indices32;
};

GeomArrays geom_arrays(const MeshPart& part);
GeomArrays geom_arrays(MeshPart&& part);  // takes wide indices instead of copying them

// Call on the main thread; the caller attaches the node.
engine::NodePath build_geomnode(const std::string& name, GeomArrays arrays);
engine::NodePath build_geomnode(const std::string& name, const MeshPart& part);

}  // namespace qorvale
