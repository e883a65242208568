// The application object: the render pipeline it builds once, the menus and the world
// switches they ask for, saving, and the key handlers of its own. World start, the frame and
// teardown are tables of their own (world_start.cpp, frame.cpp, teardown.cpp).

#include "game/app/app.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "engine/gfx/graphics.h"
#include "engine/gfx/sample_counts.h"
#include "engine/gfx/screenshot.h"
#include "engine/gui/gui.h"
#include "engine/gui/widget.h"
#include "engine/scene/camera.h"
#include "engine/scene/lens.h"
#include "engine/scene/light.h"
#include "game/app/args.h"
#include "game/app/reroute.h"
#include "game/app/systems.h"
#include "game/buildapi/factory.h"
#include "game/env/watershader.h"
#include "game/stream/bindthread.h"
#include "game/ui/worldmenu.h"
#include "game/world/config.h"
#include "game/world/config_env.h"
#include "game/world/config_flora.h"
#include "game/world/config_render.h"
#include "game/world/settings.h"
#include "render/pipeline.h"
#include "render/water.h"
#include "util/console.h"
#include "util/localtime.h"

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

// What the chunk manager and block lights ask of the render pipeline, which outlives worlds.
ChunkPipeline chunk_pipeline_of(qorlume::Pipeline* p) {
  ChunkPipeline c;
  c.apply_alpha_masks = [p](const engine::NodePath& np, bool on) { p->apply_alpha_masks(np, on); };
  c.set_detail_maps = [p](const engine::NodePath& np, bool on) { p->set_detail_maps(np, on); };
  c.set_vertex_irradiance = [p](const engine::NodePath& np, bool on) { p->set_vertex_irradiance(np, on); };
  c.exclude_from_shadows = [p](const engine::NodePath& np) { p->exclude_from_shadows(np); };
  c.set_irradiance_scale = [p](const engine::NodePath& np, float s) { p->set_irradiance_scale(np, s); };
  c.set_light_budget = [p](const engine::NodePath& root, const std::vector<engine::NodePath>& lights,
                           int budget, const engine::NodePath& anchor, double hysteresis) {
    p->set_light_budget(root, lights, budget, anchor, 0.0, hysteresis);
  };
  c.clear_light_budget = [p](const engine::NodePath& root) { p->clear_light_budget(root); };
  c.max_lights = p->settings().max_lights;
  c.atmosphere = [p] {
    AtmosphereValues a;
    a.haze_color = p->atmo_haze_color;
    a.sun_haze_color = p->atmo_sun_haze_color;
    a.sun_power = static_cast<float>(p->atmo_sun_power);
    a.density = static_cast<float>(p->atmo_density);
    a.scale_height = static_cast<float>(p->atmo_scale_height);
    a.base_height = static_cast<float>(p->atmo_base_height);
    return a;
  };
  c.water_shader = [] { return watershader::get_shader(); };
  c.water_sun = [knee = water_params().sun_knee](const glm::vec3& colour) {
    return qorlume::water_sun(colour, knee);
  };
  return c;
}

// "YYYYMMDD_HHMMSS" in local time.
std::string stamp_now() { return util::local_time_text("%Y%m%d_%H%M%S"); }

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

  _chunk_pipeline = chunk_pipeline_of(pipeline.get());

  gui = std::make_unique<engine::Gui>(input(), scene.render2d);
  settings_writer = std::make_unique<SettingsWriter>(SETTINGS_FILE, [] { bind_current("qor_settings"); });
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
    const std::string name = ARGS.world.value_or("world");
    // The selftest never writes its world.
    const bool finished = !selftest && !finish_cut_short_resets(name).empty();
    if (finished)
      arrival_note = fmt::format("the factory reset of '{}' was cut short - it is done now", name);
    _start_world(name, ARGS.new_world);
  }
}

