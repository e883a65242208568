#pragma once

// The gamepad front end: the left stick moves, the right stick looks, A jumps (climbs when
// flying), B crouches (descends when flying), the triggers mine and place, the face and
// shoulder buttons run actions on their press, and the motors rumble on landings and
// breaks. The actions are polled, so rerouted keys and the input lock do not silence them.

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "game/player/controller_manager.h"
#include "game/player/interact.h"
#include "game/player/player.h"

namespace qorvale {

// What the gamepad reaches of the application; each getter and callback may be empty or
// answer null (the HUD and the player come later than the gamepad).
struct GamepadPeers {
  std::function<Player*()> player;
  std::function<Interact*()> interact;
  std::function<void(const std::string&)> flash;  // HUD message line
  std::function<void()> toggle_help;
  std::function<void()> toggle_debug;
};

class QorGamepad final : public PlayerPad, public InteractGamepad {
 public:
  // `make_manager` builds the controller manager; when it throws, the error is printed and
  // the gamepad stays without one (every input reads released).
  QorGamepad(GamepadPeers app, const std::function<std::unique_ptr<ControllerManager>()>& make_manager);

  GamepadPeers app;
  double look_sens = 1.0;
  bool invert_y = false;
  bool rumble_on = true;
  std::unique_ptr<ControllerManager> cm;

  void update(double dt);
  void cleanup();

  std::array<double, 2> move_axes() const override;  // forward, strafe
  std::array<double, 2> look_deltas(double dt) const;
  bool sprint() const;
  bool jump_held() const override;
  double fly_updown() const;
  bool mine_held() const override;
  bool place_held() const override;
  void pulse(double large, double small, double duration) override;
  void on_land(double impact_speed) override;

  // The body's names for the same inputs.
  bool sprint_held() const override { return sprint(); }
  double fly_climb() const override { return fly_updown(); }
  std::array<double, 2> look_delta(double dt) override { return look_deltas(dt); }

 private:
  bool _connected() const { return cm != nullptr && cm->is_connected; }

  double _rumble_timer = 0.0;
  bool _last_connected = false;
};

}  // namespace qorvale
