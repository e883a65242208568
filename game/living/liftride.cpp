#include "game/living/liftride.h"

#include <algorithm>
#include <utility>

#include "engine/scene/card_maker.h"
#include "game/player/player.h"
#include "game/world/world.h"

namespace qorvale {

LiftRide::LiftRide(LiftRidePeers peers, const World& world, Player& player)
    : _peers(std::move(peers)), _world(world), _player(player) {
  engine::CardMaker cm("lift_fade");
  cm.set_frame(-2.0f, 2.0f, -1.0f, 1.0f);
  card = cm.generate();
  card.reparent_to(_peers.render2d);
  card.set_transparency(engine::TransparencyMode::alpha);
  card.set_bin("gui-popup", 70);
  card.set_color({0.0f, 0.0f, 0.0f, 0.0f});
  card.hide();
}

LiftRide::~LiftRide() { cleanup(); }

bool LiftRide::request(const Cell& dest, std::optional<double> heading) {
  if (riding() || (_peers.dead && _peers.dead()) || _player.frozen || _player.input_locked) return false;
  // Tested now, not at registration: a floor built over since then must not swallow the player.
  // A chunk that is not resident reads as air and passes.
  const auto [x, y, z] = dest;
  if (_world.is_solid(x, y, z) || _world.is_solid(x, y, z + 1)) return false;
  _dest = dest;
  _heading = heading;
  _state = "out";
  _t = 0.0;
  _player.input_locked = true;
  if (_peers.prefetch) _peers.prefetch(dest);
  return true;
}

void LiftRide::update(double dt) {
  if (!riding()) return;
  if (_peers.dead && _peers.dead()) {
    _finish();
    return;
  }
  _t += dt;
  float a = 1.0f;
  // Each phase starts again from 0: the overshoot of a long frame is dropped.
  if (_state == "out") {
    a = static_cast<float>(std::min(1.0, _t / FADE_OUT));
    if (_t >= FADE_OUT) {
      _move_player();
      _state = "hold";
      _t = 0.0;
      a = 1.0f;
    }
  } else if (_state == "hold") {
    if (_t >= HOLD) {
      _state = "in";
      _t = 0.0;
      if (_peers.play) _peers.play("interact/lift_ding", 0.9, {1.0, 1.0});
    }
  } else {
    a = static_cast<float>(1.0 - _t / FADE_IN);
    if (a <= 0.0f) {
      _finish();
      return;
    }
  }
  _alpha = a;
  card.set_color({0.0f, 0.0f, 0.0f, a});
  card.show();
}

void LiftRide::_move_player() {
  const auto [x, y, z] = *_dest;
  _player.pos = {x + 0.5, y + 0.5, z + 0.02};
  _player.vel = glm::dvec3(0.0);
  if (_heading) {
    _player.heading = *_heading;
    _player.pitch = 0.0;
  }
  _player.unstick();
}

void LiftRide::_finish() {
  // The lock is shared with the pause menu and the film tools: only a ride's own lock is ours.
  if (riding()) _player.input_locked = false;
  if (!card.is_empty()) card.hide();
  _alpha = 0.0f;
  _state = "idle";
  _dest.reset();
}

void LiftRide::cleanup() {
  _finish();
  if (!card.is_empty()) card.remove_node();
}

}  // namespace qorvale
