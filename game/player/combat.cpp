/*
 * Damage, death and recovery of one player are driven from here. hurt takes points off, and when
 * none are left start_death counts the death, fills in the screen's texts and stops the player.
 * From then on update only runs the death timer: the screen darkens, the respawn happens behind
 * it, and dead clears when the picture is back. While the player lives, update burns through hurt
 * when lava touches them and heals once enough time has passed since the last hit.
 */
#include "game/player/combat.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string_view>

#include "game/living/animal_data.h"
#include "game/player/player.h"
#include "game/world/config.h"
#include "game/world/config_player.h"

namespace qorvale {

namespace {

// The suffix is matched with its capital F, so it has to be erased before the letters are lowered:
// "Snow_Fox_Female" becomes "snow fox".
std::string animal_words(std::string name) {
  constexpr std::string_view female = "_Female";
  for (auto at = name.find(female); at != std::string::npos; at = name.find(female))
    name.erase(at, female.size());
  for (char& c : name) c = c == '_' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace

std::string death_message_for(const std::optional<std::string>& killer) {
  if (!killer) return "You died";
  // The predator species of the animal table: their kills read "Eaten by a ...".
  if (is_predator(*killer)) return "Eaten by a " + animal_words(*killer);
  if (*killer == "fall") return "Fell from a great height";
  if (*killer == "lava") return "Tried to swim in lava";
  return "You died";
}

PlayerCombat::PlayerCombat(Player& player, CombatPeers peers) : _player(player), _peers(std::move(peers)) {
  _player.combat = this;
}

PlayerCombat::~PlayerCombat() {
  // A newer PlayerCombat may have taken the slot, and its pointer must survive.
  if (_player.combat == this) _player.combat = nullptr;
}

void PlayerCombat::hurt(double amount, std::optional<std::array<double, 3>>,
                        std::optional<std::string> killer) {
  // dead stays set until the fade back ends, so hits during the whole death screen are ignored and
  // cannot count a second death.
  if (dead || _player.mode == "fly") return;
  // A negative or non-number amount would heal past the maximum or poison hp.
  if (!(amount >= 0.0)) return;
  hp -= amount;
  // Even a hit of 0 gets here and restarts the wait for regeneration.
  _since_hit = 0.0;
  if (_peers.hurt_flash) _peers.hurt_flash();
  if (_peers.player_hurt) _peers.player_hurt(amount);
  if (hp <= 0.0) {
    hp = 0.0;
    start_death(killer);
  }
}

void PlayerCombat::start_death(const std::optional<std::string>& killer) {
  dead = true;
  ++deaths;
  _death_timer = 0.0;
  _respawned = false;
  if (_peers.player_die) _peers.player_die();
  _death_message = death_message_for(killer);
  const int saved = _peers.saved_count ? _peers.saved_count() : 0;
  const int lost = _peers.lost ? _peers.lost() : 0;
  const int cross = _peers.friendly_kills ? _peers.friendly_kills() : 0;
  _death_stats = fmt::format("saved {}    lost {}    brindlefray kills {}", saved, lost, cross);
  _player.vel = glm::dvec3(0.0);
}

void PlayerCombat::respawn() {
  _respawned = true;
  _player.teleport_to_spawn();
  hp = max_hp;
  _since_hit = 1e9;
}

void PlayerCombat::update(double dt) {
  if (dead) {
    _death_timer += dt;
    const double t = _death_timer;
    // The respawn runs on the first frame at or past the fade, even if a long frame
    // skipped the whole black hold.
    if (t >= DEATH_FADE && !_respawned) respawn();
    double alpha;
    if (t < DEATH_FADE) {
      alpha = t / DEATH_FADE;
    } else if (t < DEATH_FADE + DEATH_HOLD) {
      alpha = 1.0;
    } else {
      // With t at 3.0 this is 1 - (3.0 - 1.2 - 1.4) / 0.8 = 0.5, half faded back.
      alpha = 1.0 - (t - DEATH_FADE - DEATH_HOLD) / RESPAWN_FADE;
      if (alpha <= 0.0) {
        dead = false;
        if (_peers.death_hide) _peers.death_hide();
        return;
      }
    }
    if (_peers.death_show) _peers.death_show(_death_message, alpha, _death_stats);
    return;
  }

  if ((_player.in_lava || _player.head_in_lava) && _player.mode != "fly") {
    _lava_timer += dt;
    if (_lava_timer >= LAVA_DMG_PERIOD) {
      // Reset rather than subtract: an uneven frame step stretches the period slightly.
      _lava_timer = 0.0;
      hurt(LAVA_DMG, std::nullopt, std::string("lava"));
    }
  } else {
    _lava_timer = 0.0;
  }

  _since_hit += dt;
  // From 18 points, 2/3 a second reaches 20 in three seconds.
  if (hp < max_hp && _since_hit >= REGEN_DELAY) hp = std::min<double>(max_hp, hp + REGEN_RATE * dt);
}

}  // namespace qorvale
