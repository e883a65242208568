#pragma once

// The application object: builds the render pipeline once, owns every system of the open
// world as a named field, builds a world and its systems in a fixed order, runs the per-frame
// update and tears the world down in a fixed order when it switches or the process exits.

#include <functional>
#include <glm/glm.hpp>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/app/app.h"
#include "engine/core/events.h"
#include "engine/gfx/scene_renderer.h"
#include "game/art/textures.h"
#include "game/stream/chunkman_pipeline.h"
#include "game/world/savelock.h"

namespace qorlume {
class Pipeline;
}
namespace engine {
class Gui;
class Label;
}  // namespace engine
namespace util {
class StepSink;
}

namespace qorvale {

class Audio;
class BlockPicker;
class ApiServer;
struct SnapshotShot;
class ChunkManager;
struct AtlasTextures;
class CineCam;
class Credits;
class DayNight;
class Hud;
class QorGamepad;
class Recorder;
class Sky;
class EngineWindow;
class FarField;
class LensFlare;
class FrameLog;
class Interact;
class Particles;
class Destruction;
class DoorMarkers;
class InteriorManager;
class LiftRide;
class Minimap;
class TrafficManager;
class AnimalManager;
class Sanctuary;
class WeaponAnimalsLink;
class ViewModel;
class LavaFlow;
class Weather;
class LightManager;
class OceanSurface;
class PerfMenu;
class SettingsWriter;
class ScreencapTool;
struct KnobSystems;
class Player;
class PlayerCombat;
class WaterFlow;
class WeaponSystem;
class World;
class WorldMenu;

// Thrown by world start when the process must end instead (a locked save): the exit status.
struct WorldRefused {
  int status;
};

// The exit status of a game that ended when asked but could not save its world on the way.
inline constexpr int EXIT_SAVE_FAILED = 3;

class Qorvale;
struct WorldStart;  // what one world start carries from step to step (game/app/world_start.h)

// The application object's three orders, each one table: world start builds a system per row,
// the frame task runs a step per row (its name is the frame-stall log's label), teardown
// cleans a system per row.
struct StartStep {
  const char* name;
  bool in_selftest;  // false: a selftest run skips the row
  void (Qorvale::*build)(WorldStart&);
};
struct FrameStep {
  const char* label;
  bool (*present)(const Qorvale&);  // false skips the step, untimed, this frame
  void (*run)(Qorvale&, double dt);
};
struct TeardownStep {
  const char* name;
  void (*run)(Qorvale&, bool save);
};

class Qorvale : public engine::App {
 public:
  // Opens the window (or offscreen output) from the engine configuration, builds the
  // pipeline and starts the world named by the command line ("world" when none is given).
  Qorvale();
  ~Qorvale() override;

  const bool selftest;
  const bool api_driven;
  engine::SceneRenderer scene;
  std::unique_ptr<qorlume::Pipeline> pipeline;
  engine::NodePath amb_np;
  std::optional<AtlasSet> atlas_set;
  // Made with the first world and kept for the next.
  std::shared_ptr<const AtlasTextures> atlas_textures;
  std::unique_ptr<engine::Gui> gui;  // the widgets of the 2-D layers, for every world
  // The settings file's writes, off the main thread; flushed at exit.
  std::unique_ptr<SettingsWriter> settings_writer;

