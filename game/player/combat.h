#pragma once

// The player's hit points: `hurt` is the one way anything damages the player. Runs the
// death screen with its fade, the respawn at the home beacon or the world spawn, the lava
// burn and the slow regeneration. Health is not saved; every world starts at full health.

#include <array>
#include <functional>
#include <optional>
#include <string>

namespace qorvale {

class Player;

inline constexpr int PLAYER_MAX_HP = 20;
inline constexpr double REGEN_DELAY = 30.0;
inline constexpr double REGEN_RATE = 2.0 / 3.0;
inline constexpr double DEATH_FADE = 1.2;
inline constexpr double DEATH_HOLD = 1.4;
inline constexpr double RESPAWN_FADE = 0.8;

// The HUD, audio, animal and weapon calls combat makes; each empty one is skipped
// (counts then read 0).
struct CombatPeers {
  std::function<void()> hurt_flash;
  std::function<void(const std::string& message, double alpha, const std::string& stats)> death_show;
  std::function<void()> death_hide;
  std::function<void(double amount)> player_hurt;
  std::function<void()> player_die;
  std::function<int()> saved_count;     // tamed animals with a home
  std::function<int()> lost;            // the world's lost animals
  std::function<int()> friendly_kills;  // non-predator animals the player killed
};

class PlayerCombat {
 public:
  // Registers itself as the player's combat for as long as it lives.
  explicit PlayerCombat(Player& player, CombatPeers peers = {});
  ~PlayerCombat();
  PlayerCombat(const PlayerCombat&) = delete;
  PlayerCombat& operator=(const PlayerCombat&) = delete;

  int max_hp = PLAYER_MAX_HP;
  double hp = PLAYER_MAX_HP;
  bool dead = false;
  int deaths = 0;

  // `killer`: an animal species name, "fall", "lava" or absent. The source position is
  // accepted for the callers' sake and does not change the result.
  void hurt(double amount, std::optional<std::array<double, 3>> source_pos = std::nullopt,
            std::optional<std::string> killer = std::nullopt);
  void update(double dt);

  const std::string& death_message() const { return _death_message; }
  const std::string& death_stats() const { return _death_stats; }
  double lava_timer() const { return _lava_timer; }

 private:
  void start_death(const std::optional<std::string>& killer);
  void respawn();

  Player& _player;
  CombatPeers _peers;
  double _since_hit = 1e9;
  double _death_timer = 0.0;
  std::string _death_message;
  std::string _death_stats;
  bool _respawned = false;
  double _lava_timer = 0.0;
};

// The death screen's line for a killer.
std::string death_message_for(const std::optional<std::string>& killer);

}  // namespace qorvale
