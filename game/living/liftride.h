#pragma once

// The lift ride: a registered lift button carries the player to its floor behind a short fade
// to black, with a ding on arrival. The player's input stays locked for the whole ride.

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "engine/scene/node_path.h"

namespace qorvale {

class Player;
class World;

// Every peer is optional except the 2-D root.
struct LiftRidePeers {
  engine::NodePath render2d;                                // spans the window at any aspect
  std::function<bool()> dead;                               // the player's combat is dead
  std::function<void(const std::array<int, 3>&)> prefetch;  // the interiors at the destination
  std::function<void(const std::string& bank, double volume, std::array<double, 2> rate)> play;
};

class LiftRide {
 public:
  // The fade to black, the hold at full black and the fade back in, s.
  static constexpr double FADE_OUT = 0.35;
  static constexpr double HOLD = 0.25;
  static constexpr double FADE_IN = 0.5;

  using Cell = std::array<int, 3>;

  LiftRide(LiftRidePeers peers, const World& world, Player& player);
  ~LiftRide();
  LiftRide(const LiftRide&) = delete;
  LiftRide& operator=(const LiftRide&) = delete;

  // Starts a ride to the cell the feet will occupy; false (and nothing changed) while a ride
  // runs, the player is dead, frozen or locked, or the feet or head cell is solid now.
  bool request(const Cell& dest, std::optional<double> heading = std::nullopt);
  void update(double dt);
  // Ends any ride and removes the card.
  void cleanup();
  bool riding() const { return _state != "idle"; }
  const std::string& state() const { return _state; }
  // The card's current opacity (0 when hidden).
  float opacity() const { return _alpha; }

  engine::NodePath card;  // "lift_fade"

 private:
  void _move_player();
  void _finish();

  LiftRidePeers _peers;
  const World& _world;
  Player& _player;
  std::string _state = "idle";
  double _t = 0.0;
  std::optional<Cell> _dest;
  std::optional<double> _heading;
  float _alpha = 0.0f;
};

}  // namespace qorvale
