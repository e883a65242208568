/*
 * Holds the scene's ambient light, environment reflections and haze, and hands them to the shaders
 * as named inputs. Ambient and environment setters that take an optional node write to that node
 * alone when it is given, and otherwise store the values and update the scene root. Root ambient
 * lives in one shared array of nine coefficients that is rewritten in place. _push_environment
 * sends the stored ambient and reflection state again as a whole, while haze_feed turns the haze
 * settings into shader values for both the root and single nodes.
 */
#include "render/ambient.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "engine/gfx/texture.h"
#include "engine/scene/node.h"
#include "engine/scene/render_attribs.h"

namespace qorlume {

using engine::NodePath;
using engine::Texture;

namespace {

constexpr double PI = 3.14159265358979323846;

// Packs the rotation as cosine and negated sine, so the shader needs no trigonometry: 90 degrees
// gives about (0, -1).
glm::vec2 yaw_input(double degrees) {
  const double a = degrees * PI / 180.0;
  return {static_cast<float>(std::cos(a)), static_cast<float>(-std::sin(a))};
}

}  // namespace

// Both defaults exist from the start: a one-pixel cube that stands in when no map is set, and nine
// zero coefficients whose array is never resized.
AmbientAtmosphere::AmbientAtmosphere()
    : _empty_env(std::make_shared<Texture>("empty_env")),
      _root_sh(std::make_shared<std::vector<glm::vec3>>(9, glm::vec3(0.0f))) {
  _empty_env->setup_cube(1, Texture::Format::rgb8);
}

void AmbientAtmosphere::set_ambient_sh(std::span<const glm::vec3> coeffs,
                                       const std::optional<NodePath>& node) {
  // Checked before anything is stored, so a wrong count leaves the previous ambient in place.
  if (coeffs.size() != 9)
    throw std::invalid_argument("set_ambient_sh needs 9 coefficients, got " + std::to_string(coeffs.size()));
  ShCoeffs sh;
  std::copy(coeffs.begin(), coeffs.end(), sh.begin());
  if (node) {
    // The node gets an array of its own, so later changes to the root's shared one do not reach
    // it.
    node->set_shader_input("sh_coeffs", std::make_shared<std::vector<glm::vec3>>(sh.begin(), sh.end()));
    return;
  }
  _ambient_sh = sh;
  // Copies into the existing array instead of replacing it, because _bind_root_sh recognises the
  // array by its pointer.
  std::copy(sh.begin(), sh.end(), _root_sh->begin());
  _bind_root_sh();
}

void AmbientAtmosphere::_bind_root_sh() {
  // Once the root holds the shared array, writing it in place is enough: the day/night
  // conductor's per-frame ambient then leaves the root's render state alone.
  const NodePath& root = _scene_root();
  // Without a root there is nothing to bind yet; the values wait in _root_sh until a later push.
  if (root.is_empty()) return;
  // Compares the pointer, not the contents: equal numbers in another array would still be bound
  // again.
  if (const auto* a = root.node()->state()->get_attrib<engine::ShaderAttrib>())
    if (const engine::ShaderInput* v = a->find_input("sh_coeffs"))
      if (const auto* arr = std::get_if<engine::Vec3Array>(v); arr && *arr == _root_sh) return;
  root.set_shader_input("sh_coeffs", _root_sh);
}

// Turns a two-colour gradient into spherical harmonics: the mean goes to the constant term and
// half the difference, along up, to the linear ones. Sky 1 over ground 0 gives a constant of about
// 5.57 and a linear strength of about 2.14.
void AmbientAtmosphere::set_hemisphere_ambient(const glm::vec3& sky, const glm::vec3& ground,
                                               const glm::vec3& up, const std::optional<NodePath>& node) {
  // A zero up vector cannot be normalised; it drops the linear terms and leaves an even ambient of
  // the mean colour.
  const glm::dvec3 u = glm::length(up) > 0.0f ? glm::normalize(glm::dvec3(up)) : glm::dvec3(0.0);
  const glm::dvec3 avg = (glm::dvec3(sky) + glm::dvec3(ground)) / 2.0;
  const glm::dvec3 half = (glm::dvec3(sky) - glm::dvec3(ground)) / 2.0;
  const glm::dvec3 c0 = avg * PI / 0.282095;
  const glm::dvec3 lin = half * (2.0 * PI / 3.0) / 0.488603;
  ShCoeffs sh{};
  sh.fill(glm::vec3(0.0f));
  sh[0] = glm::vec3(c0);
  // The linear terms are stored in the order x, z, y. Entries 4 to 8 stay zero, since this
  // gradient has no higher terms.
  sh[1] = glm::vec3(lin * u.x);
  sh[2] = glm::vec3(lin * u.z);
  sh[3] = glm::vec3(lin * u.y);
  set_ambient_sh(sh, node);
}

void AmbientAtmosphere::clear_ambient_sh(const std::optional<NodePath>& node) {
  if (node) {
    node->clear_shader_input("sh_coeffs");
    return;
  }
  _ambient_sh.reset();
  // The root is set to zero rather than unbound, so the shared array stays in place for the next
  // in-place update.
  std::fill(_root_sh->begin(), _root_sh->end(), glm::vec3(0.0f));
  _bind_root_sh();
}

// A null map means clear. The type and lookup table checks come before any change, so a throw
// leaves the current environment as it was.
void AmbientAtmosphere::set_env_map(const std::shared_ptr<Texture>& cubemap, std::optional<double> max_lod,
                                    const std::optional<NodePath>& node) {
  if (!cubemap) {
    clear_env_map(node);
    return;
  }
  if (cubemap->type() != Texture::Type::cube)
    throw std::invalid_argument("set_env_map needs a cube map Texture");
  const auto lut = _brdf_lut_texture();
  if (!lut || lut->width() <= 1)
    throw std::runtime_error(
        "set_env_map needs the real BRDF LUT: render/textures/brdf_lut.png is missing; make it with the "
        "qorvale-brdf tool (tools/brdf)");
  // Rough reflections read between mip levels, which needs trilinear filtering. This changes the
  // caller's own texture object.
  if (cubemap->min_filter != Texture::Filter::trilinear) cubemap->min_filter = Texture::Filter::trilinear;
  // Defaults to the last mip level by width: 256 gives 8. The inner maximum keeps a zero width
  // away from the logarithm.
  const double lod = max_lod.value_or(
      std::max(0.0, std::floor(std::log2(static_cast<double>(std::max(cubemap->width(), 1))))));
  if (node) {
    node->set_shader_input("filtered_env_map", cubemap);
    node->set_shader_input("max_reflection_lod", static_cast<float>(lod));
    node->set_shader_input("u_env_sky", 0.0f);
    return;
  }
  _env_map = cubemap;
  _env_map_lod = lod;
  _push_environment();
}

void AmbientAtmosphere::clear_env_map(const std::optional<NodePath>& node) {
  if (node) {
    node->clear_shader_input("filtered_env_map");
    node->clear_shader_input("max_reflection_lod");
    node->clear_shader_input("u_env_sky");
    return;
  }
  _env_map.reset();
  _env_map_lod = 0.0;
  _push_environment();
}

// The scale setters from here to clear_env_scale store nothing in this object, so the value lives
// only on the given node.
void AmbientAtmosphere::set_ambient_scale(const NodePath& np, double scale) {
  np.set_shader_input("u_ambient_scale", static_cast<float>(scale));
}
void AmbientAtmosphere::clear_ambient_scale(const NodePath& np) { np.clear_shader_input("u_ambient_scale"); }
void AmbientAtmosphere::set_atmosphere_scale(const NodePath& np, double scale) {
  np.set_shader_input("u_atmo_scale", static_cast<float>(scale));
}
void AmbientAtmosphere::clear_atmosphere_scale(const NodePath& np) { np.clear_shader_input("u_atmo_scale"); }
void AmbientAtmosphere::set_env_scale(const NodePath& np, double scale) {
  np.set_shader_input("u_env_scale", static_cast<float>(scale));
}
void AmbientAtmosphere::clear_env_scale(const NodePath& np) { np.clear_shader_input("u_env_scale"); }

void AmbientAtmosphere::set_env_intensity(double intensity) {
  // Stored as well as sent, so that _push_environment can restore it later.
  _env_intensity = intensity;
  _scene_root().set_shader_input("u_env_intensity", static_cast<float>(intensity));
}

void AmbientAtmosphere::set_env_map_rotation(double degrees) {
  _env_yaw_deg = degrees;
  _scene_root().set_shader_input("u_env_yaw", yaw_input(degrees));
}

// Absent arguments keep their current values, so passing no sun colour leaves an earlier one in
// force. Scale height has a tiny lower limit because haze_feed divides by it.
void AmbientAtmosphere::set_atmosphere_params(std::optional<glm::vec3> haze_color,
                                              std::optional<glm::vec3> sun_haze_color,
                                              std::optional<double> sun_power, std::optional<double> density,
                                              std::optional<double> scale_height,
                                              std::optional<double> base_height) {
  if (haze_color) atmo_haze_color = *haze_color;
  if (sun_haze_color) atmo_sun_haze_color = *sun_haze_color;
  if (sun_power) atmo_sun_power = *sun_power;
  if (density) atmo_density = std::max(0.0, *density);
  if (scale_height) atmo_scale_height = std::max(1e-6, *scale_height);
  if (base_height) atmo_base_height = *base_height;
  _push_haze();
}

HazeFeed AmbientAtmosphere::haze_feed() const {
  HazeFeed f;
  f.u_haze_color = atmo_haze_color;
  // Until a sun colour is set, haze towards the sun uses the plain haze colour.
  f.u_sun_haze_color = atmo_sun_haze_color.value_or(atmo_haze_color);
  f.u_sun_power = static_cast<float>(atmo_sun_power);
  f.u_density = static_cast<float>(atmo_density);
  f.u_inv_scale_h = static_cast<float>(1.0 / atmo_scale_height);
  f.u_base_h = static_cast<float>(atmo_base_height);
  return f;
}

// Gives the node a snapshot under names without the atmo part. Later changes to the haze reach the
// root only, so this must be called again to follow them.
void AmbientAtmosphere::copy_haze_feed(const NodePath& np) const {
  const HazeFeed f = haze_feed();
  np.set_shader_input("u_haze_color", f.u_haze_color);
  np.set_shader_input("u_sun_haze_color", f.u_sun_haze_color);
  np.set_shader_input("u_sun_power", f.u_sun_power);
  np.set_shader_input("u_density", f.u_density);
  np.set_shader_input("u_inv_scale_h", f.u_inv_scale_h);
  np.set_shader_input("u_base_h", f.u_base_h);
}

void AmbientAtmosphere::_push_environment() {
  const NodePath& root = _scene_root();
  // The current set, not zeros: an ambient set before a recompile stays in effect.
  root.set_shader_input("sh_coeffs", _root_sh);
  root.set_shader_input("brdf_lut", _brdf_lut_texture());
  // The empty cube keeps the input bound to a cube map even when no environment is set.
  root.set_shader_input("filtered_env_map", _env_map ? _env_map : _empty_env);
  root.set_shader_input("max_reflection_lod", static_cast<float>(_env_map_lod));
  // Without a map the reflections take the hemisphere sky, or every metal would mirror black.
  root.set_shader_input("u_env_sky", _env_map ? 0.0f : 1.0f);
  root.set_shader_input("u_env_intensity", static_cast<float>(_env_intensity));
  root.set_shader_input("u_env_yaw", yaw_input(_env_yaw_deg));
}

void AmbientAtmosphere::_push_haze() {
  const HazeFeed f = haze_feed();
  const NodePath& root = _scene_root();
  root.set_shader_input("u_atmo_haze_color", f.u_haze_color);
  root.set_shader_input("u_atmo_sun_haze_color", f.u_sun_haze_color);
  root.set_shader_input("u_atmo_sun_power", f.u_sun_power);
  root.set_shader_input("u_atmo_density", f.u_density);
  root.set_shader_input("u_atmo_inv_scale_height", f.u_inv_scale_h);
  root.set_shader_input("u_atmo_base_height", f.u_base_h);
}

}  // namespace qorlume
