/*
 * Runs one animal: its clips, its footing, its light and what it does next. update() advances it
 * by dt. Light comes first; then a flight after a blast or the fall of a dying body ends the frame
 * early, and otherwise the timers run and the branch for the current state acts. The _start_ and
 * _enter_ methods set a state together with its timer and clip, and the moving branches steer
 * towards a target and put the body on the ground. disturb(), apply_damage() and launch_from()
 * change the same fields from outside. The host supplies the world, the player's condition and the
 * other animals.
 */
#include "game/living/animal.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <numbers>
#include <set>
#include <utility>

#include "engine/model/model.h"
#include "game/living/animal_data.h"
#include "game/mesh/mesher_light.h"
#include "game/world/blocklookup.h"
#include "game/world/config.h"
#include "game/world/config_mesh.h"
#include "game/world/config_player.h"
#include "game/world/world.h"
#include "util/console.h"
#include "util/fs.h"

namespace qorvale {

namespace {

// Compared with whole parts between underscores, so "Fox_Walk_Slow" is no flavor clip even when it
// fills no role.
const std::set<std::string_view> NON_FLAVOR{"Fly", "Run", "Idle", "Jump", "Swim", "Walk", "Walkback"};
// Compared with the start of a part, so "AtkBite" and "Atk2" are kept out as well.
constexpr std::array<std::string_view, 4> AGGRO_PREFIXES{"Atk", "Roar", "Bark", "Die"};
constexpr std::array<std::string_view, 6> ROLES{"Idle", "Walk", "Run", "Fly", "Swim", "Swim_Idle"};
constexpr int SEA = SEA_LEVEL;
// The water surface an animal stands on, whatever the water's own height.
constexpr double WATER_STAND_Z = SEA + 1 - WATER_SURFACE_DROP;
// Block light is pushed to the host again once a channel differs by more than this from the value
// pushed last.
constexpr double BLOCK_PUSH_STEP = 1.5 / 255.0;

// The parts are views into s. The result has at least one entry, as an empty string gives one
// empty part.
std::vector<std::string_view> parts_of(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find('_', start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

double dist2d(const Point2& a, const Point2& b) { return std::hypot(b[0] - a[0], b[1] - a[1]); }

// Into [-180, 180), as Python's modulo does for negative differences.
double wrap180(double deg) {
  // 190 gives fmod(370, 360) = 10 and so -170. -190 gives -10, which is lifted to 350 and so gives
  // 170.
  double m = std::fmod(deg + 180.0, 360.0);
  if (m < 0.0) m += 360.0;
  return m - 180.0;
}

// Degrees, with 0 along +y and 90 along -x.
double heading_toward(double dx, double dy) { return std::atan2(-dx, dy) * 180.0 / std::numbers::pi; }

}  // namespace

std::string display_name(std::string_view species) {
  std::string nm(species);
  for (char& c : nm) c = c == '_' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return nm;
}

// One generator for the whole process, made on the first call. All animals draw from the same
// sequence, so one more draw anywhere shifts the ones that follow.
util::MtRng& unseeded_rng() {
  static util::MtRng rng(
      static_cast<std::uint32_t>(std::chrono::system_clock::now().time_since_epoch().count() ^
                                 std::chrono::steady_clock::now().time_since_epoch().count()));
  return rng;
}

// Assigns into the shared generator, so references taken earlier go on with the new sequence.
void seed_unseeded_rng(std::uint32_t seed) { unseeded_rng() = util::MtRng(seed); }

// Drops number parts from the end: "Red_Fox_02" gives "Red_Fox". An empty last part stops the
// loop, so "Fox_" stays as it is.
std::string species_of(std::string_view stem) {
  auto parts = parts_of(stem);
  while (!parts.empty() && !parts.back().empty() &&
         std::all_of(parts.back().begin(), parts.back().end(), [](char c) { return c >= '0' && c <= '9'; }))
    parts.pop_back();
  // A stem of nothing but numbers, such as "12_3", would lose all its parts and is returned whole.
  if (parts.empty()) return std::string(stem);
  std::string key;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) key += '_';
    key += parts[i];
  }
  return key;
}

AnimRoles resolve_anims(const std::vector<std::string>& clip_names) {
  AnimRoles out;
  std::set<std::string_view> taken;
  for (const std::string_view role : ROLES) {
    const std::string suffix = "_" + std::string(role);
    const std::string* best = nullptr;
    // The shortest match wins. "Fox_Idle" and "Fox_Swim_Idle" both end in "_Idle", and the shorter
    // one is the plain idle. Between equal lengths the earlier name stays.
    for (const auto& name : clip_names)
      if ((name == role || name.ends_with(suffix)) && (best == nullptr || name.size() < best->size()))
        best = &name;
    if (best != nullptr) {
      out.core.emplace(std::string(role), *best);
      taken.insert(*best);
    }
  }
  // Whatever fills no role and holds no movement or aggression word becomes a flavor clip, in the
  // order of the model's own list.
  for (const auto& name : clip_names) {
    if (taken.contains(name)) continue;
    bool flavor = true;
    for (const auto part : parts_of(name)) {
      if (NON_FLAVOR.contains(part)) flavor = false;
      for (const auto prefix : AGGRO_PREFIXES)
        if (part.starts_with(prefix)) flavor = false;
    }
    if (flavor) out.flavor.push_back(name);
  }
  return out;
}

// Returns null, after a console message, when the model cannot be loaded, so callers have to test
// the result.
std::shared_ptr<Animal> Animal::build(AnimalHost& mgr, const std::filesystem::path& model_path,
                                      const std::array<double, 3>& pos, double heading,
                                      std::shared_ptr<HerdPlan> plan) {
  std::string why;
  const engine::NodePath model = engine::load_model(model_path, mgr.assets_root(), &why);
  if (model.is_empty()) {
    util::say(fmt::format("[animals] could not load {}: {}", util::path_text(model_path), why));
    return nullptr;
  }
  return std::make_shared<Animal>(Key{}, mgr, model_path, model, pos, heading, std::move(plan));
}

// plan must not be null, as cls is read through it in the initializer list.
Animal::Animal(Key, AnimalHost& mgr_, const std::filesystem::path& model_path_, const engine::NodePath& model,
               const std::array<double, 3>& pos_, double heading_, std::shared_ptr<HerdPlan> plan_)
    : mgr(mgr_),
      world(mgr_.world()),
      plan(std::move(plan_)),
      cls(plan->cls),
      model_path(model_path_),
      species(species_of(model_path_.stem().string())),
      root(mgr_.animal_root().attach_new_node("animal_" + model_path_.stem().string())),
      actor(model, mgr_.clock()) {
  auto& rng = unseeded_rng();
  actor.reparent_to(root);
  actor.set_h(180.0f);  // the model's front then leads the root's heading
  actor.set_blend(true);
  auto roles = resolve_anims(actor.clip_names());
  core_anims = std::move(roles.core);
  flavor_anims = std::move(roles.flavor);
  walk_speed = walk_speed_of(species);
  can_swim = core_anims.contains("Swim");
  max_hp = hp_of(species);
  hp = max_hp;
  body_r = ANIMAL_HIT_RADIUS + ANIMAL_HIT_RADIUS_PER_HP * max_hp;
  // The first delays are random here and below, so animals built in the same frame do not all
  // scan, call and change state together.
  _scan_cool = rng.uniform(0.5, 1.5);
  bite = bite_of(species);
  pos = {pos_[0], pos_[1]};
  z = pos_[2];
  heading = heading_;
  state_time = rng.uniform(1.0, 5.0);
  speed = walk_speed;
  call_cool = rng.uniform(8.0, 30.0);
  _light_cool = rng.uniform(0.0, 0.5);
  set_anim(clip("Idle"));
  // Has to come before the light is read, because it moves z from the given height to the ground
  // where there is any.
  _place(true);
  _update_light(0.0, true);
}

std::optional<std::string> Animal::clip(std::string_view role) const {
  const auto it = core_anims.find(role);
  if (it == core_anims.end()) return std::nullopt;
  return it->second;
}

// --- clips ---

void Animal::set_anim(const std::optional<std::string>& name, double rate) {
  // A missing clip leaves the current one playing, so callers can pass the result of clip()
  // straight in. Asking for the current clip again changes its rate and nothing else, which lets
  // FOLLOW call this every frame without a restart.
  if (!name || name == anim) {
    if (name && animating) actor.set_play_rate(*name, static_cast<float>(rate));
    return;
  }
  // No more than two clips blend at a time. If C is asked for while A fades into B, A stops at
  // once and B becomes the clip that fades out.
  if (prev_anim && prev_anim != name) actor.stop(*prev_anim);
  prev_anim = anim;
  anim = name;
  // The very first clip has nothing to fade from and starts at full weight.
  fade = prev_anim ? 0.0 : 1.0;
  if (animating) {
    actor.loop(*anim);
    actor.set_play_rate(*anim, static_cast<float>(rate));
  }
  _apply_weights();
}

void Animal::_apply_weights() {
  if (!anim) return;
  // The two weights add up to 1: at fade 0.25 the new clip has 0.25 and the old one 0.75.
  const double w = std::min(fade, 1.0);
  actor.set_control_effect(*anim, static_cast<float>(w));
  if (prev_anim && prev_anim != anim) actor.set_control_effect(*prev_anim, static_cast<float>(1.0 - w));
}

void Animal::_update_fade(double dt) {
  if (fade >= 1.0) return;
  fade = std::min(1.0, fade + dt / ANIMAL_CROSSFADE);
  _apply_weights();
  // The old clip has no weight left by now, so it can be stopped without a visible jump.
  if (fade >= 1.0 && prev_anim) {
    if (prev_anim != anim) actor.stop(*prev_anim);
    prev_anim.reset();
  }
}

void Animal::set_animating(bool on) {
  if (on == animating) return;
  animating = on;
  mgr.set_shadow_casting(root, on);
  if (on) {
    // _die() stops the clip but leaves anim set, so without the DYING test a corpse would start to
    // move again.
    if (anim && state != DYING) {
      actor.loop(*anim);
      _apply_weights();
    }
  } else {
    actor.stop();
  }
}

// --- ground and movement ---

std::optional<Animal::Ground> Animal::_ground(double x, double y) const {
  const int wx = static_cast<int>(std::floor(x)), wy = static_cast<int>(std::floor(y));
  const auto s = split(wx, wy);
  // One chunk read per query: the held array never changes, so no lock per cell.
  const ChunkArray cells = world.get_blocks(s.cx, s.cy);
  if (!cells) return std::nullopt;
  const auto& ground = GROUND();
  int top = -1;
  // Searches from the top down, so the result is the highest ground of the column: under a roof
  // this finds the roof, not the floor.
  for (int zz = WORLD_H - 1; zz >= 0; --zz)
    if (ground[cells->at(s.lx, s.ly, zz)]) {
      top = zz;
      break;
    }
  if (top < 0) return std::nullopt;
  // Cells above the world count as air, which keeps the reads inside the array when the ground
  // reaches the top layer.
  const auto above = [&](int k) { return top + k < WORLD_H ? cells->at(s.lx, s.ly, top + k) : AIR; };
  if (WATER()[above(1)] || UNDERWATER()[above(1)]) return Ground{WATER_STAND_Z, true};
  // The animal needs two free cells to stand in. With the ground at 64 it stands at 65.0, and
  // cells 65 and 66 must not be solid.
  if (SOLID()[above(1)] || SOLID()[above(2)]) return std::nullopt;
  return Ground{top + 1.0, false};
}

void Animal::_place(bool snap, double dt) {
  // Without a footing, for instance where the chunk is not there, z stays as it is and the animal
  // does not fall.
  if (const auto g = _ground(pos[0], pos[1])) {
    // Small differences are eased, with separate rates for down and up, and min and max stop z
    // exactly at the ground. Above 2.5 it jumps there at once.
    if (snap || std::abs(g->z - z) > 2.5)
      z = g->z;
    else if (g->z < z)
      z = std::max(g->z, z - ANIMAL_Z_RATE * dt);
    else
      z = std::min(g->z, z + ANIMAL_Z_RATE_UP * dt);
  }
  root.set_pos(static_cast<float>(pos[0]), static_cast<float>(pos[1]), static_cast<float>(z));
  root.set_h(static_cast<float>(heading));
}

std::optional<Animal::Ground> Animal::_step_ok(double nx, double ny) const {
  const auto g = _ground(nx, ny);
  // The height is compared with z, which may still be easing towards the ground, not with the
  // ground under the animal.
  if (!g || (g->wet && !can_swim) || std::abs(g->z - z) > ANIMAL_MAX_STEP) return std::nullopt;
  return g;
}

// Returns the distance before the step, 0 when there is nowhere to go, and -1 when the way is
// blocked. A test against ANIMAL_ARRIVE_DIST therefore takes a blocked step as an arrival, while a
// test for less than 0 picks out the block alone.
double Animal::_steer_step(double dt, double spd, double turn_speed) {
  if (!target) return 0.0;
  const double dx = (*target)[0] - pos[0], dy = (*target)[1] - pos[1];
  const double dist = std::hypot(dx, dy);
  if (dist < 0.000001) return 0.0;
  // The wrap picks the short way round: from 170 to -170 the raw difference is -340, which becomes
  // 20.
  const double diff = wrap180(heading_toward(dx, dy) - heading);
  const double turn = turn_speed * dt;
  heading += std::clamp(diff, -turn, turn);
  const double ux = dx / dist, uy = dy / dist;
  // Never longer than the distance left, so a long frame cannot carry the animal past its target.
  // The step goes straight there even while the heading still turns.
  const double step = std::min(spd * dt, dist);
  const double nx = pos[0] + ux * step, ny = pos[1] + uy * step;
  // Tests the new spot and a second one body_r further on, so the body stops before its front
  // enters a wall. The heading has already turned by then, but pos is unchanged.
  if (!_step_ok(nx, ny) || !_step_ok(nx + ux * body_r, ny + uy * body_r)) return -1.0;
  pos = {nx, ny};
  return dist;
}

bool Animal::_target_ok(double x, double y) const {
  const auto g = _ground(x, y);
  return g && (can_swim || !g->wet);
}

// --- launch and landing ---

void Animal::_set_pitch_roll(double p, double r) {
  root.set_p(static_cast<float>(p));
  root.set_r(static_cast<float>(r));
}

void Animal::launch_from(const Point2& blast, double strength) {
  auto& rng = unseeded_rng();
  // Animals with more health fly less far: 16 max_hp divides the impulse by 8, and 81 divides it
  // by 27.
  const double k = LAUNCH_IMPULSE * std::max(0.0, strength) / std::pow(static_cast<double>(max_hp), 0.75);
  if (k < LAUNCH_MIN) return;
  double ux = pos[0] - blast[0], uy = pos[1] - blast[1];
  const double len = std::hypot(ux, uy);
  // Too close to the blast for a usable direction, and at distance 0 the division below would
  // fail, so a random one is taken.
  if (len < 0.3) {
    const double a = rng.uniform(0.0, 2.0 * std::numbers::pi);
    ux = std::cos(a);
    uy = std::sin(a);
  } else {
    ux /= len;
    uy /= len;
  }
  const double a = rng.uniform(-0.6, 0.6), b = rng.uniform(-0.6, 0.6);
  // A little over half of k goes sideways, with a random drift of up to 0.6 on each axis; the
  // upward part is k itself up to LAUNCH_MAX_UP.
  launch_vel = {ux * k * 0.55 + a, uy * k * 0.55 + b, std::min(k, LAUNCH_MAX_UP)};
  // The limit of the spin in degrees per second: k = 5 allows up to 200 either way.
  const double s = 120.0 + 16.0 * k;
  const double pitch_rate = rng.uniform(-s, s);
  launch_spin = {pitch_rate, rng.uniform(-s, s)};
  _launch_src = blast;
  launched = true;
  // A corpse can be thrown too, but gets no running clip.
  if (state != DYING) set_anim(_move_clip(true), 1.6);
}

// Does not ask for headroom as _ground() does, so a falling body finds a height to land on even
// where an animal could not stand.
double Animal::_landing_z() const {
  const int wx = static_cast<int>(std::floor(pos[0])), wy = static_cast<int>(std::floor(pos[1]));
  const auto top = world.highest_ground(wx, wy);
  if (!top) return 1.0;
  const int above = *top + 1 < WORLD_H ? world.block_at(wx, wy, *top + 1) : AIR;
  if (WATER()[above] || UNDERWATER()[above]) return WATER_STAND_Z;
  return *top + 1.0;
}

void Animal::_update_launch(double dt) {
  // Gravity goes in first, so the move below already uses the new speed.
  launch_vel[2] -= GRAVITY * dt;
  const double nx = pos[0] + launch_vel[0] * dt, ny = pos[1] + launch_vel[1] * dt;
  const double nz = z + launch_vel[2] * dt;
  const auto top = world.highest_ground(static_cast<int>(std::floor(nx)), static_cast<int>(std::floor(ny)));
  // Ground up to 0.6 above the body still lets it through: a surface at 65.0 blocks a body at 64.3
  // but not one at 64.5.
  if (!top || *top + 1.0 <= nz + 0.6) {
    pos = {nx, ny};
  } else {
    // A wall: the body stays and keeps a little of its sideways speed.
    launch_vel[0] *= 0.2;
    launch_vel[1] *= 0.2;
  }
  z = nz;
  const glm::vec3 hpr = root.get_hpr();
  _set_pitch_roll(hpr.y + launch_spin[0] * dt, hpr.z + launch_spin[1] * dt);
  root.set_pos(static_cast<float>(pos[0]), static_cast<float>(pos[1]), static_cast<float>(z));
  const double land = _landing_z();
  // Asks for downward speed as well, or a body launched from the ground would land in its first
  // frame.
  if (launch_vel[2] < 0.0 && z <= land) {
    z = land;
    launched = false;
    if (state == DYING) {
      _set_pitch_roll(0.0, 90.0);
      root.set_pos(static_cast<float>(pos[0]), static_cast<float>(pos[1]), static_cast<float>(z));
    } else {
      _set_pitch_roll(0.0, 0.0);
      _place(true);
      // Flees from the blast that threw it, or from its own position if no source is stored.
      _start_flee(_launch_src.value_or(pos));
    }
  }
}

// --- light ---

void Animal::_update_light(double dt, bool snap) {
  // The world is sampled once per ANIMAL_LIGHT_PERIOD, while the shown light eases towards the
  // last sample in every call.
  _light_cool -= dt;
  const bool push = mgr.has_irradiance_push();
  if (_light_cool <= 0.0 || snap) {
    _light_cool = ANIMAL_LIGHT_PERIOD;
    const double sky =
        world.sky_light(static_cast<int>(pos[0]), static_cast<int>(pos[1]), static_cast<int>(z) + 1);
    _light_target = _light_curve(static_cast<float>(sky)) * ANIMAL_ALBEDO_NORM;
    if (push) {
      const auto b = world.block_light({pos[0], pos[1], z + 1.0});
      for (int i = 0; i < 3; ++i) _blk_target[i] = b[i] * ANIMAL_ALBEDO_NORM;
    }
  }
  // Capped at 1 so that a long frame reaches the target instead of overshooting it.
  const double ease = std::min(1.0, ANIMAL_LIGHT_RATE * dt);
  if (snap || !_light_scale)
    _light_scale = _light_target;
  else
    *_light_scale += (_light_target - *_light_scale) * ease;
  const auto k = static_cast<float>(*_light_scale);
  root.set_color_scale({k, k, k, 1.0f});
  if (!push) return;
  if (snap || !_blk_cur) {
    _blk_cur = _blk_target;
  } else {
    for (int i = 0; i < 3; ++i) (*_blk_cur)[i] += (_blk_target[i] - (*_blk_cur)[i]) * ease;
  }
  // Compares with the last pushed value, not with the last frame, so a slow drift still adds up to
  // a push. The first value is always pushed.
  bool changed = !_blk_pushed;
  for (int i = 0; i < 3 && !changed; ++i)
    changed = std::abs((*_blk_cur)[i] - (*_blk_pushed)[i]) > BLOCK_PUSH_STEP;
  if (changed) {
    _blk_pushed = _blk_cur;
    const auto& c = *_blk_cur;
    mgr.push_irradiance(root, {static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])});
  }
}