Qorvale::~Qorvale() {
  exit_notice.reset();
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

namespace {

// The end of an error's text, the cause as the system names it ("No space left on device"):
// it fits a flashed line, where the console has the whole of it.
std::string cause_of(const std::string& error) {
  const std::size_t colon = error.rfind(": ");
  return colon == std::string::npos ? error : error.substr(colon + 2);
}

}  // namespace

bool Qorvale::save_world() {
  if (!world) return false;
  // First, and whatever it gives: the world's own save goes on.
  const bool tamed = !animals || animals->save_tamed();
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
  const World::SaveResult saved = world->save_report(extra);
  if (saved.ok && tamed) {
    save_error.clear();
    flash("world saved");
    return true;
  }
  save_error = saved.ok ? "animals.json could not be written" : saved.error;
  flash("world NOT saved: " + cause_of(save_error));
  return false;
}

bool Qorvale::_overlay_open() const {
  return (picker && picker->visible) || (credits && credits->visible) || (perfmenu && perfmenu->visible);
}

void Qorvale::_on_menu_key() {
  if (combat && combat->dead) return;
  if (_overlay_open()) {
    if (picker) picker->toggle(false);
    if (perfmenu) perfmenu->toggle(false);
    if (credits) credits->toggle(false);
    return;
  }
  if (!worldmenu) open_pause_menu();
}

void Qorvale::open_world_menu(std::optional<std::string> pause_of) {
  // Before the list is read, so that it shows them whole.
  const std::vector<std::string> finished = finish_cut_short_resets();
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
  if (!finished.empty())
    worldmenu->status.set_text(
        fmt::format("factory reset of {} was cut short - it is done now", fmt::join(finished, ", ")));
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
  _leave_world();
  _start_world(name, new_world, seed, std::move(archetype), std::move(lock));
  return true;
}

void Qorvale::_leave_world(const std::optional<std::string>& reset_of) {
  if (world) {
    const std::string name = world->name;
    _set_pause_reroute(false);
    save_error.clear();
    _teardown_world();
    if (!save_error.empty() && name != reset_of)
      arrival_note = fmt::format("'{}' was NOT saved: {}", name, cause_of(save_error));
  }
  credits.reset();  // the boot menu's world-less credits
}

namespace {

// How long a window stays open to show that the exit save failed.
constexpr int EXIT_NOTICE_S = 6;

}  // namespace

void Qorvale::_on_exit() {
  // Its request threads use the world: they are drained and joined before it goes.
  if (apiserver) apiserver->stop();
  apiserver.reset();
  if (world) {
    const std::string name = world->name;
    save_error.clear();
    _teardown_world();
    if (!save_error.empty()) {
      exit_save_failed = true;
      say(fmt::format("[qorvale] '{}' was NOT saved at exit ({}): the changes since its last save are lost",
                      name, save_error));
      exit_notice = std::make_unique<engine::Label>(
          centre_line("exit_save_failed", 0.08f, 0.055f, {1.0f, 0.45f, 0.4f, 1.0f}));
      const std::string text =
          fmt::format("'{}' was NOT saved\n{}\nthe changes since its last save are lost", name, save_error);
      exit_notice->set_text(text);
      // Offscreen no one sees it: the line and the exit status tell.
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(EXIT_NOTICE_S);
      for (auto now = std::chrono::steady_clock::now(); now < end && win().is_window();
           now = std::chrono::steady_clock::now()) {
        const auto left = std::chrono::ceil<std::chrono::seconds>(end - now).count();
        exit_notice->set_text(fmt::format("{}\n\nclosing in {} s", text, left));
        render_frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  }
  // The last row stepped is on disk before the process ends.
  settings_writer->flush();
}

engine::Label Qorvale::centre_line(const char* name, float y, float scale, const glm::vec4& color) {
  engine::WidgetOptions o;
  o.name = name;
  o.pos = {0.0f, y};
  o.bin = "gui-popup";
  o.sort = 70;  // over the menu
  engine::WidgetText t;
  t.scale = scale;
  t.color = color;
  t.align = engine::TextNode::Align::center;
  o.text = t;
  return engine::Label(*gui, scene.aspect2d, o);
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
