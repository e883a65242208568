/*
 * Turns one weather value per moment, forced or from noise, into cloud, rain and snow levels that
 * ease towards their targets. The update step moves these levels, then runs lightning, ambience
 * and precipitation from them; the sky tint and the state name only read them, so they show the
 * last update. An override replaces just the input value, so forced weather fades in like natural
 * weather.
 */
#include "game/env/weather.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <system_error>

#include "engine/audio/sound.h"
#include "game/env/daynight.h"
#include "game/world/config_sound.h"
#include "game/worldgen/archetype.h"
#include "util/console.h"
#include "util/fs.h"

namespace qorvale {

namespace {

namespace fs = std::filesystem;

// The first draw is widened before the shift, because shifting a 32-bit value by 32 bits is
// undefined.
std::uint64_t entropy_seed() {
  std::random_device device;
  return (std::uint64_t(device()) << 32) ^ device();
}

// Wrapping 64-bit arithmetic, so every world seed gives a noise seed.
std::uint64_t weather_noise_seed(std::int64_t world_seed) { return std::uint64_t(world_seed) * 7u + 13u; }

// The position of `name` in F7 order; absent for automatic weather or an unknown word.
std::optional<int> override_index(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  for (int i = 0; i < int(std::size(Weather::_OVERRIDES)); ++i)
    if (*name == Weather::_OVERRIDES[i].name) return i;
  return std::nullopt;
}

// The share of the remaining gap to close in `dt` seconds. Two half steps close as much as one
// whole step, so easing does not depend on the frame rate; after `tau` seconds about 63% is
// closed.
double ease(double dt, double tau) { return 1.0 - std::exp(-dt / tau); }

// Pulls the channels towards their mean: k = 0 keeps the colour, k = 1 gives plain grey of the
// same mean.
glm::vec3 grey(const glm::vec3& c, float k) {
  const float m = (c.x + c.y + c.z) / 3.0f;
  return c + (glm::vec3(m) - c) * k;
}

}  // namespace

// Cover starts at -0.15 and is full at 0.35; the forced "overcast" value 0.22 gives 0.74.
double cover_target(double v) { return std::clamp((v + 0.15) / 0.5, 0.0, 1.0); }
// Rain starts at 0.28, so 0.22 stays dry. The forced "rain" value 0.5 gives about 0.63, just under
// the storm threshold of 0.7 in state().
double rain_target(double v) { return std::clamp((v - 0.28) / 0.35, 0.0, 1.0); }
// Nearer strikes are louder: a delay of 0.8 s gives 0.95, 3.4 s gives 0.3, and the floor takes
// over from 3.6 s.
double boom_gain(double delay) { return std::max(0.25, 1.15 - 0.25 * delay); }

// Members initialise in declaration order: the noise reads the seed from `app` before it is moved
// into `_app`, and the generator reads `_app` after that.
Weather::Weather(WeatherPeers app)
    : noise(weather_noise_seed(app.world_seed)),
      _app(std::move(app)),
      _rng(_app.seed.value_or(entropy_seed())) {
  if (_app.env_override && !_app.env_override->empty()) override = *_app.env_override;
  if (!override && _app.selftest) override = "clear";
  fx = std::make_unique<PrecipFX>(_app.precip, _rng);
  strike_timer = _uniform(WEATHER_STRIKE_SECONDS[0], WEATHER_STRIKE_SECONDS[1]);
  _load_thunder();
}

Weather::~Weather() { cleanup(); }

void Weather::_load_thunder() {
  std::vector<fs::path> files;
  std::error_code ec;
  const fs::path shipped = _app.sounds_dir / "weather" / "thunder";
  if (!_app.sounds_dir.empty() && fs::is_directory(shipped, ec)) {
    for (const auto& entry : fs::directory_iterator(shipped, ec)) {
      const fs::path name = entry.path().filename();
      const std::string ext = name.extension().string();
      if (ext == ".wav" || ext == ".ogg") files.push_back(entry.path());
    }
    // Directory order is unspecified, and strikes pick a sound by index, so sorting keeps the
    // picks of a seeded run stable.
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
      return a.filename().string() < b.filename().string();
    });
  }
  // Synthesised thunder is only a fallback for when nothing shipped was found. Files from an
  // earlier run are reused.
  if (files.empty() && !_app.generated_dir.empty()) {
    fs::create_directories(_app.generated_dir, ec);
    for (int n = 0; n < 3; ++n) {
      const fs::path path = _app.generated_dir / fmt::format("thunder_{}.wav", n);
      if (!fs::is_regular_file(path, ec)) {
        try {
          _synth_thunder(path, std::uint64_t(1234 + n), 3.0 + 0.7 * n);
        } catch (const std::exception& e) {
          // Without the file this sound is left out; the world starts all the same.
          util::say(fmt::format("[weather] could not write {}: {}", util::path_text(path), e.what()));
          continue;
        }
      }
      files.push_back(path);
    }
  }
  // An empty bank also turns off the flashes, since _lightning starts no strike without a sound.
  if (_app.selftest || _app.sounds == nullptr) return;
  for (const fs::path& path : files)
    if (auto sound = _app.sounds->load_sfx(path)) thunder.push_back(std::move(sound));
}

double Weather::value(double t) const {
  if (const auto i = override_index(override)) return _OVERRIDES[*i].value;
  return noise.fbm2(t, 0.5, 3, 2.0, 0.5, 1.0 / 2.8);
}

