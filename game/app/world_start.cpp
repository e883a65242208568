// World start: the order in which a world's systems are built, as one table, and the rows
// that make the world itself (its lock, the atlases, the world, its lights and chunks, the
// spawn), the frame-stall log and the frame task.

#include "game/app/world_start.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "game/app/app.h"
#include "game/app/args.h"
#include "game/app/framelog.h"
#include "game/player/player.h"
#include "game/stream/chunkman.h"
#include "game/stream/lights.h"
#include "game/world/config.h"
#include "game/world/world.h"
#include "game/worldgen/worldgen.h"
#include "util/console.h"

namespace qorvale {

using util::say;

std::span<const StartStep> Qorvale::world_start_steps() {
  static const StartStep steps[] = {
      {"savelock", true, &Qorvale::wire_savelock},
      // Once per process; it outlives every world.
      {"atlas_set", true, &Qorvale::wire_atlas_set},
      {"world", true, &Qorvale::wire_world},
      {"lightman", true, &Qorvale::wire_lightman},
      {"chunkman", true, &Qorvale::wire_chunkman},
      {"spawn_point", true, &Qorvale::wire_spawn_point},
      {"gamepad", false, &Qorvale::wire_gamepad},
      {"hud", true, &Qorvale::wire_hud},
      {"player", true, &Qorvale::wire_player},
      {"combat", true, &Qorvale::wire_combat},
      {"liftride", true, &Qorvale::wire_liftride},
      {"viewmodel", true, &Qorvale::wire_viewmodel},
      {"interact", true, &Qorvale::wire_interact},
      {"picker", true, &Qorvale::wire_picker},
      {"weapons", true, &Qorvale::wire_weapons},
      {"particles", true, &Qorvale::wire_particles},
      {"destruction", true, &Qorvale::wire_destruction},
      {"animals", true, &Qorvale::wire_animals},
      {"traffic", true, &Qorvale::wire_traffic},
      {"sanctuary", true, &Qorvale::wire_sanctuary},
      {"sky", true, &Qorvale::wire_sky},
      {"farfield", true, &Qorvale::wire_farfield},
      {"ocean", true, &Qorvale::wire_ocean},
      {"waterflow", true, &Qorvale::wire_waterflow},
      {"lavaflow", true, &Qorvale::wire_lavaflow},
      {"lensflare", true, &Qorvale::wire_lensflare},
      {"weather", true, &Qorvale::wire_weather},
      {"audio", false, &Qorvale::wire_audio},
      {"daynight", true, &Qorvale::wire_daynight},
      // Not a system: the HUD's hotbar and the view model's block, once both and the clock
      // exist and before the film systems.
      {"hotbar", true, &Qorvale::wire_hotbar},
      {"videorec", true, &Qorvale::wire_videorec},
      {"cinecam", true, &Qorvale::wire_cinecam},
      {"doormarkers", true, &Qorvale::wire_doormarkers},
      {"interiors", true, &Qorvale::wire_interiors},
      {"minimap", true, &Qorvale::wire_minimap},
      {"credits", true, &Qorvale::wire_credits},
      // Last of the systems it drives: it pushes the saved settings onto every one above.
      {"perfmenu", true, &Qorvale::wire_perfmenu},
      // After every system it times.
      {"framelog", true, &Qorvale::wire_framelog},
      {"screencap", false, &Qorvale::wire_screencap},
      {"keys", false, &Qorvale::wire_keys},
      {"exit_hook", false, &Qorvale::wire_exit_hook},
      // Only with --api-port; the server lives on across worlds.
      {"apiserver", true, &Qorvale::wire_apiserver},
      {"task", true, &Qorvale::wire_task},
  };
  return steps;
}

void Qorvale::_start_world(const std::string& name, bool new_world, std::optional<long long> seed,
                           std::optional<std::string> archetype, std::optional<Lock> lock) {
  WorldStart start;
  start.name = name;
  start.new_world = new_world;
  start.seed = seed;
  start.archetype = std::move(archetype);
  start.lock = std::move(lock);
  for (const StartStep& step : world_start_steps()) {
    if (selftest && !step.in_selftest) continue;
    if (step_observer) step_observer(step.name);
    (this->*step.build)(start);
  }
}

namespace {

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

// The refusal's last line: who holds the world and what the player can do about it.
std::string refusal_advice(const std::string& source) {
  if (source == "game") return "another game holds it; close that game first";
  if (source == "factory-reset")
    return "a rebuild of this showcase world (a factory reset) holds it; let that finish";
  if (source == "buildapi") return "an offline build or photo tour holds it; let that finish";
  return fmt::format("another process (source '{}') holds it; let that finish", source);
}

}  // namespace

double json_number(const nlohmann::ordered_json& object, const char* key, double fallback) {
  const auto it = object.find(key);
  return it != object.end() && it->is_number() && std::isfinite(it->get<double>()) ? it->get<double>()
                                                                                   : fallback;
}

void Qorvale::wire_savelock(WorldStart& start) {
  check_world_name(start.name);
  try {
    // A second `acquire` of a lock this process holds gives an unowned handle, so a lock the
    // caller took is carried in rather than taken again.
    savelock = start.lock ? std::move(*start.lock) : acquire(save_dir(start.name), "game");
    start.lock.reset();
  } catch (const SaveLocked& e) {
    say(std::string("[qorvale] ") + e.what());
    say(fmt::format("[qorvale] refusing to open a locked world — {} (or delete the LOCK.json if it is dead).",
                    refusal_advice(e.source())));
    throw WorldRefused{1};
  }
}

void Qorvale::wire_atlas_set(WorldStart&) {
  if (atlas_set) return;
  say("[qorvale] building texture atlas...");
  atlas_set = build_textures();
}

void Qorvale::wire_world(WorldStart& start) {
  if (ARGS.view_distance) VIEW_DISTANCE = *ARGS.view_distance;
  // The command line's seed and archetype are for the first world of the process only.
  std::optional<long long> seed = start.seed;
  if (!seed && _first_world) seed = ARGS.seed;
  if (!seed && start.new_world) seed = static_cast<long long>(std::time(nullptr)) & 2147483647LL;
  std::optional<std::string> archetype = start.archetype;
  if (!archetype && _first_world) archetype = ARGS.archetype;

  world = std::make_unique<World>(start.name, seed, archetype);
  if (start.new_world) world->replace_meta(nlohmann::ordered_json::object());
  say(fmt::format("[qorvale] world \"{}\" seed {} archetype {}", start.name, world->seed(),
                  world->archetype()));
}

void Qorvale::wire_lightman(WorldStart&) {
  lightman = std::make_unique<LightManager>(*world, scene.render, &_chunk_pipeline);
}

void Qorvale::wire_chunkman(WorldStart& start) {
  chunkman =
      std::make_unique<ChunkManager>(*world, *atlas_set, scene.render, lightman.get(), &_chunk_pipeline);
  // Held for the process, so the atlases' pixels live on only as textures from here on.
  atlas_textures = chunkman->textures;
  atlas_set->release_atlases();
  lightman->set_chunk_root(chunkman->root);
  if (ARGS.view_distance) {
    chunkman->set_view_distance(*ARGS.view_distance);
  } else if (!start.new_world) {
    if (const auto vd = world->meta_value("view_distance");
        vd && vd->is_number_integer() && vd->get<std::int64_t>() > 0 && vd->get<std::int64_t>() <= 1024)
      chunkman->set_view_distance(int(vd->get<std::int64_t>()));
  }
}

// The world's spawn, and where this start puts the player: the saved pose, else the home
// beacon, else the spawn.
void Qorvale::wire_spawn_point(WorldStart& start) {
  const Spawn sp = world->gen().find_spawn();
  spawn_point = {static_cast<double>(sp.wx) + 0.5, static_cast<double>(sp.wy) + 0.5, sp.height + 1.02};
  start.arrival = spawn_point;
  if (start.new_world) return;
  if (auto pose = world->meta_value("player");
      pose && pose->is_object() && json_vec3(pose->value("pos", nlohmann::ordered_json()))) {
    start.arrival = *json_vec3((*pose)["pos"]);
    start.heading = json_number(*pose, "heading", 0.0);
    start.exact = true;
    start.saved_pose = std::move(pose);
  } else if (const auto home = world->home_spawn()) {
    start.arrival = {(*home)[0], (*home)[1], (*home)[2]};
    start.exact = true;
  }
}

void Qorvale::wire_framelog(WorldStart&) {
  const auto threshold = framelog_threshold(std::getenv("QORVALE_FRAMELOG"));
  if (!threshold) return;
  framelog = std::make_unique<FrameLog>(*threshold);
  step_sink = framelog.get();
  chunkman->step_sink = step_sink;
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

void Qorvale::wire_exit_hook(WorldStart&) {
  set_exit_hook([this] { _on_exit(); });
}

void Qorvale::wire_task(WorldStart&) {
  frame = 0;
  _first_world = false;
  task_mgr().add("qorvale_update", 5, [this] {
    _update();
    return engine::TaskStatus::cont;
  });
}

}  // namespace qorvale
