// UV animation, flipbooks, one-call flipbook effects and light halos. Every animation is a
// shader-input write: atlases stay resident and a flipbook writes only when its frame changes.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/gfx/output.h"
#include "engine/gfx/texture.h"
#include "engine/scene/card_maker.h"
#include "render/pipeline.h"
#include "render/pipeline_internal.h"
#include "render/shaderutils.h"

namespace qorlume {

using engine::NodePath;
using namespace detail;

namespace {

// One vec4 input, with the offset in xy and the scale in zw. Fixed transforms, scrolls and
// flipbooks all write it, so if a node uses more than one of them the last write wins.
constexpr const char* UV_TRANSFORM = "u_uv_transform";

// Works for negative values too: -0.25 gives 0.75, where fmod would give -0.25.
double floored_mod1(double x) { return x - std::floor(x); }

// Drops the fraction and allows no grid side below one cell: 4.9 becomes 4, and 0.5 becomes 1.
int grid(double v) { return std::max(1, static_cast<int>(v)); }

// Frames used of a cols x rows grid: every cell for none or 0, clamped into the grid.
int frames_used(int cols, int rows, std::optional<double> num_frames) {
  // For a 4 by 4 grid, none, 0 and 0.5 all give 16, 20 is cut to 16, and -3 is raised to 1. The
  // result is never 0, so step_one can take a remainder by it.
  const int cells = cols * rows;
  const int n = num_frames && static_cast<int>(*num_frames) != 0 ? static_cast<int>(*num_frames) : cells;
  return std::clamp(n, 1, cells);
}

void step_one(PipelineState::Flipbook& f, double now) {
  // The frame follows from elapsed time and not from a counter, so a slow frame skips cells
  // instead of slowing playback. Started at 10 s with 12 fps, 11.5 s gives frame 18; with 16
  // frames a loop shows 2 and a one-shot stays on 15. The floor at 0 covers a time before the
  // start, where the remainder would be negative.
  int frame = static_cast<int>(std::floor((now - f.t0) * f.fps));
  frame = std::max(0, frame);
  frame = f.loop ? frame % f.n : std::min(frame, f.n - 1);
  if (frame == f.frame) return;
  f.frame = frame;
  f.np.set_shader_input(UV_TRANSFORM, flipbook_frame_transform(frame, f.cols, f.rows));
}

}  // namespace

void Pipeline::set_uv_transform(const NodePath& np, const glm::vec2& offset, const glm::vec2& scale) {
  np.set_shader_input(UV_TRANSFORM, glm::vec4(offset, scale));
}

void Pipeline::clear_uv_transform(const NodePath& np) { np.clear_shader_input(UV_TRANSFORM); }

void Pipeline::set_uv_scroll(const NodePath& np, double du_dt, double dv_dt) {
  // A node has at most one scroll entry, so a new call replaces the old speed. Nothing is written
  // to the node until step_uv_scrolls runs.
  auto& list = _state->uv_scrolls;
  std::erase_if(list, [&](const PipelineState::UvScroll& e) { return e.np == np; });
  list.push_back({np, du_dt, dv_dt});
}

// The input is cleared as well as the entry; otherwise the texture would stay frozen at its last
// offset.
void Pipeline::clear_uv_scroll(const NodePath& np) {
  std::erase_if(_state->uv_scrolls, [&](const PipelineState::UvScroll& e) { return e.np == np; });
  np.clear_shader_input(UV_TRANSFORM);
}

// Calling this again on the same node replaces its entry and starts over from the first frame, as
// the start time is taken anew.
void Pipeline::play_flipbook(const NodePath& np, double cols, double rows, std::optional<double> num_frames,
                             double fps, bool loop) {
  PipelineState::Flipbook f;
  f.np = np;
  f.cols = grid(cols);
  f.rows = grid(rows);
  f.n = frames_used(f.cols, f.rows, num_frames);
  f.fps = std::max(0.001, fps);
  f.loop = loop;
  f.t0 = _frame_time();
  auto& list = _state->flipbooks;
  std::erase_if(list, [&](const PipelineState::Flipbook& e) { return e.np == np; });
  list.push_back(f);
  // Steps the entry stored in the list, not the local copy, so the frame it records is the one
  // later steps compare with. Doing it now means the node does not wait for the next
  // step_flipbooks.
  step_one(list.back(), f.t0);
}

void Pipeline::stop_flipbook(const NodePath& np) {
  std::erase_if(_state->flipbooks, [&](const PipelineState::Flipbook& e) { return e.np == np; });
  np.clear_shader_input(UV_TRANSFORM);
}

NodePath Pipeline::spawn_effect(const std::shared_ptr<engine::Texture>& texture, const EffectOptions& o) {
  PipelineState& s = *_state;
  std::optional<double> cols = o.cols, rows = o.rows, num_frames = o.num_frames;
  double fps = o.fps;
  // The sidecar's values win over the options one field at a time; a field it lacks keeps the
  // option's value.
  if (o.meta) {
    if (o.meta->cols) cols = o.meta->cols;
    if (o.meta->rows) rows = o.meta->rows;
    if (o.meta->frames) num_frames = o.meta->frames;
    if (o.meta->fps) fps = *o.meta->fps;
  }
  // Only missing or zero sizes are refused here. Other values go through grid(), so 0.5 passes and
  // becomes 1.
  if (!cols || !rows || *cols == 0.0 || *rows == 0.0)
    throw std::invalid_argument(
        "spawn_effect needs cols and rows, or a flipbook sidecar dictionary passed as meta");
  const int c = grid(*cols), r = grid(*rows);
  const int n = frames_used(c, r, num_frames);
  fps = std::max(0.001, fps);

  // o.size is the card's width, and the height follows from the shape of one cell. A 1024 by 1024
  // atlas of 8 by 4 has cells of 128 by 256, so the aspect is 0.5 and a size of 2 gives a card 2
  // wide and 4 high. Without a texture the card is square.
  const double cell_w = texture ? double(texture->width()) / c : 1.0;
  const double cell_h = texture ? double(texture->height()) / r : 1.0;
  const double aspect = cell_h > 0.0 ? cell_w / cell_h : 1.0;
  const float half_w = float(o.size / 2.0), half_h = float(half_w / std::max(1e-6, aspect));
  engine::CardMaker cm("qorlume_effect");
  cm.set_frame(-half_w, half_w, -half_h, half_h);
  NodePath card = cm.generate();
  card.reparent_to(o.parent.is_empty() ? s.settings.render_node : o.parent);
  card.set_pos(o.pos);
  if (o.billboard)
    card.set_billboard_point_eye();
  else
    card.set_two_sided(true);
  // It still tests depth, so solid geometry hides it.
  card.set_depth_write(false);
  if (o.depth_bias != 0) card.set_depth_offset(o.depth_bias);
  // Colour textures turned sRGB before the atlas existed: flag it now, restorable by the off switch.
  if (texture && s.srgb_applied) {
    // The format has to be read before to_srgb changes it. It is stored only if a conversion took
    // place, so textures left alone are not put on the restore list.
    const int before = static_cast<int>(texture->format());
    if (to_srgb(*texture)) s.srgb_converted.emplace_back(texture, before);
  }
  // Black base and metallic 1 leave only emission, unlit, free to exceed 1 for bloom.
  set_screen(card, texture, false, o.emission_scale, o.emission_color, 1.0, 1.0);
  set_glass(card);
  if (s.caster_bits()) exclude_from_shadows(card);
  play_flipbook(card, c, r, n, fps, o.loop);

  PipelineState::Effect e;
  e.np = card;
  // A one-shot ends after its last frame has had its full time: 16 frames at 8 fps last 2 seconds.
  // A loop has no end and stays until remove_effect is called or its node disappears.
  if (!o.loop) e.end = _frame_time() + n / fps;
  e.fade = o.fade_out != 0.0 && !o.loop ? o.fade_out : 0.0;
  s.effects.push_back(e);
  return card;
}

namespace {

void cleanup_effect(Pipeline& pipe, PipelineState& s, const NodePath& card, void (*prune)(Pipeline&)) {
  // The node must still exist while its flipbook, emission, screen and glass settings are undone,
  // so removing it comes last.
  if (!card.is_empty()) {
    pipe.stop_flipbook(card);
    pipe.clear_emission(card);
    pipe.clear_screen(card);
    pipe.set_glass(card, false);
    card.remove_node();
    return;
  }
  // Removed by someone else: the registries forget every removed node.
  std::erase_if(s.flipbooks, [](const PipelineState::Flipbook& f) { return f.np.is_empty(); });
  std::erase_if(s.glass_nodes, [](const GlassEntry& g) { return g.np.is_empty(); });
  prune(pipe);
}

}  // namespace

void Pipeline::remove_effect(const NodePath& effect_np) {
  PipelineState& s = *_state;
  // Checked before the erase, which would make the answer false. A node that is not a registered
  // effect is left untouched.
  const bool known = std::any_of(s.effects.begin(), s.effects.end(),
                                 [&](const PipelineState::Effect& e) { return e.np == effect_np; });
  std::erase_if(s.effects, [&](const PipelineState::Effect& e) { return e.np == effect_np; });
  if (known) cleanup_effect(*this, s, effect_np, [](Pipeline& p) { p._prune_removed(); });
}

size_t Pipeline::effect_count() const { return _state->effects.size(); }
size_t Pipeline::flipbook_count() const { return _state->flipbooks.size(); }

void PipelineState::step_uv_scrolls(double now) {
  // Entries whose node has been removed are dropped before anything is written. Each offset comes
  // straight from the time, so no error builds up: 0.25 per second at 10 s is 2.5, which wraps to
  // 0.5.
  std::erase_if(uv_scrolls, [](const UvScroll& e) { return e.np.is_empty(); });
  for (const UvScroll& e : uv_scrolls)
    e.np.set_shader_input(UV_TRANSFORM, glm::vec4(float(floored_mod1(e.du * now)),
                                                  float(floored_mod1(e.dv * now)), 1.0f, 1.0f));
}

void PipelineState::step_flipbooks(double now) {
  std::erase_if(flipbooks, [](const Flipbook& f) { return f.np.is_empty(); });
  for (Flipbook& f : flipbooks) step_one(f, now);
}

void PipelineState::step_effects(double now) {
  // Sorts the effects into those that go on and those that are finished, and cleans up only after
  // the list has been replaced. Cleanup therefore never runs while the list is being walked. An
  // effect whose node was removed elsewhere also counts as finished.
  std::vector<Effect> live;
  std::vector<NodePath> done;
  for (Effect& e : effects) {
    if (e.np.is_empty() || (e.end && now >= *e.end)) {
      done.push_back(e.np);
      continue;
    }
    if (e.fade > 0.0 && e.end) {
      // Falls from 1 to 0 over the last e.fade seconds: with the end at 12 s and a fade of 0.5 s,
      // 11.75 s gives 0.5. The clamp holds it at 1 before the fade begins, and the check below
      // then avoids writing the same value every frame.
      const double k = std::clamp((*e.end - now) / e.fade, 0.0, 1.0);
      if (k != e.fade_k) {
        e.fade_k = k;
        // Coverage and emission of the premultiplied composite fade together.
        e.np.set_alpha_scale(float(k));
        pipe.set_emission_scale(e.np, k);
      }
    }
    live.push_back(e);
  }
  effects = std::move(live);
  for (const NodePath& np : done) cleanup_effect(pipe, *this, np, [](Pipeline& p) { p._prune_removed(); });
}

double PipelineState::window_height() const {
  // At least 1 even without a window, so the halo shader is never given a zero height.
  return std::max(1.0, settings.window ? double(settings.window->height()) : 1.0);
}

NodePath Pipeline::set_light_halo(const NodePath& np, const glm::vec3& color, double size_m, double min_px,
                                  double intensity) {
  PipelineState& s = *_state;
  // Each node has one halo card. A later call finds it and only updates the inputs below, while an
  // entry whose card has been removed does not match and a new card is made.
  auto it = std::find_if(s.halo_nodes.begin(), s.halo_nodes.end(),
                         [&](const PipelineState::Halo& h) { return h.np == np && !h.quad.is_empty(); });
  if (it == s.halo_nodes.end()) {
    // Built on first use and shared by all halo cards.
    if (!s.halo_shader)
      s.halo_shader =
          make_shader("qorlume_halo", "halo.vert", "halo.frag", {{"LOG_DEPTH", s.settings.enable_log_depth}});
    engine::CardMaker cm("qorlume_halo");
    cm.set_frame(-1.0f, 1.0f, -1.0f, 1.0f);
    NodePath quad = cm.generate();
    quad.reparent_to(np);
    quad.set_shader(s.halo_shader, 1);
    quad.set_bin("transparent", 0);
    quad.set_depth_write(false);
    quad.set_two_sided(true);
    // Light is added to what is already there, so overlapping halos look the same in whichever
    // order they are drawn.
    quad.set_blend(engine::BlendFactor::one, engine::BlendFactor::one, 1);
    // The shader moves the card: no bounds of its own may cull it.
    quad.set_bounds_infinite(true);
    quad.set_final(true);
    if (const auto bits = s.caster_bits()) quad.hide(*bits);
    s.halo_nodes.push_back({np, quad});
    it = std::prev(s.halo_nodes.end());
  }
  const NodePath quad = it->quad;
  quad.set_shader_input("u_halo_color", color);
  quad.set_shader_input("u_halo_intensity", float(intensity));
  quad.set_shader_input("u_halo_size", float(std::max(1e-6, size_m)));
  quad.set_shader_input("u_halo_min_px", float(std::max(0.0, min_px)));
  // The height goes on the render node, so one write serves all the halos, and is remembered so
  // that step_halos does not write it again.
  s.halo_vp_h = s.window_height();
  s.settings.render_node.set_shader_input("u_halo_vp_h", float(*s.halo_vp_h));
  return quad;
}

void Pipeline::clear_light_halo(const NodePath& np) {
  PipelineState& s = *_state;
  for (const auto& h : s.halo_nodes)
    if (h.np == np && !h.quad.is_empty()) h.quad.remove_node();
  // Entries whose node has been removed are dropped here too, not just the one asked for.
  std::erase_if(s.halo_nodes, [&](const PipelineState::Halo& h) { return h.np == np || h.np.is_empty(); });
}

void PipelineState::step_halos() {
  std::erase_if(halo_nodes, [](const Halo& h) { return h.np.is_empty() || h.quad.is_empty(); });
  if (halo_nodes.empty()) return;
  const double h = window_height();
  // The input is written again only when the window height has changed.
  if (halo_vp_h && *halo_vp_h == h) return;
  halo_vp_h = h;
  settings.render_node.set_shader_input("u_halo_vp_h", float(h));
}

void PipelineState::restamp_halos() {
  // Dropped before the early return, so with no halos left the next set_light_halo builds a shader
  // that matches the current log depth setting.
  halo_shader.reset();
  std::erase_if(halo_nodes, [](const Halo& h) { return h.np.is_empty() || h.quad.is_empty(); });
  if (halo_nodes.empty()) return;
  halo_shader =
      make_shader("qorlume_halo", "halo.vert", "halo.frag", {{"LOG_DEPTH", settings.enable_log_depth}});
  for (const Halo& h : halo_nodes) h.quad.set_shader(halo_shader, 1);
}

}  // namespace qorlume