void Weather::update(double dt) {
  const double t = _app.game_hours ? _app.game_hours() : 0.0;
  const double v = value(t);
  cloud += (cover_target(v) - cloud) * ease(dt, 20.0);
  rain_i += (rain_target(v) - rain_i) * ease(dt, 8.0);

  // The biome is looked up every 1.2 s rather than every frame. Without a player position or a
  // biome hook the old target stays.
  biome_timer -= dt;
  if (biome_timer <= 0.0) {
    biome_timer = 1.2;
    const std::optional<glm::dvec3> pos = _app.player_pos ? _app.player_pos() : std::nullopt;
    if (pos && _app.biome_at)
      snow_target = _app.biome_at(std::int64_t(std::trunc(pos->x)), std::int64_t(std::trunc(pos->y))) == SNOWY
                        ? 1.0
                        : 0.0;
  }
  snow_mix += (snow_target - snow_mix) * ease(dt, 6.0);

  _lightning(dt);

  // Snow mutes the rain sound but not the wind, which follows the full intensity.
  if (_app.ambience) _app.ambience(rain_i * (1.0 - snow_mix), rain_i);

  if (fx) {
    const glm::vec3 cam = _app.camera_pos ? _app.camera_pos() : glm::vec3(0.0f);
    const double heading = _app.camera_heading ? _app.camera_heading() : 0.0;
    fx->update(dt, fx_enabled ? rain_i : 0.0, snow_mix > 0.5, cam, heading);
  }
}

void Weather::_lightning(double dt) {
  // A full flash fades out in about 0.15 s.
  flash = std::max(0.0, flash - 6.5 * dt);
  // The countdown runs only during a storm and keeps its remaining time between storms.
  if (state() == "storm" && !thunder.empty()) {
    strike_timer -= dt;
    if (strike_timer <= 0.0) {
      strike_timer = _uniform(WEATHER_STRIKE_SECONDS[0], WEATHER_STRIKE_SECONDS[1]);
      flash = 1.0;
      const double d = _uniform(0.8, 3.4);
      booms.push_back({d, boom_gain(d)});
    }
  }
  // Runs in every state, so thunder already on its way still sounds after the storm has eased off.
  for (auto it = booms.begin(); it != booms.end();) {
    it->delay -= dt;
    if (it->delay > 0.0) {
      ++it;
      continue;
    }
    const double gain = it->gain;
    it = booms.erase(it);
    if (thunder.empty()) continue;
    const auto& sound = thunder[std::size_t(_rng.integers(0, std::int64_t(thunder.size())))];
    sound->set_volume(gain * SFX_VOLUME);
    sound->set_play_rate(_uniform(0.85, 1.1));
    sound->play();
  }
}

// Edits the caller's sample in place and returns it. Each call scales the values again, so a
// sample should pass through once.
SkySample& Weather::modulate(SkySample& p) const {
  const auto c = float(cloud);
  if (c < 0.02f && flash <= 0.0) return p;
  p.sun_int *= 1.0f - 0.72f * c;
  p.hemi_sky = grey(p.hemi_sky * (1.0f - 0.35f * c), 0.5f * c);
  p.hemi_gnd *= 1.0f - 0.3f * c;
  p.zenith = grey(p.zenith, 0.6f * c);
  p.horizon = grey(p.horizon, 0.6f * c);
  p.haze = grey(p.haze, 0.55f * c);
  p.sun_haze *= 1.0f - 0.7f * c;
  p.dens += 0.0045f * c + 0.002f * float(rain_i);
  p.cloud *= 1.0f - 0.5f * c;
  p.cloud_a = std::min(1.0f, p.cloud_a + 0.6f * c);
  p.stars *= 1.0f - c;
  p.sun_disk *= (1.0f - c) * (1.0f - c);
  p.glow *= 1.0f - 0.8f * c;
  p.moon_bright *= 1.0f - 0.8f * c;
  // Added after the cloud dimming so the flash is not dimmed with it. Squaring makes it drop fast:
  // 1.0 gives 3.2, 0.5 gives 0.8.
  if (flash > 0.0) {
    const auto f = float(flash * flash * 3.2);
    p.hemi_sky += 0.9f * f;
    p.zenith += 0.5f * f;
    p.horizon += 0.6f * f;
    p.sun_int += 1.4f * f;
  }
  return p;
}

// Tests the eased levels from wettest to driest, so the name lags behind a change: from dry, a
// forced storm needs about 9.6 s to pass 0.7.
std::string Weather::state() const {
  if (rain_i > 0.7) return "storm";
  if (rain_i > 0.08) return "rain";
  if (cloud > 0.45) return "overcast";
  return "clear";
}

// Steps through the table and then back to automatic; an unknown word counts as automatic, so the
// next state is "clear".
void Weather::cycle_override() {
  const std::optional<int> now = override_index(override);
  const int next = now ? *now + 1 : 0;
  if (next >= int(std::size(_OVERRIDES))) {
    override.reset();
  } else {
    override = _OVERRIDES[next].name;
  }
  if (_app.flash) _app.flash(fmt::format("weather: {}", override ? *override : std::string("auto")));
}

void Weather::cleanup() {
  if (fx) fx->cleanup();
}

}  // namespace qorvale
