#pragma once

// The weapon system: which of the four weapons is drawn, their animated models in the
// player's hands, ammunition and reloading, the firing cadence, the damage of a shot or a
// blast, the sounds and the tally of animals killed. Hitscan weapons decide their hit when
// they fire; lobbed ones fly a real projectile whose blast hurts everybody in range and
// carves a crater. Nothing is saved. Every peer is optional. Main thread only.

#include <array>
#include <deque>
#include <filesystem>
#include <functional>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/model/actor.h"
#include "game/player/interact.h"
#include "game/player/weapon_data.h"
#include "game/player/weapon_fx.h"
#include "util/mtrng.h"

namespace engine {
class Clock;
class Sound;
class SoundManager;
}  // namespace engine

namespace qorvale {

class Player;
class World;

// One animal as the weapons see it.
class WeaponTarget {
 public:
  virtual ~WeaponTarget() = default;
  virtual std::string species() const = 0;    // with underscores, such as "Polar_Bear"
  virtual std::string behaviour() const = 0;  // "predator" or another class
  virtual glm::dvec3 feet() const = 0;
  // True when this hit killed it.
  virtual bool apply_damage(double amount, const glm::dvec2& source) = 0;
  virtual void launch_from(const glm::dvec2& blast, double strength) = 0;
};

class WeaponAnimals {
 public:
  virtual ~WeaponAnimals() = default;
  // The nearest living animal whose hit sphere the ray meets within t_max, with its distance.
  virtual std::pair<WeaponTarget*, double> nearest_on_ray(const glm::dvec3& origin, const glm::dvec3& dir,
                                                          double t_max) = 0;
  virtual std::vector<WeaponTarget*> all() = 0;
  virtual void disturb(const glm::dvec2& pos, double radius) = 0;
};

struct WeaponPeers {
  engine::NodePath camera;               // origin and aim of every shot
  engine::NodePath scene_root;           // the camera is read relative to it
  engine::NodePath vm_root;              // the held-item view's root: the models hang here
  const engine::Clock* clock = nullptr;  // drives the models' clips; none: no models
  std::filesystem::path weapons_dir;     // <stem>.glb and <stem>.glb.meta.json
  std::filesystem::path sounds_dir;      // pools under weapons/ or directly here
  engine::SoundManager* sfx = nullptr;   // none: no weapon sound plays
  WeaponFxPeers fx;

  std::function<void(bool)> set_weapon_mode;  // the held block hides while a weapon is out
  std::function<void(const std::optional<std::string>&)> set_weapon;  // the ammo line
  std::function<void(const std::string&)> set_weapon_slot;            // the weapon box icon
  std::function<void(const std::string&)> flash;

  // Optional pipeline operations.
  std::function<void(const engine::NodePath&, bool)> set_glass;
  std::function<void()> refresh_skinning_budget;
  std::function<void(bool)> set_srgb_inputs;

  std::function<void(const Cell& cell, const Cell& face, const glm::dvec3& point, const glm::dvec3& dir)>
      bullet_hit;
  std::function<void(const glm::dvec3& pos, std::optional<Cell> cell, std::optional<Cell> face,
                     std::optional<double> radius)>
      crater;
  WeaponAnimals* animals = nullptr;  // none yet in the game: every animal step is skipped
};

// A weapon's meta file. Durations that could not be read are absent.
struct WeaponMeta {
  std::map<std::string, std::optional<double>> anims;
  glm::dvec3 muzzle{0.0, 0.6, -0.05};
  std::string base_clip = "Idle";

  bool lists(const std::string& clip) const { return anims.contains(clip); }
  double duration(const std::string& clip, double fallback) const;
};
// A missing, unreadable or invalid file reads as an empty object (every default).
WeaponMeta read_weapon_meta(const std::filesystem::path& path);

class WeaponSystem : public InteractWeapons {
 public:
  WeaponSystem(WeaponPeers app, World& world, const Player& player);
  ~WeaponSystem() override;
  WeaponSystem(const WeaponSystem&) = delete;
  WeaponSystem& operator=(const WeaponSystem&) = delete;

  bool active() const { return mode != "blocks"; }
  const WeaponSpec* spec() const;

  void select(const std::string& mode) override;
  void cycle_weapon(int d);
  void set_holstered(bool on) override;
  void set_trigger(bool held) override;
  void reload();
  void cycle_nuke_level();
  void toggle();
  void update(double dt, const Player& player);
  void cleanup();

  // InteractWeapons.
  bool drawn() const override { return active(); }
  std::string selected() const override { return _selected; }
  void cycle(int d) override { cycle_weapon(d); }

  std::string mode = "blocks";
  std::map<std::string, int> ammo;
  int nuke_level = 1;
  std::map<std::string, int> kills{{"friendly", 0}, {"predator", 0}};
  std::map<std::string, engine::Actor> actors;
  std::map<std::string, WeaponMeta> metas;
  std::map<std::string, std::vector<engine::NodePath>> glass_nps;
  std::unique_ptr<WeaponFx> fx;

  struct Boom {
    double due;
    std::string pool;
    double volume, rate;
    bool sfx_level;
  };
  const std::deque<Boom>& booms() const { return _booms; }
  bool reloading() const { return _reloading; }
  const std::optional<std::string>& loop_clip() const { return _loop; }

  // The blast of a lob: boom, splash damage, crater. Public for the lob's callback.
  void _detonate(const WeaponSpec& spec, const glm::dvec3& pos, std::optional<Cell> cell,
                 std::optional<Cell> face);

 private:
  void _deploy(const std::string& key);
  engine::Actor* _actor(const std::string& key);
  const WeaponMeta& _meta(const std::string& key);
  void _put_away_model();
  void _try_fire();
  void _hitscan(const WeaponSpec& spec, const glm::dvec3& origin, const glm::dvec3& dir,
                const glm::dvec3& muzzle);
  void _damage_animal(WeaponTarget& animal, double amount, std::optional<glm::dvec2> source);
  void _hud_ammo();
  void _play(const std::string& pool, double volume = 1.0, double rate = 1.0, bool sfx_level = true);
  void _flash(const std::string& text);
  bool _player_blocked() const;

  WeaponPeers _app;
  World& _world;
  const Player& _player;
  std::string _selected = WEAPON_ORDER[0];
  bool _holstered = false;
  std::map<std::string, std::vector<std::shared_ptr<engine::Sound>>> _pools;
  std::deque<Boom> _booms;
  bool _trigger = false, _prev_trigger = false, _pressed = false;
  double _cooldown = 0.0;
  double _clock = 0.0;
  double _busy_until = 0.0;
  double _anim_until = 0.0;
  bool _reloading = false;
  double _reload_end = 0.0;
  std::optional<std::string> _loop;
  util::MtRng _rng{1234};
};

}  // namespace qorvale
