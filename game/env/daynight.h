#pragma once
// The game clock and the environment it drives: the keyframed sky sample of an hour, the
// sun's arc, and `DayNight`, which advances the clock and conducts the pipeline, the sky and
// the optional environment peers once a frame.

#include <array>
#include <cstdint>
#include <functional>
#include <glm/glm.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/scene/node_path.h"

namespace qorlume {
class Pipeline;
}

namespace qorvale {

// The environment values of one moment of the day. Colours are linear RGB (HDR above 1).
// Each `sample` returns a fresh value; callers (the weather first) may rewrite it.
struct SkySample {
  float sun_int = 0.0f;
  glm::vec3 sun_rgb{0.0f};
  glm::vec3 zenith{0.0f};
  glm::vec3 horizon{0.0f};
  glm::vec3 haze{0.0f};
  glm::vec3 sun_haze{0.0f};
  float dens = 0.0f;
  glm::vec3 hemi_sky{0.0f};
  glm::vec3 hemi_gnd{0.0f};
  float stars = 0.0f;
  glm::vec3 cloud{0.0f};
  float cloud_a = 0.0f;
  glm::vec3 sun_disk{0.0f};
  glm::vec3 glow{0.0f};
  float moon_bright = 0.0f;
  float emis = 0.0f;
};

struct SkyKey {
  double hour;
  SkySample values;
};

// The keyframe rows in hour order, closed by a row at 24 that repeats midnight so the
// evening blends into it and the table wraps without a seam.
const std::array<SkyKey, 9>& KEYS();

inline constexpr double SUNRISE = 6.0;
inline constexpr double SUNSET = 19.5;
inline constexpr double TILT = 26.0 * 3.14159265358979323846 / 180.0;

// The hour read on a 24-hour dial, in [0, 24); a backward skip can leave the raw hour negative.
double dial_hour(double hour);

SkySample sample(double hour);
// Unit vector from the scene toward the sun, z up; the moon is its negation.
glm::vec3 sun_direction(double hour);

// What the conductor (and the sky) call on the render pipeline. An empty operation is one the
// pipeline does not offer; it is skipped.
struct EnvPipeline {
  std::function<void(const glm::vec3& dir, const glm::vec3& colour)> update_sun;
  std::function<void(const glm::vec3& sky, const glm::vec3& ground)> set_hemisphere_ambient;
  std::function<void(const engine::NodePath& node, float scale)> set_emission_scale;
  std::function<void(const glm::vec3& haze, const glm::vec3& sun_haze, float density)> set_atmosphere_params;
  std::function<void(float radius, float depth, const glm::vec3& center)> set_shadow_extent;
  std::function<void(const engine::NodePath& node)> exclude_from_shadows;

  struct CameraRequest {
    engine::NodePath camera;
    int sort = -100;
    std::optional<glm::vec4> clear_color;
    bool clear_depth = true;
    std::string name;
    std::string follow;  // "hpr" or "pose"
  };
  // Returns a registration id, or nothing when the pipeline refuses the request.
  std::function<std::optional<int>(const CameraRequest& request)> register_scene_camera;
  std::function<void(int id)> unregister_scene_camera;
};

// Fills in the operations this pipeline offers.
EnvPipeline env_pipeline(qorlume::Pipeline& pipeline);

// The light the conductor pushes as the sun: the sun by day, the moon once the sun is low.
struct SceneLight {
  glm::vec3 direction;
  glm::vec3 colour;
};
SceneLight scene_light(const SkySample& p, const glm::vec3& sun);

// Everything else the conductor reaches. Each hook is the application's: it tests its own
// system for absence when called (they come and go with the world), and an empty hook is a
// peer that does not exist at all.
struct DayNightPeers {
  std::function<glm::vec3()> camera_pos;          // the main camera in world space
  std::function<double()> real_time;              // the engine clock's real seconds
  std::function<void(const std::string&)> flash;  // the HUD's message line
  // The chunk root, the destruction effects and the held-item view, those that exist.
  std::function<std::vector<engine::NodePath>()> emission_roots;

  std::function<void(SkySample& p)> weather_modulate;
  std::function<void(double dt, const glm::vec3& sun, const glm::vec3& moon, const SkySample& p,
                     const glm::vec3& cam)>
      sky;
  std::function<void(double dt, const SkySample& p, const glm::vec3& sun, const SceneLight& light,
                     const glm::vec3& cam)>
      far_field;
  std::function<void(double dt, const glm::vec3& sun, const SkySample& p)> lens_flare;
  std::function<void(double time_s, const glm::vec3& cam, const SceneLight& light, const SkySample& p)>
      water_env;
  std::function<void(const SceneLight& light, const SkySample& p)> sea_env;
  std::function<void(double hour)> audio_hour;
};

// The game clock and the environment's conductor. Main thread only.
class DayNight {
 public:
  DayNight(EnvPipeline pipeline, DayNightPeers peers, double start_hour);

  void update(double dt);
  void skip(double hours);
  void adjust_scale(double factor);
  void toggle_pause();
  std::string scale_label() const;

  double hour;
  std::int64_t day = 0;
  bool paused = false;
  double speed;
  double scale = 1.0;

 private:
  void _flash(const std::string& msg) const;

  EnvPipeline _pipeline;
  DayNightPeers _peers;
  float _emission_applied = -1.0f;
};

}  // namespace qorvale
