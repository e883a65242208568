/*
 * Draws a single frame of the live scene into a private chain of offscreen buffers and hands back
 * the tonemapped texture. render() compares the current signature with the one the chain was built
 * for, calls build() when they differ, then sets the inputs that may change from shot to shot. The
 * passes are joined by textures and ordered by their sort numbers, so a pass must sort after those
 * whose output it reads. The shot borrows shared scene state (following cameras, orbitals,
 * shadows, shader inputs), which is put back after the frame. Between shots the chain's buffers
 * stay inactive, so ordinary frames don't draw them.
 */
#include "render/snapshot.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "engine/gfx/filter_manager.h"
#include "engine/gfx/graphics.h"
#include "engine/gfx/output.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/gfx/shader.h"
#include "engine/gfx/texture.h"
#include "engine/scene/camera.h"
#include "engine/scene/card_maker.h"
#include "engine/scene/lens.h"
#include "render/pipeline_internal.h"

namespace qorlume {

using engine::NodePath;
using engine::OffscreenBuffer;
using engine::Texture;
using namespace detail;

namespace {

// Nearly neutral, unlike the live chain's tints: a snapshot documents a build's colours.
constexpr std::array<glm::vec3, 5> SNAPSHOT_TINTS = {{{1.0f, 1.0f, 1.0f},
                                                      {1.0f, 0.95f, 0.9f},
                                                      {0.95f, 0.95f, 1.0f},
                                                      {1.0f, 0.9f, 0.85f},
                                                      {0.9f, 0.95f, 1.0f}}};

float f(double v) { return static_cast<float>(v); }

// Every pass texture clamps at its edges and filters linearly; the buffer decides its format.
std::shared_ptr<Texture> pass_texture(const std::string& name) {
  auto t = std::make_shared<Texture>(name);
  t->min_filter = t->mag_filter = Texture::Filter::linear;
  t->set_wrap(Texture::Wrap::clamp);
  return t;
}

int clamp_side(double v) {
  // The clamp runs in double because casting NaN or an oversized value to int is undefined. 1280.9
  // gives 1280, 3 gives 8, 1e9 gives 8192, and infinity or NaN gives 8.
  const double cut = std::isfinite(v) ? std::trunc(v) : double(SNAPSHOT_MIN_SIDE);
  return static_cast<int>(std::clamp(cut, double(SNAPSHOT_MIN_SIDE), double(SNAPSHOT_MAX_SIDE)));
}

std::runtime_error creation_failed(const std::string& name) {
  return std::runtime_error(fmt::format("{}snapshot buffer \"{}\" creation failed", TAG, name));
}

}  // namespace

SnapshotRenderer::SnapshotRenderer(Pipeline& pipeline) : pl(pipeline) {}

// release() reaches the graphics through `pl`, so the pipeline object must outlive this one.
SnapshotRenderer::~SnapshotRenderer() { release(); }

// Holds what build() bakes into buffers, shaders or the number of passes. A new setting used that
// way belongs here too, or a change to it won't reach a kept chain. Flare is joined with bloom, so
// toggling flare while bloom is off causes no rebuild.
SnapshotRenderer::Signature SnapshotRenderer::signature_now(int w, int h) const {
  const PipelineSettings& s = pl._state->settings;
  return {w,
          h,
          s.msaa_samples,
          s.enable_bloom,
          s.bloom_levels,
          s.enable_lens_flare && s.enable_bloom,
          s.enable_ssao,
          s.ao_samples,
          s.enable_log_depth};
}

std::shared_ptr<OffscreenBuffer> SnapshotRenderer::make_pass_buffer(const std::string& name, int w, int h,
                                                                    int sort, bool float_color,
                                                                    const std::shared_ptr<Texture>& target,
                                                                    bool to_ram) {
  engine::FrameBufferProps props;
  props.float_color = float_color;
  props.depth = false;
  auto buffer = pl._state->scene.graphics().make_buffer(name, w, h, props, sort);
  if (!buffer) throw creation_failed(name);
  // Recorded before the texture is attached, so that release() can still remove the buffer when
  // the attachment throws.
  _buffers.push_back(buffer);
  buffer->set_active(false);
  if (!buffer->add_render_texture(
          target, engine::RenderTexturePlane::color,
          to_ram ? engine::RenderTextureMode::copy_ram : engine::RenderTextureMode::bind))
    throw creation_failed(name);
  return buffer;
}

// Gives the pass a scene of its own: a root with one fullscreen card and a camera that looks at
// that root. The returned card is where the caller sets the shader and its inputs; the root goes
// into _roots so that release() can take it down.
NodePath SnapshotRenderer::make_pass(const std::string& name, int w, int h, int sort, bool float_color,
                                     const std::shared_ptr<Texture>& target, bool to_ram) {
  auto buffer = make_pass_buffer(name, w, h, sort, float_color, target, to_ram);
  NodePath root(name + "_root");
  root.set_depth_test(false);
  root.set_depth_write(false);
  root.set_two_sided(true);
  engine::CardMaker cm(name + "_card");
  cm.set_frame_fullscreen_quad();
  NodePath card = cm.generate();
  card.reparent_to(root);
  auto lens = std::make_unique<engine::OrthographicLens>();
  lens->set_film_size({2.0f, 2.0f});
  lens->set_near_far(-10.0f, 10.0f);
  NodePath cam = engine::make_camera(root, name + "_cam", std::move(lens));
  cam.set_pos({0.0f, -5.0f, 0.0f});
  engine::camera_of(cam)->scene = root;
  buffer->make_display_region(cam, 0);
  _roots.push_back(root);
  return card;
}

// Starts from an empty chain and sets _signature last. If a step throws, the signature stays
// empty, so the next shot builds again and the release() here first clears the half-made parts.
void SnapshotRenderer::build(int w, int h) {
  release();
  PipelineState& st = *pl._state;
  const PipelineSettings& s = st.settings;
  engine::Graphics& graphics = st.scene.graphics();
  // Counted before the work, so an attempt that throws counts as well.
  ++_builds;

  // The scene pass: HDR colour (and depth for the SSAO), multisampled when the driver allows.
  engine::FrameBufferProps scene_props;
  scene_props.float_color = true;
  scene_props.depth = true;
  scene_props.multisamples = s.msaa_samples;
  _scene_buf = graphics.make_buffer("qorlume_snapshot_scene", w, h, scene_props, _SORT_SCENE);
  // A null buffer with multisampling is tried once more without it. The signature keeps the
  // requested sample count, so this fallback doesn't cause a rebuild at every shot.
  if (!_scene_buf && scene_props.multisamples > 0) {
    scene_props.multisamples = 0;
    _scene_buf = graphics.make_buffer("qorlume_snapshot_scene", w, h, scene_props, _SORT_SCENE);
  }
  if (!_scene_buf) throw creation_failed("qorlume_snapshot_scene");
  _buffers.push_back(_scene_buf);
  _scene_buf->set_active(false);
  _scene_tex = pass_texture("qorlume_snapshot_hdr");
  if (!_scene_buf->add_render_texture(_scene_tex, engine::RenderTexturePlane::color))
    throw creation_failed("qorlume_snapshot_scene");
  if (s.enable_ssao) {
    _depth_tex = std::make_shared<Texture>("qorlume_snapshot_depth");
    // Nearest filtering and no comparison let the SSAO shaders read stored depths, not blends
    // across an edge or pass/fail results.
    _depth_tex->min_filter = _depth_tex->mag_filter = Texture::Filter::nearest;
    _depth_tex->set_wrap(Texture::Wrap::clamp);
    _depth_tex->depth_compare = false;
    if (!_scene_buf->add_render_texture(_depth_tex, engine::RenderTexturePlane::depth))
      throw creation_failed("qorlume_snapshot_scene");
  }

  auto lens = std::make_unique<engine::PerspectiveLens>();
  _cam_np = engine::make_camera(s.render_node, "qorlume_snapshot_camera", std::move(lens));
  if (const auto* main = engine::camera_of(s.camera_node)) {
    // The main camera's state decides how the scene draws (shadow tags among it).
    auto* cam = engine::camera_of(_cam_np);
    cam->set_initial_state(main->initial_state());
    cam->tag_state_key = main->tag_state_key;
    for (const auto& [value, state] : main->tag_states()) cam->set_tag_state(value, state);
  }
  // The world sits at sort 0; copy_scene_regions places the registered cameras before or after it
  // by their own sort.
  _scene_dr = _scene_buf->make_display_region(_cam_np, 0);

  const glm::vec2 texel(1.0f / f(w), 1.0f / f(h));
  std::shared_ptr<Texture> ao_result, bloom_result, flare_result;
  if (s.enable_ssao) {
    const Defines depth_defines = {{"LOG_DEPTH", s.enable_log_depth}};
    Defines ssao_defines = depth_defines;
    // Held as the integer alternative, so 16 samples are written as "16" and not "16.0".
    ssao_defines.emplace_back("AO_SAMPLES", static_cast<long long>(s.ao_samples));
    auto raw = pass_texture("qorlume_snapshot_ssao");
    _ssao_quad = make_pass("qorlume_snapshot_ssao", w, h, _SORT_SSAO, false, raw);
    _ssao_quad.set_shader(make_shader("ssao", "post.vert", "ssao.frag", ssao_defines));
    _ssao_quad.set_shader_input("depth_tex", _depth_tex);
    _ssao_quad.set_shader_input("u_texel", texel);
    auto blur_shader = make_shader("ssao_blur", "post.vert", "ssao_blur.frag", depth_defines);
    std::shared_ptr<Texture> source = raw;
    // The blur is split into a horizontal and a vertical pass. The first reads the raw occlusion
    // at sort 8011, the second reads the first's output at 8012, and `source` ends as the finished
    // result.
    const glm::vec2 axes[] = {{texel.x, 0.0f}, {0.0f, texel.y}};
    for (int i = 0; i < 2; ++i) {
      const std::string name = fmt::format("qorlume_snapshot_ssao_blur_{}", i);
      auto out = pass_texture(name);
      NodePath q = make_pass(name, w, h, _SORT_SSAO_BLUR + i, false, out);
      q.set_shader(blur_shader);
      q.set_shader_input("ao_tex", source);
      q.set_shader_input("depth_tex", _depth_tex);
      q.set_shader_input("u_axis", axes[i]);
      _ssao_blur_quads.push_back(q);
      source = out;
    }
    ao_result = source;
  }

  const bool flare = s.enable_lens_flare && s.enable_bloom;
  if (s.enable_bloom) {
    // At least two levels, because the flare reads downs[1]. At most eight, which keeps the down
    // passes at 8030 to 8037 and the up passes at 8050 to 8057, clear of each other and of the
    // flare at 8070.
    const int n = std::clamp(s.bloom_levels, 2, 8);
    auto extract = pass_texture("qorlume_snapshot_bloom_extract");
    _extract_quad = make_pass("qorlume_snapshot_bloom_extract", w, h, _SORT_EXTRACT, true, extract);
    _extract_quad.set_shader(make_shader("bloom_extract", "post.vert", "bloom_extract.frag", {}));
    _extract_quad.set_shader_input("scene_tex", _scene_tex);
    // Level 0 is the full size and each further level halves it, never below one pixel. 1280x720
    // gives 640x360 at level 1 and 5x2 at level 8.
    auto level = [&](int k) { return glm::ivec2(std::max(1, w >> k), std::max(1, h >> k)); };
    auto down_shader = make_shader("bloom_down", "post.vert", "bloom_downsample.frag", {});
    std::vector<std::shared_ptr<Texture>> downs;
    for (int i = 0; i < n; ++i) {
      const std::string name = fmt::format("qorlume_snapshot_bloom_down_{}", i);
      auto t = pass_texture(name);
      const glm::ivec2 size = level(i + 1);
      NodePath q = make_pass(name, size.x, size.y, _SORT_DOWN + i, true, t);
      q.set_shader(down_shader);
      // `t` is appended at the end of the loop body, so downs.back() is still the previous, larger
      // level here.
      q.set_shader_input("src_tex", i == 0 ? extract : downs.back());
      const glm::ivec2 src = level(i);
      // The texel belongs to the texture being read, one level larger than the target.
      q.set_shader_input("texel_size", glm::vec2(1.0f / f(src.x), 1.0f / f(src.y)));
      downs.push_back(t);
    }
    auto up_shader = make_shader("bloom_up", "post.vert", "bloom_upsample.frag", {});
    // The way up starts from the smallest level and adds one larger level a pass. With n = 3, pass
    // 0 draws at level 2 from downs[1] and downs[2], pass 1 at level 1 from downs[0] and pass 0,
    // and pass 2 at full size from the extract and pass 1.
    std::shared_ptr<Texture> accum = downs.back();
    glm::ivec2 accum_size = level(n);
    for (int i = 0; i < n; ++i) {
      const std::string name = fmt::format("qorlume_snapshot_bloom_up_{}", i);
      auto t = pass_texture(name);
      const glm::ivec2 size = level(n - 1 - i);
      NodePath q = make_pass(name, size.x, size.y, _SORT_UP + i, true, t);
      q.set_shader(up_shader);
      q.set_shader_input("src_tex", i == n - 1 ? extract : downs[static_cast<std::size_t>(n - 2 - i)]);
      q.set_shader_input("bloom_accum_tex", accum);
      // This is the texel of the accumulated picture, which is smaller than the target, and not
      // that of src_tex.
      q.set_shader_input("texel_size", glm::vec2(1.0f / f(accum_size.x), 1.0f / f(accum_size.y)));
      // There can be eight passes but there are five tints, so pass 5 starts again at the first.
      q.set_shader_input("mip_tint", SNAPSHOT_TINTS[static_cast<std::size_t>(i % 5)]);
      accum = t;
      accum_size = size;
    }
    bloom_result = accum;
    if (flare) {
      flare_result = pass_texture("qorlume_snapshot_flare");
      const glm::ivec2 size = level(1);
      _flare_quad = make_pass("qorlume_snapshot_flare", size.x, size.y, _SORT_FLARE, true, flare_result);
      _flare_quad.set_shader(make_shader("lens_flare", "post.vert", "lens_flare.frag", {}));
      // downs[1] is a quarter of the shot's width and height, while the flare itself is drawn at
      // half.
      _flare_quad.set_shader_input("src_tex", downs[1]);
    }
  }

  _final_tex = pass_texture("qorlume_snapshot_out");
  // The copy to memory is what lets render() write the picture to a file and callers read its
  // pixels.
  _tonemap_quad = make_pass("qorlume_snapshot_out", w, h, _SORT_TONEMAP, false, _final_tex, /*to_ram=*/true);
  // The remembered variant described the previous quad; the new one has no program yet.
  _tonemap_variant.clear();
  fit_tonemap_program(_tonemap_quad, s, flare, _tonemap_variant);
  _tonemap_quad.set_shader_input("tex", _scene_tex);
  // Optional inputs are bound only when their pass was built; otherwise the pointers are null.
  if (bloom_result) _tonemap_quad.set_shader_input("bloom_tex", bloom_result);
  if (ao_result) _tonemap_quad.set_shader_input("ao_tex", ao_result);
  if (flare_result) _tonemap_quad.set_shader_input("flare_tex", flare_result);
  _signature = signature_now(w, h);
}

// Runs for every shot, since cameras may have been registered, changed or dropped while the chain
// was kept. The old regions are removed first so that they don't pile up on the kept buffer.
void SnapshotRenderer::copy_scene_regions() {
  for (const auto& r : _aux_regions) _scene_buf->remove_display_region(r);
  _aux_regions.clear();
  bool background = false;
  for (const auto& reg : pl._state->scene_cameras) {
    if (reg->is_viewmodel || reg->camera_np.is_empty()) continue;
    auto region = _scene_buf->make_display_region(reg->camera_np, reg->sort);
    if (reg->clear_color) region->set_clear_color(*reg->clear_color);
    region->clear_depth_active = reg->clear_depth;
    if (reg->depth_range) region->set_depth_range(reg->depth_range->x, reg->depth_range->y);
    // A negative sort draws before the world's region at 0, which makes that camera a background.
    background |= reg->sort < 0;
    _aux_regions.push_back(region);
  }
  // The world draws over a background camera's picture, never clearing it away.
  _scene_dr->clear_color_active = false;
  // Background depths come from another camera and must not hide the world, so depth is cleared
  // between the two.
  _scene_dr->clear_depth_active = background;
}

std::shared_ptr<Texture> SnapshotRenderer::render(const SnapshotRequest& rq) {
  PipelineState& st = *pl._state;
  const PipelineSettings& s = st.settings;
  const int w = clamp_side(rq.size.x), h = clamp_side(rq.size.y);
  // An empty signature, after release() or a failed build, also leads to a build.
  if (!_signature || *_signature != signature_now(w, h)) build(w, h);

  // Lens: the main camera's unless the shot names its own.
  auto* main = engine::camera_of(s.camera_node);
  const auto* main_persp = main ? main->lens_as<engine::PerspectiveLens>() : nullptr;
  // The request wins, then the main camera's horizontal angle, then 50 degrees. A main camera
  // without a perspective lens also gives 50, though its near and far are still used below.
  const double fov = rq.fov ? *rq.fov : main_persp ? main_persp->get_fov().x : 50.0;
  const float near = rq.near ? f(*rq.near) : main ? main->lens().get_near() : 0.1f;
  const float far = rq.far ? f(*rq.far) : main ? main->lens().get_far() : 1000.0f;
  auto* cam = engine::camera_of(_cam_np);
  auto* lens = cam->lens_as<engine::PerspectiveLens>();
  lens->set_aspect_ratio(f(w) / f(h));
  lens->set_fov(f(fov));
  lens->set_near_far(near, far);
  // Clearing this bit keeps things shown only to the viewmodel camera out of the shot.
  cam->camera_mask = (main ? main->camera_mask : engine::ALL_CAMERAS) & ~(1u << Pipeline::VIEWMODEL_BIT);
  // The camera hangs under the scene root, so its own transform is the world pose.
  _cam_np.set_pos(rq.pos);
  _cam_np.set_hpr(rq.hpr);

  copy_scene_regions();
  _scene_buf->set_clear_color(s.window->clear_color());

  // Per-shot inputs: everything outside the signature follows the live settings.
  const glm::vec2 vfov = lens->get_fov();
  for (const NodePath& q :
       std::vector<NodePath>{_ssao_quad, _ssao_blur_quads.empty() ? NodePath() : _ssao_blur_quads[0],
                             _ssao_blur_quads.size() < 2 ? NodePath() : _ssao_blur_quads[1]}) {
    // With SSAO off all three entries are empty.
    if (q.is_empty()) continue;
    // Tangents of the half angles: 90 degrees gives tan(45°) = 1.
    q.set_shader_input("u_proj_tan", glm::vec2(std::tan(glm::radians(vfov.x) * 0.5f),
                                               std::tan(glm::radians(vfov.y) * 0.5f)));
    q.set_shader_input("u_near_far", glm::vec2(near, far));
    // A far plane of 1000 gives 1 / log2(1001), about 0.1. The floor of 2 keeps the divisor at
    // log2(3) or more, well away from zero.
    q.set_shader_input("u_log_depth_coef", 1.0f / std::log2(1.0f + std::max(2.0f, far)));
  }
  st.push_ao_uniforms(_ssao_quad);
  if (!_extract_quad.is_empty()) _extract_quad.set_shader_input("bloom_strength", f(s.bloom_strength));
  st.apply_lens_dirt_inputs(_flare_quad);
  // Exposure counts in stops: 1 doubles the light, -1 halves it and 0 leaves it alone.
  _tonemap_quad.set_shader_input("exposure", f(std::pow(2.0, s.exposure)));
  // Tonemap settings outside the signature can change between shots, so the program is fitted
  // again each time.
  fit_tonemap_program(_tonemap_quad, s, !_flare_quad.is_empty(), _tonemap_variant);
  _tonemap_quad.set_shader_input("tonemap_operator", f(std::max(0, operator_number(s.tonemap_operator))));
  if (s.enable_bloom) _tonemap_quad.set_shader_input("bloom_intensity", f(s.bloom_intensity));
  if (!_flare_quad.is_empty()) _tonemap_quad.set_shader_input("u_flare_strength", f(s.flare_strength));
  st.apply_warp_distortion_inputs(_tonemap_quad);

  // Camera-coupled state, remembered so the live view gets it back exactly.
  const glm::vec3 main_pos = s.camera_node.get_pos(s.render_node);
  s.render_node.set_shader_input("camera_world_position", rq.pos);
  struct Followed {
    NodePath np;
    glm::vec3 pos, hpr;
  };
  std::vector<Followed> followed;
  for (const auto& reg : st.scene_cameras) {
    if (!reg->follow || reg->is_viewmodel || reg->camera_np.is_empty()) continue;
    // The local transform is saved before either setter runs. "pose" takes over the shot's
    // position and rotation, any other follow mode the rotation alone.
    followed.push_back({reg->camera_np, reg->camera_np.get_pos(), reg->camera_np.get_hpr()});
    if (*reg->follow == "pose") reg->camera_np.set_pos(rq.pos);
    reg->camera_np.set_hpr(s.render_node, rq.hpr);
  }
  st.place_orbitals(rq.pos);
  // Halos keep their pixel minimum in the shot's own pixels.
  s.render_node.set_shader_input("u_halo_vp_h", f(h));
  if (s.enable_log_depth)
    s.render_node.set_shader_input("u_log_depth_coef", 1.0f / std::log2(1.0f + std::max(2.0f, far)));
  // Saved before set_shadow_extent can change them. Either shadow field triggers the move; an
  // omitted extent keeps the current radius.
  const float radius = st.shadow_extent, depth = st.shadow_depth;
  const glm::vec3 centre = st.shadow_center;
  const bool reshadow = rq.shadow_center || rq.shadow_extent;
  if (reshadow) pl.set_shadow_extent(rq.shadow_extent.value_or(radius), std::nullopt, rq.shadow_center);

  // The player's outputs: the window, the live chain and the visibility pass.
  std::vector<engine::GraphicsOutput*> player_outputs{&st.scene.graphics().window()};
  if (st.filters)
    for (const auto& b : st.filters->buffers) player_outputs.push_back(b.get());
  if (st.post.vis_buffer) player_outputs.push_back(st.post.vis_buffer.get());
  std::vector<engine::GraphicsOutput*> switched_off;
  for (auto* out : player_outputs)
    if (out->is_active()) {
      out->set_active(false);
      switched_off.push_back(out);
    }
  // Shared by the normal and the throwing path, so anything newly changed for a shot needs its
  // counterpart here.
  auto restore = [&] {
    for (const auto& b : _buffers) b->set_active(false);
    for (auto* out : switched_off) out->set_active(true);
    if (reshadow) pl.set_shadow_extent(radius, depth, centre);
    for (const Followed& c : followed) {
      // A following camera's node may be gone by the time the frame has run.
      if (c.np.is_empty()) continue;
      c.np.set_pos(c.pos);
      c.np.set_hpr(c.hpr);
    }
    s.render_node.set_shader_input("camera_world_position", main_pos);
    st.place_orbitals(main_pos);
    // Goes back to the window's height and records it in the state too, so the stored value
    // matches the shader input.
    st.halo_vp_h = st.window_height();
    s.render_node.set_shader_input("u_halo_vp_h", f(*st.halo_vp_h));
    if (s.enable_log_depth && main)
      s.render_node.set_shader_input("u_log_depth_coef",
                                     1.0f / std::log2(1.0f + std::max(2.0f, main->lens().get_far())));
  };
  try {
    for (const auto& b : _buffers) b->set_active(true);
    // This is the window's ordinary frame call; with the player's outputs off and the chain on, it
    // fills the snapshot buffers.
    s.window->render_frame();
  } catch (...) {
    restore();
    throw;
  }
  restore();

  // Written after restore(), so a failed write throws with the live view already back in place.
  if (rq.filename && !_final_tex->write(rq.filename->string()))
    throw std::runtime_error(
        fmt::format("{}snapshot could not be written to {}", TAG, rq.filename->string()));
  // This is the chain's own texture, not a copy: another shot with the same signature draws over
  // it. After a rebuild the caller's pointer keeps the old picture alive.
  return _final_tex;
}

void SnapshotRenderer::release() {
  // Without a pipeline state there are no graphics to remove the buffers from.
  if (!pl._state) return;
  engine::Graphics& graphics = pl._state->scene.graphics();
  for (const auto& b : _buffers) graphics.remove_buffer(b);
  _buffers.clear();
  for (const NodePath& r : _roots) r.remove_node();
  _roots.clear();
  _aux_regions.clear();
  _scene_dr.reset();
  if (!_cam_np.is_empty()) _cam_np.remove_node();
  _cam_np = NodePath();
  _scene_buf.reset();
  _scene_tex.reset();
  _depth_tex.reset();
  _final_tex.reset();
  _ssao_quad = _extract_quad = _flare_quad = _tonemap_quad = NodePath();
  _ssao_blur_quads.clear();
  // Clearing the signature is what makes the next render() build again; _builds is left to keep
  // counting.
  _signature.reset();
}

std::shared_ptr<Texture> Pipeline::render_snapshot(const SnapshotRequest& request) {
  // The renderer is made at the first request, so a program that takes no snapshots pays nothing
  // for it.
  if (!_snapshot) _snapshot = std::make_unique<SnapshotRenderer>(*this);
  return _snapshot->render(request);
}

void Pipeline::release_snapshot_resources() {
  if (_snapshot) _snapshot->release();
  _snapshot.reset();
}

}  // namespace qorlume
