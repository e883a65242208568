/*
 * Turns controller state into player movement, camera turns, block actions and rumble. Once per
 * frame update polls the controller manager, reports connection changes, runs down the rumble
 * timer and fires the actions bound to button presses. The held inputs and stick axes are read
 * through separate const getters, which answer zero or released while no controller is connected.
 * Rumble is shared between pulse, which starts the motors and sets the timer, and update, which
 * stops them, so update has to keep running.
 */
#include "game/player/gamepad.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "game/world/config_player.h"
#include "util/console.h"

namespace qorvale {

namespace {

// Values outside the zone pass through unscaled, so the output steps from zero straight to the
// zone's edge: with a zone of 0.2, 0.19 gives 0 and 0.2 stays 0.2.
double dead(double v, double zone) { return std::abs(v) < zone ? 0.0 : v; }

}  // namespace

QorGamepad::QorGamepad(GamepadPeers peers,
                       const std::function<std::unique_ptr<ControllerManager>()>& make_manager)
    : app(std::move(peers)) {
  try {
    if (make_manager) cm = make_manager();
  } catch (const std::exception& e) {
    util::say(std::string("[gamepad] unavailable: ") + e.what());
    cm.reset();
  } catch (...) {
    util::say("[gamepad] unavailable: unknown error");
    cm.reset();
  }
}

void QorGamepad::update(double dt) {
  if (cm == nullptr) return;
  cm->update();
  const bool connected = cm->is_connected;
  // The remembered state starts as disconnected, so a controller present from the start is
  // announced on the first update.
  if (connected != _last_connected) {
    _last_connected = connected;
    if (app.flash)
      app.flash(connected ? cm->get_controller_name() + " connected" : "controller disconnected");
  }
  if (!connected) return;

  // The timer runs only while connected; after a dropout the remaining time continues on
  // reconnection.
  if (_rumble_timer > 0.0) {
    _rumble_timer -= dt;
    if (_rumble_timer <= 0.0) {
      _rumble_timer = 0.0;
      cm->stop_vibration();
    }
  }

  Player* player = app.player ? app.player() : nullptr;
  Interact* interact = app.interact ? app.interact() : nullptr;
  // Only asked while walking: flying leaves this edge state as it was.
  if (player != nullptr && player->mode == "walk" && cm->get_button_down("action_east"))
    player->toggle_crouch();
  if (cm->get_button_down("action_north") && player != nullptr) player->toggle_mode();
  if (cm->get_button_down("action_west") && interact != nullptr) interact->pick_block();
  if (cm->get_button_down("left_shoulder") && interact != nullptr) interact->scroll_slot(-1);
  if (cm->get_button_down("right_shoulder") && interact != nullptr) interact->scroll_slot(1);
  if (cm->get_button_down("dpad_left") && interact != nullptr) interact->cycle_palette(-1);
  if (cm->get_button_down("dpad_right") && interact != nullptr) interact->cycle_palette(1);
  if (cm->get_button_down("start") && app.toggle_help) app.toggle_help();
  if (cm->get_button_down("select") && app.toggle_debug) app.toggle_debug();
}

void QorGamepad::cleanup() {
  if (cm != nullptr) cm->cleanup();
}

std::array<double, 2> QorGamepad::move_axes() const {
  if (!_connected()) return {0.0, 0.0};
  return {dead(cm->get_axis("left_stick_y"), GAMEPAD_MOVE_DEADZONE),
          dead(cm->get_axis("left_stick_x"), GAMEPAD_MOVE_DEADZONE)};
}

std::array<double, 2> QorGamepad::look_deltas(double dt) const {
  if (!_connected()) return {0.0, 0.0};
  double x = dead(cm->get_axis("right_stick_x"), GAMEPAD_LOOK_DEADZONE);
  double y = dead(cm->get_axis("right_stick_y"), GAMEPAD_LOOK_DEADZONE);
  // Squares the deflection but keeps its sign, for finer aim near the centre: 0.5 becomes 0.25 and
  // -0.5 becomes -0.25.
  x *= std::abs(x);
  y *= std::abs(y);
  if (invert_y) y = -y;
  // Scaling by the frame time makes a held stick turn at the same speed at any frame rate.
  const double rate = GAMEPAD_LOOK_SPEED * look_sens * dt;
  return {-x * rate, y * rate * GAMEPAD_LOOK_PITCH_MULT};
}

bool QorGamepad::sprint() const { return _connected() && cm->get_button("left_stick"); }

bool QorGamepad::jump_held() const { return _connected() && cm->get_button("action_south"); }

// Holding both buttons cancels out to zero.
double QorGamepad::fly_updown() const {
  if (!_connected()) return 0.0;
  return (cm->get_button("action_south") ? 1.0 : 0.0) - (cm->get_button("action_east") ? 1.0 : 0.0);
}

bool QorGamepad::mine_held() const {
  return _connected() && cm->get_trigger("right_trigger") >= GAMEPAD_FIRE_THRESHOLD;
}

bool QorGamepad::place_held() const {
  return _connected() && cm->get_trigger("left_trigger") >= GAMEPAD_FIRE_THRESHOLD;
}

void QorGamepad::pulse(double large, double small, double duration) {
  if (!rumble_on || !_connected()) return;
  cm->set_vibration(large, small);
  // The new strengths replace the running ones, but the longer time wins: a 0.1 second pulse with
  // 0.4 seconds left plays at its own strength for 0.4.
  _rumble_timer = std::max(_rumble_timer, duration);
}

void QorGamepad::on_land(double impact_speed) {
  const auto [low, high] = GAMEPAD_LAND_RUMBLE_SPEEDS;
  if (impact_speed < low) return;
  // Landings below the low speed are not felt; from there the factor rises from 0 to 1 at the high
  // speed and stays there. Halfway, it gives 0.65 of the full strength and 0.8 of the full time.
  const double k = std::min(1.0, (impact_speed - low) / (high - low));
  const auto [strength, seconds] = GAMEPAD_LAND_RUMBLE;
  pulse(strength * (0.3 + 0.7 * k), 0.0, seconds * (0.6 + 0.4 * k));
}

}  // namespace qorvale
