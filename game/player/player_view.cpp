// The player's control surface: construction, the order of one update, the look, the
// pointer capture, the camera and the walk/fly modes with their keys.

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <nlohmann/json.hpp>

#include "engine/core/events.h"
#include "game/player/combat.h"
#include "game/player/player.h"
#include "game/world/config.h"
#include "game/world/config_player.h"
#include "game/world/world.h"

namespace qorvale {

namespace {

// A longer frame is simulated as 0.05 s, so a stall slows the game instead of producing one huge
// move.
constexpr double MAX_FRAME = 0.05;
constexpr double PITCH_LIMIT = 89.0;
constexpr double FLY_SPEED_MIN = 3.0;
constexpr double FLY_SPEED_MAX = 80.0;
constexpr double FLY_SPEED_STEP = 1.3;

// Eye heights scale with the body, keeping the same proportion at any chosen height.
double standing_eye(double height) { return height * (EYE_HEIGHT / PLAYER_HEIGHT); }
double crouched_eye(double height) { return height * (CROUCH_EYE_HEIGHT / PLAYER_HEIGHT); }

// Whether the game window truly has the desktop's foreground (false without a window).
bool _os_foreground(const PlayerWindow* win) { return win != nullptr && win->foreground(); }

}  // namespace

Player::Player(PlayerPeers peers, World& world_, const glm::dvec3& spawn_pos, double heading_)
    : app(std::move(peers)),
      world(world_),
      pos(spawn_pos),
      heading(heading_),
      fly_speed(FLY_SPEED),
      _events(std::make_unique<engine::EventOwner>()) {
  const auto stored = world.meta_value("player_height_cm");
  height_cm = stored ? _clamp_cm(*stored) : static_cast<int>(PLAYER_HEIGHT * 100);
  height = height_cm / 100.0;
  eye_height = standing_eye(height);
  // Gives the camera a valid pose before the first update.
  place_camera();
  if (!app.selftest && app.messenger != nullptr)
    app.messenger->accept(*_events, "escape", [this] { release_mouse(); });
  // Forced, so the pointer need not be inside the window. Without the foreground, just the wish is
  // recorded and _update_look captures later.
  if (!app.api_driven) capture_mouse(true);
}

// Defined here because the header merely declares EventOwner, and destroying the unique_ptr needs
// the full type.
Player::~Player() = default;

bool Player::key_down(std::string_view name) const {
  return app.window != nullptr && app.window->is_button_down(name);
}

void Player::flash(const std::string& text) const {
  if (app.flash) app.flash(text);
}

// Advances one frame in a fixed order: look, fluid probe, movement, camera. Movement uses the new
// heading and fluid flags, and the camera goes last to follow the final position.
void Player::update(double dt) {
  dt = std::min(dt, MAX_FRAME);
  // The look runs in every state, so the view turns while frozen and while dead.
  _update_look(dt);
  if (frozen) {
    _apply_camera(dt);
    return;
  }
  if (combat != nullptr && combat->dead) {
    // Clears the speed so that no old fall resumes once the body lives again.
    vel = glm::dvec3(0.0);
    is_moving = is_running = false;
    _apply_camera(dt);
    return;
  }
  _fluid_state();
  if (mode == "fly")
    _update_fly(dt);
  else
    _update_walk(dt);
  _apply_camera(dt);
}

void Player::_update_look(double dt) {
  double d_heading = 0.0, d_pitch = 0.0;
  // Makes good a capture that was asked for while the window lacked the foreground.
  if (!mouse_captured && _pointer_wanted && _os_foreground(app.window)) capture_mouse(true);
  if (mouse_captured) {
    // A window that lost the foreground must let the user's pointer go; it takes it back
    // when it has the foreground again.
    if (!_os_foreground(app.window)) {
      release_mouse();
      // Must follow release_mouse, which clears the wish and would otherwise prevent the
      // recapture.
      _pointer_wanted = true;
      return;
    }
    const auto [w, h] = app.window->size();
    const int cx = w / 2, cy = h / 2;
    const auto [px, py] = app.window->pointer();
    const int dx = px - cx, dy = py - cy;
    // Motion is the offset from the window centre, after which the pointer is put back. In an 800
    // by 600 window a pointer at x 410 gives dx 10 and turns right. If it cannot be put back the
    // offset is ignored, or it would count again next frame.
    if ((dx != 0 || dy != 0) && app.window->move_pointer(cx, cy) && app.window->has_mouse()) {
      d_heading -= dx * MOUSE_SENSITIVITY;
      d_pitch -= dy * MOUSE_SENSITIVITY;
    }
  }
  if (app.pad != nullptr) {
    const auto look = app.pad->look_delta(dt);
    d_heading += look[0];
    d_pitch += look[1];
  }
  if (d_heading != 0.0 || d_pitch != 0.0) {
    heading += d_heading;
    pitch = std::clamp(pitch + d_pitch, -PITCH_LIMIT, PITCH_LIMIT);
  }
}

void Player::_apply_camera(double dt) {
  const double target = is_crouched ? crouched_eye(height) : standing_eye(height);
  // The exponential share makes the easing independent of frame rate: two frames of dt close the
  // same gap as one of twice the length.
  eye_height += (target - eye_height) * (1.0 - std::exp(-CROUCH_EASE_RATE * dt));
  if (_step_lag > 0.0001)
    _step_lag *= std::exp(-STEP_SMOOTH_RATE * dt);
  else
    _step_lag = 0.0;
  place_camera();
}

void Player::place_camera() {
  if (app.window == nullptr) return;
  // After a step of 0.4 the camera starts up to 0.4 below the new eye position and catches up as
  // the lag decays.
  app.window->place_camera(pos + glm::dvec3(0.0, 0.0, eye_height - _step_lag), {heading, pitch, 0.0});
}

void Player::capture_mouse(bool force) {
  PlayerWindow* win = app.window;
  if (win == nullptr || !win->is_real_window()) return;
  // Set before the tests below, so a refused capture is retried by _update_look.
  _pointer_wanted = true;
  if (!_os_foreground(win)) return;
  if (!force && !win->has_mouse()) return;
  win->set_cursor_hidden(true);
  const auto [w, h] = win->size();
  // Centred at once, so the first look does not read the pointer's old place as a turn.
  win->move_pointer(w / 2, h / 2);
  mouse_captured = true;
}

// Dropping the wish as well keeps _update_look from taking the pointer straight back.
void Player::release_mouse() {
  mouse_captured = false;
  _pointer_wanted = false;
  if (app.window != nullptr && app.window->is_real_window()) app.window->set_cursor_hidden(false);
}

void Player::toggle_mode() {
  mode = mode == "fly" ? "walk" : "fly";
  // Flying does not use vel, so a return to walking starts from rest.
  vel = glm::dvec3(0.0);
  std::string name = mode;
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  flash(name + " mode");
}

void Player::adjust_fly_speed(double factor) {
  // Stays within 3 to 80: 70 times 1.3 would be 91 and becomes 80.
  fly_speed = std::clamp(fly_speed * factor, FLY_SPEED_MIN, FLY_SPEED_MAX);
  flash(fmt::format("fly speed {:.0f}", fly_speed));
}

void Player::toggle_fly_directional() {
  fly_directional = !fly_directional;
  flash(fly_directional ? "fly: directional" : "fly: planar");
}

// The handlers hold a reference to the player, so it must outlive the bindings under owner.
void bind_player_keys(engine::Messenger& messenger, engine::EventOwner& owner, Player& player) {
  messenger.accept(owner, "f", [&player] { player.toggle_mode(); });
  messenger.accept(owner, "=", [&player] { player.adjust_fly_speed(FLY_SPEED_STEP); });
  messenger.accept(owner, "-", [&player] { player.adjust_fly_speed(1.0 / FLY_SPEED_STEP); });
  messenger.accept(owner, "control-f", [&player] { player.toggle_fly_directional(); });
  // The repeat event keeps the height changing while the keys are held.
  for (const char* event : {"shift-h", "shift-h-repeat"})
    messenger.accept(owner, event, [&player] { player.adjust_height(PLAYER_HEIGHT_STEP_CM); });
  for (const char* event : {"alt-h", "alt-h-repeat"})
    messenger.accept(owner, event, [&player] { player.adjust_height(-PLAYER_HEIGHT_STEP_CM); });
}

}  // namespace qorvale
