// The HDR post chain on the engine's filter manager, its settings and the TAA jitter.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "engine/gfx/filter_manager.h"
#include "engine/gfx/graphics.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/gfx/shader.h"
#include "engine/gfx/texture.h"
#include "engine/scene/camera.h"
#include "render/pipeline_internal.h"
#include "util/console.h"

namespace qorlume {

using engine::NodePath;
using engine::Texture;

using namespace detail;

namespace {

// The index is the number the tonemap shader gets as TONEMAP_OPERATOR, so the order here must
// match the shader's: "uncharted2" is 2.
constexpr std::array<const char*, 4> TONEMAP_OPERATORS = {"aces", "reinhard", "uncharted2", "hejl_dawson"};

// Tints of the bloom levels, row i modulo 5 for upsample pass i.
constexpr std::array<glm::vec3, 5> MIP_TINTS = {{{0.214f, 0.429f, 0.497f},
                                                 {0.964f, 0.947f, 0.991f},
                                                 {0.982f, 0.542f, 0.542f},
                                                 {0.301f, 0.493f, 1.0f},
                                                 {0.456f, 0.209f, 0.167f}}};

// Without clamp the texture keeps its default wrap. The filter serves both minifying and
// magnifying.
std::shared_ptr<Texture> chain_texture(const std::string& name, Texture::Filter filter, bool clamp) {
  auto t = std::make_shared<Texture>(name);
  t->min_filter = t->mag_filter = filter;
  if (clamp) t->set_wrap(Texture::Wrap::clamp);
  return t;
}

// The bloom kernels sample between textures of different sizes; the default repeat wrap
// would carry halos across the screen edges.
std::shared_ptr<Texture> bloom_texture(const std::string& name) {
  return chain_texture(name, Texture::Filter::linear, true);
}

// Radical inverse of the Halton sequence.
double halton(int index, int base) {
  double result = 0.0;
  double factor = 1.0;
  // Mirrors the digits of index behind the point. Index 6 in base 2 is 110, read from the lowest
  // digit: 0 * 0.5 + 1 * 0.25 + 1 * 0.125 = 0.375. Index 0 skips the loop and gives 0.
  while (index > 0) {
    factor /= base;
    result += factor * (index % base);
    index /= base;
  }
  return result;
}

float f(double v) { return static_cast<float>(v); }

}  // namespace

// Returns -1 for an unknown name. set_tonemap_operator refuses such a name, while
// fit_tonemap_program falls back to operator 0.
int detail::operator_number(const std::string& name) {
  for (size_t i = 0; i < TONEMAP_OPERATORS.size(); ++i)
    if (name == TONEMAP_OPERATORS[i]) return static_cast<int>(i);
  return -1;
}

// Gives the quad the tonemap shader that fits the settings, building one only when the combination
// differs from variant. The variant string must belong to this very quad: with another quad's
// string, the early return could leave this one without its shader.
void detail::fit_tonemap_program(const NodePath& quad, const PipelineSettings& s, bool flare,
                                 std::string& variant) {
  if (quad.is_empty()) return;
  const bool bloom = s.enable_bloom, ssao = s.enable_ssao;
  const int op = std::max(0, operator_number(s.tonemap_operator));
  // Only zero or above zero matters to the program; the strengths themselves travel as inputs.
  // Moving the blur from 0.3 to 0.5 keeps the program, moving it from 0 to 0.3 changes it.
  const bool blur = s.radial_blur_strength > 0.0;
  const bool chroma = s.chromatic_aberration_strength > 0.0;
  // The key joins the operator number and the flags as words: operator 0 with bloom alone reads
  // "0truefalsefalsefalsefalse".
  const std::string wanted = fmt::format("{}{}{}{}{}{}", op, bloom, ssao, flare, blur, chroma);
  if (wanted == variant) return;
  variant = wanted;
  quad.set_shader(make_shader("tonemap", "post.vert", "tonemap.frag",
                              {{"ENABLE_BLOOM", bloom},
                               {"ENABLE_SSAO", ssao},
                               {"ENABLE_LENS_FLARE", flare},
                               {"TONEMAP_OPERATOR", std::to_string(op)},
                               {"RADIAL_BLUR", blur},
                               {"CHROMA", chroma}}));
}

// --- building the chain ---

void PipelineState::rebuild_tonemapping() {
  // The snapshot chain copies this one's configuration: it is built again at the next shot.
  pipe.release_snapshot_resources();
  // The old passes go before the new manager is made on the same scene and camera.
  if (filters) filters->cleanup();
  // The regions of registered cameras went with the old scene buffer.
  for (const auto& reg : scene_cameras) {
    // Only the region and buffer are dropped. The registrations stay, and setup_tonemapping
    // attaches them again at its end through reattach_scene_cameras.
    reg->display_region.reset();
    reg->buffer.reset();
  }
  filters = std::make_unique<engine::FilterManager>(scene, settings.camera_node);
  if (auto* cam = engine::camera_of(settings.camera_node)) cam->lens().set_film_offset({0.0f, 0.0f});
  setup_tonemapping();
}

// Builds the passes in the order they feed each other: scene, occlusion, bloom, flare, tonemap,
// then the TAA resolve and history copy. Optional passes exist only when their setting is on, and
// a pass that can't be made throws.
void PipelineState::setup_tonemapping() {
  drop_vis_query_pass();
  if (!filters) filters = std::make_unique<engine::FilterManager>(scene, settings.camera_node);
  // Emptying the struct empties every quad handle, which is how the setters tell that a pass is
  // absent. It also clears tonemap_variant, so the new tonemap quad is sure to get a shader.
  post = PostChain{};
  PostChain& c = post;
  const int win_w = settings.window->width();
  const int win_h = settings.window->height();
  // A window of zero size must not lead to a division by zero in the texel sizes.
  const int w = std::max(1, win_w);
  const int h = std::max(1, win_h);

  c.scene_hdr = chain_texture("scene_hdr", Texture::Filter::linear, true);
  // Depth is kept as a texture only when a later pass reads it; otherwise the scene pass gets a
  // null depth target.
  if (settings.enable_ssao || settings.enable_visibility_query) {
    c.scene_depth = chain_texture("scene_depth", Texture::Filter::nearest, true);
    c.scene_depth->depth_compare = false;  // read as depth values, not compared
  }
  engine::FrameBufferProps scene_props;
  // A float target keeps light above 1.0, which bloom and tonemapping need.
  scene_props.float_color = true;
  scene_props.depth = true;
  scene_props.multisamples = settings.msaa_samples;
  c.final_quad = filters->render_scene_into(c.scene_hdr, c.scene_depth, scene_props);
  if (c.final_quad.is_empty()) throw std::runtime_error(std::string(TAG) + "Failed to setup FilterManager");
  // The window shows the chain's last pass: it must draw after every buffer of the chain.
  scene.graphics().set_window_sort(Pipeline::WINDOW_SORT);

  c.flare_active = settings.enable_lens_flare && settings.enable_bloom;
  // The flag holds the message to one appearance across rebuilds.
  if (settings.enable_lens_flare && !settings.enable_bloom && !flare_warned) {
    flare_warned = true;
    util::say(std::string(TAG) +
              "enable_lens_flare needs enable_bloom (ghosts source from the bright extract) — flare inert");
  }

  engine::FrameBufferProps float_props;
  float_props.float_color = true;
  // The divisor shrinks the target against the window: 1 is full size, 2 is half. Failure is
  // reported with the target texture's name.
  auto pass = [this](const std::shared_ptr<Texture>& target, int div, const engine::FrameBufferProps& props) {
    NodePath quad = filters->render_quad_into(target, div, props);
    if (quad.is_empty())
      throw std::runtime_error(std::string(TAG) + "Failed to make the post pass " + target->name());
    return quad;
  };
  const glm::vec2 texel(1.0f / f(w), 1.0f / f(h));

  std::shared_ptr<Texture> ao_result;
  if (settings.enable_ssao) {
    const Defines depth_defines = {{"LOG_DEPTH", settings.enable_log_depth}};
    Defines ssao_defines = depth_defines;
    ssao_defines.emplace_back("AO_SAMPLES", static_cast<long long>(settings.ao_samples));
    auto raw = chain_texture("ssao_raw", Texture::Filter::linear, true);
    c.ssao_quad = pass(raw, 1, {});
    c.ssao_quad.set_shader(make_shader("ssao", "post.vert", "ssao.frag", ssao_defines));
    c.ssao_quad.set_shader_input("depth_tex", c.scene_depth);
    c.ssao_quad.set_shader_input("u_texel", texel);
    // Works on post.ssao_quad, so the quad must be assigned before this call.
    push_ao_uniforms();
    push_ssao_lens_inputs(c.ssao_quad);

    auto blur_shader = make_shader("ssao_blur", "post.vert", "ssao_blur.frag", depth_defines);
    auto blur_h = chain_texture("ssao_blur_h", Texture::Filter::linear, true);
    c.ssao_blur_h_quad = pass(blur_h, 1, {});
    auto blur_v = chain_texture("ssao_blur_v", Texture::Filter::linear, true);
    c.ssao_blur_v_quad = pass(blur_v, 1, {});
    // The blur is split by axis: the first pass reads the raw occlusion and blurs along x, the
    // second reads that result and blurs along y. Both also read scene depth. At 1000 by 500
    // pixels the steps are (0.001, 0) and (0, 0.002).
    const std::pair<NodePath, std::shared_ptr<Texture>> blurs[] = {{c.ssao_blur_h_quad, raw},
                                                                   {c.ssao_blur_v_quad, blur_h}};
    const glm::vec2 axes[] = {{texel.x, 0.0f}, {0.0f, texel.y}};
    for (int i = 0; i < 2; ++i) {
      const NodePath& q = blurs[i].first;
      q.set_shader(blur_shader);
      q.set_shader_input("ao_tex", blurs[i].second);
      q.set_shader_input("depth_tex", c.scene_depth);
      q.set_shader_input("u_axis", axes[i]);
      push_ssao_lens_inputs(q);
    }
    ao_result = blur_v;
  }

  std::shared_ptr<Texture> bloom_result;
  std::shared_ptr<Texture> flare_result;
  if (settings.enable_bloom) {
    // At least one level is needed, since the last down and up textures are taken below; the flare
    // needs two.
    const int n = settings.bloom_levels;
    auto extract = bloom_texture("bloom_extract");
    c.bloom_extract_quad = pass(extract, 1, float_props);
    c.bloom_extract_quad.set_shader(make_shader("bloom_extract", "post.vert", "bloom_extract.frag", {}));
    c.bloom_extract_quad.set_shader_input("scene_tex", c.scene_hdr);
    c.bloom_extract_quad.set_shader_input("bloom_strength", f(settings.bloom_strength));

    auto down_shader = make_shader("bloom_down", "post.vert", "bloom_downsample.frag", {});
    std::vector<std::shared_ptr<Texture>> downs;
    for (int i = 0; i < n; ++i) {
      auto t = bloom_texture("bloom_down_" + std::to_string(i));
      // Level i is 1/2^(i+1) of the window, so five levels have divisors 2, 4, 8, 16 and 32. Its
      // source is one step larger: at a width of 1920, level 1 reads a 960 wide texture and gets a
      // texel of 1/960.
      NodePath q = pass(t, 1 << (i + 1), float_props);
      q.set_shader(down_shader);
      q.set_shader_input("src_tex", i == 0 ? extract : downs.back());
      // The texel of the source level.
      q.set_shader_input("texel_size",
                         glm::vec2(1.0f / f(std::max(1, win_w >> i)), 1.0f / f(std::max(1, win_h >> i))));
      downs.push_back(t);
      c.bloom_down_quads.push_back(q);
    }
    auto up_shader = make_shader("bloom_up", "post.vert", "bloom_upsample.frag", {});
    std::vector<std::shared_ptr<Texture>> ups;
    for (int i = 0; i < n; ++i) {
      auto t = bloom_texture("bloom_up_" + std::to_string(i));
      // The way up mirrors the way down and ends at full size: with five levels the divisors are
      // 16, 8, 4, 2 and 1.
      NodePath q = pass(t, 1 << (n - 1 - i), float_props);
      q.set_shader(up_shader);
      // The detail source has the size of the target. With five levels, pass 0 reads downs[3]
      // (divisor 16), pass 3 reads downs[0] (divisor 2) and pass 4 reads the full-size extract.
      q.set_shader_input("src_tex", i == n - 1 ? extract : downs[static_cast<size_t>(n - 2 - i)]);
      // The first pass starts from the smallest down level, and each later one continues from the
      // pass before it. The accumulated texture is therefore half the target's size, hence its own
      // texel below.
      q.set_shader_input("bloom_accum_tex", i == 0 ? downs.back() : ups.back());
      // The texel of the accumulated (smaller) texture.
      q.set_shader_input("texel_size", glm::vec2(1.0f / f(std::max(1, win_w >> (n - i))),
                                                 1.0f / f(std::max(1, win_h >> (n - i)))));
      q.set_shader_input("mip_tint", MIP_TINTS[static_cast<size_t>(i % 5)]);
      ups.push_back(t);
      c.bloom_up_quads.push_back(q);
    }
    bloom_result = ups.back();

    if (c.flare_active) {
      flare_result = bloom_texture("lens_flare");
      c.flare_quad = pass(flare_result, 2, float_props);
      c.flare_quad.set_shader(make_shader("lens_flare", "post.vert", "lens_flare.frag", {}));
      // The second down level, a quarter of the window, feeds a flare drawn at half size.
      c.flare_quad.set_shader_input("src_tex", downs[1]);
      // Finds its quad through post.flare_quad, so it has to follow the assignment above.
      apply_lens_dirt_inputs();
    }
  }

  // Without TAA the tonemap pass draws straight to the window through the final quad. With TAA it
  // draws into a texture, and the final quad merely shows the resolved picture.
  NodePath target = c.final_quad;
  std::shared_ptr<Texture> resolved;
  if (settings.enable_taa) {
    auto output = chain_texture("tonemap_output", Texture::Filter::linear, false);
    c.tonemap_quad = pass(output, 1, {});
    target = c.tonemap_quad;
    resolved = chain_texture("taa_resolved", Texture::Filter::linear, true);
    // The resolve reads this texture and the copy pass writes it; two textures are needed because
    // a pass can't read the target it is drawing.
    auto history = chain_texture("taa_history", Texture::Filter::linear, true);
    c.taa_resolve_quad = pass(resolved, 1, {});
    c.taa_resolve_quad.set_shader(make_shader("taa_resolve", "post.vert", "taa_resolve.frag", {}));
    c.taa_resolve_quad.set_shader_input("current_frame", output);
    c.taa_resolve_quad.set_shader_input("history", history);
    c.taa_resolve_quad.set_shader_input("u_resolution", glm::vec2(f(win_w), f(win_h)));
    // Restarts at 0 with each new chain; step_taa_jitter counts it up.
    c.taa_resolve_quad.set_shader_input("u_taa_frame", 0.0f);
    c.taa_resolve_quad.set_shader_input("u_debug_taa", 0.0f);
    // Rendered after the resolve, so the resolve always reads the previous frame's result.
    c.taa_copy_quad = pass(history, 1, {});
    c.taa_copy_quad.set_shader(make_shader("passthrough_copy", "post.vert", "passthrough.frag", {}));
    c.taa_copy_quad.set_shader_input("tex", resolved);
  }
  // From here on the inputs go to whichever quad tonemaps. Textures are bound only for enabled
  // features, matching the defines chosen by this call.
  fit_tonemap_program(target, settings, c.flare_active, c.tonemap_variant);
  target.set_shader_input("tex", c.scene_hdr);
  // Exposure is in stops: 0 leaves the picture unchanged, 1 doubles it and -1 halves it.
  target.set_shader_input("exposure", f(std::pow(2.0, settings.exposure)));
  target.set_shader_input("tonemap_operator", f(operator_number(settings.tonemap_operator)));
  if (settings.enable_bloom) {
    target.set_shader_input("bloom_tex", bloom_result);
    target.set_shader_input("bloom_intensity", f(settings.bloom_intensity));
  }
  if (settings.enable_ssao) target.set_shader_input("ao_tex", ao_result);
  if (c.flare_active) {
    target.set_shader_input("flare_tex", flare_result);
    target.set_shader_input("u_flare_strength", f(settings.flare_strength));
  }
  // Passes through fit_tonemap_program once more, which returns early because the variant has just
  // been set.
  apply_warp_distortion_inputs();
  if (settings.enable_taa) {
    c.final_quad.set_shader(make_shader("passthrough_display", "post.vert", "passthrough.frag", {}));
    c.final_quad.set_shader_input("tex", resolved);
  }

  // Comes after the scene pass, which produced the depth texture that this setting asks for.
  if (settings.enable_visibility_query) build_vis_query_pass();
  reattach_scene_cameras();
}

// A tonemap quad of its own exists only in a chain built with TAA. Setters must come through here,
// or their inputs would land on the display quad.
NodePath PipelineState::tonemap_target() const {
  return post.tonemap_quad.is_empty() ? post.final_quad : post.tonemap_quad;
}

// --- shared input routines ---

void PipelineState::push_ao_uniforms() { push_ao_uniforms(post.ssao_quad); }

void PipelineState::push_ao_uniforms(const NodePath& q) const {
  if (q.is_empty()) return;
  q.set_shader_input("u_ao_radius", f(settings.ao_radius));
  // Without a near radius, both ends of the band get the same radius, so distance makes no
  // difference.
  q.set_shader_input("u_ao_radius_near", f(settings.ao_radius_near.value_or(settings.ao_radius)));
  q.set_shader_input("u_ao_near_band", settings.ao_near_band);
  q.set_shader_input("u_ao_intensity", f(settings.ao_intensity));
  q.set_shader_input("u_ao_bias", f(settings.ao_bias));
}

// Gives a depth-reading pass the lens values it needs to turn depth back into distances. These are
// copied at the time of the call: a later change of field of view or near and far planes needs
// another push.
void PipelineState::push_ssao_lens_inputs(const NodePath& quad) const {
  if (quad.is_empty()) return;
  const auto* cam = engine::camera_of(settings.camera_node);
  if (!cam) return;
  const engine::Lens& lens = cam->lens();
  glm::vec2 tan_half(1.0f);
  // A field of view of 90 by 60 degrees gives (1.0, 0.577). Any other kind of lens keeps (1, 1).
  if (const auto* persp = cam->lens_as<engine::PerspectiveLens>()) {
    const glm::vec2 fov = persp->get_fov();
    tan_half = {std::tan(glm::radians(fov.x) * 0.5f), std::tan(glm::radians(fov.y) * 0.5f)};
  }
  quad.set_shader_input("u_proj_tan", tan_half);
  quad.set_shader_input("u_near_far", glm::vec2(lens.get_near(), lens.get_far()));
  // Scales log2(1 + far) to 1; for far 1000 it is 1 / 9.967, about 0.1003. The floor of 2 keeps
  // the logarithm well above zero.
  quad.set_shader_input("u_log_depth_coef", 1.0f / std::log2(1.0f + std::max(2.0f, lens.get_far())));
}

// Refits the program before pushing the values, since a strength that leaves or reaches zero
// switches its code in or out.
void PipelineState::apply_warp_distortion_inputs() {
  const NodePath target = tonemap_target();
  fit_tonemap_program(target, settings, post.flare_active, post.tonemap_variant);
  apply_warp_distortion_inputs(target);
}

void PipelineState::apply_warp_distortion_inputs(const NodePath& target) const {
  if (target.is_empty()) return;
  target.set_shader_input("radial_blur_strength", f(settings.radial_blur_strength));
  target.set_shader_input("chroma_strength", f(settings.chromatic_aberration_strength));
  target.set_shader_input("radial_blur_center", settings.radial_blur_center);
}

void PipelineState::apply_lens_dirt_inputs() { apply_lens_dirt_inputs(post.flare_quad); }

// Does nothing without a flare pass. The stored texture is applied when a later build makes one.
void PipelineState::apply_lens_dirt_inputs(const NodePath& q) const {
  if (q.is_empty()) return;
  if (lens_dirt) {
    q.set_shader_input("u_dirt_tex", lens_dirt);
    q.set_shader_input("u_dirt_strength", f(lens_dirt_strength));
  } else {
    // White at strength 0: the flare's mix with the dirt is an exact identity.
    auto white = Texture::make_2d("lens_dirt_white", 1, 1, Texture::Format::rgb8);
    white->write_texel(0, 0, glm::vec4(1.0f));
    q.set_shader_input("u_dirt_tex", white);
    q.set_shader_input("u_dirt_strength", 0.0f);
  }
}

// --- rebuild-class setters ---

void Pipeline::set_enable_bloom(bool enabled) {
  // This setting and the ones below decide which passes exist, so they go through rebuild_change
  // instead of writing an input.
  _state->rebuild_change(_state->settings.enable_bloom, enabled);
}
void Pipeline::set_enable_ssao(bool enabled) {
  _state->rebuild_change(_state->settings.enable_ssao, enabled);
}
void Pipeline::set_enable_lens_flare(bool enabled) {
  _state->rebuild_change(_state->settings.enable_lens_flare, enabled);
}
void Pipeline::set_enable_visibility_query(bool enabled) {
  _state->rebuild_change(_state->settings.enable_visibility_query, enabled);
}

void Pipeline::set_enable_taa(bool enabled) {
  PipelineSettings& s = _state->settings;
  // Returning early on an unchanged value keeps the running jitter and history undisturbed. When
  // TAA goes off, the film is centred first, so the last sub-pixel shift does not remain in the
  // picture.
  if (enabled == s.enable_taa) return;
  if (!enabled)
    if (auto* cam = engine::camera_of(s.camera_node)) cam->lens().set_film_offset({0.0f, 0.0f});
  _state->rebuild_change(s.enable_taa, enabled);
}

// --- uniform-only setters ---

void Pipeline::set_flare_strength(double value) {
  // Like the setters below, stores the value even when the pass is absent; the next build of the
  // chain reads it from the settings.
  _state->settings.flare_strength = value;
  if (_state->post.flare_active) _state->tonemap_target().set_shader_input("u_flare_strength", f(value));
}

void Pipeline::set_lens_dirt(std::shared_ptr<Texture> tex, double strength) {
  // A null texture is allowed and brings back the neutral white texel.
  _state->lens_dirt = std::move(tex);
  _state->lens_dirt_strength = strength;
  _state->apply_lens_dirt_inputs();
}

void Pipeline::set_ao_radius(double value) {
  _state->settings.ao_radius = value;
  _state->push_ao_uniforms();
}

void Pipeline::set_ao_near(std::optional<double> radius_near, double z_full, double z_off) {
  PipelineSettings& s = _state->settings;
  // An empty radius leaves the stored band alone, as equal radii make it irrelevant.
  s.ao_radius_near = radius_near;
  // The far end is held at least 0.001 beyond the near end, so the band has a width above zero: 5
  // and 3 become 5 and 5.001.
  if (radius_near) s.ao_near_band = {f(z_full), f(std::max(z_off, z_full + 0.001))};
  _state->push_ao_uniforms();
}

void Pipeline::set_ao_intensity(double value) {
  _state->settings.ao_intensity = value;
  const NodePath& q = _state->post.ssao_quad;
  if (!q.is_empty()) q.set_shader_input("u_ao_intensity", f(value));
}

void Pipeline::set_ao_bias(double value) {
  _state->settings.ao_bias = value;
  const NodePath& q = _state->post.ssao_quad;
  if (!q.is_empty()) q.set_shader_input("u_ao_bias", f(value));
}

void Pipeline::set_bloom_strength(double value) {
  _state->settings.bloom_strength = value;
  const NodePath& q = _state->post.bloom_extract_quad;
  if (!q.is_empty()) q.set_shader_input("bloom_strength", f(value));
}

void Pipeline::set_bloom_intensity(double value) {
  PipelineState& s = *_state;
  s.settings.bloom_intensity = value;
  if (s.settings.enable_bloom && !s.post.bloom_extract_quad.is_empty())
    s.tonemap_target().set_shader_input("bloom_intensity", f(value));
}

void Pipeline::set_tonemap_operator(const std::string& name) {
  // An unknown name is reported and changes neither the setting nor the shader.
  const int number = operator_number(name);
  if (number < 0) {
    util::say(fmt::format("{}Unknown tonemap operator \"{}\", ignoring", TAG, name));
    return;
  }
  PipelineState& s = *_state;
  s.settings.tonemap_operator = name;
  if (const NodePath t = s.tonemap_target(); !t.is_empty()) {
    // The operator is compiled into the program, so the fit has to happen as well as the input
    // below.
    fit_tonemap_program(t, s.settings, s.post.flare_active, s.post.tonemap_variant);
    t.set_shader_input("tonemap_operator", f(number));
  }
}

void Pipeline::set_exposure(double stops) {
  _state->settings.exposure = stops;
  if (const NodePath t = _state->tonemap_target(); !t.is_empty())
    t.set_shader_input("exposure", f(std::pow(2.0, stops)));
}

void Pipeline::set_radial_blur(double value) {
  // Clamped to 0..1; a negative value becomes 0 and so also removes the blur from the program.
  _state->settings.radial_blur_strength = std::clamp(value, 0.0, 1.0);
  _state->apply_warp_distortion_inputs();
}

void Pipeline::set_chromatic_aberration(double value) {
  _state->settings.chromatic_aberration_strength = std::clamp(value, 0.0, 1.0);
  _state->apply_warp_distortion_inputs();
}

void Pipeline::set_radial_blur_center(double x, double y) {
  // The centre is stored unclamped, so a point off the screen is accepted.
  _state->settings.radial_blur_center = {f(x), f(y)};
  _state->apply_warp_distortion_inputs();
}

// --- TAA ---

void PipelineState::step_taa_jitter() {
  auto* cam = engine::camera_of(settings.camera_node);
  if (!cam) return;
  PostChain& c = post;
  // Raised before use: index 0 would give 0 on both axes, the extreme corner of the pixel.
  ++c.jitter_index;
  // Subtracting 0.5 centres the sequence on the pixel. Index 1 gives (0, -0.167) and index 2 gives
  // (-0.25, 0.167).
  const double jx = halton(c.jitter_index, 2) - 0.5;
  const double jy = halton(c.jitter_index, 3) - 0.5;
  engine::Lens& lens = cam->lens();
  const int w = std::max(1, settings.window->width());
  const int h = std::max(1, settings.window->height());
  // The region fits the aspect at draw time; fit it now, so the film height is the one drawn.
  if (auto* persp = cam->lens_as<engine::PerspectiveLens>())
    persp->set_aspect_ratio(static_cast<float>(w) / h);
  // Read after the aspect fit, because the offset is in film units: on a film 2 units wide over
  // 1920 pixels, a shift of -0.25 pixel is -0.25 * 2 / 1920, about -0.00026.
  const glm::vec2 film = lens.get_film_size();
  // Up to half a pixel each way.
  lens.set_film_offset({f(jx * film.x / w), f(jy * film.y / h)});
  // Advances together with the jitter. The resolve quad exists only in a chain built with TAA, so
  // this step belongs to that case.
  ++c.taa_frame;
  c.taa_resolve_quad.set_shader_input("u_taa_frame", f(c.taa_frame));
}

}  // namespace qorlume
