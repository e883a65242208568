#pragma once

// The game's sound front end, one per world: the named one-shot banks other systems fire,
// the player's own sounds (steps, landings, pain, water, bells), the torch crackle, a
// shuffled music playlist and the ambience mixer. Every bank tolerates absence: a missing
// folder or file is an empty bank and playing it does nothing, so callers never guard.
// Main thread only.

#include <array>
#include <functional>
#include <glm/glm.hpp>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "game/env/ambience.h"

namespace engine {
class Sound;
class SoundManager;
}  // namespace engine

namespace qorvale {

class LightManager;
class Player;
class World;

struct AudioPeers {
  // Where the listener stands, asked at play time; absent before a player exists.
  std::function<std::optional<glm::dvec3>()> player_pos;
  std::function<void(const std::string&)> flash;  // HUD line; may be empty
};

class Audio {
 public:
  using Rate = std::array<double, 2>;
  using Voice = std::shared_ptr<engine::Sound>;
  using Bank = std::vector<Voice>;

  // Loads every bank under SOUNDS and the playlist under MUSIC, builds the mixer and starts
  // the loops silent.
  Audio(engine::SoundManager& loader, const World& world, AudioPeers peers, bool enable_music = true);
  ~Audio();
  Audio(const Audio&) = delete;
  Audio& operator=(const Audio&) = delete;

  // `match`: keep the voices whose file name contains any of the substrings; when none does,
  // the whole bank is used.
  void play(std::string_view bank, double volume = 1.0, Rate rate = {0.94, 1.06},
            std::span<const std::string> match = {});
  void play_at(std::string_view bank, const glm::dvec3& pos, double volume = 1.0, Rate rate = {0.94, 1.06},
               double ref = 7.0, double audible = 48.0, std::span<const std::string> match = {});

  void footstep(int block_id, bool running);
  // The positions are accepted and not used: these sounds are not positional.
  void block_break(int block_id, const std::array<int, 3>& pos);
  void block_place(int block_id, const std::array<int, 3>& pos);
  void land(double fall_h, double damage);
  void player_hurt(double amount);
  void player_die();
  void bell_strike();
  void clock_chime();

  void toggle_music();
  void suppress_music(bool on);
  void set_hour(double hour) { _hour = hour; }

  void update(double dt, const Player& player, const LightManager& lights);
  void cleanup();

  AmbienceMixer mixer;
  bool music_enabled;
  bool music_suppressed = false;

  // Internal loaders: one file (its ".ogg" twin when it is missing), one folder under the
  // sounds root, one loop started silent.
  Voice _load(const std::filesystem::path& path);
  Bank _bank(const std::string& rel);
  Voice _loop(const std::string& rel);

 private:
  void play_voice(const Voice& voice, double volume, double rate);
  void play_class(const std::string& cls, double volume, Rate rate);
  void play_land(const std::string& bank, double volume, Rate rate = {0.94, 1.06});
  const std::string& class_of(int block_id) const;
  double draw(Rate rate);
  void water_voice(double dt, const Player& player);
  void music(double dt);

  engine::SoundManager& _loader;
  AudioPeers _peers;
  std::mt19937_64 _rng;

  std::map<std::string, Bank, std::less<>> _steps, _lands, _oneshots;
  Bank _bells;
  Voice _chime, _submerged, _waterfall, _crackle;

  double _hour = 12.0;
  double _step_mark = 0.0, _swim_mark = 0.0;
  bool _was_in_water = false;
  double _underwater_level = 0.0, _waterfall_level = 0.0;
  double _hurt_gate = 0.0, _chime_gate = 0.0;
  std::size_t _bell_index = 0;

  std::vector<std::filesystem::path> _playlist;
  std::size_t _track_index = 0;
  Voice _track;
  double _gap = 0.0;
};

}  // namespace qorvale
