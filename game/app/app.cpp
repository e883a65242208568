#include "game/app/app.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <span>

#include "engine/audio/sound.h"
#include "engine/gfx/graphics.h"
#include "engine/gfx/sample_counts.h"
#include "engine/gfx/screenshot.h"
#include "engine/gui/gui.h"
#include "engine/scene/camera.h"
#include "engine/scene/lens.h"
#include "engine/scene/light.h"
#include "game/app/args.h"
#include "game/app/framelog.h"
#include "game/app/reroute.h"
#include "game/app/weapon_animals.h"
#include "game/art/flora.h"
#include "game/buildapi/apiserver.h"
#include "game/buildapi/factory.h"
#include "game/env/audio.h"
#include "game/env/daynight.h"
#include "game/env/farfield.h"
#include "game/env/fluids.h"
#include "game/env/lensflare.h"
#include "game/env/ocean.h"
#include "game/env/sky.h"
#include "game/env/watershader.h"
#include "game/env/weather.h"
#include "game/film/cinecam.h"
#include "game/film/recorder.h"
#include "game/film/screencap.h"
#include "game/living/animals.h"
#include "game/living/doormarkers.h"
#include "game/living/interiors.h"
#include "game/living/liftride.h"
#include "game/living/sanctuary.h"
#include "game/living/traffic.h"
#include "game/player/combat.h"
#include "game/player/destruction.h"
#include "game/player/gamepad.h"
#include "game/player/highlight.h"
#include "game/player/interact.h"
#include "game/player/particles.h"
#include "game/player/player.h"
#include "game/player/player_window.h"
#include "game/player/viewmodel.h"
#include "game/player/weapons.h"
#include "game/stream/bindthread.h"
#include "game/stream/chunkman.h"
#include "game/stream/lights.h"
#include "game/ui/blockpicker.h"
#include "game/ui/credits.h"
#include "game/ui/hud.h"
#include "game/ui/minimap.h"
#include "game/ui/perfmenu.h"
#include "game/ui/worldmenu.h"
#include "game/world/blocks.h"
#include "game/world/config.h"
#include "game/world/config_env.h"
#include "game/world/config_flora.h"
#include "game/world/config_render.h"
#include "game/world/world.h"
#include "game/worldgen/worldgen.h"
#include "render/pipeline.h"
#include "render/snapshot.h"
#include "render/water.h"
#include "util/console.h"
#include "util/localtime.h"
#include "util/pymath.h"

