/*
 * Drives the glow of scene nodes through three records: overrides, blinks and screens. An override
 * is a colour times a scale, written to u_emission_factor; a blink multiplies that by an on/off
 * factor and dims its lights by the same factor, so while a node blinks, _step_blink does the
 * writing and the override setters just invalidate its last factor. Screens work apart from this,
 * by replacing the node's texture and material state and keeping the old state for clear_screen.
 * Blinks advance when _step_blinks is called with the current time.
 */
#include "render/emission.h"

#include <algorithm>
#include <cmath>

#include "engine/gfx/texture.h"
#include "engine/scene/light.h"
#include "engine/scene/render_attribs.h"
#include "engine/scene/texture_stage.h"
#include "util/console.h"

namespace qorlume {

using engine::NodePath;

namespace {

constexpr const char* EMISSION_FACTOR = "u_emission_factor";

// 1 inside a pulse (start <= ct < start + duration), else 0, with ct the floored cycle time.
double envelope(double t, double period, double phase, const std::vector<Pulse>& pulses) {
  // With period 2 and phase 0.5, t = 1.8 gives ct = 0.3, inside a pulse of start 0 and duration
  // 0.5. Pulses do not wrap: one starting at 1.8 for 0.5 is cut off at 2.
  double ct = std::fmod(t + phase, period);
  if (ct < 0.0) ct += period;
  // fmod of a value just below 0 can round up to a full period.
  if (ct >= period) ct = 0.0;
  for (const Pulse& p : pulses)
    if (p.start <= ct && ct < p.start + p.duration) return 1.0;
  return 0.0;
}

std::shared_ptr<engine::Texture> solid_rgb(const char* name, const glm::vec3& rgb) {
  auto t = engine::Texture::make_2d(name, 1, 1, engine::Texture::Format::rgb8);
  t->write_texel(0, 0, glm::vec4(rgb, 1.0f));
  return t;
}

}  // namespace

EmissionControls::Override& EmissionControls::_override_of(const NodePath& np) {
  for (auto& o : _emission_overrides)
    if (o.np == np) return o;
  // Nodes removed since (a world's chunk root, a held item) leave nothing behind.
  std::erase_if(_emission_overrides, [](const Override& o) { return o.np.is_empty(); });
  // Use the returned reference before the list changes again, as adding or erasing entries may
  // move it.
  _emission_overrides.push_back(Override{np});
  return _emission_overrides.back();
}

const EmissionControls::Override* EmissionControls::_find_override(const NodePath& np) const {
  for (const auto& o : _emission_overrides)
    if (o.np == np) return &o;
  return nullptr;
}

EmissionControls::Blink* EmissionControls::_find_blink(const NodePath& np) {
  for (auto& b : _blinks)
    if (b.np == np) return &b;
  return nullptr;
}

void EmissionControls::_write_override(const Override& o) {
  // A blinking node gets the override times its envelope at the next step.
  if (Blink* b = _find_blink(o.np)) {
    // Without the reset, _step_blink would see an unchanged factor and skip the write, leaving the
    // old override showing until the pulse next switches.
    b->last.reset();
    return;
  }
  o.np.set_shader_input(EMISSION_FACTOR, o.color * static_cast<float>(o.scale));
}

void EmissionControls::set_emission_scale(const NodePath& np, double scale) {
  if (np.is_empty()) return;
  Override& o = _override_of(np);
  o.scale = scale;
  _write_override(o);
}

void EmissionControls::set_emission_color(const NodePath& np, const glm::vec3& rgb) {
  if (np.is_empty()) return;
  Override& o = _override_of(np);
  o.color = rgb;
  _write_override(o);
}

void EmissionControls::clear_emission(const NodePath& np) {
  std::erase_if(_emission_overrides, [&](const Override& o) { return o.np == np; });
  np.clear_shader_input(EMISSION_FACTOR);
  if (Blink* b = _find_blink(np)) b->last.reset();
}

void EmissionControls::_restore_lights(const Blink& b) {
  for (const auto& l : b.lights)
    if (auto* light = engine::light_of(l.light)) light->color = l.color;
}

void EmissionControls::set_blink(const NodePath& np, double period, std::vector<Pulse> pulses, double phase,
                                 const std::vector<NodePath>& lights, double off_scale) {
  if (np.is_empty()) return;
  // Restoring first means lights listed again are recorded with their steady colours.
  if (Blink* old = _find_blink(np)) {
    _restore_lights(*old);
    std::erase_if(_blinks, [&](const Blink& b) { return b.np == np; });
  }
  Blink b;
  b.np = np;
  // Keeps fmod in envelope from dividing by 0.
  b.period = std::max(0.001, period);
  b.pulses = std::move(pulses);
  b.phase = phase;
  b.off_scale = std::max(0.0, off_scale);
  // Steady colours are read before the first step below scales them; nodes that hold no light are
  // left out.
  for (const auto& l : lights)
    if (const auto* light = engine::light_of(l)) b.lights.push_back({l, light->color});
  _blinks.push_back(std::move(b));
  _step_blink(_blinks.back(), _frame_time());
}

void EmissionControls::clear_blink(const NodePath& np) {
  Blink* b = _find_blink(np);
  if (!b) return;
  _restore_lights(*b);
  std::erase_if(_blinks, [&](const Blink& e) { return e.np == np; });
  if (const Override* o = _find_override(np)) {
    np.set_shader_input(EMISSION_FACTOR, o->color * static_cast<float>(o->scale));
  } else {
    np.clear_shader_input(EMISSION_FACTOR);
  }
}

// The light's recorded colour, unaffected by the current blink phase; nullopt when no blink drives
// it.
std::optional<glm::vec4> EmissionControls::blink_steady_color(const NodePath& light) const {
  for (const auto& b : _blinks)
    for (const auto& l : b.lights)
      if (l.light == light) return l.color;
  return std::nullopt;
}

void EmissionControls::_step_blink(Blink& b, double now) {
  // An off_scale of 0.2 gives 0.2 between pulses and 1 inside one.
  const double factor = b.off_scale + (1.0 - b.off_scale) * envelope(now, b.period, b.phase, b.pulses);
  // The factor takes at most two values for a given blink, so exact comparison works, and the
  // input and lights are written when a pulse starts or ends rather than on every step.
  if (b.last && *b.last == factor) return;
  b.last = factor;
  const Override* o = _find_override(b.np);
  const double scale = o ? o->scale : 1.0;
  const glm::vec3 color = o ? o->color : glm::vec3(1.0f);
  b.np.set_shader_input(EMISSION_FACTOR, color * static_cast<float>(scale * factor));
  const auto f = static_cast<float>(factor);
  // Scaled from the recorded colour rather than the current one, so repeated steps do not
  // compound; alpha is kept.
  for (const auto& l : b.lights)
    if (auto* light = engine::light_of(l.light)) light->color = glm::vec4(glm::vec3(l.color) * f, l.color.a);
}

void EmissionControls::_step_blinks(double now) {
  // Lights that outlive their blinking node get their steady colours back rather than
  // staying stuck at whatever phase the blink was in.
  std::erase_if(_blinks, [](const Blink& b) {
    if (!b.np.is_empty()) return false;
    _restore_lights(b);
    return true;
  });
  for (auto& b : _blinks) _step_blink(b, now);
}

const EmissionControls::ScreenResources& EmissionControls::_screen_resources() {
  // Built at the first screen and shared by later ones, so their stages are the same objects.
  if (!_screen) {
    using Mode = engine::TextureStage::Mode;
    ScreenResources r;
    r.base = engine::TextureStage::make("qorlume_screen_base", Mode::modulate);
    r.emission = engine::TextureStage::make("qorlume_screen_emission", Mode::emission);
    r.metal_roughness = engine::TextureStage::make("qorlume_screen_mr", Mode::selector);
    r.normal = engine::TextureStage::make("qorlume_screen_normal", Mode::normal);
    r.white = solid_rgb("qorlume_screen_white", glm::vec3(1.0f));
    r.flat_normal = solid_rgb("qorlume_screen_flatnormal", glm::vec3(0.5f, 0.5f, 1.0f));
    _screen = std::move(r);
  }
  return *_screen;
}

void EmissionControls::set_screen(const NodePath& np, const std::shared_ptr<engine::Texture>& texture,
                                  bool albedo, double emission_scale, const glm::vec3& emission_color,
                                  double roughness, double metallic) {
  if (np.is_empty()) return;
  if (!_use_emission_maps() && !_screen_warned) {
    util::say(
        "[QorlumeRender] set_screen: pipeline built with use_emission_maps=False — screens will not glow");
    _screen_warned = true;
  }
  const ScreenResources& r = _screen_resources();
  // The original state is saved at the first call; a later call for the same node, say with a new
  // texture, must not save the screen's own state over it.
  const bool known = std::any_of(_screen_nodes.begin(), _screen_nodes.end(),
                                 [&](const ScreenRecord& s) { return s.np == np; });
  if (!known)
    _screen_nodes.push_back(
        {np, np.get_attrib(engine::AttribKind::texture), np.get_attrib(engine::AttribKind::material)});

  // Override 1 wins over the texture states that model loaders put on the geometry below.
  np.clear_attrib(engine::AttribKind::texture);
  np.set_texture(r.base, texture, 1);
  np.set_texture(r.emission, texture, 1);
  np.set_texture(r.metal_roughness, r.white, 1);
  if (_use_normal_maps()) np.set_texture(r.normal, r.flat_normal, 1);

  engine::Material m;
  m.name = "qorlume_screen";
  // A black base colour cancels the modulated texture, leaving the picture to the emission stage.
  m.base_color = albedo ? glm::vec4(1.0f) : glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
  // The scale goes into the material and not into u_emission_factor, so an override or blink on
  // the node stays in place.
  m.emission = glm::vec4(emission_color * static_cast<float>(emission_scale), 1.0f);
  m.roughness = static_cast<float>(roughness);
  m.metallic = static_cast<float>(metallic);
  np.set_material(m, 1);
}

void EmissionControls::clear_screen(const NodePath& np) {
  auto it = std::find_if(_screen_nodes.begin(), _screen_nodes.end(),
                         [&](const ScreenRecord& s) { return s.np == np; });
  if (it == _screen_nodes.end()) return;
  // Copied because the erase invalidates the iterator.
  const ScreenRecord rec = *it;
  _screen_nodes.erase(it);
  // An attribute that the node lacked before set_screen stays cleared; one it had returns with its
  // old override priority.
  np.clear_attrib(engine::AttribKind::texture);
  if (rec.texture) np.set_attrib(rec.texture->attrib, rec.texture->override);
  np.clear_attrib(engine::AttribKind::material);
  if (rec.material) np.set_attrib(rec.material->attrib, rec.material->override);
}

// Blinks are left out here because _step_blinks must restore their lights before dropping them.
void EmissionControls::_prune_removed() {
  std::erase_if(_emission_overrides, [](const Override& o) { return o.np.is_empty(); });
  std::erase_if(_screen_nodes, [](const ScreenRecord& r) { return r.np.is_empty(); });
}

}  // namespace qorlume