void Animal::cleanup() {
  // The actor hangs under root, so it is taken down before its parent node is removed.
  actor.cleanup();
  root.remove_node();
}

// --- behaviour ---

void Animal::_enter_idle(std::optional<double> t) {
  state = IDLE;
  state_time = t ? *t : unseeded_rng().uniform(2.0, 7.0);
  target.reset();
  set_anim(clip("Idle"));
}

void Animal::_choose_next() {
  auto& rng = unseeded_rng();
  // One draw serves both tests. If the chances were 0.2 and 0.5, a draw of 0.1 would play a flavor
  // clip, 0.6 would walk and 0.8 would idle. Without flavor clips the first share goes to walking.
  const double r = rng.uniform();
  if (!flavor_anims.empty() && r < ANIMAL_FLAVOR_CHANCE) {
    state = FLAVOR;
    state_time = rng.uniform(ANIMAL_FLAVOR_SECONDS[0], ANIMAL_FLAVOR_SECONDS[1]);
    const auto i = rng.randint(0, static_cast<std::int64_t>(flavor_anims.size()) - 1);
    set_anim(flavor_anims[static_cast<size_t>(i)]);
    return;
  }
  if (clip("Walk") && r < ANIMAL_FLAVOR_CHANCE + ANIMAL_WALK_CHANCE) {
    if (const auto t = _pick_target()) {
      target = t;
      state = WALK;
      // A limit for a walk that does not arrive.
      state_time = 30.0;
      speed = walk_speed;
      set_anim(_move_clip(false), 1.0);
      return;
    }
  }
  _enter_idle();
}

