#pragma once

// What the chunk manager and the block lights call on the render pipeline. The pipeline is
// an optional peer: the application object fills in the operations it offers, and an empty
// one means "not offered", so the caller falls back to plain geometry or point lights.

#include <functional>
#include <glm/glm.hpp>
#include <memory>
#include <optional>
#include <vector>

#include "engine/scene/node_path.h"

namespace engine {
class Shader;
}

namespace qorvale {

// The pipeline's haze values that the voxel water copies every frame.
struct AtmosphereValues {
  glm::vec3 haze_color{0.6f, 0.71f, 0.85f};
  std::optional<glm::vec3> sun_haze_color;  // absent: the haze colour stands in
  float sun_power = 8.0f;
  float density = 0.0f;
  float scale_height = 1200.0f;
  float base_height = 0.0f;
};

struct ChunkPipeline {
  using NodeSwitch = std::function<void(const engine::NodePath& node, bool on)>;

  NodeSwitch apply_alpha_masks;      // on the cutout pass node
  NodeSwitch set_detail_maps;        // on the chunk node; on = normal and occlusion detail
  NodeSwitch set_vertex_irradiance;  // on the chunk node of a mesh with baked block light
  std::function<void(const engine::NodePath& node)> exclude_from_shadows;  // the water pass
  std::function<void(const engine::NodePath& node, float scale)> set_irradiance_scale;

  // The light budget: `lights` bound onto `root`, at most `budget` of them lit, nearest to
  // `anchor` first, with `hysteresis` against flicker at the cut.
  std::function<void(const engine::NodePath& root, const std::vector<engine::NodePath>& lights, int budget,
                     const engine::NodePath& anchor, double hysteresis)>
      set_light_budget;
  std::function<void(const engine::NodePath& root)> clear_light_budget;
  int max_lights = 16;

  std::function<AtmosphereValues()> atmosphere;
  // The water surface's sun knee; absent: the render package's with its default knee.
  std::function<glm::vec3(const glm::vec3& color)> water_sun;
  // The voxel-water shader of the water passes, asked for at the first attach of a chunk with
  // water. The environment owns it, which the world's modules may not include, so the
  // application hands it in here; absent: water draws with the scene's shader.
  std::function<std::shared_ptr<engine::Shader>()> water_shader;
};

}  // namespace qorvale
