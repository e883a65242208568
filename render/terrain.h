#pragma once

// The terrain splat material: up to four PBR layers blended by an RGBA splat map, with an
// optional wet band along a shoreline. A node-level variant of the material shader.

#include <glm/glm.hpp>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "engine/scene/node_path.h"

namespace engine {
class Texture;
}

namespace qorlume {

// The optional arguments of `set_terrain_splat`, with their defaults.
struct TerrainSplatOptions {
  std::shared_ptr<engine::Texture> normal_array;  // 2-D array, tangent space, +Y up
  std::shared_ptr<engine::Texture> orm_array;     // 2-D array: occlusion, roughness, metallic
  glm::vec4 uv_scales{1.0f, 1.0f, 1.0f, 1.0f};
  glm::vec4 splat_transform{0.0f, 0.0f, 1.0f, 1.0f};  // offset u, offset v, scale u, scale v
  std::shared_ptr<engine::Texture> macro_map;         // single channel; 0.5 is neutral
  double macro_uv_scale = 1.0;
  double macro_strength = 0.15;
  glm::vec2 normal_fade{200.0f, 400.0f};  // view distances where detail normals start and end fading
  bool hex_tiling = false;
  double hex_cell_size = 4.0;
  // One value for all four layers, or four; a fraction of +-180 degrees.
  std::variant<double, std::vector<double>> hex_rotation = 1.0;
  double hex_contrast = 6.0;
  std::vector<double> hex_offset{0.0, 0.0};  // base-UV units
  bool height_blend = false;
  double height_sharpness = 8.0;
};

// The optional arguments of `set_terrain_water`, with their defaults.
struct TerrainWaterOptions {
  double band_m = 1.0;
  double dark = 0.55;
  double rough_mult = 0.35;
  double sat = 1.25;
  double anim_amp = 0.0;
  double anim_period = 12.0;         // seconds
  double anim_scale = 6.0;           // world units
  std::optional<double> anim_phase;  // none: the pipeline drives the phase
};

struct TerrainWater : TerrainWaterOptions {
  double water_z = 0.0;
};

// One registered terrain node's configuration, as the pipeline keeps it.
struct TerrainSplatConfig {
  std::shared_ptr<engine::Texture> albedo_array;
  std::shared_ptr<engine::Texture> splat_map;
  std::shared_ptr<engine::Texture> normal_array;
  std::shared_ptr<engine::Texture> orm_array;
  glm::vec4 uv_scales{1.0f};
  glm::vec4 splat_transform{0.0f, 0.0f, 1.0f, 1.0f};
  std::shared_ptr<engine::Texture> macro_map;
  float macro_uv_scale = 1.0f;
  float macro_strength = 0.15f;
  glm::vec2 normal_fade{200.0f, 400.0f};
  bool hex_tiling = false;
  float hex_cell_size = 4.0f;
  glm::vec4 hex_rotation{1.0f};
  float hex_contrast = 6.0f;
  glm::vec2 hex_offset{0.0f};
  bool height_blend = false;
  float height_sharpness = 8.0f;
  std::optional<TerrainWater> water;
};

struct TerrainNode {
  engine::NodePath np;
  TerrainSplatConfig config;
};

}  // namespace qorlume
