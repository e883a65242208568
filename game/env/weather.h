#pragma once
// The world's weather: a slow noise clock over the seed and the total game hours gives clear,
// overcast, rain or storm (snow in the snowy biome). It rewrites the conductor's sky sample,
// feeds the ambience's rain and wind, drives the precipitation and schedules lightning and
// thunder. Nothing of it is saved. Main thread only.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <glm/vec3.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/scene/node_path.h"
#include "game/env/precip.h"
#include "game/worldgen/noise.h"

namespace engine {
class Sound;
class SoundManager;
}  // namespace engine

namespace qorvale {

struct SkySample;

// What the weather reaches of the application. An empty hook is a peer that does not exist.
struct WeatherPeers {
  std::int64_t world_seed = 0;
  bool selftest = false;
  // The value of QORVALE_WEATHER as the process found it; absent when unset.
  std::optional<std::string> env_override;
  // The clock's `day` × 24 + `hour`, raw.
  std::function<double()> game_hours;
  // The player's feet; absent before a player exists.
  std::function<std::optional<glm::dvec3>()> player_pos;
  // The generator's biome of one column.
  std::function<int(std::int64_t wx, std::int64_t wy)> biome_at;
  // The main camera's world position and heading in degrees.
  std::function<glm::vec3()> camera_pos;
  std::function<double()> camera_heading;
  std::function<void(const std::string&)> flash;
  // The ambience mixer's weather inputs; empty while there is no mixer.
  std::function<void(double rain, double wind)> ambience;
  // Loads the thunder; null: no thunder bank at all.
  engine::SoundManager* sounds = nullptr;
  std::filesystem::path sounds_dir;
  std::filesystem::path generated_dir;
  PrecipPeers precip;
  // Seed of the cosmetic draws (drops, strikes, delays, sound choice, play rate); absent
  // seeds from the system's entropy.
  std::optional<std::uint64_t> seed;
};

// A state name and its forced weather value.
struct WeatherOverride {
  const char* name;
  double value;
};

// Cover and rain targets of a weather value.
double cover_target(double v);
double rain_target(double v);
// The boom gain of a strike whose thunder follows after `delay` seconds.
double boom_gain(double delay);

class Weather {
 public:
  // The states in F7 order.
  static constexpr WeatherOverride _OVERRIDES[] = {
      {"clear", -0.5}, {"overcast", 0.22}, {"rain", 0.5}, {"storm", 0.85}};

  explicit Weather(WeatherPeers app);
  ~Weather();
  Weather(const Weather&) = delete;
  Weather& operator=(const Weather&) = delete;

  void update(double dt);
  SkySample& modulate(SkySample& p) const;
  std::string state() const;
  void cycle_override();
  void cleanup();

  // The value of the weather at total game hours `t`: the forced value, else the noise.
  double value(double t) const;

  struct Boom {
    double delay;
    double gain;
  };

  Noise noise;
  double cloud = 0.0;
  double rain_i = 0.0;
  double snow_mix = 0.0;
  double flash = 0.0;
  double biome_timer = 0.0;
  double snow_target = 0.0;
  std::deque<Boom> booms;
  double strike_timer = 0.0;  // seconds to the next strike; tests shorten it
  std::optional<std::string> override;
  std::unique_ptr<PrecipFX> fx;
  bool fx_enabled = true;
  std::vector<std::shared_ptr<engine::Sound>> thunder;

 private:
  void _load_thunder();
  void _lightning(double dt);
  double _uniform(double lo, double hi) { return lo + (hi - lo) * _rng.uniform(); }

  WeatherPeers _app;
  TerrainRng _rng;
};

}  // namespace qorvale