// Makes six tries and returns nothing if all fail. A try tests the end point alone; obstacles on
// the way are left to _steer_step().
std::optional<Point2> Animal::_pick_target(std::optional<Point2> away_from) {
  auto& rng = unseeded_rng();
  for (int i = 0; i < 6; ++i) {
    Point2 p;
    if (away_from) {
      const double base = std::atan2(pos[1] - (*away_from)[1], pos[0] - (*away_from)[0]);
      // Spreads the flight by up to 0.9 radians, about 52 degrees, either side of straight away
      // from the source.
      const double a = base + rng.uniform(-0.9, 0.9);
      const double d = rng.uniform(6.0, 12.0);
      p = {pos[0] + std::cos(a) * d, pos[1] + std::sin(a) * d};
    } else {
      const double a = rng.uniform(0.0, 2.0 * std::numbers::pi);
      const double d = rng.uniform(2.0, plan->radius);
      p = {plan->home[0] + std::cos(a) * d, plan->home[1] + std::sin(a) * d};
    }
    if (_target_ok(p[0], p[1])) return p;
  }
  return std::nullopt;
}

// Can be empty when the model has no fitting clip, in which case set_anim() keeps the current one.
std::optional<std::string> Animal::_move_clip(bool running) const {
  const auto g = _ground(pos[0], pos[1]);
  if (g && g->wet && can_swim) return clip("Swim");
  if (running && clip("Run")) return clip("Run");
  return clip("Walk");
}

