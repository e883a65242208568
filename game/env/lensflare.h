#pragma once
// A screen-space flare for the sun: one full-screen additive card in the 2-D overlay, shaded
// by a shader pair read from the assets, placed where the sun projects, faded toward the
// screen's edges and as the sun sinks, tinted by the sun disc's hue and hidden by near terrain
// (the pipeline's visibility query) and by far ridges (the far field's horizon gate).

#include <filesystem>
#include <functional>
#include <glm/glm.hpp>
#include <memory>
#include <string>

#include "engine/scene/node_path.h"
#include "game/env/daynight.h"

namespace engine {
class Texture;
}
namespace qorlume {
struct VisibilityQuery;
}

namespace qorvale {

inline constexpr double SUN_DIST = 1000.0;  // inside the main lens's far plane
inline constexpr double QUERY_PULL = 0.97;
inline constexpr double QUERY_RADIUS_PX = 10.0;
inline constexpr int NOISE_SIZE = 64;
inline constexpr double PEAK_NDC = 0.5;
inline constexpr double OUTER_NDC = 2.5;
inline constexpr double RAY_PEAK_NDC = 0.7;
inline constexpr double RAY_OUTER_NDC = 2.0;
inline constexpr double ELEV_FULL = 0.1;

// Per axis 1 up to `peak`, falling linearly to 0 at `outer`; the smaller of the two axes.
double edge_fade(double x, double y, double peak, double outer);

using VisibilityQueryHandle = std::shared_ptr<qorlume::VisibilityQuery>;

struct LensFlarePeers {
  engine::NodePath render2d;  // the 2-D overlay root
  engine::NodePath render;    // the world scene root
  engine::NodePath camera;    // the main camera
  std::function<glm::ivec2()> window_size;
  std::function<void(const std::string&)> flash;
  // The far field's horizon gate; empty without a far field.
  std::function<double(const glm::vec3& cam, const glm::vec3& sun_dir)> flare_gate;
  // Empty when the pipeline offers no (enabled) visibility queries.
  std::function<VisibilityQueryHandle(const engine::NodePath& np, double radius_px)> add_visibility_query;
  std::function<void(const VisibilityQueryHandle& query)> remove_visibility_query;
  std::filesystem::path shaders_dir;  // holds lensflare.vert and lensflare.frag
};

class LensFlare {
 public:
  explicit LensFlare(LensFlarePeers peers);
  ~LensFlare();
  LensFlare(const LensFlare&) = delete;
  LensFlare& operator=(const LensFlare&) = delete;

  void update(double dt, const glm::vec3& sun_dir, const SkySample& p);
  // Flips the flare with a HUD line; nothing without its shaders.
  void toggle();
  void set_enabled(bool on);
  void cleanup();

  bool enabled = true;
  bool ready = false;
  double time = 0.0;
  double occlusion = 0.0;
  std::shared_ptr<engine::Texture> noise;
  engine::NodePath quad;
  engine::NodePath marker;
  VisibilityQueryHandle query;

 private:
  glm::vec2 _aspect() const;
  void _hide();

  LensFlarePeers _peers;
};

}  // namespace qorvale
