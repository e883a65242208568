/*
 * Turns the hour of the day into sky colours, light and fog, and hands them out each frame.
 * DayNight::update advances the clock, blends a SkySample from the keyframes, lets the weather
 * alter it, derives the light from the sun's direction, then passes the results to the pipeline
 * and the peers. env_pipeline wraps a renderer in the callbacks that update uses. Callbacks left
 * empty are skipped, so the clock also runs without a renderer.
 */
#include "game/env/daynight.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <stdexcept>

#include "game/world/config_env.h"
#include "game/world/config_render.h"
#include "render/pipeline.h"
#include "util/pymath.h"

namespace qorvale {
namespace {

// Values are passed on by position, so the parameters and the list below must both keep the order
// of SkySample's fields.
SkySample row(float sun_int, glm::vec3 sun_rgb, glm::vec3 zenith, glm::vec3 horizon, glm::vec3 haze,
              glm::vec3 sun_haze, float dens, glm::vec3 hemi_sky, glm::vec3 hemi_gnd, float stars,
              glm::vec3 cloud, float cloud_a, glm::vec3 sun_disk, glm::vec3 glow, float moon_bright,
              float emis) {
  return {sun_int,  sun_rgb, zenith, horizon, haze,     sun_haze, dens,        hemi_sky,
          hemi_gnd, stars,   cloud,  cloud_a, sun_disk, glow,     moon_bright, emis};
}

// Hours must rise strictly from 0 to 24: sample divides by the distance between neighbours, and
// every dial hour needs a pair around it. Midnight stands at both ends so the sky does not jump
// when the day wraps.
std::array<SkyKey, 9> make_keys() {
  using V = glm::vec3;
  const SkySample midnight =
      row(0.1f, V(0.55, 0.65, 0.95), V(0.004, 0.007, 0.018), V(0.012, 0.018, 0.038), V(0.01, 0.014, 0.03),
          V(0.02, 0.03, 0.06), 0.0035f, V(0.03, 0.038, 0.075), V(0.014, 0.014, 0.02), 1.0f,
          V(0.1, 0.11, 0.16), 0.85f, V(0, 0, 0), V(0, 0, 0), 1.35f, 1.0f);
  return {{
      {0.0, midnight},
      {4.6,
       row(0.1f, V(0.55, 0.65, 0.95), V(0.005, 0.008, 0.022), V(0.03, 0.03, 0.055), V(0.02, 0.022, 0.042),
           V(0.1, 0.06, 0.05), 0.0038f, V(0.035, 0.042, 0.08), V(0.016, 0.015, 0.021), 0.85f,
           V(0.14, 0.13, 0.18), 0.85f, V(0, 0, 0), V(0, 0, 0), 1.1f, 1.0f)},
      {6.0, row(1.05f, V(1.0, 0.52, 0.24), V(0.055, 0.09, 0.24), V(0.85, 0.42, 0.2), V(0.42, 0.3, 0.26),
                V(1.0, 0.55, 0.28), 0.0055f, V(0.16, 0.16, 0.28), V(0.13, 0.1, 0.08), 0.12f,
                V(1.0, 0.62, 0.45), 0.9f, V(26, 12, 5), V(0.9, 0.35, 0.12), 0.35f, 0.55f)},
      {7.5, row(2.3f, V(1.0, 0.83, 0.62), V(0.1, 0.24, 0.58), V(0.55, 0.62, 0.78), V(0.55, 0.62, 0.8),
                V(0.95, 0.8, 0.55), 0.004f, V(0.26, 0.33, 0.52), V(0.24, 0.21, 0.17), 0.0f,
                V(1.0, 0.94, 0.88), 0.9f, V(30, 24, 15), V(0.55, 0.38, 0.18), 0.0f, 0.022f)},
      {12.0, row(3.3f, V(1.0, 0.965, 0.9), V(0.115, 0.3, 0.72), V(0.5, 0.66, 0.87), V(0.58, 0.7, 0.86),
                 V(0.85, 0.85, 0.78), 0.0035f, V(0.32, 0.42, 0.62), V(0.29, 0.26, 0.22), 0.0f,
                 V(1.0, 1.0, 1.0), 0.9f, V(32, 30, 26), V(0.38, 0.36, 0.3), 0.0f, 0.022f)},
      {17.0, row(2.4f, V(1.0, 0.87, 0.68), V(0.1, 0.26, 0.62), V(0.55, 0.62, 0.76), V(0.58, 0.66, 0.8),
                 V(0.95, 0.82, 0.6), 0.0038f, V(0.28, 0.35, 0.53), V(0.26, 0.23, 0.19), 0.0f,
                 V(1.0, 0.97, 0.92), 0.9f, V(30, 25, 17), V(0.5, 0.38, 0.2), 0.0f, 0.022f)},
      {19.2, row(0.95f, V(1.0, 0.44, 0.18), V(0.05, 0.08, 0.22), V(0.92, 0.38, 0.16), V(0.45, 0.28, 0.22),
                 V(1.0, 0.45, 0.18), 0.0055f, V(0.14, 0.13, 0.24), V(0.12, 0.09, 0.07), 0.1f,
                 V(1.0, 0.55, 0.38), 0.9f, V(25, 10, 4), V(0.95, 0.32, 0.1), 0.3f, 0.6f)},
      {20.6,
       row(0.12f, V(0.6, 0.62, 0.9), V(0.01, 0.014, 0.036), V(0.055, 0.045, 0.075), V(0.03, 0.03, 0.055),
           V(0.14, 0.08, 0.06), 0.0042f, V(0.045, 0.05, 0.095), V(0.02, 0.018, 0.026), 0.8f,
           V(0.15, 0.14, 0.2), 0.85f, V(0, 0, 0), V(0.1, 0.04, 0.02), 0.9f, 1.0f)},
      {24.0, midnight},
  }};
}

// With COLOURS this covers the sixteen fields that row fills. sample blends only what is listed,
// so a new field has to be added to one of the two tables.
constexpr float SkySample::*SCALARS[] = {&SkySample::sun_int, &SkySample::dens,        &SkySample::stars,
                                         &SkySample::cloud_a, &SkySample::moon_bright, &SkySample::emis};
constexpr glm::vec3 SkySample::*COLOURS[] = {&SkySample::sun_rgb,  &SkySample::zenith,   &SkySample::horizon,
                                             &SkySample::haze,     &SkySample::sun_haze, &SkySample::hemi_sky,
                                             &SkySample::hemi_gnd, &SkySample::cloud,    &SkySample::sun_disk,
                                             &SkySample::glow};

// Moonlight uses this fixed colour, so weather changes to a sample's sun_rgb or sun_int do not
// reach it.
const glm::vec3 MOON_RGB{0.55f, 0.65f, 0.95f};

}  // namespace

const std::array<SkyKey, 9>& KEYS() {
  // Built on first use, so it does not depend on the initialisation order of other globals.
  static const std::array<SkyKey, 9> keys = make_keys();
  return keys;
}

// Wraps any finite hour onto the day, with negatives counting back from midnight: 25 gives 1 and
// -1.5 gives 22.5.
double dial_hour(double hour) {
  const double h = util::fmod_py(hour, 24.0);
  // A tiny negative hour rounds up to exactly 24 in floating point; the dial shows it as 0.
  return h >= 24.0 ? 0.0 : h;
}

SkySample sample(double hour) {
  const double h = dial_hour(hour);
  const auto& keys = KEYS();
  // Finds the pair of keys around h: 13 stops at index 4, between 12 and 17. The search ends at
  // the second-last key at the latest, so keys[i + 1] stays in range.
  size_t i = 0;
  while (i + 2 < keys.size() && !(keys[i].hour <= h && h <= keys[i + 1].hour)) ++i;
  const SkyKey& k0 = keys[i];
  const SkyKey& k1 = keys[i + 1];
  const double t = (h - k0.hour) / (k1.hour - k0.hour);
  // Smoothstep flattens the blend at each key, so colours change without a kink there. At 13 h, t
  // is 0.2 and s is 0.04 * 2.6 = 0.104, which takes sun_int from 3.3 towards 2.4, to about 3.21.
  const double s = t * t * (3.0 - 2.0 * t);
  SkySample out;
  for (auto field : SCALARS) {
    const double a = k0.values.*field, b = k1.values.*field;
    out.*field = static_cast<float>(a + (b - a) * s);
  }
  for (auto field : COLOURS) {
    // Blended in double and narrowed to float once at the end.
    const glm::dvec3 a(k0.values.*field), b(k1.values.*field);
    out.*field = glm::vec3(a + (b - a) * s);
  }
  return out;
}

// Gives a unit vector on a circle tilted by TILT. The day covers the angles 0 to pi and the night
// pi to 2 pi, so the sun is at +x at sunrise, highest midway to sunset, and below the horizon all
// night.
glm::vec3 sun_direction(double hour) {
  const double h = dial_hour(hour);
  double a;
  if (h >= SUNRISE && h <= SUNSET) {
    a = (h - SUNRISE) / (SUNSET - SUNRISE) * std::numbers::pi;
  } else {
    // Hours since sunset; the wrap lets the hours after midnight continue the count from the
    // evening.
    const double night = util::fmod_py(h - SUNSET, 24.0);
    // Divides by the length of the night, so day and night may differ in length and still meet at
    // sunrise and sunset.
    a = std::numbers::pi + night / (24.0 - (SUNSET - SUNRISE)) * std::numbers::pi;
  }
  return glm::vec3(static_cast<float>(std::cos(a)), static_cast<float>(-std::sin(a) * std::sin(TILT)),
                   static_cast<float>(std::sin(a) * std::cos(TILT)));
}

// There is one light for the scene, either sun or moon. The sun keeps it until slightly below the
// horizon, fading over heights 0.04 to -0.06: at -0.01 the weight is 0.5. The floor of 0.03 keeps
// the last of it from going fully dark.
SceneLight scene_light(const SkySample& p, const glm::vec3& sun) {
  if (sun.z > -0.06f) {
    const float w = std::clamp((sun.z + 0.06f) / 0.1f, 0.0f, 1.0f);
    return {sun, p.sun_rgb * (p.sun_int * std::max(w, 0.03f))};
  }
  const glm::vec3 moon = -sun;
  // The moon is opposite the sun, so when it takes over it already stands at 0.06 or higher and
  // the weight clamps to 1.
  const float w = std::clamp((moon.z + 0.06f) / 0.1f, 0.0f, 1.0f);
  return {moon, MOON_RGB * (0.1f * std::max(w, 0.03f))};
}

// The callbacks hold the pipeline by reference, so it must outlive the returned object and its
// copies.
EnvPipeline env_pipeline(qorlume::Pipeline& pipeline) {
  EnvPipeline ops;
  ops.update_sun = [&pipeline](const glm::vec3& dir, const glm::vec3& colour) {
    pipeline.update_sun(dir, colour);
  };
  ops.set_hemisphere_ambient = [&pipeline](const glm::vec3& sky, const glm::vec3& ground) {
    pipeline.set_hemisphere_ambient(sky, ground);
  };
  ops.set_emission_scale = [&pipeline](const engine::NodePath& node, float scale) {
    pipeline.set_emission_scale(node, scale);
  };
  ops.set_atmosphere_params = [&pipeline](const glm::vec3& haze, const glm::vec3& sun_haze, float density) {
    pipeline.set_atmosphere_params(haze, sun_haze, std::nullopt, density);
  };
  ops.set_shadow_extent = [&pipeline](float radius, float depth, const glm::vec3& center) {
    pipeline.set_shadow_extent(radius, depth, center);
  };
  ops.exclude_from_shadows = [&pipeline](const engine::NodePath& node) {
    // A pipeline built without a caster mask has no shadow camera to hide from.
    if (std::holds_alternative<qorlume::BitMask>(pipeline.settings().shadow_caster_mask))
      pipeline.exclude_from_shadows(node);
  };
  // The pipeline's registrations, under the ids the environment's systems keep.
  auto cameras = std::make_shared<std::map<int, qorlume::SceneCameraHandle>>();
  // Both tables are shared pointers because std::function copies its captures: registering and
  // unregistering, from any copy of the operations, must see the same cameras. Ids start at 1 and
  // are not reused.
  auto last_id = std::make_shared<int>(0);
  ops.register_scene_camera = [&pipeline, cameras,
                               last_id](const EnvPipeline::CameraRequest& r) -> std::optional<int> {
    // An empty name means no camera to follow, which the pipeline takes as an absent value.
    std::optional<std::string> follow;
    if (!r.follow.empty()) follow = r.follow;
    try {
      auto reg = pipeline.register_scene_camera(r.camera, r.sort, r.clear_color, r.clear_depth,
                                                r.name.empty() ? "aux_scene_camera" : r.name, follow);
      // The id advances only after registration succeeds, so a refused request uses none up.
      cameras->emplace(++*last_id, std::move(reg));
      return *last_id;
    } catch (const std::invalid_argument&) {
      return std::nullopt;  // a request this pipeline refuses: the caller draws without a region
    }
  };
  ops.unregister_scene_camera = [&pipeline, cameras](int id) {
    const auto it = cameras->find(id);
    // An unknown or already released id is ignored, so releasing twice does nothing the second
    // time.
    if (it == cameras->end()) return;
    pipeline.unregister_scene_camera(it->second);
    cameras->erase(it);
  };
  return ops;
}

// Speed is in game hours per second: at scale 1 a whole day takes DAY_LENGTH seconds.
DayNight::DayNight(EnvPipeline pipeline, DayNightPeers peers, double start_hour)
    : hour(start_hour), speed(24.0 / DAY_LENGTH), _pipeline(std::move(pipeline)), _peers(std::move(peers)) {}

void DayNight::update(double dt) {
  // Pausing stops only the clock; everything below still runs, so the camera, weather and sky
  // animation keep being served.
  if (!paused) hour += dt * speed * scale;
  // Whole days at once: an hour of any size wraps in constant time.
  if (hour >= 24.0) {
    // 49.5 becomes hour 1.5 with two days added. An infinite hour resets to 0 and adds no days.
    // Negative hours are not wrapped here; sample and sun_direction wrap their own copy.
    const double days = std::isfinite(hour) ? std::floor(hour / 24.0) : 0.0;
    hour = std::isfinite(hour) ? hour - days * 24.0 : 0.0;
    // For very large hours the subtraction can round to a value outside the day.
    if (!(hour >= 0.0 && hour < 24.0)) hour = 0.0;
    // The cap keeps the conversion to a 64-bit integer in range.
    day += static_cast<std::int64_t>(std::min(days, 1e15));
  }

  SkySample p = sample(hour);
  // Has to come before anything reads the sample, so that light, fog and every peer see the same
  // weather.
  if (_peers.weather_modulate) _peers.weather_modulate(p);

  const glm::vec3 sun = sun_direction(hour);
  const glm::vec3 moon = -sun;
  const SceneLight light = scene_light(p, sun);

  if (_pipeline.update_sun) _pipeline.update_sun(light.direction, light.colour);
  if (_pipeline.set_hemisphere_ambient) _pipeline.set_hemisphere_ambient(p.hemi_sky, p.hemi_gnd);

  // Compared with the value last applied, not with the previous frame, so a slow drift adds up
  // until it passes the threshold. In between, the walk over all the roots is saved.
  if (std::abs(p.emis - _emission_applied) > 0.002f) {
    _emission_applied = p.emis;
    if (_pipeline.set_emission_scale && _peers.emission_roots)
      for (const auto& root : _peers.emission_roots())
        if (!root.is_empty()) _pipeline.set_emission_scale(root, p.emis);
  }

  if (_pipeline.set_atmosphere_params) _pipeline.set_atmosphere_params(p.haze, p.sun_haze, p.dens);

  // Without a camera the shadows and the peers are centred on the origin.
  const glm::vec3 cam = _peers.camera_pos ? _peers.camera_pos() : glm::vec3(0.0f);
  if (_pipeline.set_shadow_extent)
    _pipeline.set_shadow_extent(static_cast<float>(SHADOW_EXTENT_RADIUS.load()),
                                static_cast<float>(SHADOW_EXTENT_DEPTH), cam);

  if (_peers.sky) _peers.sky(dt, sun, moon, p, cam);
  if (_peers.far_field) _peers.far_field(dt, p, sun, light, cam);
  if (_peers.lens_flare) _peers.lens_flare(dt, sun, p);
  if (_peers.water_env) _peers.water_env(_peers.real_time ? _peers.real_time() : 0.0, cam, light, p);
  if (_peers.sea_env) _peers.sea_env(light, p);
  if (_peers.audio_hour) _peers.audio_hour(hour);
}

// The hour may leave the day here; the next update wraps a late one and counts the days. The
// message shows the dial time: 23.5 plus 2 reads "time 01.5h".
void DayNight::skip(double hours) {
  hour += hours;
  _flash(fmt::format("time {:04.1f}h", dial_hour(hour)));
}

// Zero is an extra step below TIME_SCALE_MIN: slowing down at the minimum stops time, and speeding
// up from zero returns to the minimum, because multiplying zero would stay at zero. Other changes
// are clamped to the allowed range.
void DayNight::adjust_scale(double factor) {
  if (factor < 1.0 && scale <= TIME_SCALE_MIN)
    scale = 0.0;
  else if (scale == 0.0)
    scale = TIME_SCALE_MIN;
  else
    scale = std::clamp(scale * factor, TIME_SCALE_MIN, TIME_SCALE_MAX);
  _flash(scale == 0.0 ? std::string("time fixed (0x)") : "time speed " + scale_label());
}

void DayNight::toggle_pause() {
  paused = !paused;
  _flash(paused ? "time paused" : "time running");
}

// The g format drops trailing zeros, so 2.0 reads "2x" and 0.5 reads "0.5x".
std::string DayNight::scale_label() const { return fmt::format("{:g}x", scale); }

void DayNight::_flash(const std::string& msg) const {
  if (_peers.flash) _peers.flash(msg);
}

}  // namespace qorvale