  // The open world's systems, in construction order; absent between worlds.
  std::optional<Lock> savelock;
  std::unique_ptr<World> world;
  std::unique_ptr<LightManager> lightman;
  std::unique_ptr<ChunkManager> chunkman;
  glm::dvec3 spawn_point{0.0};
  std::unique_ptr<QorGamepad> gamepad;  // absent under the selftest
  std::unique_ptr<Hud> hud;
  std::unique_ptr<EngineWindow> player_window;
  std::unique_ptr<Player> player;
  std::unique_ptr<PlayerCombat> combat;
  std::unique_ptr<LiftRide> liftride;
  std::unique_ptr<ViewModel> viewmodel;
  std::unique_ptr<Interact> interact;
  std::unique_ptr<BlockPicker> picker;
  std::unique_ptr<WeaponAnimalsLink> weapon_animals;  // the weapons' view of `animals`
  std::unique_ptr<WeaponSystem> weapons;
  std::unique_ptr<Particles> particles;
  std::unique_ptr<Destruction> destruction;
  std::unique_ptr<AnimalManager> animals;
  std::unique_ptr<TrafficManager> traffic;
  std::unique_ptr<Sanctuary> sanctuary;
  std::unique_ptr<Sky> sky;
  std::unique_ptr<FarField> farfield;   // disabled without auxiliary scene cameras
  std::unique_ptr<OceanSurface> ocean;  // absent when the sea is off or unavailable
  std::unique_ptr<WaterFlow> waterflow;
  std::unique_ptr<LavaFlow> lavaflow;
  std::unique_ptr<LensFlare> lensflare;
  std::unique_ptr<Audio> audio;  // absent under the selftest
  std::unique_ptr<Weather> weather;
  std::unique_ptr<DayNight> daynight;
  std::unique_ptr<Recorder> videorec;
  std::unique_ptr<CineCam> cinecam;
  std::unique_ptr<DoorMarkers> doormarkers;
  std::unique_ptr<InteriorManager> interiors;
  std::unique_ptr<Minimap> minimap;
  std::unique_ptr<Credits> credits;
  std::unique_ptr<PerfMenu> perfmenu;
  std::unique_ptr<FrameLog> framelog;
  // Where the frame's steps and the chunk manager's are timed: the frame-stall log when it is
  // on; a benchmark may put a sink of its own in front of it.
  util::StepSink* step_sink = nullptr;
  std::unique_ptr<ScreencapTool> screencap;  // absent under the selftest
  std::unique_ptr<ApiServer> apiserver;      // with --api-port, for the rest of the process
  std::unique_ptr<WorldMenu> worldmenu;      // the open world-select or pause menu
  long long frame = 0;
  // Flashed when the loading screen lifts: news of the start that the screen would hide.
  std::string arrival_note;

  // Builds a world. Exits the process with status 1 when another live process holds its lock.
  // `lock` is the save's lock when the caller already holds it.
  void _start_world(const std::string& name, bool new_world = false,
                    std::optional<long long> seed = std::nullopt,
                    std::optional<std::string> archetype = std::nullopt,
                    std::optional<Lock> lock = std::nullopt);
  // `save` is false only for the selftest, which never writes the world.
  void _teardown_world(bool save = true);
  // Ends the open world, if any, for a start from the menu. A failed save of it is flashed when
  // the next world's loading screen lifts, unless the start is a reset of that very world.
  void _leave_world(const std::optional<std::string>& reset_of = std::nullopt);
  // Writes the world (F6, and every teardown but the selftest's) and flashes how it went;
  // false when a file could not be written, with the first error in `save_error`.
  bool save_world();
  std::string save_error;  // empty after a save that worked
  // The exit hook: saves and ends the world. A save that failed is said on the console and on
  // screen, held there a few seconds in a window, and the process exits EXIT_SAVE_FAILED.
  void _on_exit();
  bool exit_save_failed = false;
  std::unique_ptr<engine::Label> exit_notice;
  // A line of text centred across the screen at height `y`, over the menu.
  engine::Label centre_line(const char* name, float y, float scale, const glm::vec4& color);

  void screenshot();
  void quick_screencap();
  void adjust_view_distance(int d);
  void toggle_flora_style();
  // The open world's systems as the settings knobs drive them.
  KnobSystems knob_systems();
  // F1 during play: closes the open overlays, else opens the pause menu.
  void _on_menu_key();
  void open_pause_menu();
  // The pause menu's resume.
  void close_pause_menu();
  void _set_pause_reroute(bool active);
  // The world menu's launch and factory reset; false when another live process holds the save.
  bool _menu_launch(const std::string& name, bool new_world, std::optional<long long> seed,
                    std::optional<std::string> archetype);
  bool _menu_reset(const std::string& name, std::optional<long long> seed);

  // The key reroute on every button thrower of the window (none offscreen): the event
  // prefix, and the keystroke event with the previous ones handed back.
  void set_key_prefix(const std::string& prefix);
  std::vector<std::string> reroute_keystrokes(const std::string& event);
  void give_back_keystrokes(const std::vector<std::string>& remembered);

  void _update();
  std::string _debug_stats() const;
  // The block picker, the settings overlay or the credits is open.
  bool _overlay_open() const;

  static std::span<const StartStep> world_start_steps();
  static std::span<const FrameStep> frame_steps();
  static std::span<const TeardownStep> teardown_steps();
  // Told each world-start and teardown row's name before the row runs.
  std::function<void(std::string_view)> step_observer;
  // Told each system a frame or teardown row works on, as the row takes it through `observed`.
  std::function<void(const void* system)> system_observer;
  template <class System>
  System& observed(const std::unique_ptr<System>& system) {
    if (system_observer) system_observer(system.get());
    return *system;
  }
  // The chunk a world position lies in, as streaming and the loading gate count it.
  static std::pair<long long, long long> chunk_of(const glm::dvec3& pos);

