#pragma once

// The sea: one animated water plane at `WATER_Z` that follows the player, drawn by the render
// package's water surface with the game's optical calibration, over the seafloor window that
// decides which columns it may cover. Every other body of water is the chunk meshes' (the
// voxel water, fed from the same constants). Main thread only.

#include <functional>
#include <glm/glm.hpp>
#include <memory>

#include "engine/scene/node_path.h"
#include "game/world/config_env.h"
#include "render/water.h"
#include "util/registration.h"

namespace qorvale {

class SeafloorMap;
class World;
struct SkySample;

inline constexpr double GRID_HALF_M = 384.0;  // half side of the follow grid
inline constexpr int GRID_RES = 96;           // grid cells per side

// The game's water body: the water constants over the render package's defaults.
qorlume::WaterParams water_params();

// What the sea reaches of the application. An empty `build_water_surface` is a pipeline
// without a water module.
struct OceanPeers {
  engine::NodePath render;                // the scene root
  std::function<glm::vec3()> camera_pos;  // the camera in scene coordinates
  std::function<double()> real_time;      // the engine clock's real seconds
  std::function<std::unique_ptr<qorlume::WaterSurface>(const engine::NodePath& parent, double water_z,
                                                       const qorlume::WaterParams& params,
                                                       const qorlume::WaterGeometry& geometry)>
      build_water_surface;
};

class OceanSurface {
 public:
  // Builds the plane, then the seafloor map as the world's next edit listener.
  OceanSurface(OceanPeers peers, World& world);
  ~OceanSurface();
  OceanSurface(const OceanSurface&) = delete;
  OceanSurface& operator=(const OceanSurface&) = delete;

  // Right after the day/night update: the surface reads this frame's haze.
  void update(const glm::dvec3& player_pos);
  // From the day/night conductor: the active light (sun by day, moon at night) and the sky.
  void update_env(const glm::vec3& light_dir, const glm::vec3& light_color, const SkySample& p);
  // The seafloor worker first, then the plane.
  void cleanup();

  const double water_z = WATER_Z;
  std::unique_ptr<qorlume::WaterSurface> surface;
  engine::NodePath root;  // the surface's root; the sea knob shows and hides it
  std::unique_ptr<SeafloorMap> seafloor;

 private:
  OceanPeers _peers;
  util::Registration _edit_listener, _chunk_listener;
};

// The sea, or nothing: silently when QORVALE_NO_OCEAN is set to a non-empty value, with one
// "[ocean]" line when the pipeline offers no water module.
std::unique_ptr<OceanSurface> build_ocean(OceanPeers peers, World& world);

}  // namespace qorvale