void Animal::_start_flee(const Point2& source) {
  threat = source;
  const auto t = _pick_target(source);
  // With nowhere to run the state stays as it was, and react_cool is not set, so the next
  // disturbance can try again.
  if (!t) return;
  target = t;
  state = FLEE;
  state_time = unseeded_rng().uniform(4.0, 7.0);
  speed = ANIMAL_RUN_MULT * walk_speed;
  // Without a Run clip the walk plays at 1.6 times its speed, to go with the faster movement.
  set_anim(_move_clip(true), clip("Run") ? 1.0 : 1.6);
  react_cool = 2.0;
}

// Sets no target: the HUNT branch copies the victim's position into it while it chases.
void Animal::_start_hunt(HuntTarget victim) {
  hunt_target = std::move(victim);
  state = HUNT;
  state_time = HUNT_GIVE_UP_TIME;
  speed = ANIMAL_RUN_MULT * walk_speed;
  set_anim(_move_clip(true), clip("Run") ? 1.0 : 1.5);
  react_cool = 1.0;
}

void Animal::_start_retreat(const Point2& source) {
  hunt_target.clear();
  threat = source;
  const auto t = _pick_target(source);
  // Unlike a flight, a retreat always starts. The fallback mirrors the source through the animal:
  // at (10, 10) with the source at (7, 10) it heads for (13, 10). That point is not checked, but
  // _steer_step() still refuses bad steps.
  target = t ? *t : Point2{pos[0] - (source[0] - pos[0]), pos[1] - (source[1] - pos[1])};
  state = RETREAT;
  state_time = unseeded_rng().uniform(8.0, 12.0);
  speed = ANIMAL_RUN_MULT * walk_speed;
  set_anim(_move_clip(true), clip("Run") ? 1.0 : 1.5);
}

