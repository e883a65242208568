#pragma once

#include <glm/glm.hpp>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/scene/node_path.h"
#include "render/data_texture.h"

namespace engine {
class Texture;
}

namespace qorlume {

// The haze values that shaders other than the material shader copy, under the names they
// declare.
struct HazeFeed {
  glm::vec3 u_haze_color{0.0f};
  glm::vec3 u_sun_haze_color{0.0f};
  float u_sun_power = 0.0f;
  float u_density = 0.0f;
  float u_inv_scale_h = 0.0f;
  float u_base_h = 0.0f;
};

// The indirect light and the haze of the material shader: the spherical-harmonic ambient,
// the environment map, per-subtree scales and the aerial perspective. Part of the pipeline;
// main thread only. A `node` argument left out means the whole scene (the scene root).
class AmbientAtmosphere {
 public:
  // Throws std::invalid_argument "set_ambient_sh needs 9 coefficients, got <n>".
  void set_ambient_sh(std::span<const glm::vec3> coeffs,
                      const std::optional<engine::NodePath>& node = std::nullopt);
  // A two-tone sky/ground ambient about `up`.
  void set_hemisphere_ambient(const glm::vec3& sky_color, const glm::vec3& ground_color,
                              const glm::vec3& up = {0.0f, 0.0f, 1.0f},
                              const std::optional<engine::NodePath>& node = std::nullopt);
  void clear_ambient_sh(const std::optional<engine::NodePath>& node = std::nullopt);

  // A null map clears. Throws std::invalid_argument for a texture that is no cube map and
  // std::runtime_error while only the stand-by BRDF table exists. `max_lod` defaults to
  // the map's whole mip chain.
  void set_env_map(const std::shared_ptr<engine::Texture>& cubemap,
                   std::optional<double> max_lod = std::nullopt,
                   const std::optional<engine::NodePath>& node = std::nullopt);
  void clear_env_map(const std::optional<engine::NodePath>& node = std::nullopt);

  // Scales of the indirect light, of the haze's optical depth and of the environment
  // reflection on a subtree; the nearest node that sets one wins.
  void set_ambient_scale(const engine::NodePath& np, double scale);
  void clear_ambient_scale(const engine::NodePath& np);
  void set_atmosphere_scale(const engine::NodePath& np, double scale);
  void clear_atmosphere_scale(const engine::NodePath& np);
  void set_env_scale(const engine::NodePath& np, double scale);
  void clear_env_scale(const engine::NodePath& np);
  void set_env_intensity(double intensity);
  // Turns the reflections about world +z like turning a sky dome by this heading.
  void set_env_map_rotation(double degrees);

  // Each value given replaces its field; density is kept at 0 or more and the scale height
  // at 1e-6 or more. The sun haze colour, once set, stays set.
  void set_atmosphere_params(std::optional<glm::vec3> haze_color = std::nullopt,
                             std::optional<glm::vec3> sun_haze_color = std::nullopt,
                             std::optional<double> sun_power = std::nullopt,
                             std::optional<double> density = std::nullopt,
                             std::optional<double> scale_height = std::nullopt,
                             std::optional<double> base_height = std::nullopt);

  HazeFeed haze_feed() const;
  // Sets the six haze-feed inputs on a node, for shaders that haze like the material shader.
  void copy_haze_feed(const engine::NodePath& np) const;

  // The global ambient, if one is set; the environment map and its level of detail.
  const std::optional<ShCoeffs>& ambient_sh() const { return _ambient_sh; }
  const std::shared_ptr<engine::Texture>& env_map() const { return _env_map; }
  double env_map_lod() const { return _env_map_lod; }

  // Read by other systems; change them through the constructor or set_atmosphere_params.
  glm::vec3 atmo_haze_color{0.6f, 0.71f, 0.85f};
  std::optional<glm::vec3> atmo_sun_haze_color;
  double atmo_sun_power = 8.0;
  double atmo_density = 0.002;
  double atmo_scale_height = 60.0;
  double atmo_base_height = 0.0;

 protected:
  AmbientAtmosphere();
  virtual ~AmbientAtmosphere() = default;
  AmbientAtmosphere(const AmbientAtmosphere&) = delete;
  AmbientAtmosphere& operator=(const AmbientAtmosphere&) = delete;

  virtual const engine::NodePath& _scene_root() const = 0;
  virtual std::shared_ptr<engine::Texture> _brdf_lut_texture() const = 0;

  // Writes the ambient, the BRDF table, the environment map with its level, intensity and
  // yaw onto the scene root; at every recompile and after the global setters.
  void _push_environment();
  // Writes the six u_atmo_* inputs onto the scene root.
  void _push_haze();
  // Puts the shared coefficient array on the scene root unless it is there already.
  void _bind_root_sh();

  // The 1 x 1 black cube map the root shows without an environment map.
  std::shared_ptr<engine::Texture> _empty_env;

 private:
  std::optional<ShCoeffs> _ambient_sh;
  // The root's array, written in place so a per-frame ambient leaves the root state alone.
  std::shared_ptr<std::vector<glm::vec3>> _root_sh;
  std::shared_ptr<engine::Texture> _env_map;
  double _env_map_lod = 0.0;
  double _env_intensity = 1.0;
  double _env_yaw_deg = 0.0;
};

}  // namespace qorlume
