#include <algorithm>
#include <cmath>
#include <glm/gtc/quaternion.hpp>
#include <iostream>
#include <stdexcept>

#include "engine/gfx/display_region.h"
#include "engine/gfx/graphics.h"
#include "engine/gfx/texture.h"
#include "engine/scene/camera.h"
#include "engine/scene/lens.h"
#include "engine/scene/light.h"
#include "render/pipeline.h"
#include "render/pipeline_internal.h"

namespace qorlume {

using engine::AttribEntry;
using engine::AttribKind;
using engine::NodePath;
using engine::RenderState;
using engine::ShaderAttrib;
using engine::TextureStage;

using namespace detail;

namespace {

// Every texture bound on a node's own state (and its geoms' states) in the subtree.
template <class Fn>
void for_each_stage_texture(const NodePath& root, Fn&& fn) {
  auto visit_state = [&](const RenderState::Ptr& state) {
    if (const auto* tex = state->get_attrib<engine::TextureAttrib>())
      for (const auto& e : tex->entries())
        if (e.texture) fn(*e.stage, e.texture);
  };
  std::vector<NodePath> stack{root};
  while (!stack.empty()) {
    const NodePath np = stack.back();
    stack.pop_back();
    visit_state(np.get_state());
    // Loaded models keep their textures on geom states.
    if (const auto* gn = geom_node_of(np))
      for (int i = 0; i < gn->get_num_geoms(); ++i) visit_state(gn->get_geom_state(i));
    const auto children = np.get_children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
}

// RGB to sRGB, RGBA to sRGB with alpha; false for any other format (already converted too).
bool to_srgb(engine::Texture& tex) {
  using Format = engine::Texture::Format;
  if (tex.format() == Format::rgb8) {
    tex.set_format(Format::srgb8);
  } else if (tex.format() == Format::rgba8) {
    tex.set_format(Format::srgb8_alpha8);
  } else {
    return false;
  }
  return true;
}
}  // namespace

int make_base_color_textures_srgb(const engine::NodePath& np) {
  int count = 0;
  for_each_stage_texture(np, [&](const TextureStage& stage, const std::shared_ptr<engine::Texture>& tex) {
    if (stage.mode() == TextureStage::Mode::modulate && to_srgb(*tex)) ++count;
  });
  return count;
}

// --- sun ---

void Pipeline::_create_sun() {
  if (!sun_light_np.is_empty()) return;
  sun_light_np = engine::make_light(render_node, "qorlume_sun", engine::Light::Type::directional);
  auto* light = engine::light_of(sun_light_np);
  light->priority = SUN_PRIORITY;
  light->color = glm::vec4(_last_sun_color, 1.0f);
  render_node.set_light(sun_light_np);
  sun_shadow_camera = engine::light_camera(sun_light_np);
  engine::camera_of(sun_shadow_camera)->scene = render_node;
  _apply_caster_mask();
  // A frustum set before the sun existed applies now.
  set_shadow_extent(_shadow_extent, _shadow_depth);
  _set_sun_shadows(enable_shadows);
}

void Pipeline::_destroy_sun() {
  if (sun_light_np.is_empty()) return;
  if (_graphics) _graphics->set_shadow_caster(sun_light_np, false);
  render_node.clear_light(sun_light_np);
  sun_light_np.remove_node();
  sun_light_np = NodePath();
  sun_shadow_camera = NodePath();
}

void Pipeline::_set_sun_shadows(bool on) {
  if (sun_shadow_camera.is_empty()) return;
  auto* cam = engine::camera_of(sun_shadow_camera);
  cam->active = on;
  if (_graphics && !_graphics->set_shadow_caster(sun_light_np, on, shadow_map_size) && on)
    std::cout << TAG << "sun shadow map of " << shadow_map_size << " texels could not be made; no shadows"
              << std::endl;
  if (on) {
    set_shadow_extent(_shadow_extent, _shadow_depth);
  } else {
    cam->set_initial_state(RenderState::empty());
    cam->tag_state_key.clear();
    cam->clear_tag_state(SHADOW_TAG_STATE);
  }
}

void Pipeline::set_shadow_extent(float radius, std::optional<float> depth, std::optional<glm::vec3> center) {
  _shadow_extent = radius;
  if (depth) _shadow_depth = *depth;
  if (center) _shadow_center = *center;
  _push_bias_inputs();
  if (sun_light_np.is_empty()) return;
  _place_sun();
  auto* lens = engine::camera_of(sun_shadow_camera)->lens_as<engine::OrthographicLens>();
  lens->set_film_size({2.0f * radius, 2.0f * radius});
  lens->set_near_far(-_shadow_depth / 2.0f, _shadow_depth / 2.0f);
  _push_probe_matrix();
}

void Pipeline::_place_sun() {
  glm::vec3 c = _shadow_center;
  if (shadow_texel_snap && shadow_map_size > 0) {
    const float texel = 2.0f * _shadow_extent / static_cast<float>(shadow_map_size);
    if (texel > 0.0f) {
      const glm::quat q = sun_light_np.get_quat(render_node);
      for (const glm::vec3 axis : {q * glm::vec3(1, 0, 0), q * glm::vec3(0, 0, 1)}) {
        const float offs = glm::dot(c, axis);
        // nearbyint rounds ties to the even multiple.
        c += axis * (std::nearbyint(offs / texel) * texel - offs);
      }
    }
  }
  sun_light_np.set_pos(render_node, c);
}

void Pipeline::_push_probe_matrix() {
  if (sun_light_np.is_empty()) return;
  const auto* cam = engine::camera_of(sun_shadow_camera);
  glm::mat4 bias(0.5f);
  bias[3] = glm::vec4(0.5f, 0.5f, 0.5f, 1.0f);
  const glm::mat4 m = bias * cam->lens().projection() * glm::inverse(sun_light_np.get_mat(render_node));
  render_node.set_shader_input("u_probe_shadow_world_mat", m);
}

void Pipeline::_push_bias_inputs() {
  const double depth = std::max(static_cast<double>(_shadow_depth), 1e-6);
  const double bias = shadow_bias_world ? *shadow_bias_world / depth : shadow_bias;
  render_node.set_shader_input("global_shadow_bias", static_cast<float>(bias));
  render_node.set_shader_input("u_shadow_normal_bias", static_cast<float>(shadow_normal_bias_world / depth));
  render_node.set_shader_input("u_shadow_texel", 1.0f / static_cast<float>(std::max(shadow_map_size, 1)));
}

void Pipeline::update_sun(const glm::vec3& sun_dir_world, const glm::vec3& sun_color) {
  _last_sun_dir = sun_dir_world;
  _last_sun_color = sun_color;
  if (sun_light_mode == "directional" && !sun_light_np.is_empty()) {
    const glm::vec3 travel = -sun_dir_world;
    if (glm::length(travel) > 0.0f) {
      const glm::vec3 t = glm::normalize(travel);
      const float h = glm::degrees(std::atan2(-t.x, t.y));
      const float p = glm::degrees(std::atan2(t.z, std::sqrt(t.x * t.x + t.y * t.y)));
      sun_light_np.set_hpr(render_node, {h, p, 0.0f});
    }
    engine::light_of(sun_light_np)->color = glm::vec4(sun_color, 1.0f);
    if (shadow_texel_snap) _place_sun();
    _push_probe_matrix();
  }
  render_node.set_shader_input("u_sun_dir_world", sun_dir_world);
  render_node.set_shader_input("u_sun_color", sun_color);
  render_node.set_shader_input("u_sun_dir_x", sun_dir_world.x);
  render_node.set_shader_input("u_sun_dir_y", sun_dir_world.y);
  render_node.set_shader_input("u_sun_dir_z", sun_dir_world.z);
}

void Pipeline::set_sun_light_mode(const std::string& mode) {
  if (mode != "uniforms" && mode != "directional") {
    std::cout << TAG << "Unknown sun_light_mode \"" << mode << "\", ignoring" << std::endl;
    return;
  }
  if (mode == sun_light_mode) return;
  _recompile_change(sun_light_mode, mode);
  if (mode == "directional") {
    _create_sun();
  } else {
    _destroy_sun();
  }
  update_sun(_last_sun_dir, _last_sun_color);
}

void Pipeline::set_enable_shadows(bool enabled) {
  if (enabled == enable_shadows) return;
  _recompile_change(enable_shadows, enabled);
  _set_sun_shadows(enabled);
  if (enabled) _true_up_caster_tags();
}

void Pipeline::set_shadow_texel_snap(bool enabled) {
  shadow_texel_snap = enabled;
  if (!sun_light_np.is_empty()) {
    _place_sun();
    _push_probe_matrix();
  }
}

void Pipeline::set_shadow_bias(double value, bool world_units) {
  if (world_units) {
    shadow_bias_world = value;
  } else {
    shadow_bias = value;
    shadow_bias_world.reset();
  }
  _push_bias_inputs();
}

void Pipeline::set_shadow_normal_bias(double world_units) {
  shadow_normal_bias_world = world_units;
  _push_bias_inputs();
}

void Pipeline::set_shadow_filter_size(int size) {
  if (size != 1 && size != 3) {
    std::cout << TAG << "Unsupported shadow filter size " << size << ", ignoring" << std::endl;
    return;
  }
  _recompile_change(shadow_filter_size, size);
}

void Pipeline::_apply_caster_mask() {
  if (sun_shadow_camera.is_empty()) return;
  const uint32_t mask = shadow_caster_mask.value_or(engine::ALL_CAMERAS);
  const uint32_t cleared = mask & ~((1u << VIEWMODEL_BIT) | (1u << ORBITAL_HIDE_BIT));
  uint32_t used = cleared;
  if (cleared == 0) {
    std::cout << TAG
              << "shadow_caster_mask uses only bits 29/30, which are reserved for pipeline overlay/viewmodel "
                 "geometry — pick another bit"
              << std::endl;
    used = mask;
  }
  engine::camera_of(sun_shadow_camera)->camera_mask = used;
}

void Pipeline::set_shadow_caster_mask(const CasterMask& mask) {
  bool has = false;
  const uint32_t bits = mask_of(mask, has);
  shadow_caster_mask = has ? std::optional<uint32_t>(bits) : std::nullopt;
  _apply_caster_mask();
}

void Pipeline::exclude_from_shadows(const NodePath& np) {
  if (!shadow_caster_mask)
    throw std::invalid_argument(
        "exclude_from_shadows needs a shadow_caster_mask: pass shadow_caster_mask=<free bit index> to init() "
        "or "
        "call set_shadow_caster_mask() first");
  np.hide(*shadow_caster_mask);
}

void Pipeline::include_in_shadows(const NodePath& np) {
  if (!shadow_caster_mask) throw std::invalid_argument("shadow_caster_mask is not configured");
  np.show(*shadow_caster_mask);
}

int Pipeline::set_srgb_inputs(bool enabled) {
  using Format = engine::Texture::Format;
  if (!enabled) {
    if (!_srgb_inputs) return 0;
    _srgb_inputs = false;
    const int n = static_cast<int>(_srgb_converted.size());
    for (auto& [tex, format] : _srgb_converted) tex->set_format(static_cast<Format>(format));
    _srgb_converted.clear();
    _log("srgb_inputs off: " + std::to_string(n) + " texture formats restored");
    return n;
  }
  const bool first = !_srgb_inputs;
  _srgb_inputs = true;
  int count = 0;
  for_each_stage_texture(render_node,
                         [&](const TextureStage& stage, const std::shared_ptr<engine::Texture>& tex) {
                           const auto mode = stage.mode();
                           if (mode != TextureStage::Mode::modulate && mode != TextureStage::Mode::emission)
                             return;
                           const auto before = tex->format();
                           if (to_srgb(*tex)) {
                             _srgb_converted.emplace_back(tex, static_cast<int>(before));
                             ++count;
                           }
                         });
  if (first || count > 0)
    _log("srgb_inputs: " + std::to_string(count) + " textures converted to sRGB formats");
  return count;
}

void Pipeline::set_enable_log_depth(bool enabled) {
  const bool was = enable_log_depth;
  _recompile_change(enable_log_depth, enabled);
  if (was == enable_log_depth) return;
  // The SSAO and query passes decode scene depth with the same define: build them anew.
  if (enable_ssao || enable_visibility_query) _rebuild_tonemapping();
  if (!enable_log_depth) return;
  // A region depth range clamps gl_FragDepth instead of rescaling it, so a held-item view
  // drawn through one would sink into the world: it clears depth instead, for good.
  for (const auto& reg : _scene_cameras) {
    if (!reg->is_viewmodel || !reg->depth_range) continue;
    reg->depth_range.reset();
    reg->clear_depth = true;
    if (reg->display_region) {
      reg->display_region->set_depth_range(0.0f, 1.0f);
      reg->display_region->clear_depth_active = true;
    }
    std::string line =
        std::string(TAG) + "enable_log_depth: live viewmodel \"" + reg->name +
        "\" depth_mode=\"range\" DEGRADED to \"clear\" (gl_FragDepth is clamped, not rescaled, by the "
        "region depth range)";
    if (enable_visibility_query)
      line += " — VISIBILITY QUERIES ARE NOW BLIND and fail closed (visibility 0.0, .valid False)";
    std::cout << line << std::endl;
  }
}
void Pipeline::set_enable_atmosphere(bool enabled) { _recompile_change(enable_atmosphere, enabled); }
void Pipeline::set_double_sided_lighting(bool enabled) { _recompile_change(double_sided_lighting, enabled); }
void Pipeline::set_enable_spot_exponent(bool enabled) { _recompile_change(enable_spot_exponent, enabled); }
void Pipeline::set_debug_lighting(double mode) {
  render_node.set_shader_input("u_debug_lighting", static_cast<float>(mode));
}

}  // namespace qorlume