namespace qorvale {
namespace fs = std::filesystem;

namespace {

using util::say;

// The settings' sample count, or the nearest the driver offers for the scene's float colour:
// a count it lacks would leave the render pipeline unbuilt and the game unstarted.
int scene_multisamples() {
  const std::vector<int> offered = engine::offered_sample_counts(true);
  const int used = engine::nearest_sample_count(MSAA, offered);
  if (used != MSAA) {
    const std::string why = MSAA < 0          ? fmt::format("{} is no sample count", MSAA)
                            : offered.empty() ? std::string("the driver offers no multisampling")
                                              : fmt::format("the driver offers {} samples, not {}",
                                                            fmt::join(offered, ", "), MSAA);
    say(fmt::format("[perf] could not apply msaa: {}; using {}", why,
                    used == 0 ? "none" : std::to_string(used)));
  }
  return used;
}

qorlume::PipelineSettings pipeline_settings() {
  qorlume::PipelineSettings s;
  s.msaa_samples = scene_multisamples();
  s.max_lights = 16;
  s.enable_shadows = !ARGS.no_shadows;
  s.sun_light_mode = "directional";
  s.shadow_map_size = SHADOW_MAP_SIZE;
  s.shadow_caster_mask = 15;
  s.enable_bloom = true;
  s.bloom_strength = 0.55;
  s.bloom_intensity = 0.75;
  s.bloom_levels = 5;
  s.tonemap_operator = "aces";
  s.srgb_inputs = true;
  s.enable_atmosphere = true;
  s.atmo_scale_height = 55.0;
  s.atmo_base_height = SEA_LEVEL - 12;
  s.enable_lens_flare = false;
  s.enable_ssao = ARGS.ssao;
  s.ao_radius = AO_RADIUS_OUTDOOR;
  s.ao_intensity = 1.1;
  s.use_emission_maps = true;
  s.max_skinning_bones = std::string("auto");
  s.enable_visibility_query = true;
  return s;
}

// "YYYYMMDD_HHMMSS" in local time.
std::string stamp_now() { return util::local_time_text("%Y%m%d_%H%M%S"); }

// A saved position inside the world's coordinate range; anything else (a damaged or hand-made
// meta file) counts as absent.
std::optional<glm::dvec3> json_vec3(const nlohmann::ordered_json& v) {
  if (!v.is_array() || v.size() != 3) return std::nullopt;
  for (const auto& c : v)
    if (!c.is_number() || !std::isfinite(c.get<double>()) ||
        std::abs(c.get<double>()) > double(WORLD_XY_LIMIT))
      return std::nullopt;
  return glm::dvec3(v[0].get<double>(), v[1].get<double>(), v[2].get<double>());
}

double json_number(const nlohmann::ordered_json& object, const char* key, double fallback) {
  const auto it = object.find(key);
  return it != object.end() && it->is_number() && std::isfinite(it->get<double>()) ? it->get<double>()
                                                                                   : fallback;
}

}  // namespace

Qorvale::Qorvale() : selftest(ARGS.selftest), api_driven(ARGS.api_port.has_value()), scene(win()) {
  win().set_clear_color({0.0f, 0.0f, 0.01f, 1.0f});
  if (auto* camera = scene.camera.node()->payload_as<engine::Camera>()) {
    if (auto* lens = camera->lens_as<engine::PerspectiveLens>()) {
      lens->set_fov(75.0f);
      lens->set_near_far(0.08f, static_cast<float>(FAR_PLANE));
    }
  }

  pipeline = std::make_unique<qorlume::Pipeline>(scene, task_mgr(), pipeline_settings());
  if (!ARGS.no_shadows) {
    pipeline->set_shadow_bias(0.35, /*world_units=*/true);
    pipeline->set_shadow_normal_bias(0.3);
    pipeline->set_shadow_filter_size(3);
    pipeline->set_shadow_texel_snap(true);
    pipeline->set_shadow_extent(static_cast<float>(SHADOW_EXTENT_RADIUS.load()),
                                static_cast<float>(SHADOW_EXTENT_DEPTH));
  }

  if (AO_USE_ENGINE_SEAM) pipeline->set_ao_near(AO_RADIUS_INTERIOR, AO_NEAR_Z_FULL, AO_NEAR_Z_OFF);

  auto ambient = std::make_unique<engine::Light>(engine::Light::Type::ambient);
  ambient->color = {0.004f, 0.004f, 0.005f, 1.0f};
  amb_np = scene.render.attach_new_node(std::move(ambient), "base_ambient");
  scene.render.set_light(amb_np);

  qorlume::Pipeline* p = pipeline.get();
  _chunk_pipeline.apply_alpha_masks = [p](const engine::NodePath& np, bool on) {
    p->apply_alpha_masks(np, on);
  };
  _chunk_pipeline.set_detail_maps = [p](const engine::NodePath& np, bool on) { p->set_detail_maps(np, on); };
  _chunk_pipeline.set_vertex_irradiance = [p](const engine::NodePath& np, bool on) {
    p->set_vertex_irradiance(np, on);
  };
  _chunk_pipeline.exclude_from_shadows = [p](const engine::NodePath& np) { p->exclude_from_shadows(np); };
  _chunk_pipeline.set_irradiance_scale = [p](const engine::NodePath& np, float s) {
    p->set_irradiance_scale(np, s);
  };
  _chunk_pipeline.set_light_budget = [p](const engine::NodePath& root,
                                         const std::vector<engine::NodePath>& lights, int budget,
                                         const engine::NodePath& anchor, double hysteresis) {
    p->set_light_budget(root, lights, budget, anchor, 0.0, hysteresis);
  };
  _chunk_pipeline.clear_light_budget = [p](const engine::NodePath& root) { p->clear_light_budget(root); };
  _chunk_pipeline.max_lights = p->settings().max_lights;
  _chunk_pipeline.atmosphere = [p] {
    AtmosphereValues a;
    a.haze_color = p->atmo_haze_color;
    a.sun_haze_color = p->atmo_sun_haze_color;
    a.sun_power = static_cast<float>(p->atmo_sun_power);
    a.density = static_cast<float>(p->atmo_density);
    a.scale_height = static_cast<float>(p->atmo_scale_height);
    a.base_height = static_cast<float>(p->atmo_base_height);
    return a;
  };
  _chunk_pipeline.water_shader = [] { return watershader::get_shader(); };
  _chunk_pipeline.water_sun = [knee = water_params().sun_knee](const glm::vec3& colour) {
    return qorlume::water_sun(colour, knee);
  };

  gui = std::make_unique<engine::Gui>(input(), scene.render2d);
  task_mgr().add("qorvale_gui", 40, [this] {
    gui->update();
    _closed_menus.clear();
    return engine::TaskStatus::cont;
  });

  // An installed build hands the player its shipped showcase worlds (never over a save).
  install_bundled_worlds();

  // A plain interactive start shows the world-select menu; every scripted option keeps its
  // own meaning without it.
  if (!ARGS.world && !ARGS.selftest && !ARGS.new_world && !ARGS.api_port) {
    open_world_menu(std::nullopt);
  } else {
    _start_world(ARGS.world.value_or("world"), ARGS.new_world);
  }
}

Qorvale::~Qorvale() {
  if (worldmenu) worldmenu->destroy();
  _closed_menus.clear();
  if (apiserver) apiserver->stop();
  apiserver.reset();
  if (world) _teardown_world(/*save=*/!selftest);
  // A horizon bake left running by the last teardown ends before the process does.
  join_orphaned_bakes();
}

void Qorvale::flash(const std::string& text) {
  if (hud) hud->flash(text);
}

std::pair<long long, long long> Qorvale::chunk_of(const glm::dvec3& pos) {
  const ChunkKey key = chunk_of_pos(pos.x, pos.y);
  return {key.cx, key.cy};
}

void Qorvale::_start_world(const std::string& name, bool new_world, std::optional<long long> seed_arg,
                           std::optional<std::string> archetype_arg, std::optional<Lock> lock) {
  check_world_name(name);
  try {
    // A second `acquire` of a lock this process holds gives an unowned handle, so a lock the
    // caller took is carried in rather than taken again.
    savelock = lock ? std::move(*lock) : acquire(save_dir(name), "game");
  } catch (const SaveLocked& e) {
    say(std::string("[qorvale] ") + e.what());
    say("[qorvale] refusing to open a locked world — an offline build or photo tour holds it; let that "
        "finish "
        "(or delete the LOCK.json if it is dead).");
    throw WorldRefused{1};
  }
  if (!atlas_set) {
    say("[qorvale] building texture atlas...");
    atlas_set = build_textures();
  }
  if (ARGS.view_distance) VIEW_DISTANCE = *ARGS.view_distance;

  std::optional<long long> seed = seed_arg;
  if (!seed && _first_world) seed = ARGS.seed;
  if (!seed && new_world) seed = static_cast<long long>(std::time(nullptr)) & 2147483647LL;
  std::optional<std::string> archetype = archetype_arg;
  if (!archetype && _first_world) archetype = ARGS.archetype;

  world = std::make_unique<World>(name, seed, archetype);
  if (new_world) world->replace_meta(nlohmann::ordered_json::object());
  say(fmt::format("[qorvale] world \"{}\" seed {} archetype {}", name, world->seed(), world->archetype()));

  lightman = std::make_unique<LightManager>(*world, scene.render, &_chunk_pipeline);
  chunkman =
      std::make_unique<ChunkManager>(*world, *atlas_set, scene.render, lightman.get(), &_chunk_pipeline);
  // Held for the process, so the atlases' pixels live on only as textures from here on.
  atlas_textures = chunkman->textures;
  atlas_set->release_atlases();
  lightman->set_chunk_root(chunkman->root);
  if (ARGS.view_distance) {
    chunkman->set_view_distance(*ARGS.view_distance);
  } else if (!new_world) {
    if (const auto vd = world->meta_value("view_distance");
        vd && vd->is_number_integer() && vd->get<std::int64_t>() > 0 && vd->get<std::int64_t>() <= 1024)
      chunkman->set_view_distance(int(vd->get<std::int64_t>()));
  }

  const Spawn sp = world->gen().find_spawn();
  spawn_point = {static_cast<double>(sp.wx) + 0.5, static_cast<double>(sp.wy) + 0.5, sp.height + 1.02};

  std::optional<nlohmann::ordered_json> saved_pose;
  if (!new_world) {
    if (auto pose = world->meta_value("player");
        pose && pose->is_object() && json_vec3(pose->value("pos", nlohmann::ordered_json())))
      saved_pose = std::move(pose);
  }
  glm::dvec3 arrival = spawn_point;
  double heading = 135.0;
  bool exact = false;
  if (saved_pose) {
    arrival = *json_vec3((*saved_pose)["pos"]);
    heading = json_number(*saved_pose, "heading", 0.0);
    exact = true;
  } else if (!new_world) {
    if (const auto home = world->home_spawn()) {
      arrival = {(*home)[0], (*home)[1], (*home)[2]};
      exact = true;
    }
  }

  if (!selftest) {
    GamepadPeers gp;
    gp.player = [this] { return player.get(); };
    gp.interact = [this] { return interact.get(); };
    gp.flash = [this](const std::string& text) { flash(text); };
    gp.toggle_help = [this] {
      if (hud) hud->toggle_help();
    };
    gp.toggle_debug = [this] {
      if (hud) hud->toggle_debug();
    };
    gamepad = std::make_unique<QorGamepad>(gp, [this] { return create_controller_manager(*this); });
  }
  hud = std::make_unique<Hud>(scene.aspect2d, scene.render2d, clock(), atlas_set->icons_dir,
                              ASSETS / "weapons" / "icons");
  player_window = std::make_unique<EngineWindow>(input(), &win(), scene.camera);
  PlayerPeers peers;
  peers.spawn_point = spawn_point;
  peers.selftest = selftest;
  peers.api_driven = api_driven;
  peers.window = player_window.get();
  peers.messenger = &messenger();
  peers.flash = [this](const std::string& text) { flash(text); };
  peers.pad = gamepad.get();
  peers.land_sound = [this](double fall_h, double damage) {
    if (audio) audio->land(fall_h, damage);
  };
  player = std::make_unique<Player>(peers, *world, arrival, heading);
  if (exact) player->arrive_exact = true;
  CombatPeers cp;
  cp.hurt_flash = [this] {
    if (hud) hud->hurt_flash();
  };
  cp.death_show = [this](const std::string& msg, double alpha, const std::string& stats) {
    if (hud) hud->death_show(msg, static_cast<float>(alpha), stats);
  };
  cp.death_hide = [this] {
    if (hud) hud->death_hide();
  };
  cp.player_hurt = [this](double amount) {
    if (audio) audio->player_hurt(amount);
  };
  cp.player_die = [this] {
    if (audio) audio->player_die();
  };
  cp.friendly_kills = [this] { return weapons ? weapons->kills["friendly"] : 0; };
  cp.saved_count = [this] { return animals ? animals->saved_count() : 0; };
  cp.lost = [this] { return animals ? animals->lost : 0; };
  combat = std::make_unique<PlayerCombat>(*player, std::move(cp));
  LiftRidePeers lp;
  lp.render2d = scene.render2d;
  lp.dead = [this] { return combat && combat->dead; };
  lp.play = [this](const std::string& bank, double volume, std::array<double, 2> rate) {
    if (audio) audio->play(bank, volume, rate);
  };
  // The rooms at the destination are built while the fade runs.
  lp.prefetch = [this](const std::array<int, 3>& c) {
    if (interiors) interiors->prefetch({double(c[0]), double(c[1]), double(c[2])});
  };
  liftride = std::make_unique<LiftRide>(std::move(lp), *world, *player);
  if (saved_pose) {
    player->pitch = json_number(*saved_pose, "pitch", -8.0);
    const auto mode = saved_pose->find("mode");
    player->mode = mode != saved_pose->end() && mode->is_string() ? mode->get<std::string>() : "walk";
  }

  ViewModelPeers vp;
  vp.camera = scene.camera;
  vp.register_viewmodel_camera = [p = pipeline.get()](
                                     const engine::NodePath& root, double near, double far,
                                     const std::string& depth_mode) -> std::function<void()> {
    auto reg =
        p->register_viewmodel_camera(root, near, far, std::nullopt, 100, depth_mode, "viewmodel", "raise");
    return [p, reg] { p->unregister_viewmodel_camera(reg); };
  };
  vp.apply_alpha_masks = [p = pipeline.get()](const engine::NodePath& model) { p->apply_alpha_masks(model); };
  viewmodel = std::make_unique<ViewModel>(std::move(vp), *atlas_set, chunkman->atlas_tex, chunkman->emis_tex,
                                          chunkman->_states.emis_stage);

  InteractPeers ip;
  ip.selftest = selftest;
  ip.messenger = &messenger();
  ip.scene_root = scene.render;
  ip.crack_dir = GENERATED;
  ip.camera_ray = [this] {
    const double h = glm::radians(player->heading), p = glm::radians(player->pitch);
    const glm::dvec3 forward(-std::sin(h) * std::cos(p), std::cos(h) * std::cos(p), std::sin(p));
    return std::make_pair(glm::dvec3(scene.camera.get_pos(scene.render)), forward);
  };
  ip.remesh = [this](const DirtySet& keys, std::optional<ChunkKey> immediate) {
    if (chunkman) chunkman->remesh(keys, immediate);
  };
  ip.block_placed = [this](int x, int y, int z, BlockId bid) {
    if (lightman) lightman->block_placed(x, y, z, bid);
  };
  ip.block_broken = [this](int x, int y, int z) {
    if (lightman) lightman->block_broken(x, y, z);
  };
  ip.flash = [this](const std::string& text) { flash(text); };
  ip.lift_request = [this](const Cell& dest, std::optional<double> arrival_heading) {
    return liftride && liftride->request(dest, arrival_heading);
  };
  ip.update_hotbar = [this](const std::vector<BlockId>& ids) {
    if (!hud) return;
    const std::vector<int> as_ints(ids.begin(), ids.end());
    hud->update_hotbar(as_ints);
  };
  ip.set_slot = [this](int i) {
    if (hud) hud->set_slot(i);
  };
  ip.play = [this](const std::string& bank, double volume, std::array<double, 2> rate) {
    if (audio) audio->play(bank, volume, rate);
  };
  ip.block_break_sound = [this](BlockId bid, const Cell& pos) {
    if (audio) audio->block_break(bid, pos);
  };
  ip.block_place_sound = [this](BlockId bid, const Cell& pos) {
    if (audio) audio->block_place(bid, pos);
  };
  ip.bell_strike = [this] {
    if (audio) audio->bell_strike();
  };
  ip.clock_chime = [this] {
    if (audio) audio->clock_chime();
  };
  ip.viewmodel = viewmodel.get();
  ip.gamepad = gamepad.get();
  ip.overlay_open = [this] { return (picker && picker->visible) || (perfmenu && perfmenu->visible); };
  interact = std::make_unique<Interact>(std::move(ip), *world, *player);

  PickerPeers pk;
  pk.gui = gui.get();
  pk.aspect2d = scene.aspect2d;
  pk.icons_dir = atlas_set->icons_dir;
  pk.interact = interact.get();
  pk.viewmodel = viewmodel.get();
  pk.update_hotbar = [this](const std::vector<BlockId>& ids) {
    if (hud) hud->update_hotbar(std::vector<int>(ids.begin(), ids.end()));
  };
  pk.flash = [this](const std::string& text) { flash(text); };
  pk.release_mouse = [this] {
    if (player) player->release_mouse();
  };
  pk.capture_mouse = [this] {
    if (player) player->capture_mouse();
  };
  pk.close_perf_overlay = [this] {
    if (perfmenu && perfmenu->visible) perfmenu->toggle(false);
  };
  picker = std::make_unique<BlockPicker>(std::move(pk));

  WeaponPeers wpn;
  wpn.camera = scene.camera;
  wpn.scene_root = scene.render;
  wpn.vm_root = viewmodel->root;
  wpn.clock = &clock();
  wpn.weapons_dir = ASSETS / "weapons";
  wpn.sounds_dir = ASSETS / "sounds";
  if (!selftest) wpn.sfx = &sfx_manager();
  wpn.fx.scene_root = scene.render;
  wpn.fx.camera = scene.camera;
  wpn.fx.exclude_from_shadows = [p = pipeline.get()](const engine::NodePath& np) {
    p->exclude_from_shadows(np);
  };
  wpn.fx.effects_dir = ASSETS / "effects";
  wpn.fx.spawn_effect = [p = pipeline.get()](const ExplosionEffect& e) {
    qorlume::EffectOptions o;
    o.meta = e.meta;
    o.pos = glm::vec3(e.pos);
    o.size = e.size;
    o.emission_scale = e.emission_scale;
    o.fade_out = e.fade_out;
    p->spawn_effect(e.atlas, o);
  };
  wpn.set_weapon_mode = [this](bool on) {
    if (viewmodel) viewmodel->set_weapon_mode(on);
  };
  wpn.set_weapon = [this](const std::optional<std::string>& text) {
    if (hud) hud->set_weapon(text);
  };
  wpn.set_weapon_slot = [this](const std::string& key) {
    if (hud) hud->set_weapon_slot(key);
  };
  wpn.flash = [this](const std::string& text) { flash(text); };
  wpn.set_glass = [p = pipeline.get()](const engine::NodePath& np, bool on) { p->set_glass(np, on); };
  wpn.refresh_skinning_budget = [p = pipeline.get()] { p->refresh_skinning_budget(); };
  wpn.set_srgb_inputs = [p = pipeline.get()](bool on) { p->set_srgb_inputs(on); };
  wpn.bullet_hit = [this](const Cell& cell, const Cell& face, const glm::dvec3& point,
                          const glm::dvec3& dir) {
    if (destruction) destruction->bullet_hit(cell, face, point, dir);
  };
  wpn.crater = [this](const glm::dvec3& pos, std::optional<Cell> cell, std::optional<Cell> face,
                      std::optional<double> radius) {
    if (destruction) destruction->crater(pos, cell, face, radius);
  };
  weapon_animals = std::make_unique<WeaponAnimalsLink>([this] { return animals.get(); });
  wpn.animals = weapon_animals.get();
  weapons = std::make_unique<WeaponSystem>(std::move(wpn), *world, *player);
  interact->app.weapons = weapons.get();

  ParticlePeers pp;
  pp.scene_root = scene.render;
  pp.exclude_from_shadows = [p = pipeline.get()](const engine::NodePath& np) { p->exclude_from_shadows(np); };
  particles = std::make_unique<Particles>(std::move(pp), *atlas_set, chunkman->atlas_tex);
  interact->app.burst = [this](const Cell& c, BlockId bid) {
    if (particles) particles->burst(glm::dvec3(c[0], c[1], c[2]), bid);
  };

  DestructionPeers dp;
  dp.scene_root = scene.render;
  dp.crack_dir = GENERATED;
  dp.flora = shipped_flora();
  dp.exclude_from_shadows = [p = pipeline.get()](const engine::NodePath& np) { p->exclude_from_shadows(np); };
  dp.camera_pos = [this] { return glm::dvec3(scene.camera.get_pos(scene.render)); };
  dp.haze = [p = pipeline.get()] {
    return HazeFields{p->atmo_density, p->atmo_scale_height, p->atmo_base_height};
  };
  dp.remesh = [this](const DirtySet& keys) {
    if (chunkman) chunkman->remesh(keys);
  };
  dp.block_broken = [this](int x, int y, int z) {
    if (lightman) lightman->block_broken(x, y, z);
  };
  dp.burst = [this](const glm::dvec3& corner, BlockId bid, int n) {
    if (particles) particles->burst(corner, bid, n);
  };
  dp.play_at = [this](const std::string& bank, const glm::dvec3& pos, double volume,
                      std::array<double, 2> rate) {
    if (audio) audio->play_at(bank, pos, volume, rate);
  };
  dp.block_break_sound = [this](BlockId bid, const Cell& pos) {
    if (audio) audio->block_break(bid, pos);
  };
  destruction = std::make_unique<Destruction>(
      std::move(dp), *world, *atlas_set, chunkman->atlas_tex, chunkman->_states.terrain_mat,
      chunkman->_states.orm_stage, chunkman->orm_tex, chunkman->_states.emis_stage, chunkman->emis_tex);
  interact->app.destruction = destruction.get();

  AnimalPeers anp;
  anp.scene_root = scene.render;
  anp.clock = &clock();
  anp.assets = ASSETS;
  anp.sounds = SOUNDS;
  anp.camera_pos = [this] { return glm::dvec3(scene.camera.get_pos(scene.render)); };
  anp.hour = [this] { return daynight ? std::optional<double>(daynight->hour) : std::nullopt; };
  if (std::holds_alternative<qorlume::BitMask>(pipeline->settings().shadow_caster_mask)) {
    anp.set_shadow_casting = [p = pipeline.get()](const engine::NodePath& np, bool casts) {
      if (casts)
        p->include_in_shadows(np);
      else
        p->exclude_from_shadows(np);
    };
  }
  if (BLOCKLIGHT_BAKE) {
    anp.push_irradiance = [p = pipeline.get()](const engine::NodePath& np, const glm::vec3& rgb) {
      p->set_node_irradiance(np, rgb);
    };
  }
  anp.refresh_skinning_budget = [p = pipeline.get()] { p->refresh_skinning_budget(); };
  anp.set_srgb_inputs = [p = pipeline.get()](bool on) { p->set_srgb_inputs(on); };
  anp.has_audio = [this] { return audio != nullptr; };
  anp.load_sfx = [this](const std::filesystem::path& path) { return sfx_manager().load_sfx(path); };
  anp.play = [this](const std::string& bank, double volume) {
    if (audio) audio->play(bank, volume);
  };
  anp.player_dead = [this] { return combat && combat->dead; };
  anp.hurt_player = [this](double amount, const std::array<double, 3>& source, const std::string& killer) {
    if (combat) combat->hurt(amount, source, killer);
  };
  anp.claim_at = [this](double x, double y) { return sanctuary ? sanctuary->claim_at(x, y) : std::nullopt; };
  anp.flash = [this](const std::string& text) { flash(text); };
  animals = std::make_unique<AnimalManager>(std::move(anp), *world);
  interact->app.disturb = [this](double x, double y) {
    if (animals) animals->disturb({x, y});
  };
  interact->app.nearest_on_ray = [this](const glm::dvec3& origin, const glm::dvec3& dir,
                                        double t_max) -> std::optional<AnimalOnRay> {
    if (!animals) return std::nullopt;
    const auto a = animals->nearest_on_ray(origin, dir, t_max).first;
    if (!a) return std::nullopt;
    return AnimalOnRay{a->species, a->cls, a->tamed, [this, weak = std::weak_ptr<Animal>(a)] {
                         if (const auto hit = weak.lock(); hit && animals) animals->tame(*hit);
                       }};
  };
  destruction->app.disturb = [this](double x, double y, double radius) {
    if (animals) animals->disturb({x, y}, radius);
  };

  // Built before the clock and the audio, so both are read at use.
  TrafficPeers tp;
  tp.world_name = world->name;
  tp.root = ROOT;
  // An installed build may not write its program folder.
  tp.report_dir = (FROZEN ? USER_DIR : ROOT) / "docs";
  tp.sounds = SOUNDS;
  tp.scene_root = scene.render;
  tp.set_emission_scale = [p = pipeline.get()](const engine::NodePath& np, double k) {
    p->set_emission_scale(np, k);
  };
  tp.clear_emission = [p = pipeline.get()](const engine::NodePath& np) { p->clear_emission(np); };
  tp.hour = [this] { return daynight ? std::optional<double>(daynight->hour) : std::nullopt; };
  tp.has_audio = [this] { return audio != nullptr; };
  tp.play_at = [this](std::string_view bank, const glm::dvec3& pos, double volume, double audible,
                      std::span<const std::string> match) {
    if (audio) audio->play_at(bank, pos, volume, {0.94, 1.06}, 7.0, audible, match);
  };
  tp.load_sfx = [this](const std::filesystem::path& path) { return sfx_manager().load_sfx(path); };
  tp.sky_light = [w = world.get()](int x, int y, int z) { return w->sky_light(x, y, z); };
  tp.block_at = [w = world.get()](int x, int y, int z) { return w->block_at(x, y, z); };
  traffic = std::make_unique<TrafficManager>(std::move(tp));

  SanctuaryPeers snp;
  snp.flash = [this](const std::string& text) { flash(text); };
  snp.tamed_animals = [this] {
    return animals ? animals->tamed_animals() : std::vector<std::shared_ptr<Animal>>{};
  };
  sanctuary = std::make_unique<Sanctuary>(std::move(snp), world->meta_value("banners"));
  interact->app.sanctuary_add = [this](const Cell& c) {
    if (sanctuary) sanctuary->add(c);
  };
  interact->app.sanctuary_remove = [this](const Cell& c) {
    if (sanctuary) sanctuary->remove(c);
  };
  destruction->app.sanctuary_remove = [this](const Cell& c) {
    if (sanctuary) sanctuary->remove(c);
  };

  sky = std::make_unique<Sky>(scene.render, scene.camera, env_pipeline(*pipeline),
                              atlas_set->paths.at("clouds"), atlas_set->paths.at("moon"));

  // The horizon ring, right after the sky: it takes the sky's cloud deck behind its ridges.
  FarFieldPeers ffp;
  ffp.pipeline = env_pipeline(*pipeline);
  ffp.camera = scene.camera;
  ffp.haze_feed = [p = pipeline.get()] { return p->haze_feed(); };
  ffp.generator = [w = world.get()] { return w->shared_gen(); };
  farfield = std::make_unique<FarField>(std::move(ffp));
  farfield->adopt_clouds(*sky);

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
  // After the sea, so that for every edit the seafloor hears it first, then water, then lava.
  waterflow = std::make_unique<WaterFlow>(*world, chunkman.get());
  lavaflow = std::make_unique<LavaFlow>(*world, chunkman.get());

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

  if (!selftest) {
    AudioPeers ap;
    ap.player_pos = [this] { return player ? std::optional<glm::dvec3>(player->pos) : std::nullopt; };
    ap.flash = [this](const std::string& text) { flash(text); };
    audio = std::make_unique<Audio>(sfx_manager(), *world, std::move(ap), !ARGS.no_music);
  }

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

  double start_hour = START_HOUR;
  std::int64_t day = 0;
  if (_first_world && ARGS.hour) {
    start_hour = *ARGS.hour;
  } else if (!new_world) {
    // The game saves the hour of the day; a number outside it would only stall the clock.
    if (const auto h = world->meta_value("hour");
        h && h->is_number() && h->get<double>() >= 0.0 && h->get<double>() <= 24.0)
      start_hour = h->get<double>();
  }
  if (!new_world) {
    if (const auto d = world->meta_value("day");
        d && d->is_number_integer() && d->get<std::int64_t>() >= 0 && d->get<std::int64_t>() < MAX_SAVED_DAY)
      day = d->get<std::int64_t>();
  }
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
  env.sky = [this](double dt, const glm::vec3& sun, const glm::vec3& moon, const SkySample& p,
                   const glm::vec3& cam) {
    if (sky) sky->update(dt, sun, moon, p, cam);
  };
  env.far_field = [this](double dt, const SkySample& p, const glm::vec3& sun, const SceneLight& light,
                         const glm::vec3& cam) {
    if (farfield) farfield->update(dt, p, sun, light.direction, light.colour, cam);
  };
  env.lens_flare = [this](double dt, const glm::vec3& sun, const SkySample& p) {
    if (lensflare) lensflare->update(dt, sun, p);
  };
  env.water_env = [this](double time_s, const glm::vec3& cam, const SceneLight& light, const SkySample& p) {
    if (chunkman)
      chunkman->update_water_env(time_s, cam, light.direction, light.colour, {p.horizon, p.zenith});
  };
  env.sea_env = [this](const SceneLight& light, const SkySample& p) {
    if (ocean) ocean->update_env(light.direction, light.colour, p);
  };
  env.audio_hour = [this](double hour) {
    if (audio) audio->set_hour(hour);
  };
  daynight = std::make_unique<DayNight>(env_pipeline(*pipeline), std::move(env), start_hour);
  daynight->day = day;

  RecorderPeers rec;
  rec.output = &win();
  rec.window = &scene.graphics().window();
  rec.sounds = &sfx_manager();
  rec.flash = [this](const std::string& text) { flash(text); };
  videorec = std::make_unique<Recorder>(std::move(rec));
  build_cinecam();

  DoorMarkersPeers dmp;
  dmp.render = scene.render;
  dmp.player_pos = [this] { return player ? player->pos : glm::dvec3(0.0); };
  dmp.cine_active = [this] { return cinecam && cinecam->active; };
  doormarkers = std::make_unique<DoorMarkers>(std::move(dmp), *world);

  InteriorPeers inp;
  inp.render = scene.render;
  inp.assets_root = ASSETS;
  inp.player_eye = [this] {
    return player ? player->pos + glm::dvec3(0.0, 0.0, player->eye_height) : glm::dvec3(0.0);
  };
  inp.set_node_irradiance = [p = pipeline.get()](const engine::NodePath& np, const glm::vec3& rgb) {
    p->set_node_irradiance(np, rgb);
  };
  inp.apply_srgb_inputs = [p = pipeline.get()](const engine::NodePath& np) { p->apply_srgb_inputs(np); };
  interiors = std::make_unique<InteriorManager>(std::move(inp), *world);
  MinimapPeers mmp;
  mmp.anchor = scene.anchor("a2dBottomLeft");
  mmp.map_folder = ASSETS / "maps" / world->name;
  mmp.player_pos = [this] { return player ? player->pos : glm::dvec3(0.0); };
  mmp.player_heading = [this] { return player ? player->heading : 0.0; };
  mmp.flash = [this](const std::string& text) { flash(text); };
  mmp.set_value = [this](const std::string& knob, const KnobValue& value) {
    if (perfmenu) perfmenu->set_value(knob, value);
  };
  mmp.bind_thread = [] { bind_current("qor_minimap-0"); };
  mmp.cine_active = [this] { return cinecam && cinecam->active; };
  minimap = std::make_unique<Minimap>(std::move(mmp), *world);

  CreditsPeers crp;
  crp.gui = gui.get();
  crp.aspect2d = scene.aspect2d;
  crp.player = [this] { return player.get(); };
  crp.picker = [this] { return picker.get(); };
  crp.cine_playing = [this] { return cinecam && cinecam->playing; };
  crp.close_perf_overlay = [this] {
    if (perfmenu && perfmenu->visible) perfmenu->toggle(false);
  };
  credits = std::make_unique<Credits>(std::move(crp));
  // Last of the interface: its constructor pushes the saved settings onto every system above.
  build_perfmenu();

  const std::vector<int> hotbar(interact->hotbar.begin(), interact->hotbar.end());
  hud->update_hotbar(hotbar);
  hud->set_slot(0);
  viewmodel->set_block(interact->hotbar[0]);

  if (const auto threshold = framelog_threshold(std::getenv("QORVALE_FRAMELOG"))) {
    framelog = std::make_unique<FrameLog>(*threshold);
    task_mgr().add("qorvale_framelog", -1000, [this] {
      FrameContext context;
      if (player) std::tie(context.chunk_x, context.chunk_y) = chunk_of(player->pos);
      if (chunkman) {
        context.resident = chunkman->stats.resident;
        context.inflight = chunkman->stats.inflight;
        context.attachq = static_cast<long long>(chunkman->mesh_results().size());
      }
      framelog->frame_start(FrameLog::Clock::now(), context);
      return engine::TaskStatus::cont;
    });
  }

  if (!selftest) build_screencap();
  if (!selftest) {
    bind_world_keys();
    set_exit_hook([this] { _on_exit(); });
  }
  if (ARGS.api_port && !apiserver) start_api_server(*ARGS.api_port);
  frame = 0;
  _first_world = false;
  task_mgr().add("qorvale_update", 5, [this] {
    _update();
    return engine::TaskStatus::cont;
  });
}

void Qorvale::bind_world_keys() {
  auto& m = messenger();
  m.accept(_world_keys, "f2", [this] { screenshot(); });
  m.accept(_world_keys, "f6", [this] { save_world(); });
  m.accept(_world_keys, "control-c", [this] { quick_screencap(); });
  m.accept(_world_keys, "c", [this] {
    if (screencap) screencap->capture();
  });
  m.accept(_world_keys, "page_up", [this] { adjust_view_distance(+1); });
  m.accept(_world_keys, "page_down", [this] { adjust_view_distance(-1); });
  m.accept(_world_keys, "control-v", [this] { toggle_flora_style(); });
  m.accept(_world_keys, "h", [this] { hud->toggle_help(); });
  m.accept(_world_keys, "f3", [this] { hud->toggle_debug(); });
  m.accept(_world_keys, "alt-f", [this] { hud->toggle_fps(); });
  m.accept(_world_keys, "t", [this] { daynight->skip(1.0); });
  m.accept(_world_keys, "shift-t", [this] { daynight->skip(-1.0); });
  m.accept(_world_keys, "control-t", [this] { daynight->adjust_scale(2.0); });
  m.accept(_world_keys, "alt-t", [this] { daynight->adjust_scale(0.5); });
  m.accept(_world_keys, "p", [this] { daynight->toggle_pause(); });
  m.accept(_world_keys, "l", [this] { lensflare->toggle(); });
  m.accept(_world_keys, "m", [this] {
    if (audio) audio->toggle_music();
  });
  m.accept(_world_keys, "b", [this] { picker->toggle(); });
  m.accept(_world_keys, "shift-f1", [this] { credits->toggle(); });
  m.accept(_world_keys, "v", [this] { perfmenu->toggle(); });
  m.accept(_world_keys, "f1", [this] { _on_menu_key(); });
  m.accept(_world_keys, "f7", [this] { weather->cycle_override(); });
  m.accept(_world_keys, "f9", [this] { videorec->toggle(); });
  m.accept(_world_keys, "r", [this] { weapons->reload(); });
  m.accept(_world_keys, "control-n", [this] { weapons->cycle_nuke_level(); });
  m.accept(_world_keys, "n", [this] { minimap->toggle_user(); });
  m.accept(_world_keys, "shift-n", [this] { minimap->cycle_zoom(); });
  m.accept(_world_keys, "alt-n", [this] { minimap->toggle_size(); });
  bind_player_keys(m, _world_keys, *player);
}

void Qorvale::_update() {
  const double dt = std::min(clock().dt(), 0.1);
  ++frame;
  FrameLog* log = framelog.get();
  if (gamepad) gamepad->update(dt);
  {
    FrameLog::Timer t(log, "player");
    player->update(dt);
  }
  if (cinecam) {
    FrameLog::Timer t(log, "cinecam");
    cinecam->update(dt);
  }
  {
    FrameLog::Timer t(log, "combat");
    combat->update(dt);
  }
  {
    FrameLog::Timer t(log, "liftride");
    liftride->update(dt);
  }
  hud->set_health(combat->hp, combat->max_hp);
  const glm::vec3 cam = scene.camera.get_pos(scene.render);
  scene.render.set_shader_input("camera_world_position", cam);
  if (!player->frozen) {
    FrameLog::Timer t(log, "interact");
    interact->update(dt);
  }
  {
    FrameLog::Timer t(log, "weapons");
    weapons->update(dt, *player);
  }
  {
    FrameLog::Timer t(log, "chunkman");
    chunkman->update(player->pos);
  }
  {
    FrameLog::Timer t(log, "lights");
    lightman->update(dt, chunkman->root, scene.camera);
  }
  if (animals) {
    FrameLog::Timer t(log, "animals");
    animals->update(dt, PlayerPose{player->pos, player->mode == "fly", player->is_running,
                                   player->is_crouched, player->is_moving, player->frozen});
  }
  if (traffic) {
    FrameLog::Timer t(log, "traffic");
    traffic->update(dt, player->pos);
  }
  if (weather) {
    FrameLog::Timer t(log, "weather");
    weather->update(dt);
  }
  {
    FrameLog::Timer t(log, "fluids");
    waterflow->step(dt);
    lavaflow->step(dt);
  }
  {
    FrameLog::Timer t(log, "daynight");
    daynight->update(dt);
  }
  if (audio) {
    FrameLog::Timer t(log, "audio");
    audio->update(dt, *player, *lightman);
  }
  if (ocean) {
    FrameLog::Timer t(log, "ocean");
    ocean->update(player->pos);
  }
  {
    FrameLog::Timer t(log, "particles");
    particles->update(dt);
  }
  {
    FrameLog::Timer t(log, "destruction");
    destruction->update(dt);
  }
  {
    FrameLog::Timer t(log, "viewmodel");
    viewmodel->update(dt, *player);
  }
  {
    FrameLog::Timer t(log, "doormarkers");
    doormarkers->update(dt);
  }
  if (interiors) {
    FrameLog::Timer t(log, "interiors");
    interiors->update(dt);
  }
  if (minimap) {
    FrameLog::Timer t(log, "minimap");
    minimap->update(dt);
  }
  if (perfmenu) perfmenu->update(dt);
  if (credits) credits->update(dt);
  if (videorec) videorec->update();
  if (apiserver) {
    FrameLog::Timer t(log, "apiserver");
    apiserver->pump();
  }
  if (player->frozen) loading_gate();
  hud->set_fluid_tint(player->head_in_lava ? "lava" : player->head_in_water ? "water" : "");
  if (animals) hud->set_score(animals->saved_count(), animals->lost);
  {
    FrameLog::Timer t(log, "hud");
    hud->update(dt, *daynight, [this] { return _debug_stats(); });
  }
}

void Qorvale::loading_gate() {
  const auto [cx, cy] = chunk_of(player->pos);
  hud->set_loading(fmt::format("Brindlefray\ngenerating world...\n{} chunks built", chunkman->stats.built));
  if (!chunkman->loaded_near(static_cast<int>(cx), static_cast<int>(cy), 1)) return;
  // The player's column by floor, so a negative coordinate finds its own column.
  const auto wx = static_cast<int>(std::floor(player->pos.x));
  const auto wy = static_cast<int>(std::floor(player->pos.y));
  if (const auto top = world->highest_solid(wx, wy)) {
    if (player->pos.z < 0.0 || player->pos.z >= WORLD_H) {
      say(fmt::format("[spawn] saved pose was outside the world (z={:.1f}); returned to the surface",
                      player->pos.z));
      player->pos.z = *top + 1.02;
    } else if (!player->arrive_exact) {
      player->pos.z = std::max(player->pos.z, *top + 1.02);
    }
  }
  if (player->unstick())
    say(fmt::format("[spawn] arrival was inside solid blocks; lifted to z={:.1f}", player->pos.z));
  player->arrive_exact = false;
  player->frozen = false;
  hud->loading_done();
}

std::string Qorvale::_debug_stats() const {
  const glm::dvec3 p = player ? player->pos : glm::dvec3(0.0);
  const auto [cx, cy] = chunk_of(p);
  std::string s = fmt::format("fps {:5.1f}\n", const_cast<Qorvale*>(this)->clock().average_frame_rate());
  const auto hour_line = [this] {
    return daynight ? fmt::format("hour {:5.2f}  day {}\n", dial_hour(daynight->hour), daynight->day + 1)
                    : std::string();
  };
  s += fmt::format("pos {:7.1f} {:7.1f} {:6.1f}\n", p.x, p.y, p.z);
  s += fmt::format("block {} {} {}\n", static_cast<long long>(std::floor(p.x)),
                   static_cast<long long>(std::floor(p.y)), static_cast<long long>(std::floor(p.z)));
  s += fmt::format("chunk {} {}\n", cx, cy);
  s += hour_line();
  if (chunkman) {
    s += fmt::format("chunks {} resident, {} inflight\n", chunkman->stats.resident, chunkman->stats.inflight);
    s += fmt::format("last mesh {:.1f} ms\n", chunkman->stats.meshed_ms);
  }
  if (animals)
    s += fmt::format("animals {} active, {} animated\n", animals->stats.at("active"),
                     animals->stats.at("animated"));
  if (traffic) s += fmt::format("cars {}\n", traffic->stats.at("cars"));
  if (combat) s += fmt::format("hp {:.0f}/{}  deaths {}\n", combat->hp, combat->max_hp, combat->deaths);
  if (world) s += fmt::format("seed {}\n", world->seed());
  if (audio) s += audio->mixer.debug_line() + "\n";
  if (player) {
    s += fmt::format("height {:.0f} cm  eye {:.0f} cm\n", player->height * 100.0, player->eye_height * 100.0);
    s += fmt::format("mode {}  ground {}", player->mode, player->on_ground ? "True" : "False");
  }
  return s;
}

bool Qorvale::save_world() {
  if (!world) return false;
  // First, and whatever it gives: the world's own save goes on.
  if (animals) animals->save_tamed();
  nlohmann::ordered_json extra = nlohmann::ordered_json::object();
  if (daynight) {
    extra["hour"] = daynight->hour;
    extra["day"] = daynight->day;
  }
  if (chunkman) extra["view_distance"] = chunkman->view_distance();
  if (sanctuary) extra["banners"] = sanctuary->meta();
  if (player) {
    extra["player"] = {{"pos", {player->pos.x, player->pos.y, player->pos.z}},
                       {"heading", player->heading},
                       {"pitch", player->pitch},
                       {"mode", player->mode}};
  }
  const bool ok = world->save(extra);
  if (ok) flash("world saved");
  return ok;
}

void Qorvale::_teardown_world(bool save) {
  task_mgr().remove("qorvale_update");
  if (framelog) {
    framelog->summary();
    task_mgr().remove("qorvale_framelog");
    framelog.reset();
  }
  if (cinecam) cinecam->cleanup();
  if (videorec) videorec->shutdown();
  if (save) save_world();
  if (weather) weather->cleanup();
  if (animals) animals->cleanup();
  if (traffic) traffic->cleanup();
  messenger().ignore_all(_world_keys);
  if (ocean) ocean->cleanup();
  if (weapons) weapons->cleanup();
  if (destruction) destruction->cleanup();
  if (lensflare) lensflare->cleanup();
  if (farfield) farfield->cleanup();
  if (sky) sky->cleanup();
  if (audio) audio->cleanup();
  if (screencap) screencap->destroy();
  screencap.reset();
  if (picker) picker->destroy();
  if (perfmenu) perfmenu->destroy();
  if (credits) credits->destroy();
  if (doormarkers) doormarkers->destroy();
  if (interiors) interiors->destroy();
  if (minimap) minimap->destroy();
  if (viewmodel) viewmodel->cleanup();
  if (interact) interact->cleanup();
  if (liftride) liftride->cleanup();
  if (particles) particles->cleanup();
  if (hud) hud->destroy();
  if (lightman) lightman->cleanup();
  if (chunkman) chunkman->cleanup();
  weather.reset();
  daynight.reset();
  ocean.reset();
  // No clean-up of their own; they go before the chunk manager they feed.
  waterflow.reset();
  lavaflow.reset();
  lensflare.reset();
  farfield.reset();
  sky.reset();
  audio.reset();
  perfmenu.reset();
  credits.reset();
  doormarkers.reset();
  interiors.reset();
  minimap.reset();
  cinecam.reset();
  videorec.reset();
  picker.reset();
  weapons.reset();
  interact.reset();
  destruction.reset();
  animals.reset();
  sanctuary.reset();
  weapon_animals.reset();
  traffic.reset();
  viewmodel.reset();
  particles.reset();
  liftride.reset();
  combat.reset();
  player.reset();
  hud.reset();
  player_window.reset();
  chunkman.reset();
  lightman.reset();
  if (savelock) savelock->release();
  savelock.reset();
  world.reset();
  if (gamepad) gamepad->cleanup();
  gamepad.reset();
}

void Qorvale::_on_menu_key() {
  if (combat && combat->dead) return;
  const bool overlay_open =
      (picker && picker->visible) || (credits && credits->visible) || (perfmenu && perfmenu->visible);
  if (overlay_open) {
    if (picker) picker->toggle(false);
    if (perfmenu) perfmenu->toggle(false);
    if (credits) credits->toggle(false);
    return;
  }
  if (!worldmenu) open_pause_menu();
}

void Qorvale::open_world_menu(std::optional<std::string> pause_of) {
  WorldMenuPeers p;
  p.gui = gui.get();
  p.aspect2d = scene.aspect2d;
  p.tasks = &task_mgr();
  p.messenger = &messenger();
  p.saves = SAVES;
  p.reroute_keystrokes = [this](const std::string& event) { return reroute_keystrokes(event); };
  p.give_back_keystrokes = [this](const std::vector<std::string>& old) { give_back_keystrokes(old); };
  p.menu_reset = [this](const std::string& name, std::optional<long long> seed) {
    return _menu_reset(name, seed);
  };
  p.user_exit = [this] { user_exit(); };
  p.apiserver = [this] { return apiserver != nullptr; };
  p.toggle_credits = [this] {
    // Before the first world there are no credits; the boot menu makes world-less ones, which
    // the launch of a world destroys.
    if (!credits) {
      CreditsPeers crp;
      crp.gui = gui.get();
      crp.aspect2d = scene.aspect2d;
      credits = std::make_unique<Credits>(std::move(crp));
    }
    credits->toggle();
  };
  p.world_seed = [this]() -> std::optional<long long> {
    if (!world) return std::nullopt;
    return world->seed();
  };
  p.closed = [this] {
    if (worldmenu) _closed_menus.push_back(std::move(worldmenu));
  };
  WorldLaunch launch = [this](const std::string& name, bool new_world, std::optional<long long> seed,
                              std::optional<std::string> archetype) {
    return _menu_launch(name, new_world, seed, std::move(archetype));
  };
  std::function<void()> resume;
  if (pause_of) resume = [this] { close_pause_menu(); };
  worldmenu =
      std::make_unique<WorldMenu>(std::move(p), std::move(launch), std::move(pause_of), std::move(resume));
}

void Qorvale::open_pause_menu() {
  if (!world || worldmenu) return;
  open_world_menu(world->name);
  _set_pause_reroute(true);
  if (interact) {
    interact->_on_lmb(false);
    interact->_on_rmb(false);
  }
  if (player) {
    player->input_locked = true;
    player->release_mouse();
  }
}

void Qorvale::close_pause_menu() {
  _set_pause_reroute(false);
  if (player) {
    player->input_locked = false;
    player->capture_mouse();
  }
}

void Qorvale::_set_pause_reroute(bool active) { set_key_prefix(active ? "pause-" : ""); }

void Qorvale::set_key_prefix(const std::string& prefix) { set_thrower_prefix(button_throwers(), prefix); }

std::vector<std::string> Qorvale::reroute_keystrokes(const std::string& event) {
  return qorvale::reroute_keystrokes(button_throwers(), event);
}

void Qorvale::give_back_keystrokes(const std::vector<std::string>& remembered) {
  qorvale::give_back_keystrokes(button_throwers(), remembered);
}

namespace {

std::string lock_field(const nlohmann::ordered_json& holder, const char* key) {
  const auto it = holder.find(key);
  if (it == holder.end() || it->is_null()) return "?";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// The line of a refused switch or reset; `holder` is the lock record when it could be read.
void say_locked(const std::string& name, const std::optional<nlohmann::ordered_json>& holder,
                const char* refusal) {
  const std::string source = holder ? lock_field(*holder, "source") : "?";
  const std::string pid = holder ? lock_field(*holder, "pid") : "?";
  say(fmt::format("[qorvale] '{}' is locked by {} pid {} — not {}", name, source, pid, refusal));
}

}  // namespace

// The target's lock is taken before the open world goes down: a process that took the save in
// between would otherwise end the game at world start. The open world's own lock is carried
// over rather than released and taken again.
std::optional<Lock> Qorvale::take_menu_lock(const std::string& name, const char* refusal) {
  if (const auto holder = peek(save_dir(name))) {
    say_locked(name, holder, refusal);
    return std::nullopt;
  }
  if (world && world->name == name && savelock) {
    Lock held = std::move(*savelock);
    savelock.reset();
    return held;
  }
  try {
    return acquire(save_dir(name), "game");
  } catch (const SaveLocked&) {
    say_locked(name, peek(save_dir(name)), refusal);
    return std::nullopt;
  }
}

bool Qorvale::_menu_launch(const std::string& name, bool new_world, std::optional<long long> seed,
                           std::optional<std::string> archetype) {
  std::optional<Lock> lock = take_menu_lock(name, "switching");
  if (!lock) return false;
  if (world) {
    _set_pause_reroute(false);
    _teardown_world();
  }
  credits.reset();  // the boot menu's world-less credits
  _start_world(name, new_world, seed, std::move(archetype), std::move(lock));
  return true;
}

bool Qorvale::_menu_reset(const std::string& name, std::optional<long long> seed) {
  std::optional<Lock> held = take_menu_lock(name, "resetting");
  if (!held) return false;
  if (world) {
    _set_pause_reroute(false);
    _teardown_world();
  }
  credits.reset();

  // The save is moved aside under a name the world list never shows, so a deletion that
  // fails halfway never leaves a half-deleted world to be opened; a leftover goes at the
  // next reset.
  const fs::path dir = save_dir(name);
  const fs::path doomed = SAVES / ("__reset_" + name + "__");
  std::error_code ec;
  fs::remove_all(doomed, ec);
  fs::rename(dir, doomed, ec);
  if (ec) {
    say(fmt::format("[qorvale] could not reset '{}': {}", name, ec.message()));
    _start_world(name, false, std::nullopt, std::nullopt, std::move(held));
    flash(fmt::format("factory reset of '{}' failed", name));
    return true;
  }
  // Its file went with the folder. Dropped later, the handle would delete the fresh lock
  // that now takes the same path.
  held->release();
  held.reset();
  std::optional<Lock> fresh;
  try {
    fresh = acquire(dir, "game");
  } catch (const SaveLocked& e) {
    say(std::string("[qorvale] ") + e.what());
    throw WorldRefused{1};
  }
  fs::remove_all(doomed, ec);

  // Nothing is shipped with a source build and no recipe's files are present yet, so the
  // reset comes back as fresh terrain: on the recipe's seed when the world has one, else on
  // the seed the menu passed (none rolls one).
  std::optional<long long> start_seed = seed;
  if (const auto recipe = recipe_for(name)) start_seed = recipe->seed;
  _start_world(name, /*new_world=*/true, start_seed, std::nullopt, std::move(fresh));
  return true;
}

void Qorvale::_on_exit() {
  // Its request threads use the world: they are drained and joined before it goes.
  if (apiserver) apiserver->stop();
  apiserver.reset();
  if (world) _teardown_world();
}

KnobSystems Qorvale::knob_systems() {
  KnobSystems k;
  k.view_distance = [this] { return chunkman ? chunkman->view_distance() : VIEW_DISTANCE.load(); };
  k.set_view_distance = [this](int r) {
    if (chunkman) chunkman->set_view_distance(r);
  };
  k.set_flora_style = [this](FloraStyle style) {
    if (chunkman) chunkman->set_flora_style(style);
  };
  qorlume::Pipeline* p = pipeline.get();
  k.set_shadows = [p](bool on) { p->set_enable_shadows(on); };
  k.set_shadow_filter_size = [p](int size) { p->set_shadow_filter_size(size); };
  k.set_bloom = [p](bool on) { p->set_enable_bloom(on); };
  k.set_ssao = [p](bool on) { p->set_enable_ssao(on); };
  k.set_block_lights = [this](bool on) {
    if (lightman) lightman->set_enabled(on);
  };
  k.set_horizon_ring = [this](bool on) {
    if (farfield) farfield->set_visible(on);
  };
  k.set_lens_flare = [this](bool on) {
    if (lensflare) lensflare->set_enabled(on);
  };
  k.set_weather_fx = [this](bool on) {
    if (weather) weather->fx_enabled = on;
  };
  k.set_ocean_visible = [this](bool on) {
    if (!ocean || ocean->root.is_empty()) return;
    if (on) {
      ocean->root.show();
    } else {
      ocean->root.hide();
    }
  };
  k.set_animals = [this](bool on) {
    if (animals) animals->set_enabled(on);
  };
  k.set_traffic_budget = [this](int n) {
    if (traffic) traffic->set_budget(n);
  };
  k.set_door_markers = [this](bool on) {
    if (doormarkers) doormarkers->set_enabled(on);
  };
  k.set_interiors = [this](bool on) {
    if (interiors) interiors->set_enabled(on);
  };
  k.set_minimap = [this](bool on) {
    if (minimap) minimap->set_enabled(on);
  };
  k.set_minimap_size = [this](const std::string& mode) {
    if (minimap) minimap->set_size(mode);
  };
  k.set_minimap_layer = [this](const std::string& layer, bool on) {
    if (minimap) minimap->set_layer(layer, on);
  };
  k.player_dead = [this] { return combat && combat->dead; };
  k.teleport_to_spawn = [this] {
    if (!player) throw std::runtime_error("no player");
    return player->teleport_to_spawn();
  };
  return k;
}

void Qorvale::build_perfmenu() {
  PerfPeers pp;
  pp.gui = gui.get();
  pp.aspect2d = scene.aspect2d;
  pp.knobs = knob_systems();
  pp.flash = [this](const std::string& text) { flash(text); };
  pp.release_mouse = [this] {
    if (player) player->release_mouse();
  };
  pp.capture_mouse = [this] {
    if (player) player->capture_mouse();
  };
  pp.close_picker = [this] {
    if (picker && picker->visible) picker->toggle(false);
  };
  pp.average_frame_rate = [this] { return clock().average_frame_rate(); };
  pp.recorder_state = [this] { return videorec ? videorec->state : std::string("idle"); };
  pp.cine_playing = [this] { return cinecam && cinecam->playing; };
  perfmenu = std::make_unique<PerfMenu>(std::move(pp));
}

void Qorvale::start_api_server(int port) {
  ApiPeers peers;
  peers.world = world.get();
  peers.bind_thread = [](const std::string& name) { bind_current(name); };
  peers.live_state = [this] {
    nlohmann::ordered_json home = nullptr;
    if (auto h = world->meta_value("home")) home = std::move(*h);
    return nlohmann::ordered_json{{"player",
                                   {{"pos", {player->pos.x, player->pos.y, player->pos.z}},
                                    {"heading", player->heading},
                                    {"mode", player->mode}}},
                                  {"spawn", {spawn_point.x, spawn_point.y, spawn_point.z}},
                                  {"home", std::move(home)},
                                  {"hour", util::fmod_py(daynight->hour, 24.0)},
                                  {"day", daynight->day}};
  };
  peers.chunk_stats = [this] {
    const ChunkStats& s = chunkman->stats;
    return nlohmann::ordered_json{
        {"built", s.built}, {"meshed_ms", s.meshed_ms}, {"resident", s.resident}, {"inflight", s.inflight}};
  };
  peers.remesh = [this](const std::set<ChunkKey>& keys) { chunkman->remesh(keys); };
  peers.light_chunk_keys = [this] { return lightman->chunk_keys(); };
  peers.unregister_lights = [this](const ChunkKey& k) { lightman->unregister_chunk(k.cx, k.cy); };
  peers.register_lights = [this](const ChunkKey& k) { lightman->register_chunk(k.cx, k.cy); };
  peers.render_snapshot = [this](const SnapshotShot& shot) { render_api_snapshot(shot); };
  peers.replay_banner = [this](const BannerOp& op) {
    if (!sanctuary) return;
    if (op.add)
      sanctuary->add(op.cell);
    else
      sanctuary->remove(op.cell);
  };
  peers.banner_meta = [this] { return sanctuary ? sanctuary->meta() : nlohmann::ordered_json::array(); };
  peers.tiles = atlas_tile_source(*atlas_set);
  peers.screencaps = SCREENCAPS;
  try {
    apiserver = std::make_unique<ApiServer>(std::move(peers), port);
  } catch (const std::runtime_error& e) {
    // A photo tour waiting for this port must fail fast, and nothing was played to save.
    say(e.what());
    _teardown_world(/*save=*/false);
    throw WorldRefused{1};
  }
}

void Qorvale::render_api_snapshot(const SnapshotShot& shot) {
  qorlume::SnapshotRequest request;
  request.pos = glm::vec3(shot.pos[0], shot.pos[1], shot.pos[2]);
  request.hpr = glm::vec3(shot.hpr[0], shot.hpr[1], shot.hpr[2]);
  request.size = {shot.size[0], shot.size[1]};
  request.shadow_center = request.pos;
  request.filename = shot.file;
  const bool move_sky = sky && !sky->own_region && !sky->root.is_empty();
  if (move_sky) {
    sky->root.reparent_to(scene.render);
    sky->root.set_pos(request.pos);
  }
  const bool stash = interact && interact->highlight && !interact->highlight->is_stashed();
  if (stash) interact->highlight->stash();
  auto restore = [&] {
    if (stash && interact && interact->highlight) interact->highlight->unstash();
    if (move_sky && sky) {
      sky->root.reparent_to(scene.camera);
      sky->root.set_pos(glm::vec3(0.0f));
    }
  };
  try {
    pipeline->render_snapshot(request);
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

void Qorvale::screenshot() {
  std::error_code ec;
  fs::create_directories(SCREENSHOTS, ec);
  const std::string file = "qorvale_" + stamp_now() + ".png";
  if (engine::save_screenshot(win(), SCREENSHOTS / file)) flash("saved " + file);
}

void Qorvale::quick_screencap() {
  std::error_code ec;
  fs::create_directories(SCREENCAPS, ec);
  const std::string file = "cap_" + stamp_now() + ".png";
  if (engine::save_screenshot(win(), SCREENCAPS / file)) flash("saved screencaps/" + file);
}

void Qorvale::adjust_view_distance(int d) {
  if (!chunkman) return;
  const int now = chunkman->set_view_distance(chunkman->view_distance() + d);
  flash(fmt::format("view distance {}", now));
}

void Qorvale::toggle_flora_style() {
  if (!chunkman) return;
  const FloraStyle next = FLORA_STYLE.load() == FloraStyle::mesh ? FloraStyle::sprite : FloraStyle::mesh;
  chunkman->set_flora_style(next);
  flash(next == FloraStyle::sprite ? "flora: pixel art" : "flora: 3-D models");
}

}  // namespace qorvale