void Animal::_scan_for_prey(const Point2& ppos) {
  const double radius = AGGRO_RADIUS * (mgr.is_night() ? NIGHT_AGGRO_MULT : 1.0);
  // Starts at the radius, so one comparison tests for both in range and nearest so far.
  double best = radius;
  HuntTarget found;
  if (!mgr.player_hidden() && !mgr.player_dead()) {
    const double d = dist2d(pos, ppos);
    if (d < best) {
      best = d;
      found.player = true;
    }
  }
  for (const auto& other : mgr.animals()) {
    if (!other || other.get() == this || other->cls == "predator" || other->state == DYING) continue;
    const double d = dist2d(pos, other->pos);
    if (d < best) {
      best = d;
      // The player may have been the nearest until now, and a hunt has one victim.
      found.player = false;
      found.animal = other;
    }
  }
  if (!found.empty()) _start_hunt(std::move(found));
}

// An empty result means the hunt is over: the player is hidden or dead, or the animal is gone or
// dying. lock() covers a victim that no longer exists.
std::optional<Point2> Animal::_target_pos(const Point2& ppos) const {
  if (hunt_target.player) {
    if (mgr.player_hidden() || mgr.player_dead()) return std::nullopt;
    return ppos;
  }
  const auto victim = hunt_target.animal.lock();
  if (!victim || victim->dead || victim->state == DYING || victim->hp <= 0.0) return std::nullopt;
  return victim->pos;
}

