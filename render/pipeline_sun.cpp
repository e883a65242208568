/*
 * Keeps a directional sun light, its shadow camera and the shader inputs derived from them in step
 * with the settings, and switches colour textures to sRGB formats and back. Sun direction, colour
 * and shadow extent are remembered even while no light exists, so a light made later can take them
 * over. Order matters when the sun moves: the light is turned first, then placed, because texel
 * snapping uses its axes, and the shadow matrix is pushed last. Settings that change shader code
 * go through recompile_change, while the rest only write inputs on the render root.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <glm/gtc/quaternion.hpp>
#include <stdexcept>

#include "engine/gfx/display_region.h"
#include "engine/gfx/graphics.h"
#include "engine/gfx/texture.h"
#include "engine/scene/camera.h"
#include "engine/scene/lens.h"
#include "engine/scene/light.h"
#include "render/pipeline.h"
#include "render/pipeline_internal.h"
#include "util/console.h"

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
  // Called for every binding, so a texture shared by several nodes is reported several times. The
  // sRGB callers still count it once, because to_srgb returns false on the second visit.
  auto visit_state = [&](const RenderState::Ptr& state) {
    if (const auto* tex = state->get_attrib<engine::TextureAttrib>())
      for (const auto& e : tex->entries())
        if (e.texture) fn(*e.stage, e.texture);
  };
  // Walks with its own stack instead of recursion, so a deep scene can't exhaust the call stack.
  // Children are pushed in reverse, which makes the first child come out first.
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

}  // namespace

// Converts only 8-bit rgb and rgba. Everything else, including a texture already in an sRGB
// format, is left alone and gives false.
bool detail::to_srgb(engine::Texture& tex) {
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

int make_base_color_textures_srgb(const engine::NodePath& np) {
  int count = 0;
  for_each_stage_texture(np, [&](const TextureStage& stage, const std::shared_ptr<engine::Texture>& tex) {
    // Takes modulate stages only and keeps no record of the old formats, so set_srgb_inputs(false)
    // does not undo these conversions.
    if (stage.mode() == TextureStage::Mode::modulate && to_srgb(*tex)) ++count;
  });
  return count;
}

// --- sun ---

void PipelineState::create_sun() {
  // A second call is harmless: one light at most exists at a time.
  if (!sun_light_np.is_empty()) return;
  const NodePath& root = settings.render_node;
  sun_light_np = engine::make_light(root, "qorlume_sun", engine::Light::Type::directional);
  auto* light = engine::light_of(sun_light_np);
  light->priority = SUN_PRIORITY;
  light->color = glm::vec4(last_sun_color, 1.0f);
  root.set_light(sun_light_np);
  sun_shadow_camera = engine::light_camera(sun_light_np);
  // The shadow camera views the whole render root; apply_caster_mask then narrows what it sees.
  engine::camera_of(sun_shadow_camera)->scene = root;
  apply_caster_mask();
  // A frustum set before the sun existed applies now.
  pipe.set_shadow_extent(shadow_extent, shadow_depth);
  // Needs the camera handle set above, as set_sun_shadows returns at once without one.
  set_sun_shadows(settings.enable_shadows);
}

void PipelineState::destroy_sun() {
  if (sun_light_np.is_empty()) return;
  // The light is taken out of the shadow casters and off the root while its node still exists. The
  // emptied handles then make the other sun methods skip their light work.
  if (settings.graphics) settings.graphics->set_shadow_caster(sun_light_np, false);
  settings.render_node.clear_light(sun_light_np);
  sun_light_np.remove_node();
  sun_light_np = NodePath();
  sun_shadow_camera = NodePath();
}

void PipelineState::set_sun_shadows(bool on) {
  if (sun_shadow_camera.is_empty()) return;
  auto* cam = engine::camera_of(sun_shadow_camera);
  cam->active = on;
  const int size = settings.shadow_map_size;
  // The && order matters: set_shadow_caster runs for on and off alike, but only a failed switch to
  // on is reported.
  if (settings.graphics && !settings.graphics->set_shadow_caster(sun_light_np, on, size) && on)
    util::say(fmt::format("{}sun shadow map of {} texels could not be made; no shadows", TAG, size));
  if (on) {
    pipe.set_shadow_extent(shadow_extent, shadow_depth);
  } else {
    cam->set_initial_state(RenderState::empty());
    cam->tag_state_key.clear();
    cam->clear_tag_state(SHADOW_TAG_STATE);
  }
}

// Sets the half-width of the shadow area, and depth or centre where given; omitted ones keep their
// values. Without a sun the values are only stored, together with the bias inputs.
void Pipeline::set_shadow_extent(float radius, std::optional<float> depth, std::optional<glm::vec3> center) {
  PipelineState& s = *_state;
  s.shadow_extent = radius;
  if (depth) s.shadow_depth = *depth;
  if (center) s.shadow_center = *center;
  // Runs after the depth is stored, because world-unit biases are divided by it.
  s.push_bias_inputs();
  if (s.sun_light_np.is_empty()) return;
  s.place_sun();
  auto* lens = engine::camera_of(s.sun_shadow_camera)->lens_as<engine::OrthographicLens>();
  // Radius 50 gives a film of 100 by 100. Near and far lie half the depth on either side of the
  // light, so depth 200 runs from -100 to 100 and the shadow centre sits in the middle.
  lens->set_film_size({2.0f * radius, 2.0f * radius});
  lens->set_near_far(-s.shadow_depth / 2.0f, s.shadow_depth / 2.0f);
  // Last, since the matrix takes in both the lens and the light's position.
  s.push_probe_matrix();
}

// Puts the light at the shadow centre, optionally moved to a whole number of shadow texels so that
// shadow edges don't crawl as the centre moves. It starts from the stored centre each time, so the
// rounding never adds up.
void PipelineState::place_sun() {
  glm::vec3 c = shadow_center;
  const int map_size = settings.shadow_map_size;
  if (settings.shadow_texel_snap && map_size > 0) {
    // An extent of 50 on a 2048 texel map gives 100 / 2048, about 0.049 units per texel.
    const float texel = 2.0f * shadow_extent / static_cast<float>(map_size);
    if (texel > 0.0f) {
      const glm::quat q = sun_light_np.get_quat(settings.render_node);
      // The light looks along its y axis, so x and z span the shadow map. They are perpendicular,
      // so correcting one leaves the other in place. With a texel of 0.1, an offset of 1.03 rounds
      // to 10 texels and moves by -0.03.
      for (const glm::vec3 axis : {q * glm::vec3(1, 0, 0), q * glm::vec3(0, 0, 1)}) {
        const float offs = glm::dot(c, axis);
        // nearbyint rounds ties to the even multiple.
        c += axis * (std::nearbyint(offs / texel) * texel - offs);
      }
    }
  }
  sun_light_np.set_pos(settings.render_node, c);
}

void PipelineState::push_probe_matrix() {
  if (sun_light_np.is_empty()) return;
  const NodePath& root = settings.render_node;
  const auto* cam = engine::camera_of(sun_shadow_camera);
  // Sets 0.5 on the diagonal; the last column then adds 0.5 and restores w to 1. Clip values from
  // -1..1 thus become 0..1: -1 gives 0 and 0 gives 0.5.
  glm::mat4 bias(0.5f);
  bias[3] = glm::vec4(0.5f, 0.5f, 0.5f, 1.0f);
  // Applied from right to left: world to light space, then the camera's projection, then the shift
  // to 0..1.
  const glm::mat4 m = bias * cam->lens().projection() * glm::inverse(sun_light_np.get_mat(root));
  root.set_shader_input("u_probe_shadow_world_mat", m);
}

void PipelineState::push_bias_inputs() {
  const PipelineSettings& s = settings;
  const double depth = std::max(static_cast<double>(shadow_depth), 1e-6);
  // A bias in world units wins over the plain one and becomes a fraction of the depth range: 0.1
  // over depth 200 is 0.0005. A change of depth, bias or map size therefore needs this push again.
  const double bias = s.shadow_bias_world ? *s.shadow_bias_world / depth : s.shadow_bias;
  s.render_node.set_shader_input("global_shadow_bias", static_cast<float>(bias));
  s.render_node.set_shader_input("u_shadow_normal_bias",
                                 static_cast<float>(s.shadow_normal_bias_world / depth));
  s.render_node.set_shader_input("u_shadow_texel", 1.0f / static_cast<float>(std::max(s.shadow_map_size, 1)));
}

void Pipeline::update_sun(const glm::vec3& sun_dir_world, const glm::vec3& sun_color) {
  PipelineState& s = *_state;
  const NodePath& root = s.settings.render_node;
  s.last_sun_dir = sun_dir_world;
  s.last_sun_color = sun_color;
  if (s.settings.sun_light_mode == "directional" && !s.sun_light_np.is_empty()) {
    // The argument points toward the sun, while the light shines the other way.
    const glm::vec3 travel = -sun_dir_world;
    // A zero direction can't be normalised; the light keeps its rotation, while its colour and the
    // inputs are still updated.
    if (glm::length(travel) > 0.0f) {
      const glm::vec3 t = glm::normalize(travel);
      // Heading turns from +y and pitch rises from the xy plane. A sun toward (0, -1, 1) shines
      // along (0, 1, -1): heading 0, pitch -45. Light travelling along +x has heading -90.
      const float h = glm::degrees(std::atan2(-t.x, t.y));
      const float p = glm::degrees(std::atan2(t.z, std::sqrt(t.x * t.x + t.y * t.y)));
      s.sun_light_np.set_hpr(root, {h, p, 0.0f});
    }
    engine::light_of(s.sun_light_np)->color = glm::vec4(sun_color, 1.0f);
    // Turning the light turns the snapping grid, so the position must be worked out again. Without
    // snapping it does not depend on the rotation.
    if (s.settings.shadow_texel_snap) s.place_sun();
    s.push_probe_matrix();
  }
  // Written in both modes and with the direction as given, not normalised.
  root.set_shader_input("u_sun_dir_world", sun_dir_world);
  root.set_shader_input("u_sun_color", sun_color);
  root.set_shader_input("u_sun_dir_x", sun_dir_world.x);
  root.set_shader_input("u_sun_dir_y", sun_dir_world.y);
  root.set_shader_input("u_sun_dir_z", sun_dir_world.z);
}

void Pipeline::set_sun_light_mode(const std::string& mode) {
  PipelineState& s = *_state;
  if (mode != "uniforms" && mode != "directional") {
    util::say(fmt::format("{}Unknown sun_light_mode \"{}\", ignoring", TAG, mode));
    return;
  }
  // An unchanged mode returns before the recompile and leaves the light as it is.
  if (mode == s.settings.sun_light_mode) return;
  s.recompile_change(s.settings.sun_light_mode, mode);
  if (mode == "directional") {
    s.create_sun();
  } else {
    s.destroy_sun();
  }
  // create_sun gives the light its colour but no direction, so the last known sun is replayed
  // here.
  update_sun(s.last_sun_dir, s.last_sun_color);
}

void Pipeline::set_enable_shadows(bool enabled) {
  PipelineState& s = *_state;
  if (enabled == s.settings.enable_shadows) return;
  s.recompile_change(s.settings.enable_shadows, enabled);
  s.set_sun_shadows(enabled);
  if (enabled) s.true_up_caster_tags();
}

void Pipeline::set_shadow_texel_snap(bool enabled) {
  PipelineState& s = *_state;
  // Switching off also moves the light, back to the exact centre that place_sun starts from.
  s.settings.shadow_texel_snap = enabled;
  if (!s.sun_light_np.is_empty()) {
    s.place_sun();
    s.push_probe_matrix();
  }
}

void Pipeline::set_shadow_bias(double value, bool world_units) {
  PipelineSettings& s = _state->settings;
  // A world-unit bias stays in force until a plain one is set, which clears it; otherwise
  // push_bias_inputs would go on preferring the world value.
  if (world_units) {
    s.shadow_bias_world = value;
  } else {
    s.shadow_bias = value;
    s.shadow_bias_world.reset();
  }
  _state->push_bias_inputs();
}

void Pipeline::set_shadow_normal_bias(double world_units) {
  _state->settings.shadow_normal_bias_world = world_units;
  _state->push_bias_inputs();
}

void Pipeline::set_shadow_filter_size(int size) {
  if (size != 1 && size != 3) {
    util::say(fmt::format("{}Unsupported shadow filter size {}, ignoring", TAG, size));
    return;
  }
  _state->recompile_change(_state->settings.shadow_filter_size, size);
}

// Empty when the setting holds no bit mask. apply_caster_mask then uses all cameras, while
// excluding or including a node throws.
std::optional<uint32_t> PipelineState::caster_bits() const {
  if (const auto* mask = std::get_if<BitMask>(&settings.shadow_caster_mask)) return mask->bits;
  return std::nullopt;
}

void PipelineState::apply_caster_mask() {
  if (sun_shadow_camera.is_empty()) return;
  const uint32_t mask = caster_bits().value_or(engine::ALL_CAMERAS);
  // The two reserved bits are taken out of the camera's mask: with bits 29 and 30 reserved, a full
  // 0xFFFFFFFF becomes 0x9FFFFFFF.
  const uint32_t cleared = mask & ~((1u << Pipeline::VIEWMODEL_BIT) | (1u << Pipeline::ORBITAL_HIDE_BIT));
  uint32_t used = cleared;
  if (cleared == 0) {
    util::say(std::string(TAG) +
              "shadow_caster_mask uses only bits 29/30, which are reserved for pipeline overlay/viewmodel "
              "geometry — pick another bit");
    // A mask of 0 would match no node, so the requested mask stays in use despite the message.
    used = mask;
  }
  engine::camera_of(sun_shadow_camera)->camera_mask = used;
}

void Pipeline::set_shadow_caster_mask(const CasterMask& mask) {
  _state->settings.shadow_caster_mask = normalised_mask(mask);
  _state->apply_caster_mask();
}

void Pipeline::exclude_from_shadows(const NodePath& np) {
  const auto bits = _state->caster_bits();
  if (!bits)
    throw std::invalid_argument(
        "exclude_from_shadows needs a shadow_caster_mask: pass shadow_caster_mask=<free bit index> to init() "
        "or "
        "call set_shadow_caster_mask() first");
  // Hides the node from cameras by the caster bits. It uses the mask of this moment: after a
  // change of mask, nodes excluded earlier still carry the old bits.
  np.hide(*bits);
}

void Pipeline::include_in_shadows(const NodePath& np) {
  const auto bits = _state->caster_bits();
  if (!bits) throw std::invalid_argument("shadow_caster_mask is not configured");
  np.show(*bits);
}

int Pipeline::set_srgb_inputs(bool enabled) {
  using Format = engine::Texture::Format;
  PipelineState& s = *_state;
  s.settings.srgb_inputs = enabled;
  if (!enabled) {
    // Nothing was converted, so there is nothing to restore.
    if (!s.srgb_applied) return 0;
    s.srgb_applied = false;
    const int n = static_cast<int>(s.srgb_converted.size());
    // Puts back each recorded format. The list is then emptied, so a later switch to on records
    // the formats afresh.
    for (auto& [tex, format] : s.srgb_converted) tex->set_format(static_cast<Format>(format));
    s.srgb_converted.clear();
    s.log("srgb_inputs off: " + std::to_string(n) + " texture formats restored");
    return n;
  }
  // A repeated call still converts newly added textures, but logs only when it finds some.
  const bool first = !s.srgb_applied;
  s.srgb_applied = true;
  const int count = apply_srgb_inputs(s.settings.render_node);
  if (first || count > 0)
    s.log("srgb_inputs: " + std::to_string(count) + " textures converted to sRGB formats");
  return count;
}

// Converts one subtree, such as a model added after the setting was turned on. It does nothing
// while the setting is off.
int Pipeline::apply_srgb_inputs(const NodePath& np) {
  PipelineState& s = *_state;
  if (!s.settings.srgb_inputs || np.is_empty()) return 0;
  s.srgb_applied = true;
  int count = 0;
  for_each_stage_texture(np, [&](const TextureStage& stage, const std::shared_ptr<engine::Texture>& tex) {
    const auto mode = stage.mode();
    // Only base colour and emission stages hold colours to decode; other stages keep their
    // formats, as their values would be altered by an sRGB read.
    if (mode != TextureStage::Mode::modulate && mode != TextureStage::Mode::emission) return;
    const auto before = tex->format();
    // The old format is recorded only when it really changed. A shared texture therefore enters
    // the list once, with its original format.
    if (to_srgb(*tex)) {
      s.srgb_converted.emplace_back(tex, static_cast<int>(before));
      ++count;
    }
  });
  return count;
}

void Pipeline::set_enable_log_depth(bool enabled) {
  PipelineState& s = *_state;
  const PipelineSettings& now = s.settings;
  // Copied before the change, because now refers to the live settings and would already show the
  // new value afterwards.
  const bool was = now.enable_log_depth;
  s.recompile_change(s.settings.enable_log_depth, enabled);
  if (was == now.enable_log_depth) return;
  // The SSAO and query passes decode scene depth with the same define: build them anew.
  if (now.enable_ssao || now.enable_visibility_query) s.rebuild_tonemapping();
  if (!now.enable_log_depth) return;
  // A region depth range clamps gl_FragDepth instead of rescaling it, so a held-item view
  // drawn through one would sink into the world: it clears depth instead, for good.
  for (const auto& reg : s.scene_cameras) {
    if (!reg->is_viewmodel || !reg->depth_range) continue;
    // The registration is changed along with the live region, so a region made again later from it
    // also clears depth. One without a region at present needs only the former.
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
    if (now.enable_visibility_query)
      line += " — VISIBILITY QUERIES ARE NOW BLIND and fail closed (visibility 0.0, .valid False)";
    util::say(line);
  }
}
void Pipeline::set_enable_atmosphere(bool enabled) {
  _state->recompile_change(_state->settings.enable_atmosphere, enabled);
}
void Pipeline::set_double_sided_lighting(bool enabled) {
  _state->recompile_change(_state->settings.double_sided_lighting, enabled);
}
void Pipeline::set_enable_spot_exponent(bool enabled) {
  _state->recompile_change(_state->settings.enable_spot_exponent, enabled);
}
void Pipeline::set_debug_lighting(double mode) {
  // A plain input on the render root; unlike its neighbours it needs no recompile.
  _state->settings.render_node.set_shader_input("u_debug_lighting", static_cast<float>(mode));
}

}  // namespace qorlume
