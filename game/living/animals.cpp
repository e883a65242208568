/*
 * Drives the animals frame by frame from one entry point, update. It first refreshes the player,
 * hour and night state that animals read back through the host calls, then scans for herds and
 * spawns, then steps each animal according to its camera distance, and finally reaps corpses and
 * sets loop volumes. The list _animals holds the animals themselves, while herds indexes the wild
 * ones by chunk, so taming or reaping one must also take it out of there. The scene root made in
 * the constructor lives until cleanup, which has to come last.
 */
#include "game/living/animals.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <nlohmann/json.hpp>

#include "engine/audio/sound.h"
#include "game/living/animal_data.h"
#include "game/world/config_sound.h"
#include "game/world/world.h"
#include "util/pymath.h"

namespace qorvale {

namespace {

constexpr double SPRINT_SCARE_RADIUS = 9.0;
constexpr double SPRINT_SCARE_PERIOD = 0.5;
constexpr double CALL_REF = 7.0, CALL_AUDIBLE = 40.0;
constexpr double LOD_STEP = 2.0;

bool is_cub(const std::string& species) { return species.ends_with("_Cub") || species == "Chick"; }

double planar(const Point2& a, const Point2& b) { return std::hypot(a[0] - b[0], a[1] - b[1]); }

}  // namespace

// The member order in the class matters: root reads peers before it is moved into _peers, and
// _models_ahead then reads the moved-in _peers. A missing "animals" folder only sets ec and leaves
// the model table empty.
AnimalManager::AnimalManager(AnimalPeers peers, const World& world)
    : root(peers.scene_root.attach_new_node("animals")),
      _peers(std::move(peers)),
      _world(world),
      _models_ahead("animal-models", _peers.assets) {
  std::error_code ec;
  std::vector<std::filesystem::path> models;
  for (const auto& dir : std::filesystem::directory_iterator(_peers.assets / "animals", ec)) {
    if (!dir.is_directory(ec)) continue;
    for (const auto& f : std::filesystem::directory_iterator(dir.path(), ec))
      if (f.path().extension() == ".glb" && f.is_regular_file(ec)) models.push_back(f.path());
  }
  // Directory order is unspecified, and members pick their model by index into these lists, so
  // sorting keeps the pick the same from run to run.
  std::sort(models.begin(), models.end());
  for (const auto& m : models) species_files[species_of(m.stem().string())].push_back(m);
  load_tamed();
}

// Defined here because the emitters map needs the complete HerdEmitter to delete its entries, and
// the header only declares it ahead of this class.
AnimalManager::~AnimalManager() = default;

double AnimalManager::hit_radius(const Animal& a) {
  return ANIMAL_HIT_RADIUS + ANIMAL_HIT_RADIUS_PER_HP * a.max_hp;
}

void AnimalManager::set_shadow_casting(const engine::NodePath& np, bool casts) {
  if (_peers.set_shadow_casting) _peers.set_shadow_casting(np, casts);
}

void AnimalManager::push_irradiance(const engine::NodePath& np, const glm::vec3& rgb) {
  if (_peers.push_irradiance) _peers.push_irradiance(np, rgb);
}

void AnimalManager::hurt_player(double amount, const std::array<double, 3>& source,
                                const std::string& killer) {
  if (_peers.hurt_player) _peers.hurt_player(amount, source, killer);
}

// An absent sanctuary system and a point without a claim both give nullopt; has_sanctuary tells
// them apart.
std::optional<Point2> AnimalManager::claim_at(double x, double y) const {
  return _peers.claim_at ? _peers.claim_at(x, y) : std::nullopt;
}

void AnimalManager::flash(const std::string& msg) {
  if (_peers.flash) _peers.flash(msg);
}

void AnimalManager::on_death(Animal& a) {
  a.death_seq = ++_death_seq;
  if (!a.tamed) return;
  ++lost;
  flash(display_name(a.species) + " lost...");
}

void AnimalManager::disturb(const Point2& pos, double radius) {
  // A reaction never changes the list, but a copy keeps the walk safe whatever it does.
  const auto list = _animals;
  for (const auto& a : list)
    if (planar(a->pos, pos) < radius) a->disturb(pos);
}

// Treats each animal as a sphere resting on its feet. The direction must be of unit length, since
// the dot product is used as a distance: with rel (10, 1, 0) and direction (1, 0, 0), tc is 10 and
// the miss distance 1, a hit if r is at least 1. The returned t is the closest approach to the
// centre, not the entry into the sphere; a miss returns null and t_max.
std::pair<std::shared_ptr<Animal>, double> AnimalManager::nearest_on_ray(const glm::dvec3& origin,
                                                                         const glm::dvec3& direction,
                                                                         double t_max) const {
  std::shared_ptr<Animal> best;
  double best_t = t_max;
  for (const auto& a : _animals) {
    if (a->state == Animal::DYING) continue;
    const double r = hit_radius(*a);
    const glm::dvec3 rel = glm::dvec3(a->pos[0], a->pos[1], a->z + r) - origin;
    const double tc = glm::dot(rel, direction);
    if (tc < 0.0 || tc > best_t) continue;
    const glm::dvec3 off = rel - direction * tc;
    if (glm::dot(off, off) <= r * r) {
      best = a;
      best_t = tc;
    }
  }
  return {best, best_t};
}

// Moves the animal from its chunk's herd to a plan of its own, centred where it stands. The tamed
// key never equals a chunk key, so _despawn passes it by, and the raised sequence number keeps the
// keys of tamed animals apart.
void AnimalManager::tame(Animal& a) {
  if (a.plan && !a.plan->key.tamed) {
    const auto it = herds.find(ChunkKey{a.plan->key.a, a.plan->key.b});
    if (it != herds.end())
      std::erase_if(it->second, [&](const std::shared_ptr<Animal>& m) { return m.get() == &a; });
  }
  ++_tamed_seq;
  a.plan = std::make_shared<HerdPlan>(
      HerdPlan{PlanKey{true, _tamed_seq, 0}, a.cls, {a.species}, a.pos, ANIMAL_TERRITORY_RADIUS});
  a.tame();
  if (audio() && _peers.play) _peers.play("ui/success", 0.85);
}

std::vector<std::shared_ptr<Animal>> AnimalManager::tamed_animals() const {
  std::vector<std::shared_ptr<Animal>> out;
  for (const auto& a : _animals)
    if (a->tamed && a->state != Animal::DYING) out.push_back(a);
  return out;
}

void AnimalManager::set_enabled(bool on) {
  if (on == enabled) return;
  enabled = on;
  if (on)
    root.show();
  else
    root.hide();
}

void AnimalManager::update(double dt, const PlayerPose& player) {
  if (!enabled) return;
  const glm::dvec3 cam = _peers.camera_pos ? _peers.camera_pos() : player.pos;
  const Point2 ppos{player.pos.x, player.pos.y};
  _ppos = ppos;
  _player_hidden = player.flying;
  // Without a clock or an hour it is noon, hence day. The remainder wraps long counts: hour 25
  // becomes 1, which is night.
  const double hour = _peers.hour ? util::fmod_py(_peers.hour().value_or(12.0), 24.0) : 12.0;
  _is_night = hour < 6.0 || hour >= 19.5;

  // The timer runs down only while sprinting and starts at zero, so the first sprint scares at
  // once and later scares come at most every half second.
  if (player.running) {
    _sprint_t -= dt;
    if (_sprint_t <= 0.0) {
      disturb(ppos, SPRINT_SCARE_RADIUS);
      _sprint_t = SPRINT_SCARE_PERIOD;
    }
  }

  _scan_t -= dt;
  if (_scan_t <= 0.0) {
    _scan_t = ANIMAL_SCAN_PERIOD;
    _scan(ppos);
  }

  // One record per frame. A record that fails to spawn goes to the back, so it cannot hold up the
  // others.
  if (!_tamed_pending.empty() && !player.frozen) {
    util::Json rec = std::move(_tamed_pending.front());
    _tamed_pending.erase(_tamed_pending.begin());
    if (!_spawn_tamed(rec, ppos)) _tamed_pending.push_back(std::move(rec));
  }

  _spawn_one();

  const bool player_slow = player.moving && !player.running && !player.crouched;
  constexpr double HIDE2 = ANIMAL_HIDE_DIST * ANIMAL_HIDE_DIST;
  constexpr double ANIM2 = ANIMAL_ANIM_CULL_DIST * ANIMAL_ANIM_CULL_DIST;
  int animated = 0;
  const auto list = _animals;
  for (const auto& a : list) {
    const double dx = a->pos[0] - cam.x, dy = a->pos[1] - cam.y;
    const double d2 = dx * dx + dy * dy;
    if (d2 > HIDE2) {
      if (!a->hidden) {
        a->root.hide();
        a->hidden = true;
        a->set_animating(false);
      }
      // Hidden animals still live on, but in steps of about two seconds, and they neither notice
      // the player nor call.
      a->lod_accum += dt;
      if (a->lod_accum >= LOD_STEP) {
        a->update(a->lod_accum, ppos);
        a->lod_accum = 0.0;
      }
      continue;
    }
    if (a->hidden) {
      a->root.show();
      a->hidden = false;
    }
    a->set_animating(d2 < ANIM2);
    if (a->animating) {
      ++animated;
      if (a->state != Animal::DYING) a->_check_player(ppos, player_slow);
    }
    a->update(dt, ppos);
    if (a->state != Animal::DYING) _species_call(*a, std::sqrt(d2), dt);
  }

  std::vector<Animal*> corpses;
  for (const auto& a : _animals)
    if (a->state == Animal::DYING && a->state_time > CORPSE_SETTLE && !a->launched)
      corpses.push_back(a.get());
  if (corpses.size() > static_cast<std::size_t>(CORPSE_MAX)) {
    // Oldest deaths go first: with CORPSE_MAX + 2 settled corpses, the two lowest death_seq are
    // marked and reaped just below. Launched bodies do not count.
    std::sort(corpses.begin(), corpses.end(),
              [](const Animal* x, const Animal* y) { return x->death_seq < y->death_seq; });
    for (std::size_t i = 0; i + CORPSE_MAX < corpses.size(); ++i) corpses[i]->dead = true;
  }

  std::erase_if(_animals, [this](const std::shared_ptr<Animal>& a) {
    if (!a->dead) return false;
    if (!a->plan->key.tamed) {
      const auto it = herds.find(ChunkKey{a->plan->key.a, a->plan->key.b});
      if (it != herds.end()) std::erase(it->second, a);
    }
    a->cleanup();
    return true;
  });

  for (auto& [key, emitter] : emitters) emitter->update(cam);
  stats["active"] = static_cast<int>(_animals.size());
  stats["animated"] = animated;
}

// Looks for sounds under the full species name, then drops the last "_" part until a folder yields
// some: "Wolf_Cub" would fall back to "Wolf". An empty result is cached too, so a silent species
// does not reread the disk.
const std::vector<std::shared_ptr<engine::Sound>>& AnimalManager::_bank_for(const std::string& species) {
  if (const auto it = _call_banks.find(species); it != _call_banks.end()) return it->second;
  std::vector<std::shared_ptr<engine::Sound>> bank;
  std::string stem = species;
  while (!stem.empty() && bank.empty()) {
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (const auto& f : std::filesystem::directory_iterator(_peers.sounds / "animals" / stem, ec)) {
      const auto ext = f.path().extension();
      if ((ext == ".wav" || ext == ".ogg") && f.is_regular_file(ec)) files.push_back(f.path());
    }
    std::sort(files.begin(), files.end());
    if (_peers.load_sfx)
      for (const auto& f : files)
        if (auto snd = _peers.load_sfx(f)) bank.push_back(std::move(snd));
    const auto cut = stem.rfind('_');
    stem = cut == std::string::npos ? std::string() : stem.substr(0, cut);
  }
  return _call_banks.emplace(species, std::move(bank)).first->second;
}

void AnimalManager::call_now(Animal& a, double gain, double rate) {
  if (!audio()) return;
  const auto& bank = _bank_for(a.species);
  if (bank.empty()) return;
  // Uses the player position from the last update. At distance 14 the gain is 0.5 * 0.65 = 0.325;
  // a gain factor of 4 makes 1.3, which is capped at 1 before the effects volume applies.
  const double v = _att(planar(a.pos, _ppos), CALL_REF, CALL_AUDIBLE) * gain;
  if (v <= 0.0) return;
  auto& rng = unseeded_rng();
  a.call_cool = rng.uniform(8.0, 30.0);
  const auto& snd =
      bank[static_cast<std::size_t>(rng.randint(0, static_cast<std::int64_t>(bank.size()) - 1))];
  snd->set_volume(std::min(1.0, v) * SFX_VOLUME);
  snd->set_play_rate(rate * rng.uniform(0.96, 1.04) * (is_cub(a.species) ? 1.22 : 1.0));
  snd->play();
}

void AnimalManager::_species_call(Animal& a, double d, double dt) {
  if (!audio() || d > CALL_AUDIBLE) return;
  a.call_cool -= dt;
  if (a.call_cool > 0.0) return;
  auto& rng = unseeded_rng();
  // Set before the bank is checked, so a species without sounds also waits out the pause.
  a.call_cool = rng.uniform(8.0, 30.0);
  const auto& bank = _bank_for(a.species);
  if (bank.empty()) return;
  const auto& snd =
      bank[static_cast<std::size_t>(rng.randint(0, static_cast<std::int64_t>(bank.size()) - 1))];
  snd->set_volume(_att(d, CALL_REF, CALL_AUDIBLE) * SFX_VOLUME);
  snd->set_play_rate(rng.uniform(0.94, 1.06) * (is_cub(a.species) ? 1.22 : 1.0));
  snd->play();
}

void AnimalManager::cleanup() {
  // The keys are copied first because _despawn erases from herds, which would break a walk over
  // the map itself.
  std::vector<ChunkKey> keys;
  for (const auto& [key, members] : herds) keys.push_back(key);
  for (const auto& key : keys) _despawn(key);
  for (auto& [key, emitter] : emitters) emitter->stop();
  emitters.clear();
  _spawn_queue.clear();
  for (const auto& a : _animals) a->cleanup();
  _animals.clear();
  root.remove_node();
}

}  // namespace qorvale