void Animal::_bite_target(const Point2& ppos) {
  const auto tp = _target_pos(ppos);
  // The victim may have moved during the lunge, so the range is measured again at the moment of
  // the bite.
  if (!tp || dist2d(pos, *tp) > LUNGE_HIT_RANGE) return;
  if (hunt_target.player) {
    mgr.hurt_player(bite, {pos[0], pos[1], z}, species);
    return;
  }
  const auto victim = hunt_target.animal.lock();
  // True means that this bite killed. The hunter then rests for 12 to 20 seconds; otherwise its
  // state stays ATTACK and update() goes back to the hunt.
  if (victim && victim->apply_damage(bite, pos)) {
    hunt_target.clear();
    _enter_idle(unseeded_rng().uniform(12.0, 20.0));
  }
}

// Returns true for the blow that kills and for no other, so a hit on a body already dying counts
// for nothing.
bool Animal::apply_damage(double amount, const Point2& source_pos) {
  if (state == DYING) return false;
  hp -= amount;
  if (hp <= 0.0) {
    mgr.call_now(*this, 1.1, 0.82);
    _die();
    return true;
  }
  mgr.call_now(*this, 1.0, 1.18);
  if (cls == "predator") {
    // A badly hurt predator retreats first of all. A healthier one turns on the player, or flees
    // when the player is hidden.
    if (hp < RETREAT_HP_FRAC * max_hp)
      _start_retreat(source_pos);
    else if (mgr.player_hidden())
      _start_flee(source_pos);
    else
      _start_hunt(HuntTarget{true, {}});
  } else {
    _start_flee(source_pos);
  }
  return false;
}

void Animal::_die() {
  state = DYING;
  // In the other states this timer runs down, but for a dying animal it counts up from 0 and
  // drives the fall.
  state_time = 0.0;
  target.reset();
  actor.stop();
  // Comes last, so the host meets an animal that is already DYING.
  mgr.on_death(*this);
}

// Ignored while an earlier reaction cools down, and during a flight, hunt, lunge or retreat, which
// a noise must not cut short.
void Animal::disturb(const Point2& source) {
  if (react_cool > 0.0 || state == FLEE || state == HUNT || state == ATTACK || state == RETREAT ||
      state == DYING)
    return;
  if (cls == "predator" || cls == "bold") return;
  if (cls == "prey" || cls == "cute") {
    _start_flee(source);
    return;
  }
  if (const auto t = _pick_target(source)) {
    target = t;
    state = WALK;
    state_time = 8.0;
    speed = 1.3 * walk_speed;
    set_anim(_move_clip(false), 1.25);
  }
  // Set even when no spot was found, so repeated noise does not search again in every call.
  react_cool = 4.0;
}

