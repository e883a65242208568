#pragma once

// The world's soundscape: nine named slots, each a looping nature bed whose volume eases
// toward a target that the player's surroundings, the hour and the weather imply. The
// surroundings are sampled every AMBIENCE_SAMPLE_PERIOD seconds; between samples only the
// easing runs. Main thread only.

#include <array>
#include <filesystem>
#include <glm/glm.hpp>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "game/world/blocks.h"

namespace engine {
class Sound;
class SoundManager;
}  // namespace engine

namespace qorvale {

class World;

class AmbienceMixer {
 public:
  static constexpr int SLOTS = 9;
  // The slots in the order of the debug line.
  static const std::array<const char*, SLOTS>& slot_names();

  // Reads the beds under `sounds_root`/nature/<slot> and prints the "[ambience]" line.
  AmbienceMixer(engine::SoundManager& loader, const World& world, std::filesystem::path sounds_root);
  ~AmbienceMixer();
  AmbienceMixer(const AmbienceMixer&) = delete;
  AmbienceMixer& operator=(const AmbienceMixer&) = delete;

  void update(double dt, const glm::dvec3& player_pos, double hour);
  std::string debug_line() const;
  void stop();

  // Written by the weather every frame, 0..1.
  double weather_rain = 0.0;
  double weather_wind = 0.0;
  // Of the latest sample.
  double cave = 0.0;
  double falling_water = 0.0;

  // The gain of an hour in the window [start, end) of the day with linear ramps of `ramp`
  // hours on both sides; the hour may lie outside 0..24.
  static double _window_gain(double hour, double start, double end, double ramp);

  // Read-only views: the targets of the latest sample and a slot's current level.
  const std::array<double, SLOTS>& targets() const { return _targets; }
  double level(int slot) const;
  int bed_count() const;

 private:
  struct Slot {
    std::string name;
    std::vector<std::filesystem::path> bank;
    double target = 0.0;
    std::shared_ptr<engine::Sound> voice;
    double level = 0.0;
    std::shared_ptr<engine::Sound> retiring;
    double retiring_level = 0.0;
    double age = 0.0;
    double rotate_at = 0.0;
    std::optional<std::filesystem::path> last;
  };

  void sample(const glm::dvec3& pos, double hour);
  double street_density(const glm::dvec3& pos) const;
  double falling_water_at(const glm::dvec3& pos) const;
  void update_slot(Slot& slot, double dt);
  void start_bed(Slot& slot);
  double rotate_draw();

  engine::SoundManager& _loader;
  const World& _world;
  std::array<Slot, SLOTS> _slots;
  std::array<double, SLOTS> _targets{};
  double _timer = 0.0;
  std::vector<BlockId> _street_ids;
  std::mt19937_64 _rng;
};

}  // namespace qorvale
