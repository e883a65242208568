#pragma once

// One animated animal: its body (model, clips, ground, steering, launch, light) and its
// ten-state behaviour. The animal manager builds every animal, owns the list and calls
// `update`; what an animal needs of the manager and the application it reads through
// `AnimalHost`.

#include <array>
#include <cstdint>
#include <filesystem>
#include <glm/vec3.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/actor.h"
#include "engine/scene/node_path.h"
#include "game/world/config_living.h"
#include "util/mtrng.h"

namespace engine {
class Clock;
}

namespace qorvale {

class World;
class Animal;

using Point2 = std::array<double, 2>;

// The process's unseeded generator: clock-seeded, for draws that only spread timers and
// headings. Tests reseed it to make a run repeatable.
util::MtRng& unseeded_rng();
void seed_unseeded_rng(std::uint32_t seed);

// A wild herd's plan key is its chunk; a tamed animal's plan is ("tamed", n).
struct PlanKey {
  bool tamed = false;
  int a = 0, b = 0;  // cx, cy; or n, 0
  friend bool operator==(const PlanKey&, const PlanKey&) = default;
};

// Shared by every member of a herd, so a resident's new home reaches its plan.
struct HerdPlan {
  PlanKey key;
  std::string cls;
  std::vector<std::string> members;
  Point2 home{0.0, 0.0};
  double radius = ANIMAL_TERRITORY_RADIUS;
};

// What an animal reads of its manager and of the application.
class AnimalHost {
 public:
  virtual engine::NodePath animal_root() const = 0;
  virtual const engine::Clock& clock() const = 0;
  virtual const World& world() const = 0;
  // Models inside this folder may only reach files inside it.
  virtual std::filesystem::path assets_root() const = 0;

  virtual bool player_hidden() const = 0;  // the player flies
  virtual bool is_night() const = 0;
  virtual const std::vector<std::shared_ptr<Animal>>& animals() const = 0;
  virtual void call_now(Animal& a, double gain, double rate) = 0;
  virtual void disturb(const Point2& pos, double radius) = 0;
  virtual void on_death(Animal& a) = 0;

  // Shows the node to the sun's shadow pass or hides it from it; nothing without a mask.
  virtual void set_shadow_casting(const engine::NodePath& np, bool casts) = 0;
  // The per-node block-light push, present while baked block light is on.
  virtual bool has_irradiance_push() const = 0;
  virtual void push_irradiance(const engine::NodePath& np, const glm::vec3& rgb) = 0;

  // The player's combat; a host without one reports a living player and drops the hurt.
  virtual bool player_dead() const = 0;
  virtual void hurt_player(double amount, const std::array<double, 3>& source, const std::string& killer) = 0;
  // The sanctuary's claim: the banner centre that reaches the point; absent without a
  // sanctuary or a banner in reach.
  virtual bool has_sanctuary() const = 0;
  virtual std::optional<Point2> claim_at(double x, double y) const = 0;
  // A HUD message; nothing without a HUD.
  virtual void flash(const std::string& msg) = 0;

 protected:
  ~AnimalHost() = default;
};

// The species key of a model file's stem: trailing all-digit parts dropped ("Cow_01" ->
// "Cow"); the stem itself when nothing is left.
std::string species_of(std::string_view stem);
// How messages name a species: lower case, "_" as blanks ("Polar_Bear" -> "polar bear").
std::string display_name(std::string_view species);

struct AnimRoles {
  std::map<std::string, std::string, std::less<>> core;  // role -> clip
  std::vector<std::string> flavor;                       // in clip order
};
AnimRoles resolve_anims(const std::vector<std::string>& clip_names);

// Who a predator hunts: nobody, the player or another animal (which may be reaped
// meanwhile, hence the weak handle).
struct HuntTarget {
  bool player = false;
  std::weak_ptr<Animal> animal;
  bool empty() const { return !player && animal.expired(); }
  void clear() {
    player = false;
    animal.reset();
  }
};

class Animal {
  struct Key {};