void Animal::tame() {
  tamed = true;
  // Plays the first clip with "Eat" in its name for 2.2 seconds. When that or the short idle runs
  // out, a tame animal without a home starts to follow.
  for (const auto& name : flavor_anims)
    if (name.find("Eat") != std::string::npos) {
      state = FLAVOR;
      state_time = 2.2;
      target.reset();
      set_anim(name);
      return;
    }
  _enter_idle(1.0);
}

void Animal::_check_player(const Point2& ppos, bool player_slow) {
  if (tamed || mgr.player_hidden() || state == DYING) return;
  const double d = dist2d(pos, ppos);
  if (cls == "prey" && d < 6.0 && react_cool <= 0.0) {
    _start_flee(ppos);
    return;
  }
  // HOLD is left out here so that the timer is not started afresh while the animal already stands
  // and watches.
  if ((cls == "bold" || cls == "predator") && d < 7.0 && state != HOLD && state != FLEE && state != HUNT &&
      react_cool <= 0.0) {
    state = HOLD;
    state_time = unseeded_rng().uniform(5.0, 9.0);
    set_anim(clip("Idle"));
    react_cool = 3.0;
    return;
  }
  // Follows a slow player who is neither too near nor too far, and joins in only from a resting
  // state.
  if (cls == "cute" && player_slow && d > 2.5 && d < 9.0 && (state == IDLE || state == FLAVOR) &&
      react_cool <= 0.0) {
    state = FOLLOW;
    state_time = unseeded_rng().uniform(6.0, 12.0);
    react_cool = 5.0;
  }
}

