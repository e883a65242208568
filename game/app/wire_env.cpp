// World start's rows for the environment: the sky, the horizon ring, the sea surface, the
// water and lava flows, the lens flare, the weather, the audio and the day/night clock that
// conducts them. Each is handed its peers as callbacks that test them for absence.

#include <cstdlib>
#include <span>

#include "game/app/app.h"
#include "game/app/args.h"
#include "game/app/world_start.h"
#include "game/art/textures.h"
#include "game/env/audio.h"
#include "game/env/daynight.h"
#include "game/env/farfield.h"
#include "game/env/fluids.h"
#include "game/env/lensflare.h"
#include "game/env/ocean.h"
#include "game/env/sky.h"
#include "game/env/weather.h"
#include "game/player/destruction.h"
#include "game/player/player.h"
#include "game/player/viewmodel.h"
#include "game/stream/chunkman.h"
#include "game/world/config.h"
#include "game/world/config_env.h"
#include "game/world/world.h"
#include "game/worldgen/worldgen.h"
#include "render/pipeline.h"
#include "render/water.h"

namespace qorvale {

void Qorvale::wire_sky(WorldStart&) {
  sky = std::make_unique<Sky>(scene.render, scene.camera, env_pipeline(*pipeline),
                              atlas_set->paths.at("clouds"), atlas_set->paths.at("moon"));
}

// Right after the sky: the horizon ring takes the sky's cloud deck behind its ridges.
void Qorvale::wire_farfield(WorldStart&) {
  FarFieldPeers ffp;
  ffp.pipeline = env_pipeline(*pipeline);
  ffp.camera = scene.camera;
  ffp.haze_feed = [p = pipeline.get()] { return p->haze_feed(); };
  ffp.generator = [w = world.get()] { return w->shared_gen(); };
  farfield = std::make_unique<FarField>(std::move(ffp));
  farfield->adopt_clouds(*sky);
}

void Qorvale::wire_ocean(WorldStart&) {
  OceanPeers sea;
  sea.render = scene.render;
  sea.camera_pos = [this] { return scene.camera.get_pos(scene.render); };
  sea.real_time = [this] { return clock().real_time(); };
  sea.build_water_surface = [p = pipeline.get()](const engine::NodePath& parent, double water_z,
                                                 const qorlume::WaterParams& params,
                                                 const qorlume::WaterGeometry& geometry) {
    return p->build_water_surface(parent, water_z, params, geometry);
  };
  ocean = build_ocean(std::move(sea), *world);
}

// The flows come after the sea, so that for every edit the seafloor hears it first, then
// water, then lava.
void Qorvale::wire_waterflow(WorldStart&) { waterflow = std::make_unique<WaterFlow>(*world, chunkman.get()); }

void Qorvale::wire_lavaflow(WorldStart&) { lavaflow = std::make_unique<LavaFlow>(*world, chunkman.get()); }

void Qorvale::wire_lensflare(WorldStart&) {
  LensFlarePeers lfp;
  lfp.render2d = scene.render2d;
  lfp.render = scene.render;
  lfp.camera = scene.camera;
  lfp.window_size = [this] { return glm::ivec2(win().width(), win().height()); };
  lfp.flash = [this](const std::string& text) { flash(text); };
  lfp.flare_gate = [this](const glm::vec3& cam, const glm::vec3& sun) {
    return farfield ? farfield->flare_gate(cam, sun) : 1.0;
  };
  if (pipeline->settings().enable_visibility_query) {
    lfp.add_visibility_query = [p = pipeline.get()](const engine::NodePath& np, double radius_px) {
      return p->add_visibility_query(np, radius_px);
    };
    lfp.remove_visibility_query = [p = pipeline.get()](const VisibilityQueryHandle& q) {
      p->remove_visibility_query(q);
    };
  }
  lfp.shaders_dir = ASSETS / "shaders";
  lensflare = std::make_unique<LensFlare>(std::move(lfp));
}

void Qorvale::wire_weather(WorldStart&) {
  WeatherPeers wp;
  wp.world_seed = world->seed();
  wp.selftest = selftest;
  if (const char* forced = std::getenv("QORVALE_WEATHER")) wp.env_override = forced;
  wp.game_hours = [this] { return daynight ? double(daynight->day) * 24.0 + daynight->hour : 0.0; };
  wp.player_pos = [this]() -> std::optional<glm::dvec3> {
    if (!player) return std::nullopt;
    return player->pos;
  };
  wp.biome_at = [this](std::int64_t wx, std::int64_t wy) {
    return int(world->gen().column_info(std::span(&wx, 1), std::span(&wy, 1)).biome.at(0));
  };
  wp.camera_pos = [this] { return scene.camera.get_pos(scene.render); };
  wp.camera_heading = [this] { return double(scene.camera.get_hpr(scene.render).x); };
  wp.flash = [this](const std::string& text) { flash(text); };
  // The audio is built after the weather: its mixer is looked up at each call.
  wp.ambience = [this](double rain, double wind) {
    if (!audio) return;
    audio->mixer.weather_rain = rain;
    audio->mixer.weather_wind = wind;
  };
  wp.sounds = &sfx_manager();
  wp.sounds_dir = SOUNDS;
  wp.generated_dir = GENERATED;
  wp.precip.scene_root = scene.render;
  wp.precip.exclude_from_shadows = [p = pipeline.get()](const engine::NodePath& np) {
    p->exclude_from_shadows(np);
  };
  wp.precip.highest_solid = [this](int wx, int wy) { return world->highest_solid(wx, wy); };
  weather = std::make_unique<Weather>(std::move(wp));
}

void Qorvale::wire_audio(WorldStart&) {
  AudioPeers ap;
  ap.player_pos = [this] { return player ? std::optional<glm::dvec3>(player->pos) : std::nullopt; };
  ap.flash = [this](const std::string& text) { flash(text); };
  audio = std::make_unique<Audio>(sfx_manager(), *world, std::move(ap), !ARGS.no_music);
}

// The clock's start: --hour for the first world of the process, else the saved hour and day
// (a new world starts at the usual hour of day 0).
static std::pair<double, std::int64_t> start_of_clock(const World& world, bool new_world, bool first_world) {
  double hour = START_HOUR;
  std::int64_t day = 0;
  if (first_world && ARGS.hour) {
    hour = *ARGS.hour;
  } else if (!new_world) {
    // The game saves the hour of the day; a number outside it would only stall the clock.
    if (const auto h = world.meta_value("hour");
        h && h->is_number() && h->get<double>() >= 0.0 && h->get<double>() <= 24.0)
      hour = h->get<double>();
  }
  if (!new_world) {
    if (const auto d = world.meta_value("day");
        d && d->is_number_integer() && d->get<std::int64_t>() >= 0 && d->get<std::int64_t>() < MAX_SAVED_DAY)
      day = d->get<std::int64_t>();
  }
  return {hour, day};
}

// What the clock drives each frame once it has sampled its keyframes.
static void wire_clock_targets(Qorvale& app, DayNightPeers& env) {
  env.sky = [&app](double dt, const glm::vec3& sun, const glm::vec3& moon, const SkySample& p,
                   const glm::vec3& cam) {
    if (app.sky) app.sky->update(dt, sun, moon, p, cam);
  };
  env.far_field = [&app](double dt, const SkySample& p, const glm::vec3& sun, const SceneLight& light,
                         const glm::vec3& cam) {
    if (app.farfield) app.farfield->update(dt, p, sun, light.direction, light.colour, cam);
  };
  env.lens_flare = [&app](double dt, const glm::vec3& sun, const SkySample& p) {
    if (app.lensflare) app.lensflare->update(dt, sun, p);
  };
  env.water_env = [&app](double time_s, const glm::vec3& cam, const SceneLight& light, const SkySample& p) {
    if (app.chunkman)
      app.chunkman->update_water_env(time_s, cam, light.direction, light.colour, {p.horizon, p.zenith});
  };
  env.sea_env = [&app](const SceneLight& light, const SkySample& p) {
    if (app.ocean) app.ocean->update_env(light.direction, light.colour, p);
  };
  env.audio_hour = [&app](double hour) {
    if (app.audio) app.audio->set_hour(hour);
  };
}

void Qorvale::wire_daynight(WorldStart& start) {
  const auto [hour, day] = start_of_clock(*world, start.new_world, _first_world);
  DayNightPeers env;
  env.camera_pos = [this] { return scene.camera.get_pos(scene.render); };
  env.real_time = [this] { return clock().real_time(); };
  env.flash = [this](const std::string& text) { flash(text); };
  env.emission_roots = [this] {
    std::vector<engine::NodePath> roots;
    if (chunkman) roots.push_back(chunkman->root);
    if (viewmodel) roots.push_back(viewmodel->holder);
    if (destruction) roots.push_back(destruction->fx_root);
    return roots;
  };
  env.weather_modulate = [this](SkySample& p) {
    if (weather) weather->modulate(p);
  };
  wire_clock_targets(*this, env);
  daynight = std::make_unique<DayNight>(env_pipeline(*pipeline), std::move(env), hour);
  daynight->day = day;
}

}  // namespace qorvale
