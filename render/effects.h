#pragma once

// Flipbook atlases: the sidecar that describes their grid, and the texture-coordinate
// transform that shows one frame. The pipeline's UV animation and one-call effects use them.

#include <filesystem>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <optional>

#include "engine/scene/node_path.h"

namespace qorlume {

// The grid of a flipbook atlas: `cols` x `rows` equal cells, frames in row-major order from
// the top-left cell. Every key is optional; an absent one leaves the caller's value.
struct FlipbookMeta {
  std::optional<double> cols, rows, frames, fps;
};

// What `spawn_effect` plays besides its atlas. `meta`'s keys win over the grid arguments.
struct EffectOptions {
  std::optional<double> cols, rows, num_frames;
  double fps = 25.0;
  std::optional<FlipbookMeta> meta;
  engine::NodePath parent;  // empty: the scene root
  glm::vec3 pos{0.0f};
  double size = 1.0;  // card width in world units
  double emission_scale = 1.0;
  glm::vec3 emission_color{1.0f};
  bool billboard = true;
  bool loop = false;
  int depth_bias = 0;
  double fade_out = 0.0;  // seconds of linear fade before a one-shot ends
};

// The sidecar beside an atlas. Absent when the file cannot be read, is not a JSON object, or
// its "cols" or "rows" is missing, not a number, or not positive: such a sidecar could only
// make `spawn_effect` throw. A "frames" or "fps" that is not a number counts as absent.
std::optional<FlipbookMeta> read_flipbook_sidecar(const std::filesystem::path& path);

// (offset u, offset v, scale u, scale v) showing frame `f` of a cols x rows grid. Texture v
// runs upward, so row 0 is the top row.
glm::vec4 flipbook_frame_transform(int f, int cols, int rows);

}  // namespace qorlume
