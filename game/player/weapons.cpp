/*
 * Turns trigger, selection and holster input into shots, sounds, animations and HUD text, all
 * timed on _clock, which only update() advances. Input calls mostly record state; update() then
 * ages the timers, finishes a reload, decides whether to fire and picks the looping clip. A shot
 * goes through _try_fire to either _hitscan, which settles its damage at once, or a lobbed bolt
 * whose callback later enters _detonate. Models, meta files and sound pools are loaded on first
 * use and cached by key, failures included, so a missing asset costs one lookup and the weapon
 * still works.
 */
#include "game/player/weapons.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <glm/geometric.hpp>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/audio/sound.h"
#include "game/player/combat.h"
#include "game/player/player.h"
#include "game/world/blocklookup.h"
#include "game/world/config_sound.h"
#include "game/world/config_weapons.h"
#include "game/world/world.h"
#include "util/console.h"
#include "util/fs.h"

namespace qorvale {

namespace {

// Seconds. DRAW_TIME, RELOAD_TIME and SHOT_TIME stand in when the meta file gives no usable
// duration for the clip; DRAW_BLOCK is the shorter wait when there is no draw clip to play.
constexpr double DRAW_TIME = 0.9;
constexpr double DRAW_BLOCK = 0.3;
constexpr double RELOAD_TIME = 2.0;
constexpr double SHOT_TIME = 0.4;

// Accepts a JSON number or a string that is a number to its last character: "1.5" gives 1.5,
// "1.5s" gives nothing. Negative, infinite and NaN values are refused too, because the result is
// added to _clock and would corrupt the deadlines.
std::optional<double> read_duration(const nlohmann::json& v) {
  double d = 0.0;
  if (v.is_number()) {
    d = v.get<double>();
  } else if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    size_t used = 0;
    try {
      d = std::stod(s, &used);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    if (used != s.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(d) || d < 0.0) return std::nullopt;
  return d;
}

// Where a ray from `origin` along `dir` enters a cell, never behind the origin.
double ray_cell_t(const Cell& c, const glm::dvec3& origin, const glm::dvec3& dir) {
  // Each axis gives the interval in which the ray is between the cell's two faces, and the latest
  // of the three entries is the entry into the cell. From x = 2.5 along +x, cell 5 gives t0 = 2.5
  // and t1 = 3.5, so 2.5. An origin inside the cell gives 0. The exit is not checked, so the
  // caller must pass a cell the ray really meets.
  double t = 0.0;
  for (int k = 0; k < 3; ++k) {
    // An axis the ray barely moves along cannot decide the entry, and dividing by it would blow
    // up.
    if (std::abs(dir[k]) < 1e-9) continue;
    const double t0 = (c[k] - origin[k]) / dir[k], t1 = (c[k] + 1 - origin[k]) / dir[k];
    t = std::max(t, std::min(t0, t1));
  }
  return std::max(t, 0.0);
}

std::string lower_spaced(std::string s) {
  for (char& ch : s) ch = ch == '_' ? ' ' : char(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

}  // namespace

// A clip that is unknown and a clip listed without a readable duration both give the fallback;
// lists() tells the two apart.
double WeaponMeta::duration(const std::string& clip, double fallback) const {
  const auto it = anims.find(clip);
  return it != anims.end() && it->second ? *it->second : fallback;
}

WeaponMeta read_weapon_meta(const std::filesystem::path& path) {
  WeaponMeta meta;
  std::ifstream in(path, std::ios::binary);
  if (!in) return meta;
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions turned off, bad JSON comes back as a discarded value and ends in the defaults
  // instead of a throw.
  const auto doc = nlohmann::json::parse(text.str(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return meta;
  if (const auto a = doc.find("anims"); a != doc.end() && a->is_object()) {
    for (const auto& [clip, entry] : a->items()) {
      std::optional<double> d;
      if (entry.is_object())
        if (const auto ds = entry.find("duration_s"); ds != entry.end()) d = read_duration(*ds);
      // Stored even when d is empty: the key alone makes lists() true, so the clip still plays,
      // timed by the caller's fallback.
      meta.anims[clip] = d;
    }
  }
  if (const auto m = doc.find("muzzle"); m != doc.end() && m->is_array() && m->size() == 3) {
    glm::dvec3 p;
    // All or nothing: one bad component leaves the whole default muzzle in place rather than
    // mixing the two.
    bool ok = true;
    for (int k = 0; k < 3; ++k) {
      ok = ok && (*m)[k].is_number() && std::isfinite((*m)[k].get<double>());
      if (ok) p[k] = (*m)[k].get<double>();
    }
    if (ok) meta.muzzle = p;
  }
  if (const auto b = doc.find("base_clip"); b != doc.end() && b->is_string())
    meta.base_clip = b->get<std::string>();
  return meta;
}

WeaponSystem::WeaponSystem(WeaponPeers app, World& world, const Player& player)
    : _app(std::move(app)), _world(world), _player(player) {
  for (const auto& [key, s] : SPECS()) ammo[key] = s.mag;
  fx = std::make_unique<WeaponFx>(_app.fx, world, _app.vm_root);
}

WeaponSystem::~WeaponSystem() = default;

// Null while blocks are held, since "blocks" is no key of SPECS; callers use that as their test
// for a drawn weapon.
const WeaponSpec* WeaponSystem::spec() const {
  const auto it = SPECS().find(mode);
  return it == SPECS().end() ? nullptr : &it->second;
}

bool WeaponSystem::_player_blocked() const {
  return _player.frozen || (_player.combat != nullptr && _player.combat->dead);
}

void WeaponSystem::_flash(const std::string& text) {
  if (_app.flash) _app.flash(text);
}

// Works on the current mode, so select() must call it before changing mode. It searches actors
// directly, because _actor() would load a model just to hide it.
void WeaponSystem::_put_away_model() {
  if (auto it = actors.find(mode); it != actors.end() && !it->second.is_empty()) {
    it->second.stop();
    it->second.hide();
  }
}

void WeaponSystem::select(const std::string& new_mode) {
  if (new_mode == mode) return;
  if (new_mode != "blocks" && !SPECS().contains(new_mode)) return;
  _put_away_model();
  mode = new_mode;
  // A press or reload begun with the old weapon must not carry over. An interrupted reload adds no
  // rounds; _cooldown is left running, so switching weapons does not shorten the wait after a
  // shot.
  _trigger = _prev_trigger = _pressed = false;
  _reloading = false;
  _loop.reset();
  if (mode == "blocks") {
    if (_app.set_weapon_mode) _app.set_weapon_mode(false);
    if (_app.set_weapon) _app.set_weapon(std::nullopt);
    _flash("blocks");
    return;
  }
  // Set only for real weapons, so going to blocks keeps the last one for toggle() and
  // cycle_weapon().
  _selected = mode;
  if (_app.set_weapon_slot) _app.set_weapon_slot(mode);
  _deploy(mode);
}

// Shared by select() and unholstering, so both pay the draw delay. The key must be in SPECS, or
// at() throws. At _clock 10, a "Get" clip without a duration allows fire from 10.9, and a weapon
// without that clip from 10.3.
void WeaponSystem::_deploy(const std::string& key) {
  if (_app.set_weapon_mode) _app.set_weapon_mode(true);
  const WeaponMeta& meta = _meta(key);
  engine::Actor* actor = _actor(key);
  if (actor) actor->show();
  _loop.reset();
  fx->set_muzzle(meta.muzzle);
  if (actor && actor->has_clip("Get") && meta.lists("Get")) {
    actor->play("Get");
    _busy_until = _clock + meta.duration("Get", DRAW_TIME);
  } else {
    _busy_until = _clock + DRAW_BLOCK;
  }
  const WeaponSpec& s = SPECS().at(key);
  _play(s.draw_pool.empty() ? "weapon_select" : s.draw_pool);
  _hud_ammo();
  _flash(lower_spaced(s.label));
}

// Reads the file once per weapon. The returned reference stays valid as other weapons are added,
// because map nodes do not move.
const WeaponMeta& WeaponSystem::_meta(const std::string& key) {
  if (auto it = metas.find(key); it != metas.end()) return it->second;
  const std::string stem = SPECS().at(key).stem();
  return metas.emplace(key, read_weapon_meta(_app.weapons_dir / (stem + ".glb.meta.json"))).first->second;
}

engine::Actor* WeaponSystem::_actor(const std::string& key) {
  if (auto it = actors.find(key); it != actors.end()) return it->second.is_empty() ? nullptr : &it->second;
  // The empty slot is made before anything can fail, so a failed load is remembered and later
  // calls return null without touching the disk or repeating the message.
  engine::Actor& actor = actors[key];
  if (!_app.clock || !_app.vm_root) return nullptr;
  const auto path = _app.weapons_dir / (SPECS().at(key).stem() + ".glb");
  // A weapon without its model still fires, sounds and shows on the HUD.
  actor = std::filesystem::is_regular_file(path) ? engine::Actor(path, *_app.clock) : engine::Actor();
  if (actor.is_empty()) {
    util::say(fmt::format("[weapons] cannot load {}: {} works without a model", util::path_text(path), key));
    return nullptr;
  }
  actor.set_blend(true);
  actor.set_bounds_infinite();
  actor.set_final(true);
  actor.reparent_to(_app.vm_root);
  actor.hide();
  if (_app.set_glass) {
    // Remembers which nodes were switched to glass so that cleanup() can switch the same ones
    // back.
    auto& glass = glass_nps[key];
    for (const engine::NodePath& np : actor.find_all_matches("**/+GeomNode")) {
      const std::string name = lower_spaced(np.get_name());
      if (name.find("glass") != std::string::npos || name.find("sight") != std::string::npos ||
          name.find("reticle") != std::string::npos) {
        _app.set_glass(np, true);
        glass.push_back(np);
      }
    }
  }
  if (_app.refresh_skinning_budget) _app.refresh_skinning_budget();
  if (_app.set_srgb_inputs) _app.set_srgb_inputs(true);
  return &actor;
}

void WeaponSystem::cycle_weapon(int d) {
  if (_player_blocked()) return;
  int i = 0;
  for (int k = 0; k < int(WEAPON_ORDER.size()); ++k)
    if (_selected == WEAPON_ORDER[k]) i = k;
  const int n = int(WEAPON_ORDER.size());
  // C++ keeps the sign of a remainder, so n is added before the second one: with four weapons, i =
  // 0 and d = -1 give -1, then 3, the last weapon.
  select(WEAPON_ORDER[((i + d) % n + n) % n]);
}

void WeaponSystem::set_holstered(bool on) {
  if (on == _holstered) return;
  _holstered = on;
  // With blocks in hand only the flag changes; there is no model or ammo line to hide or bring
  // back.
  if (!active()) return;
  if (on) {
    _trigger = _prev_trigger = _pressed = false;
    _reloading = false;
    _loop.reset();
    _put_away_model();
    if (_app.set_weapon) _app.set_weapon(std::nullopt);
  } else {
    _deploy(mode);
  }
}

void WeaponSystem::set_trigger(bool held) {
  // A click can press and release between two updates; the press still counts once.
  if (held && !_trigger) _pressed = true;
  _trigger = held;
}

// Only starts the reload: update() fills the magazine at _reload_end, and _busy_until holds fire
// until the same moment. The null test comes first so that ammo[mode] never adds an entry for
// "blocks".
void WeaponSystem::reload() {
  const WeaponSpec* s = spec();
  if (!s || _reloading || _holstered || ammo[mode] >= s->mag) return;
  _reloading = true;
  const double dur = _meta(mode).duration("Reload", RELOAD_TIME);
  if (engine::Actor* a = _actor(mode); a && a->has_clip("Reload")) a->play("Reload");
  _reload_end = _busy_until = _clock + dur;
  _play(s->reload_pool);
}

void WeaponSystem::cycle_nuke_level() {
  // Steps 1, 2, 3 and back to 1. A lob already in flight keeps the level it was fired with.
  nuke_level = nuke_level % 3 + 1;
  _flash(fmt::format("nuke level {} ({}x destruction)", nuke_level, int(NUKE_LEVEL_MULT().at(nuke_level))));
  _play("weapon_select");
  _hud_ammo();
}

void WeaponSystem::toggle() {
  if (_player_blocked()) return;
  select(active() ? "blocks" : _selected);
}

void WeaponSystem::_hud_ammo() {
  const WeaponSpec* s = spec();
  if (!s || !_app.set_weapon) return;
  std::string text = s->label;
  if (s->nuke_level > 0 && nuke_level >= 2) text += fmt::format(" L{}", nuke_level);
  _app.set_weapon(fmt::format("{} {}/{}", text, ammo[mode], s->mag));
}

// Picks a random sound of the pool with up to 3 percent change of pitch, so repeated shots do not
// sound identical. With sfx_level false the volume is used as given, without SFX_VOLUME.
void WeaponSystem::_play(const std::string& pool, double volume, double rate, bool sfx_level) {
  if (!_app.sfx || pool.empty()) return;
  auto it = _pools.find(pool);
  if (it == _pools.end()) {
    std::vector<std::shared_ptr<engine::Sound>> sounds;
    for (const auto& dir : {_app.sounds_dir / "weapons" / pool, _app.sounds_dir / pool}) {
      std::error_code ec;
      if (!std::filesystem::is_directory(dir, ec)) continue;
      std::vector<std::filesystem::path> files;
      for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        const auto ext = e.path().extension();
        if (ext == ".wav" || ext == ".ogg") files.push_back(e.path());
      }
      // Directory order is unspecified; sorting makes the seeded random picks the same on every
      // machine.
      std::sort(files.begin(), files.end());
      for (const auto& f : files)
        if (auto snd = _app.sfx->load_sfx(f)) sounds.push_back(std::move(snd));
      // The first folder that exists wins, even if nothing in it loads; the two are never merged.
      break;
    }
    // Cached even when empty, so a missing folder is looked up once.
    it = _pools.emplace(pool, std::move(sounds)).first;
  }
  if (it->second.empty()) return;
  // The remainder keeps the index inside the pool should the product ever round up to its size.
  auto& snd = it->second[size_t(_rng.uniform() * double(it->second.size())) % it->second.size()];
  snd->set_volume(sfx_level ? volume * SFX_VOLUME : volume);
  snd->set_play_rate(rate * _rng.uniform(0.97, 1.03));
  snd->play();
}

// Assumes a drawn weapon, as at(mode) throws for "blocks"; update() checks that first. An empty
// magazine turns the trigger pull into a reload.
void WeaponSystem::_try_fire() {
  if (_cooldown > 0.0 || _clock < _busy_until) return;
  const WeaponSpec base = SPECS().at(mode);
  if (ammo[mode] <= 0) {
    reload();
    return;
  }
  ammo[mode] -= 1;
  // Counted down in whole updates, so the real interval rounds up to a frame: a cooldown of 0.1 at
  // dt = 0.016 allows the next shot after 7 updates, 0.112 s.
  _cooldown = base.cooldown;
  engine::Actor* actor = _actor(mode);
  if (actor && actor->has_clip(base.fire_clip)) {
    actor->play(base.fire_clip);
    // Holds back only the idle and walk loops; the next shot waits on _cooldown, not on this clip.
    _anim_until = _clock + _meta(mode).duration(base.fire_clip, SHOT_TIME);
  }
  _loop.reset();
  _play(base.fire_pool);
  fx->flash(base.flash);

  const engine::NodePath& root = _app.scene_root;
  // Hitscan aims from the camera, so the shot lands where the view points, while tracers and lobs
  // start at the muzzle.
  const glm::dvec3 origin(_app.camera.get_pos(root));
  const glm::dvec3 dir =
      glm::normalize(glm::dvec3(root.get_relative_vector(_app.camera, {0.0f, 1.0f, 0.0f})));
  const glm::dvec3 muzzle(fx->flash_np.get_pos(root));
  if (base.kind == "lob") {
    const WeaponSpec s = base.nuke_level > 0 ? nuke_scaled(base, nuke_level) : base;
    glm::dvec3 d = dir;
    if (s.pitch != 0.0) {
      const glm::dvec3 up =
          glm::normalize(glm::dvec3(root.get_relative_vector(_app.camera, {0.0f, 0.0f, 1.0f})));
      const double p = glm::radians(s.pitch);
      // Tilts the aim towards the camera's own up axis, so it works at any view angle. Both
      // vectors are unit length and perpendicular, so d stays unit length: a pitch of 10 degrees
      // gives 0.985 dir + 0.174 up.
      d = dir * std::cos(p) + up * std::sin(p);
    }
    // The spec is captured by value because the player may switch weapon or nuke level before the
    // bolt lands.
    fx->spawn_lob(s, muzzle, d,
                  [this, s](const glm::dvec3& pos, std::optional<Cell> cell, std::optional<Cell> face) {
                    _detonate(s, pos, cell, face);
                  });
  } else {
    _hitscan(base, origin, dir, muzzle);
  }
  if (_app.animals) _app.animals->disturb({_player.pos.x, _player.pos.y}, GUNSHOT_SCARE_RADIUS);
  _hud_ammo();
}

// Needs a unit dir, since every t here is used as a distance. With a plant at 4, an animal at 7
// and a wall at 10, t_block is 4 and cover 10, so the animal is hit; without it the shot stops at
// the plant.
void WeaponSystem::_hitscan(const WeaponSpec& s, const glm::dvec3& origin, const glm::dvec3& dir,
                            const glm::dvec3& muzzle) {
  const auto hit = raycast(_world, origin, dir, s.range, true);
  const double t_block = hit ? ray_cell_t(hit->cell, origin, dir) : s.range;
  double cover = t_block;
  if (hit && PLANT()[size_t(_world.block_at(hit->cell[0], hit->cell[1], hit->cell[2]))]) {
    // Plants hide no animal: the cover is the solid cell behind them.
    const auto solid = raycast(_world, origin, dir, s.range, false);
    cover = solid ? ray_cell_t(solid->cell, origin, dir) : s.range;
  }
  if (_app.animals) {
    if (auto [animal, t] = _app.animals->nearest_on_ray(origin, dir, cover); animal) {
      _damage_animal(*animal, s.damage, std::nullopt);
      fx->spawn_tracer(s, muzzle, dir, glm::length(origin + dir * t - muzzle));
      // A shot that strikes an animal leaves no mark on the block behind it.
      return;
    }
  }
  const glm::dvec3 point = origin + dir * t_block;
  if (hit && _app.bullet_hit) _app.bullet_hit(hit->cell, hit->face, point, dir);
  fx->spawn_tracer(s, muzzle, dir, glm::length(point - muzzle));
}

void WeaponSystem::_damage_animal(WeaponTarget& animal, double amount, std::optional<glm::dvec2> source) {
  // A direct shot passes no source and is taken to come from the player; a blast passes its own
  // centre.
  const glm::dvec2 src = source.value_or(glm::dvec2(_player.pos.x, _player.pos.y));
  // Only the killing hit goes on to the tally and message.
  if (!animal.apply_damage(amount, src)) return;
  const std::string name = lower_spaced(animal.species());
  if (animal.behaviour() == "predator") {
    kills["predator"] += 1;
    _flash(name + " down");
  } else {
    kills["friendly"] += 1;
    _flash("you shot a " + name + "!");
  }
}

void WeaponSystem::_detonate(const WeaponSpec& s, const glm::dvec3& pos, std::optional<Cell> cell,
                             std::optional<Cell> face) {
  const glm::dvec3 eye(_app.camera ? glm::dvec3(_app.camera.get_pos(_app.scene_root)) : _player.pos);
  const double d = glm::length(pos - eye);
  if (s.nuke_level > 0) {
    const auto [volume, delay] = nuke_boom(s.nuke_level, d);
    _booms.push_back({_clock + delay, s.explode_pool, volume, s.explode_rate, false});
  } else {
    // The sound arrives after the time it needs to reach the listener. Volume falls linearly, 0.5
    // at distance 45, and stays at 0.35 from 58.5 on, so a far blast is still heard.
    _booms.push_back(
        {_clock + d / SOUND_SPEED, s.explode_pool, std::max(0.35, 1.0 - d / 90.0), s.explode_rate, true});
  }
  const double r = s.splash_radius;
  const glm::dvec2 blast(pos.x, pos.y);
  if (_app.animals && r > 0.0) {
    for (WeaponTarget* a : _app.animals->all()) {
      const glm::dvec3 f = a->feet();
      // Falloff uses horizontal distance only, with height as a separate yes or no limit: at a
      // quarter of the radius a target takes 75 percent of the damage. Walls give no cover.
      const double da = glm::length(glm::dvec2(f.x, f.y) - blast);
      if (da < r && std::abs(f.z - pos.z) < s.splash_z) {
        _damage_animal(*a, s.damage * (1.0 - da / r), blast);
        // Runs even when the damage has just killed the animal, so the pointer must outlive
        // apply_damage().
        a->launch_from(blast, (1.0 - da / r) * s.launch_power);
      }
    }
  }
  // The shooter gets no exemption and takes the same falloff as the animals.
  const double dp = glm::length(glm::dvec2(_player.pos.x, _player.pos.y) - blast);
  if (r > 0.0 && dp < r && std::abs(_player.pos.z - pos.z) < s.splash_z && _player.combat)
    _player.combat->hurt(s.damage * (1.0 - dp / r));
  if (_app.crater)
    _app.crater(pos, cell, face,
                s.crater_radius > 0.0 ? std::optional<double>(s.crater_radius) : std::nullopt);
  // Twice the splash radius but at least 20: a radius of 8 scares to 20, one of 15 to 30.
  if (_app.animals) _app.animals->disturb(blast, std::max(20.0, 2.0 * r));
}

void WeaponSystem::update(double dt, const Player& player) {
  _clock += dt;
  _cooldown = std::max(0.0, _cooldown - dt);
  // Effects and queued booms run before the holster test, so bolts in flight and pending sounds
  // carry on after the weapon is put away.
  fx->update(dt);
  while (!_booms.empty() && _booms.front().due <= _clock) {
    const Boom b = _booms.front();
    _booms.pop_front();
    _play(b.pool, b.volume, b.rate, b.sfx_level);
  }
  if (!active() || _holstered) {
    _pressed = false;
    _prev_trigger = _trigger;
    return;
  }
  // Done before the firing test, so a held automatic can shoot in the very update that ends its
  // reload.
  if (_reloading && _clock >= _reload_end) {
    _reloading = false;
    ammo[mode] = SPECS().at(mode).mag;
    _hud_ammo();
  }
  const bool blocked = player.frozen || (player.combat != nullptr && player.combat->dead);
  if (!blocked) {
    // A fresh press, including one already released since the last update. Automatic weapons also
    // fire while the trigger is merely held.
    const bool edge = _pressed || (_trigger && !_prev_trigger);
    if (SPECS().at(mode).mode == "auto" ? _trigger || edge : edge) _try_fire();
  }
  // Cleared whether or not a shot went off: a click made during a cooldown or while the player is
  // blocked is dropped, not saved for later.
  _pressed = false;
  _prev_trigger = _trigger;

  // Looks only at models already loaded; contains() keeps the [] from adding an empty slot, which
  // _actor() would read as a failed load.
  engine::Actor* actor = actors.contains(mode) && !actors[mode].is_empty() ? &actors[mode] : nullptr;
  if (!actor || _clock < _busy_until || _clock < _anim_until) return;
  const WeaponMeta& meta = _meta(mode);
  std::string want = player.is_running && meta.lists("Run")   ? "Run"
                     : player.is_moving && meta.lists("Walk") ? "Walk"
                                                              : "Idle";
  // A model without the wanted clip falls back to the base clip named in its meta file.
  if (!meta.lists(want)) want = meta.base_clip;
  // Starts a loop only when it changes; calling loop() every frame would keep restarting it.
  if (_loop != want) {
    actor->loop(want);
    _loop = want;
  }
}

void WeaponSystem::cleanup() {
  _booms.clear();
  // Glass is undone first, while the models that own these nodes still exist.
  if (_app.set_glass)
    for (auto& [key, nps] : glass_nps)
      for (const auto& np : nps)
        if (!np.is_empty()) _app.set_glass(np, false);
  glass_nps.clear();
  for (auto& [key, actor] : actors)
    if (!actor.is_empty()) actor.cleanup();
  actors.clear();
  if (fx) fx->cleanup();
}

}  // namespace qorvale
