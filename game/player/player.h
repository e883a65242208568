#pragma once

// The first-person body: an axis-aligned box that walks, runs, crouches, jumps, swims and
// flies through the voxel world with box collision against the blocks, climbs low ledges,
// takes fall damage, owns the view and carries the gates other systems set on it.
//
// The body itself needs nothing of the engine: keys, the pointer and the camera reach it
// through `PlayerWindow` (player_window.h adapts the engine's input and camera), and the
// optional peers (HUD, audio, gamepad, combat) are plain callbacks or interfaces, each
// skipped when absent.

#include <array>
#include <functional>
#include <glm/vec3.hpp>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/world/blocks.h"

namespace engine {
class EventOwner;
class Messenger;
}  // namespace engine

namespace qorvale {

class PlayerCombat;
class World;

// What the body needs of the game window. Offscreen there is no real window: keys read
// released, the pointer cannot move and the cursor cannot be hidden.
class PlayerWindow {
 public:
  virtual ~PlayerWindow() = default;
  virtual bool is_button_down(std::string_view name) const = 0;  // false without a mouse watcher
  virtual bool is_real_window() const = 0;
  virtual bool has_mouse() const = 0;   // a mouse watcher exists and the pointer is inside
  virtual bool foreground() const = 0;  // the window truly has the desktop's foreground
  virtual std::array<int, 2> size() const = 0;
  virtual std::array<int, 2> pointer() const = 0;  // pixels, origin top-left
  virtual bool move_pointer(int x, int y) = 0;
  virtual void set_cursor_hidden(bool hidden) = 0;
  virtual void place_camera(const glm::dvec3& pos, const glm::dvec3& hpr) = 0;
};

// What the body needs of a gamepad front end.
class PlayerPad {
 public:
  virtual ~PlayerPad() = default;
  virtual std::array<double, 2> move_axes() const = 0;  // forward, strafe, each -1..1
  virtual bool sprint_held() const = 0;
  virtual bool jump_held() const = 0;
  virtual double fly_climb() const = 0;                     // climb minus descent, -1..1
  virtual std::array<double, 2> look_delta(double dt) = 0;  // heading, pitch in degrees
  virtual void on_land(double impact_speed) = 0;
};

// The application's pieces the body reaches. Every pointer and callback may be empty.
struct PlayerPeers {
  glm::dvec3 spawn_point{0.0};  // the world spawn, where a respawn without a beacon goes
  bool selftest = false;        // no key bindings
  bool api_driven = false;      // started with the live API port: no first capture
  PlayerWindow* window = nullptr;
  engine::Messenger* messenger = nullptr;
  PlayerPad* pad = nullptr;
  std::function<void(const std::string&)> flash;                      // HUD message line
  std::function<void(double fall_height, double damage)> land_sound;  // audio landing
};

// One collision box in world coordinates.
struct CollisionBox {
  double x0, y0, z0, x1, y1, z1;
};

class Player {
 public:
  Player(PlayerPeers app, World& world, const glm::dvec3& spawn_pos, double heading = 0.0);
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  PlayerPeers app;
  World& world;
  // Set while a PlayerCombat for this body lives.
  PlayerCombat* combat = nullptr;

  std::string mode = "walk";  // "fly" flies; anything else walks
  glm::dvec3 pos;             // feet centre
  glm::dvec3 vel{0.0};
  double heading;
  double pitch = -8.0;
  int height_cm = 180;
  double height = 1.8;
  double eye_height = 1.62;
  bool on_ground = false, in_water = false, in_lava = false, head_in_water = false, head_in_lava = false,
       is_moving = false, is_running = false, is_crouched = false;
  bool mouse_captured = false;
  bool input_locked = false;
  double walked_distance = 0.0;
  bool frozen = true;
  bool arrive_exact = false;
  double fly_speed;
  bool fly_directional = false;

  void update(double dt);

  // Height in whole centimetres; returns the height in force afterwards.
  int set_height_cm(double cm, bool announce = true);
  int adjust_height(int d_cm);

  void toggle_crouch() { _pad_crouch = !_pad_crouch; }
  bool unstick();
  bool teleport_to_spawn();
  BlockId ground_block() const;
  bool aabb_overlaps_cell(int bx, int by, int bz) const;

  // View, modes and gates. A capture asked for while the window lacks the focus waits for
  // it: the pointer is taken in the first frame the window has the focus, until a release.
  void capture_mouse(bool force = false);
  void release_mouse();
  void toggle_mode();
  void adjust_fly_speed(double factor);
  void toggle_fly_directional();

 private:
  struct MoveInput {
    double forward = 0.0, strafe = 0.0;
    bool fast = false;
  };

  // Heights in whole centimetres from a number or a stored value, clamped to the allowed range.
  static int _clamp_cm(double cm);
  static int _clamp_cm(const nlohmann::ordered_json& value);

  // The steps of `update`, and the collision queries they share.
  std::vector<CollisionBox> _blocks_in(const glm::dvec3& lo, const glm::dvec3& hi) const;
  bool _collides(const glm::dvec3& at) const { return _collides(at, height); }
  bool _collides(const glm::dvec3& at, double body_height) const;
  bool _move_axis(int axis, double amount);
  bool _step_up(int axis, double amount, std::optional<glm::dvec3> origin = std::nullopt);
  bool _has_support() const;
  bool _hop_headroom(const glm::dvec3& wish) const;
  void _fluid_state();
  void _update_walk(double dt);
  void _update_fly(double dt);
  void _land(double impact_speed);
  void _update_look(double dt);
  void _apply_camera(double dt);
  MoveInput _move_input() const;
  bool _jump_held() const;
  bool _crouch_held() const;

  bool key_down(std::string_view name) const;
  void flash(const std::string& text) const;
  void place_camera();

  bool _pad_crouch = false;
  bool _pointer_wanted = false;  // the game holds the pointer whenever the window has the focus
  double _step_lag = 0.0;        // how far the camera still trails a step up
  double _climbed = 0.0;         // height stepped up during this frame's walk
  std::unique_ptr<engine::EventOwner> _events;
};

// The mode, fly-speed and height keys that world start binds on the player, under `owner`.
void bind_player_keys(engine::Messenger& messenger, engine::EventOwner& owner, Player& player);

}  // namespace qorvale
