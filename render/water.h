#pragma once

// The sea plane: one animated water surface at a fixed height that follows the player in x
// and y. The package owns its grid, its shader pair and render state, the defaults of its
// inputs, the copy of the pipeline's haze and the sun knee; the caller owns where it sits,
// the seafloor window it shades over and the per-frame drive. Main thread only.

#include <array>
#include <functional>
#include <glm/glm.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "engine/scene/node_path.h"

namespace engine {
class Shader;
class Texture;
}  // namespace engine

namespace qorlume {

class Pipeline;

// The floor assumed where no seafloor data exists, relative to the water: 'deep' is open sea
// everywhere, 'dry' is no water at all.
inline constexpr std::array<std::pair<std::string_view, double>, 2> UNCOVERED_DZ{
    {{"deep", -40.0}, {"dry", 100.0}}};
using Uncovered = std::variant<std::string, double>;
// The table's value for a text, the number itself otherwise. Throws std::out_of_range for
// any other text.
double uncovered_dz(const Uncovered& uncovered);

// The optics and tuning of one water body; one field per shader input.
struct WaterParams {
  glm::vec3 deep_color{0.04f, 0.1f, 0.22f};
  std::optional<glm::vec3> shallow_color;  // fixed scatter tint; none derives it
  float shallow_gain = 2.4f;
  glm::vec3 shallow_bias{0.02f, 0.12f, 0.1f};
  glm::vec3 absorb{0.22f, 0.072f, 0.045f};  // extinction per metre per channel
  float alpha_k = 0.32f;                    // see-through opacity rate per metre
  float wave_amp = 1.0f;
  float foam_gain = 1.0f;
  float swell_scale = 1.0f;
  glm::vec2 swell_fade{1200.0f, 2400.0f};  // distances from the eye over which swells fade out
  glm::vec4 whitecap{0.006f, 0.42f, 0.78f, 0.6f};
  glm::vec2 whitecap_gate{0.62f, 0.85f};
  float sun_knee = 0.25f;
  Uncovered uncovered = std::string("deep");

  double uncovered_dz() const { return qorlume::uncovered_dz(uncovered); }
  // The fixed shallow colour when set; else min(1, c * shallow_gain + bias) per channel of
  // `deep` (the record's deep colour when none is given).
  glm::vec3 derived_shallow(std::optional<glm::vec3> deep = std::nullopt) const;
};

// Tames a bright sun for water shaders while keeping its hue: colour / (1 + knee * its
// largest channel). Knee 0 is the identity.
glm::vec3 water_sun(const glm::vec3& color, float knee = 0.25f);

// A horizon ring around the near grid, spaced geometrically.
struct FarAnnulus {
  float inner = 3200.0f;
  float outer = 45000.0f;
  int rings = 24;
  int segments = 96;
};

struct WaterGeometry {
  float near_half_extent = 3200.0f;
  int near_resolution = 280;
  std::optional<FarAnnulus> far_annulus = FarAnnulus{};  // none: one grid, windowed
  bool rim_fade = false;                                 // fade out toward the grid's edge
  int bin_sort = 10;
};

class WaterSurface {
 public:
  // Throws std::out_of_range for an unknown `uncovered` text, std::system_error when a shader
  // file cannot be read. `frame_time` is the engine's frame clock for `update` without a time.
  WaterSurface(Pipeline& pipeline, const engine::NodePath& parent, double water_z, WaterParams params = {},
               const WaterGeometry& geometry = {}, std::function<double()> frame_time = {});
  ~WaterSurface();
  WaterSurface(const WaterSurface&) = delete;
  WaterSurface& operator=(const WaterSurface&) = delete;

  // Moves the plane under (x, y) without snapping, sets its time and eye (in the parent's
  // frame) and copies the pipeline's haze; call after the day/night push of the frame.
  void update(double x, double y, const glm::vec3& camera_pos, std::optional<double> time = std::nullopt);
  void set_environment(const glm::vec3& sun_dir, const glm::vec3& sun_color,
                       std::optional<glm::vec3> sky_horizon = std::nullopt,
                       std::optional<glm::vec3> sky_zenith = std::nullopt);
  // A square single-channel float texture of absolute floor heights: texel row i (along v)
  // holds world x sample i and place j (along u) world y sample j. Without an origin and a
  // side the window counts as not ready.
  void set_seafloor(std::shared_ptr<engine::Texture> tex, std::optional<glm::vec2> origin_xy = std::nullopt,
                    std::optional<double> size = std::nullopt);

  void set_wave_amp(float v);
  void set_alpha_k(float v);
  // Relative to the absorption at construction; calls do not compound.
  void set_absorb_scale(float v);
  void set_deep_color(const glm::vec3& rgb);
  // Drops a fixed shallow colour in favour of the derived tint.
  void set_shallow_gain(float v);
  void set_foam_gain(float v);
  // (deep colour, shallow colour) as tuned now, for effects that colour the view under water.
  std::pair<glm::vec3, glm::vec3> body_colours() const;
  // Removes the root and everything under it.
  void cleanup();

  Pipeline& pipeline;
  WaterParams params;
  const double water_z;
  const glm::vec3 _absorb_base;
  glm::vec3 _deep;
  engine::NodePath root;  // "qorlume_water"

 private:
  void _input(const std::string& name, const engine::ShaderInput& value);

  std::function<double()> _frame_time;
};

// `source` with its `#include "water_body.glsl"` line replaced by the shared water body.
// Throws std::system_error when the body's file cannot be read.
std::string with_water_body(std::string_view source);

// The sea plane's shader pair, made once per process and shared by every surface; the
// pipeline's recompiles never touch it.
const std::shared_ptr<engine::Shader>& water_surface_shader();

}  // namespace qorlume