void Animal::update(double dt, const Point2& ppos) {
  _update_light(dt);
  // A thrown animal does nothing else, and its state timers stand still until it lands.
  if (launched) {
    _update_launch(dt);
    return;
  }
  if (state == DYING) {
    state_time += dt;
    // Tips over at 200 degrees per second and so lies flat after 0.45 seconds.
    root.set_r(static_cast<float>(std::min(90.0, 200.0 * state_time)));
    // The body is given up only once it is out of view as well, so it does not vanish before the
    // player's eyes.
    if (state_time > CORPSE_SETTLE && hidden) dead = true;
    return;
  }
  state_time -= dt;
  react_cool -= dt;
  attack_cool -= dt;
  _update_fade(dt);
  if (mgr.player_hidden() && !tamed && (state == HOLD || state == FOLLOW)) _enter_idle();
  // Looks for prey once a second, and only from a calm state. It runs ahead of the switch, so a
  // hunt found here begins in this same frame.
  if (cls == "predator" && (state == IDLE || state == FLAVOR || state == WALK || state == HOLD)) {
    _scan_cool -= dt;
    if (_scan_cool <= 0.0) {
      _scan_cool = 1.0;
      _scan_for_prey(ppos);
    }
  }

  switch (state) {
    case WALK: {
      if (!target || state_time <= 0.0) {
        _enter_idle();
        break;
      }
      const double d = _steer_step(dt, speed, ANIMAL_TURN_SPEED);
      // A blocked step returns -1 and ends the walk too.
      if (d < ANIMAL_ARRIVE_DIST) _enter_idle();
      _place(false, dt);
      break;
    }
    case FLEE: {
      if (!target || state_time <= 0.0) {
        _enter_idle();
        break;
      }
      const double d = _steer_step(dt, speed, 280.0);
      if (d < ANIMAL_ARRIVE_DIST) {
        // Arrived or blocked with time left: picks another spot away from the threat and keeps
        // running.
        if (const auto t = _pick_target(threat.value_or(pos)))
          target = t;
        else
          _enter_idle();
      }
      _place(false, dt);
      break;
    }
    case HUNT: {
      const auto tp = _target_pos(ppos);
      if (!tp || state_time <= 0.0) {
        // Has to happen here, since _enter_idle() does not forget the victim.
        hunt_target.clear();
        _enter_idle();
        break;
      }
      const double d = dist2d(pos, *tp);
      if (d > HUNT_GIVE_UP_DIST) {
        hunt_target.clear();
        _enter_idle();
      } else if (d <= ATTACK_RANGE && attack_cool <= 0.0) {
        // state_time becomes the lunge timer, so the time left for the hunt is put aside.
        _hunt_left = state_time;
        state = ATTACK;
        state_time = LUNGE_TIME;
        const double len = std::max(d, 0.000001);
        // The direction is fixed at the start of the lunge, so a victim that moves aside can
        // escape the bite.
        _lunge_dir = Point2{((*tp)[0] - pos[0]) / len, ((*tp)[1] - pos[1]) / len};
        set_anim(_move_clip(true), 1.4);
        mgr.call_now(*this, 1.15, 0.88);
      } else {
        target = tp;
        if (_steer_step(dt, speed, 210.0) < 0.0) _enter_idle(0.8);
        _place(false, dt);
      }
      _panic_cool -= dt;
      // The branches above may have ended the hunt, and then nothing nearby is alarmed.
      if (_panic_cool <= 0.0 && (state == HUNT || state == ATTACK)) {
        _panic_cool = 0.7;
        mgr.disturb(pos, PANIC_RADIUS);
      }
      break;
    }
    case ATTACK: {
      if (_lunge_dir) {
        const double step = 2.4 * walk_speed * dt;
        const double nx = pos[0] + (*_lunge_dir)[0] * step, ny = pos[1] + (*_lunge_dir)[1] * step;
        // A blocked lunge stays in place but still runs out its time and tries to bite.
        if (_step_ok(nx, ny)) pos = {nx, ny};
        _place(false, dt);
      }
      if (state_time <= 0.0) {
        _bite_target(ppos);
        attack_cool = ATTACK_COOLDOWN;
        // A kill has already put the animal to rest, and that must not be turned back into a hunt.
        if (state == ATTACK) {
          state = HUNT;
          // Leaves at least 5 seconds: with 2 left before the lunge the hunt goes on for 5.
          state_time = std::max(_hunt_left, 5.0);
        }
      }
      break;
    }
    case RETREAT: {
      // Raises health to half but never lowers it: 3 of 20 becomes 10, while 12 stays 12.
      const auto heal = [this] { hp = std::max(hp, max_hp / 2.0); };
      if (!target || state_time <= 0.0) {
        heal();
        _enter_idle();
        break;
      }
      const double d = _steer_step(dt, speed, 280.0);
      if (d < ANIMAL_ARRIVE_DIST) {
        if (const auto t = _pick_target(threat)) {
          target = t;
        } else {
          heal();
          _enter_idle();
        }
      }
      _place(false, dt);
      break;
    }
    case FOLLOW: {
      if (tamed) {
        // The home is set once, the first time the animal follows the player into a claim.
        if (mgr.has_sanctuary() && !home) {
          if (const auto claim = mgr.claim_at(pos[0], pos[1])) {
            home = claim;
            // plan is shared, so later walks of every animal that holds it are picked around the
            // claim.
            plan->home = *claim;
            _enter_idle();
            mgr.flash(display_name(species) + " is home \u2014 saved!");
            break;
          }
        }
        // Renewed every frame, so a tame animal does not stop following because time ran out.
        state_time = 5.0;
        const double d = dist2d(pos, ppos);
        // Too far behind to catch up: it is put within 2.5 of the player on each axis and snapped
        // to the ground there.
        if (d > 30.0) {
          auto& rng = unseeded_rng();
          const double ox = rng.uniform(-2.5, 2.5), oy = rng.uniform(-2.5, 2.5);
          pos = {ppos[0] + ox, ppos[1] + oy};
          _place(true);
        } else if (d > 2.5) {
          target = ppos;
          const bool running = d > 8.0 && clip("Run");
          set_anim(_move_clip(running), 1.0);
          const double spd = (running ? ANIMAL_RUN_MULT : 1.1) * walk_speed;
          // When the way is blocked it rests for 0.6 seconds, after which the IDLE branch sends it
          // after the player again.
          if (_steer_step(dt, spd, ANIMAL_TURN_SPEED) < 0.0) _enter_idle(0.6);
          _place(false, dt);
        } else {
          set_anim(clip("Idle"));
        }
        break;
      }
      const double d = dist2d(pos, ppos);
      if (state_time <= 0.0 || d > 14.0) {
        _enter_idle();
      } else if (d > 2.5) {
        target = ppos;
        set_anim(_move_clip(false));
        if (_steer_step(dt, 1.1 * walk_speed, ANIMAL_TURN_SPEED) < 0.0) _enter_idle();
        _place(false, dt);
      } else {
        set_anim(clip("Idle"));
      }
      break;
    }
    case HOLD: {
      const double dx = ppos[0] - pos[0], dy = ppos[1] - pos[1];
      if (dx != 0.0 || dy != 0.0) {
        const double turn = ANIMAL_TURN_SPEED * dt;
        heading += std::clamp(wrap180(heading_toward(dx, dy) - heading), -turn, turn);
        // The animal turns on the spot and _place() is not called here, so the new heading has to
        // go to the root directly.
        root.set_h(static_cast<float>(heading));
      }
      // Lets go beyond 12 though it starts within 7, so a player at the edge does not make it flip
      // between states.
      if (state_time <= 0.0 || std::hypot(dx, dy) > 12.0) _enter_idle();
      break;
    }
    case IDLE:
    case FLAVOR:
      if (state_time <= 0.0) {
        // Once it has a home, a tame animal picks its next action like the others.
        if (tamed && !home) {
          state = FOLLOW;
          state_time = 5.0;
        } else {
          _choose_next();
        }
      }
      break;
    case DYING:
      break;
  }
}

}  // namespace qorvale