 private:
  void loading_gate();
  void flash(const std::string& text);
  // Releases the systems' memory once every one of them is cleaned up, the last built first.
  void release_systems();

  // World start's rows, each in the file of its role: the world itself (world_start.cpp),
  // the player and its tools (wire_player.cpp), the living world (wire_living.cpp), the
  // environment (wire_env.cpp), the interface and keys (wire_ui.cpp), film (wire_film.cpp) and
  // the live API (wire_api.cpp).
  void wire_savelock(WorldStart& start);
  void wire_atlas_set(WorldStart& start);
  void wire_world(WorldStart& start);
  void wire_lightman(WorldStart& start);
  void wire_chunkman(WorldStart& start);
  void wire_spawn_point(WorldStart& start);
  void wire_gamepad(WorldStart& start);
  void wire_hud(WorldStart& start);
  void wire_player(WorldStart& start);
  void wire_combat(WorldStart& start);
  void wire_liftride(WorldStart& start);
  void wire_viewmodel(WorldStart& start);
  void wire_interact(WorldStart& start);
  void wire_picker(WorldStart& start);
  void wire_weapons(WorldStart& start);
  void wire_particles(WorldStart& start);
  void wire_destruction(WorldStart& start);
  void wire_animals(WorldStart& start);
  void wire_traffic(WorldStart& start);
  void wire_sanctuary(WorldStart& start);
  void wire_sky(WorldStart& start);
  void wire_farfield(WorldStart& start);
  void wire_ocean(WorldStart& start);
  void wire_waterflow(WorldStart& start);
  void wire_lavaflow(WorldStart& start);
  void wire_lensflare(WorldStart& start);
  void wire_weather(WorldStart& start);
  void wire_audio(WorldStart& start);
  void wire_daynight(WorldStart& start);
  void wire_hotbar(WorldStart& start);
  void wire_videorec(WorldStart& start);
  void wire_cinecam(WorldStart& start);
  void wire_doormarkers(WorldStart& start);
  void wire_interiors(WorldStart& start);
  void wire_minimap(WorldStart& start);
  void wire_credits(WorldStart& start);
  void wire_perfmenu(WorldStart& start);
  void wire_framelog(WorldStart& start);
  void wire_screencap(WorldStart& start);
  void wire_keys(WorldStart& start);
  void wire_exit_hook(WorldStart& start);
  void wire_apiserver(WorldStart& start);
  void wire_task(WorldStart& start);

  // The live API's peers, and the server on `port` (the world is torn down, unsaved, when
  // the port cannot be had).
  void start_api_server(int port);
  // One screenshot of the live API: the pipeline's snapshot with the target highlight hidden
  // and the fallback sky dome at the shot position, both restored whatever happens; the
  // furnished rooms of a building the camera stands in are woken first.
  void render_api_snapshot(const SnapshotShot& shot);
  // The boot menu (no `pause_of`) or the pause menu of the open world.
  void open_world_menu(std::optional<std::string> pause_of);
  // The target save's lock for a menu switch or reset, or none (with the refusal's line) when
  // another live process holds it. `refusal` ends that line: "switching" or "resetting".
  std::optional<Lock> take_menu_lock(const std::string& name, const char* refusal);
  // A factory reset's rebuild of `name` (a recipe of `steps` steps), run on a worker while the
  // window draws the step being applied; the error when it failed.
  std::optional<std::string> rebuild_showing_progress(const std::string& name, std::size_t steps);
  // What a factory reset brought back: the save as it was (it could not be moved aside), the
  // shipped copy, the recipe's rebuild on its seed, or nothing yet (fresh terrain on `seed`).
  struct ResetDone {
    enum Kind { unchanged, shipped, rebuilt, fresh } kind;
    std::optional<long long> seed;
  };
  // Deletes the save whose lock is `held` and brings it back; the lock is let go unless the
  // save stays as it was.
  ResetDone reset_save(const std::string& name, std::optional<long long> seed, std::optional<Lock>& held);
  // Does again every factory reset that a killed game left marked (only `name`'s when given),
  // saying so on the console and on screen; returns the worlds reset.
  std::vector<std::string> finish_cut_short_resets(const std::optional<std::string>& name = std::nullopt);

  bool _first_world = true;
  ChunkPipeline _chunk_pipeline;
  engine::EventOwner _world_keys;  // bindings of the open world's systems
  // Menus that closed themselves, freed at the next frame: a menu closes from inside its own
  // key handler or task.
  std::vector<std::unique_ptr<WorldMenu>> _closed_menus;
};

// The offscreen verification run: waits for the camera's area, settles, then writes one
// picture per hour. Returns the process exit status.
int run_selftest(Qorvale& app);

}  // namespace qorvale
