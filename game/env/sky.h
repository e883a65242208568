#pragma once
// Everything beyond the terrain: a gradient dome coloured from the hour's sample, a seeded
// star field, the sun's glow and HDR disc, the moon and a drifting blocky cloud deck.

#include <array>
#include <filesystem>
#include <glm/glm.hpp>
#include <memory>
#include <optional>
#include <vector>

#include "engine/scene/node_path.h"
#include "game/env/daynight.h"

namespace engine {
class Texture;
class TextureStage;
class VertexData;
}  // namespace engine

namespace qorvale {

inline constexpr std::array<float, 12> RINGS{-90, -62, -40, -28, -10, -2, 4, 12, 24, 40, 60, 90};
inline constexpr int SEGS = 24;
inline constexpr float R_DOME = 8.0f;
inline constexpr float STAR_POINT_PX = 2.0f;  // each star's width on screen

// The star points: a direction scaled to just inside the dome, and its colour.
struct Star {
  glm::vec3 pos;
  glm::vec4 colour;
};
// The same field for the same seed on every build.
std::vector<Star> make_stars(std::uint64_t seed = 11);
// The colour of a dome ring at elevation `e` degrees.
glm::vec3 ring_colour(float e, const SkySample& p);
// The cloud texture offset for a camera position and drift: the pattern stays fixed in the
// world while the plane follows the camera.
glm::vec2 cloud_offset(const glm::vec3& cam, double drift);

// Gives an auxiliary scene camera the main camera's horizontal field of view when it differs.
void follow_main_fov(const engine::NodePath& camera, const engine::NodePath& main_camera);

class Sky {
 public:
  static constexpr float CLOUD_HALF = 1700.0f;
  static constexpr float CLOUD_REPEAT = 4.0f;
  static constexpr float CLOUD_TILE = 2.0f * CLOUD_HALF / CLOUD_REPEAT;  // 850 m
  static constexpr double CLOUD_SPEED = 0.55;                            // m per real second

  // `render` is the world scene root (the cloud deck hangs under it), `camera` the main
  // camera. The sky gets its own scene camera when the pipeline can register one, else a
  // dome under the main camera.
  Sky(const engine::NodePath& render, const engine::NodePath& camera, EnvPipeline pipeline,
      const std::filesystem::path& clouds_png, const std::filesystem::path& moon_png);
  ~Sky();
  Sky(const Sky&) = delete;
  Sky& operator=(const Sky&) = delete;

  void update(double dt, const glm::vec3& sun_dir, const glm::vec3& moon_dir, const SkySample& p,
              const glm::vec3& cam_pos);
  // Unregisters the sky camera and removes the sky and the cloud deck; safe to call twice.
  void cleanup();

  bool own_region = false;
  engine::NodePath root;
  engine::NodePath camera;  // own region only
  engine::NodePath dome, stars, sun_glow, moon, sun;
  engine::NodePath cloud_root, cloud_plane;
  double cloud_drift = 0.0;

 private:
  void _try_own_region();
  void _build_dome();
  void _build_stars();
  void _build_cards(const std::filesystem::path& moon_png);
  void _build_clouds(const std::filesystem::path& clouds_png);

  engine::NodePath _render;
  engine::NodePath _main_camera;
  EnvPipeline _pipeline;
  std::optional<int> _registration;
  std::shared_ptr<engine::VertexData> _dome_data;
  std::shared_ptr<engine::TextureStage> _cloud_stage;
};

}  // namespace qorvale
