/*
 * Shows shots as a muzzle flash and as bolts flying through the scene. spawn builds a bolt's
 * nodes, update moves it until it hits, reaches its stop distance or runs out of life, and
 * begin_impact turns flight into a countdown after which update removes the nodes. A lob reports
 * its blast through a callback that may spawn more bolts while update is still looping, so the
 * bolt list must not reallocate. The flash and the explosions have one light each, faded by timers
 * that run even when no bolt exists.
 */
#include "game/player/weapon_fx.h"

#include <algorithm>
#include <cmath>
#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/mat3x3.hpp>
#include <map>
#include <utility>

#include "engine/gfx/texture.h"
#include "engine/scene/card_maker.h"
#include "engine/scene/light.h"
#include "game/world/config_player.h"
#include "game/world/config_weapons.h"
#include "game/world/world.h"
#include "util/mtrng.h"

namespace qorvale {

namespace {

struct FlashLayer {
  float size, mix, alpha;
  int sort;
};
// From the inside out the layers grow, fade and shift in colour, with mix 0 being FLASH_CORE and
// mix 1 FLASH_CORONA.
constexpr std::array<FlashLayer, 3> FLASH_LAYERS{
    {{0.09f, 0.0f, 0.9f, 25}, {0.15f, 0.5f, 0.6f, 24}, {0.24f, 1.0f, 0.35f, 23}}};

glm::vec3 rgb(const WeaponRgb& c) { return {float(c[0]), float(c[1]), float(c[2])}; }

// The blend adds the sprite's colour, weighted by its alpha, to what is behind it, so it can only
// brighten. Without depth writes, overlapping sprites do not cut holes in each other.
void additive(const engine::NodePath& np, int sort) {
  np.set_transparency(engine::TransparencyMode::alpha);
  np.set_depth_write(false);
  np.set_blend(engine::BlendFactor::src_alpha, engine::BlendFactor::one);
  np.set_bin("transparent", sort);
  np.set_shader_off(1);
  np.set_light_off(1);
}

void tint(const engine::NodePath& np, const glm::vec3& color, float alpha) {
  np.set_color(glm::vec4(color * float(SPRITE_GAIN), alpha));
}

engine::NodePath sprite(const engine::NodePath& parent, const std::string& name, float size,
                        std::shared_ptr<engine::Texture> tex, int sort) {
  engine::CardMaker cm(name);
  cm.set_frame(-size / 2, size / 2, -size / 2, size / 2);
  engine::NodePath np = cm.generate();
  np.reparent_to(parent);
  np.set_texture(std::move(tex));
  np.set_billboard_point_eye();
  additive(np, sort);
  return np;
}

// Black serves as "off" here: the lights stay attached to the scene and only their colour changes.
void set_light_color(const engine::NodePath& np, const glm::vec3& c) {
  if (auto* l = engine::light_of(np)) l->color = glm::vec4(c, 1.0f);
}

}  // namespace

// Textures are shared and kept for the life of the process, so callers must not alter them. The
// key compares power exactly; the same literal has to be passed to get the cached one.
std::shared_ptr<engine::Texture> radial_glow_tex(int size, float power) {
  static std::map<std::pair<int, float>, std::shared_ptr<engine::Texture>> cache;
  auto& slot = cache[{size, power}];
  if (slot) return slot;
  auto tex = engine::Texture::make_2d("radial_glow", size, size, engine::Texture::Format::rgba8);
  auto& px = tex->modify_ram_image();
  // A fresh seeded generator per texture, drawn column by column, so every run dithers alike.
  util::MtRng rng(42);
  const double half = size / 2.0;
  for (int x = 0; x < size; ++x) {
    for (int y = 0; y < size; ++y) {
      const double d = std::hypot(x - half, y - half) / half;
      // A higher power keeps the middle fuller and drops faster at the rim: half way out, 1.5
      // gives about 0.65, 2 gives 0.75 and 2.5 about 0.82. Beyond the radius the result is 0,
      // which keeps the corners clear.
      double alpha = std::max(0.0, 1.0 - std::pow(std::min(d, 1.0), double(power)));
      // The noise is scaled by alpha itself, so fully transparent texels stay fully transparent.
      alpha += (rng.uniform() - 0.5) * 0.02 * alpha;
      alpha = std::clamp(alpha, 0.0, 1.0);
      uint8_t* t = &px[(size_t(y) * size + x) * 4];
      t[0] = t[1] = t[2] = 255;
      t[3] = uint8_t(std::lround(alpha * 255.0));
    }
  }
  tex->set_wrap(engine::Texture::Wrap::clamp);
  slot = std::move(tex);
  return slot;
}

std::shared_ptr<engine::Texture> trail_tex() {
  static std::shared_ptr<engine::Texture> cached;
  if (cached) return cached;
  constexpr int W = 32, H = 64;
  auto tex = engine::Texture::make_2d("trail", W, H, engine::Texture::Format::rgba8);
  auto& px = tex->modify_ram_image();
  util::MtRng rng(43);
  for (int x = 0; x < W; ++x) {
    for (int y = 0; y < H; ++y) {
      const double dx = (x - 16) / 16.0;
      // A bell curve across and a straight fade along: the centre column is full at y = 0, column
      // 0 has exp(-3) ≈ 0.05 of that, and the last row keeps 1/64.
      double alpha = std::exp(-3.0 * dx * dx) * (1.0 - y / 64.0);
      alpha += (rng.uniform() - 0.5) * 0.02 * alpha;
      alpha = std::clamp(alpha, 0.0, 1.0);
      // y counts from the top of the picture; RAM rows run bottom first.
      uint8_t* t = &px[(size_t(H - 1 - y) * W + x) * 4];
      t[0] = t[1] = t[2] = 255;
      t[3] = uint8_t(std::lround(alpha * 255.0));
    }
  }
  tex->set_wrap(engine::Texture::Wrap::clamp);
  cached = std::move(tex);
  return cached;
}

// Walks the segment in samples at most 0.3 apart and returns the first solid cell, the last free
// sample before it and the face that was entered. The start point itself is not tested, and it is
// the free point when the first sample is already solid.
std::optional<VoxelHit> _voxel_hit(const World& world, const glm::dvec3& a, const glm::dvec3& b) {
  const glm::dvec3 seg = b - a;
  const double len = glm::length(seg);
  // A length of 1.0 gives 4 steps of 0.25. The minimum of 1 avoids a division by zero for a
  // segment without length.
  const int steps = std::max(1, int(std::ceil(len / 0.3)));
  glm::dvec3 before = a;
  for (int i = 1; i <= steps; ++i) {
    const glm::dvec3 p = a + seg * (double(i) / steps);
    // floor, not a cast, so that -0.2 falls in cell -1 rather than 0.
    const Cell c{int(std::floor(p.x)), int(std::floor(p.y)), int(std::floor(p.z))};
    if (!world.is_solid(c[0], c[1], c[2])) {
      before = p;
      continue;
    }
    // Slab test: the axis on which the segment enters the cell last is the entry face.
    int axis = 2;
    // Starting at 0 leaves out axes on which the segment begins inside the cell's slab. If none is
    // left, the axis stays vertical.
    double best = 0.0;
    for (int k = 0; k < 3; ++k) {
      if (std::abs(seg[k]) < 1e-9) continue;
      // Fractions of the segment at which it crosses the cell's two planes. From x = 0.5 with a
      // run of 2 towards cell 1 they are 0.25 and 0.75, so it enters at 0.25.
      const double t0 = (c[k] - a[k]) / seg[k], t1 = (c[k] + 1 - a[k]) / seg[k];
      const double enter = std::min(t0, t1);
      if (enter > best) {
        best = enter;
        axis = k;
      }
    }
    Cell face{0, 0, 0};
    // Points against the flight, so cell plus face is the neighbour on the side the shot came
    // from.
    face[axis] = seg[axis] > 0 ? -1 : 1;
    return VoxelHit{before, c, face};
  }
  return std::nullopt;
}

WeaponFx::WeaponFx(WeaponFxPeers app, const World& world, const engine::NodePath& vm_root)
    : _app(std::move(app)),
      _world(world),
      _explode_span(EXPLODE_TIME),
      _explode_gain(EXPLODE_LIGHT_INTENSITY) {
  // The textures are made here, including those only bolts use, so that the first shot does not
  // pay for filling them.
  const auto flash_tex = radial_glow_tex(128, 2.0f);
  radial_glow_tex(128, 2.5f);
  radial_glow_tex(128, 1.5f);
  trail_tex();

  flash_np = vm_root.attach_new_node("weapon_muzzle_flash");
  for (size_t i = 0; i < FLASH_LAYERS.size(); ++i) {
    flash_cards[i] = sprite(flash_np, "wflash_" + std::to_string(i), FLASH_LAYERS[i].size, flash_tex,
                            FLASH_LAYERS[i].sort);
    flash_cards[i].hide();
  }
  muzzle_light = engine::make_light(flash_np, "weapon_muzzle_light", engine::Light::Type::point);
  engine::light_of(muzzle_light)->attenuation = {1.0f, 0.5f, 0.25f};
  set_light_color(muzzle_light, glm::vec3(0.0f));

  // spawn returns a pointer into this list and update holds references into it across callbacks;
  // both depend on the capacity being there in advance.
  bolts.reserve(MAX_BOLTS);
  bolt_root = _app.scene_root.attach_new_node("weapon_bolts");
  if (_app.exclude_from_shadows) _app.exclude_from_shadows(bolt_root);
  explosion_light = engine::make_light(bolt_root, "weapon_explosion_light", engine::Light::Type::point);
  engine::light_of(explosion_light)->attenuation = glm::vec3(rgb(EXPLODE_ATTENUATION));
  set_light_color(explosion_light, glm::vec3(0.0f));
  _app.scene_root.set_light(muzzle_light);
  _app.scene_root.set_light(explosion_light);

  // If the picture or its sidecar cannot be read, _atlas stays empty and blasts go without the
  // flipbook but keep their light.
  if (_app.spawn_effect) {
    const auto stem = _app.effects_dir / "explosion_5_1_flipbook";
    auto meta = qorlume::read_flipbook_sidecar(stem.string() + ".json");
    auto atlas = meta ? engine::Texture::load((stem.string() + ".png")) : nullptr;
    if (meta && atlas) {
      // The footage is authored slow; blasts play it at twice the speed.
      meta->fps = meta->fps.value_or(25.0) * EXPLODE_FX_SPEED;
      _meta = *meta;
      _atlas = std::move(atlas);
    }
  }
}

WeaponFx::~WeaponFx() = default;

void WeaponFx::set_muzzle(const glm::dvec3& pos) { flash_np.set_pos(glm::vec3(pos)); }

// Firing again restarts the fade at full strength. The cards appear at once, while the light gets
// its colour in the next update_lights.
void WeaponFx::flash(double scale) {
  if (scale <= 0.0) return;
  flash_np.set_scale(float(scale));
  _flash_left = FLASH_TIME;
  for (size_t i = 0; i < FLASH_LAYERS.size(); ++i) {
    const float m = FLASH_LAYERS[i].mix;
    tint(flash_cards[i], glm::mix(rgb(FLASH_CORE), rgb(FLASH_CORONA), m), FLASH_LAYERS[i].alpha);
    flash_cards[i].show();
  }
}

// Returns null at the cap. The pointer is good only until the list next changes, so callers use it
// at once. The direction should have length 1, since it is multiplied by the speed.
WeaponFx::Bolt* WeaponFx::spawn(const WeaponSpec& spec, const glm::dvec3& pos, const glm::dvec3& direction) {
  if (bolts.size() >= size_t(MAX_BOLTS)) return nullptr;
  Bolt b;
  b.spec = spec;
  b.root = bolt_root.attach_new_node("bolt");
  b.root.set_pos(glm::vec3(pos));
  b.core = sprite(b.root, "bolt_core", float(spec.core_size), radial_glow_tex(128, 2.5f), 22);
  tint(b.core, rgb(spec.core), 1.0f);
  b.corona = sprite(b.root, "bolt_corona", float(spec.corona_size), radial_glow_tex(128, 1.5f), 21);
  tint(b.corona, rgb(spec.corona), 0.7f);
  if (spec.streak_width > 0.0) {
    engine::CardMaker cm("bolt_streak");
    const float w = float(spec.streak_width) / 2;
    cm.set_frame(-w, w, float(-STREAK_UNIT / 2), float(STREAK_UNIT / 2));
    b.streak = cm.generate();
    // Hung beside the bolt's root, not under it, because orient_streak places it at the middle of
    // each step. It therefore has to be removed separately.
    b.streak.reparent_to(bolt_root);
    b.streak.set_texture(trail_tex());
    additive(b.streak, 20);
    b.streak.set_two_sided(true);
    b.streak.hide();
  }
  b.prev = pos;
  b.vel = direction * spec.speed;
  b.accel = spec.gravity * GRAVITY;
  b.life = spec.life;
  bolts.push_back(std::move(b));
  return &bolts.back();
}

// Tracers are not tested against blocks in flight; they end at max_dist, which the caller has to
// work out beforehand.
void WeaponFx::spawn_tracer(const WeaponSpec& spec, const glm::dvec3& pos, const glm::dvec3& direction,
                            double max_dist) {
  if (Bolt* b = spawn(spec, pos, direction)) b->stop = max_dist;
}

void WeaponFx::spawn_lob(const WeaponSpec& spec, const glm::dvec3& pos, const glm::dvec3& direction,
                         Detonate on_detonate) {
  // Refused at the cap, the shot is spent and never detonates.
  if (Bolt* b = spawn(spec, pos, direction)) b->on_detonate = std::move(on_detonate);
}

// Expects the root to be at the point of impact already, and for a block hit cell and face to be
// set, because the callback gets all three. A bolt without a callback only gets the short corona
// fade.
void WeaponFx::begin_impact(Bolt& b) {
  b.impact = b.on_detonate ? b.spec.fx_time : IMPACT_TIME;
  b.core.hide();
  if (b.streak) b.streak.hide();
  if (!b.on_detonate) return;
  const glm::dvec3 blast(b.root.get_pos(_app.scene_root));
  explosion_light.set_pos(glm::vec3(blast));
  // There is one explosion light, so a new blast takes it over from an earlier one that is still
  // fading.
  _explode_span = _explode_left = b.spec.fx_time;
  _explode_gain = EXPLODE_LIGHT_INTENSITY * b.spec.fx_light;
  if (_atlas && _app.spawn_effect)
    _app.spawn_effect({_atlas, _meta, blast, b.spec.fx_size, EXPLODE_FX_EMISSION, EXPLODE_FX_FADE});
  // Cleared before the call: the callback edits the world and must run once.
  Detonate cb = std::move(b.on_detonate);
  // A moved-from std::function may still hold something, so it is emptied explicitly.
  b.on_detonate = nullptr;
  cb(blast, b.cell, b.face);
}

void WeaponFx::orient_streak(Bolt& b, const glm::dvec3& from, const glm::dvec3& to, const glm::dvec3& eye) {
  if (!b.streak) return;
  const glm::dvec3 flight = to - from;
  const double len = glm::length(flight);
  const glm::dvec3 mid = (from + to) * 0.5;
  glm::dvec3 to_eye = eye - mid;
  const glm::dvec3 up = len > 0.0 ? flight / len : glm::dvec3(0.0, 0.0, 1.0);
  // Removes the part of the view direction that runs along the flight, leaving the card free to
  // turn only about its long axis.
  to_eye -= up * glm::dot(to_eye, up);
  // With no length, or with the eye on the line of flight, no facing direction exists and
  // normalize would divide by almost zero.
  if (len < 0.0001 || glm::dot(to_eye, to_eye) < 1e-6) {
    b.streak.hide();
    return;
  }
  // The card faces -Y: its -Y looks at the eye and its up axis runs along the flight.
  const glm::dvec3 y = -glm::normalize(to_eye);
  const glm::dvec3 x = glm::cross(y, up);
  const glm::dquat q = glm::quat_cast(glm::dmat3(x, y, up));
  b.streak.set_pos(glm::vec3(mid));
  b.streak.set_quat(glm::quat(q));
  // The card is STREAK_UNIT long, so this stretches it to exactly the distance covered in the
  // step.
  b.streak.set_scale(1.0f, 1.0f, float(len / STREAK_UNIT));
  tint(b.streak, rgb(b.spec.corona), 0.55f);
  b.streak.show();
}

void WeaponFx::update_lights(double dt) {
  if (_flash_left > 0.0) {
    _flash_left -= dt;
    if (_flash_left <= 0.0) {
      _flash_left = 0.0;
      set_light_color(muzzle_light, glm::vec3(0.0f));
      for (const auto& c : flash_cards) c.hide();
    } else {
      const float frac = float(_flash_left / FLASH_TIME);
      set_light_color(muzzle_light, rgb(FLASH_LIGHT) * float(FLASH_LIGHT_INTENSITY) * frac);
      for (size_t i = 0; i < FLASH_LAYERS.size(); ++i) {
        const FlashLayer& l = FLASH_LAYERS[i];
        tint(flash_cards[i], glm::mix(rgb(FLASH_CORE), rgb(FLASH_CORONA), l.mix), l.alpha * frac);
      }
    }
  }
  if (_explode_left > 0.0) {
    _explode_left -= dt;
    if (_explode_left <= 0.0) {
      _explode_left = 0.0;
      set_light_color(explosion_light, glm::vec3(0.0f));
    } else {
      // Fades evenly to zero: with half the span left, the light has half its gain.
      set_light_color(explosion_light,
                      rgb(EXPLODE_LIGHT_COLOR) * float(_explode_gain * _explode_left / _explode_span));
    }
  }
}

void WeaponFx::update(double dt) {
  update_lights(dt);
  if (bolts.empty()) return;
  const glm::dvec3 eye = _app.camera ? glm::dvec3(_app.camera.get_pos(_app.scene_root)) : glm::dvec3(0.0);
  std::vector<Bolt> keep;
  // This list replaces bolts at the end, so it needs the same reserved capacity for the next
  // update.
  keep.reserve(MAX_BOLTS);
  // A detonation may fire new bolts; the list never reallocates below the cap, and the new
  // ones join after the survivors.
  const size_t n = bolts.size();
  for (size_t i = 0; i < n; ++i) {
    Bolt& b = bolts[i];
    bool remove = false;
    if (b.impact > 0.0) {
      b.impact -= dt;
      // The callback is gone by now, so the span is picked from the record. It must equal the time
      // begin_impact set, or the fade below would start part way.
      const double span = b.spec.explode_pool.empty() ? IMPACT_TIME : b.spec.fx_time;
      if (b.impact <= 0.0) {
        remove = true;
      } else {
        // Runs from 0 to 1. With a swell of 14 the corona is 8 times its size and half faded at
        // the midpoint.
        const double k = 1.0 - b.impact / span;
        b.corona.set_scale(float(1.0 + b.spec.impact_swell * k));
        b.corona.set_alpha_scale(float(1.0 - k));
      }
    } else {
      b.prev = glm::dvec3(b.root.get_pos(bolt_root));
      b.vel.z -= b.accel * dt;
      glm::dvec3 next = b.prev + b.vel * dt;
      b.life -= dt;
      bool flying = true;
      if (b.spec.kind == "lob") {
        if (auto hit = _voxel_hit(_world, b.prev, next)) {
          // The blast is placed at the last free sample, so its light and flipbook start outside
          // the solid block.
          b.root.set_pos(glm::vec3(hit->free_point));
          b.cell = hit->cell;
          b.face = hit->face;
          begin_impact(b);
          // A lob that runs out of life detonates in the air, whereas a tracer in that case just
          // disappears.
          flying = false;
        } else if (b.life <= 0.0) {
          b.root.set_pos(glm::vec3(next));
          begin_impact(b);
          flying = false;
        }
      } else {
        const double step = glm::length(next - b.prev);
        b.travelled += step;
        if (b.stop && b.travelled >= *b.stop) {
          // Takes back the overshoot so the impact sits exactly at the stop: with a stop of 10, a
          // step of 5 and 12 travelled, the point moves back by 2.
          const double over = b.travelled - *b.stop;
          if (step > 0.0) next -= (next - b.prev) / step * over;
          b.root.set_pos(glm::vec3(next));
          begin_impact(b);
          flying = false;
        } else if (b.life <= 0.0) {
          remove = true;
          flying = false;
        }
      }
      if (flying) {
        b.root.set_pos(glm::vec3(next));
        orient_streak(b, b.prev, next, eye);
      }
    }
    if (remove) {
      if (b.streak) b.streak.remove_node();
      b.root.remove_node();
    } else {
      keep.push_back(std::move(b));
    }
  }
  // Bolts fired by callbacks during the loop were not moved in it; they start flying in the next
  // update.
  for (size_t i = n; i < bolts.size(); ++i) keep.push_back(std::move(bolts[i]));
  bolts = std::move(keep);
}

// The destructor does not do this, so it has to be called explicitly. Lobs still in flight are
// dropped without detonating.
void WeaponFx::cleanup() {
  for (auto& b : bolts) {
    if (b.streak) b.streak.remove_node();
    b.root.remove_node();
  }
  bolts.clear();
  if (_app.scene_root) {
    // The scene root refers to both lights, so they are detached from it before the nodes holding
    // them go.
    _app.scene_root.clear_light(muzzle_light);
    _app.scene_root.clear_light(explosion_light);
  }
  bolt_root.remove_node();
  flash_np.remove_node();
}

}  // namespace qorvale