 public:
  enum State { IDLE, FLAVOR, WALK, FLEE, FOLLOW, HOLD, HUNT, ATTACK, RETREAT, DYING };

  // A model that cannot be loaded gives one "[animals] could not load ..." line and none.
  static std::shared_ptr<Animal> build(AnimalHost& mgr, const std::filesystem::path& model_path,
                                       const std::array<double, 3>& pos, double heading,
                                       std::shared_ptr<HerdPlan> plan);
  Animal(Key, AnimalHost& mgr, const std::filesystem::path& model_path, const engine::NodePath& model,
         const std::array<double, 3>& pos, double heading, std::shared_ptr<HerdPlan> plan);
  Animal(const Animal&) = delete;
  Animal& operator=(const Animal&) = delete;

  // Body.
  void set_anim(const std::optional<std::string>& name, double rate = 1.0);
  void set_animating(bool on);
  void launch_from(const Point2& blast, double strength);
  void cleanup();

  // Behaviour.
  void update(double dt, const Point2& ppos);
  void _check_player(const Point2& ppos, bool player_slow);
  void disturb(const Point2& source);
  bool apply_damage(double amount, const Point2& source_pos);
  void tame();

  // Internal steps, public for the manager and the tests.
  struct Ground {
    double z;
    bool wet;
  };
  std::optional<Ground> _ground(double x, double y) const;
  void _place(bool snap = false, double dt = 0.0);
  std::optional<Ground> _step_ok(double nx, double ny) const;
  double _steer_step(double dt, double speed, double turn_speed);
  bool _target_ok(double x, double y) const;
  void _update_fade(double dt);
  double _landing_z() const;
  void _update_launch(double dt);
  void _update_light(double dt, bool snap = false);

  void _enter_idle(std::optional<double> t = std::nullopt);
  void _choose_next();
  std::optional<Point2> _pick_target(std::optional<Point2> away_from = std::nullopt);
  std::optional<std::string> _move_clip(bool running) const;
  void _start_flee(const Point2& source);
  void _start_hunt(HuntTarget target);
  void _start_retreat(const Point2& source);
  void _scan_for_prey(const Point2& ppos);
  std::optional<Point2> _target_pos(const Point2& ppos) const;
  void _bite_target(const Point2& ppos);
  void _die();

  std::optional<std::string> clip(std::string_view role) const;

  AnimalHost& mgr;
  const World& world;
  std::shared_ptr<HerdPlan> plan;
  std::string cls;
  std::filesystem::path model_path;
  std::string species;
  engine::NodePath root;
  engine::Actor actor;
  std::map<std::string, std::string, std::less<>> core_anims;
  std::vector<std::string> flavor_anims;
  double walk_speed;
  bool can_swim;
  int max_hp;
  double hp;
  double body_r;
  bool dead = false;
  HuntTarget hunt_target;
  bool tamed = false;
  std::optional<Point2> home;
  double attack_cool = 0.0;
  double _scan_cool;
  double _panic_cool = 0.0;
  std::optional<Point2> _lunge_dir;
  bool launched = false;
  std::array<double, 3> launch_vel{0.0, 0.0, 0.0};
  std::array<double, 2> launch_spin{0.0, 0.0};  // pitch and roll, degrees per second
  std::optional<Point2> _launch_src;
  int bite;
  Point2 pos;
  double z;
  double heading;
  State state = IDLE;
  double state_time;
  std::optional<Point2> target;
  double speed;
  double react_cool = 0.0;
  double call_cool;
  std::optional<std::string> anim, prev_anim;
  double fade = 1.0;
  bool hidden = false;
  bool animating = true;
  double lod_accum = 0.0;
  std::optional<double> _light_scale;
  double _light_target = 0.6;
  double _light_cool;
  std::array<double, 3> _blk_target{0.0, 0.0, 0.0};
  std::optional<std::array<double, 3>> _blk_cur, _blk_pushed;
  std::optional<Point2> threat;
  double _hunt_left = 5.0;
  int death_seq = 0;

 private:
  void _apply_weights();
  void _set_pitch_roll(double p, double r);
};

}  // namespace qorvale
