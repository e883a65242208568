// The application object offscreen: the rules of world start (seed, hour, arrival), the
// loading gate, combat on the HUD and quitting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>
#include <vector>

#include "engine/core/config_pages.h"
#include "engine/gfx/screenshot.h"
#include "engine/gui/widget.h"
#include "engine/scene/render_attribs.h"
#include "engine/text/text_node.h"
#include "game/app/app.h"
#include "game/app/args.h"
#include "game/app/framelog.h"
#include "game/env/daynight.h"
#include "game/env/fluids.h"
#include "game/film/recorder.h"
#include "game/living/doormarkers.h"
#include "game/living/liftride.h"
#include "game/player/combat.h"
#include "game/player/interact.h"
#include "game/player/player.h"
#include "game/stream/chunkman.h"
#include "game/ui/blockpicker.h"
#include "game/ui/credits.h"
#include "game/ui/hud.h"
#include "game/ui/perfmenu.h"
#include "game/world/blocklookup.h"
#include "game/world/blocks.h"
#include "game/world/config.h"
#include "game/world/config_env.h"
#include "game/world/world.h"
#include "render/pipeline.h"
#include "tests/game/app/app_folders.h"
#include "tests/support/console_capture.h"
#include "util/fs.h"

namespace qorvale {
namespace {

namespace fs = std::filesystem;

// Every folder of the game in the test's own folder; the assets of the source tree.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("qorvale_app_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
            "_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    testing_support::install_test_folders(dir_);
    engine::config_pages().load_page(
        "apptest",
        "window-type offscreen\nwin-size 320 180\nsync-video 0\naudio-library-name null\ngl-version 3 2\n"
        "text-default-font " +
            (ASSETS / "fonts" / "DejaVuSans.ttf").string());
    ARGS = Args{};
    ARGS.world = "a";
    ARGS.seed = 1234;
    ARGS.hour = 6.5;
    ARGS.offscreen = true;
    ARGS.no_music = true;
    ARGS.no_shadows = true;
    VIEW_DISTANCE = 4;
  }
  void TearDown() override {
    engine::config_pages().remove_page("apptest");
    fs::remove_all(dir_);
  }
  // Frames until the loading gate lets the player go.
  static bool play(Qorvale& app) {
    for (int i = 0; i < 4000 && app.player->frozen; ++i) app.step();
    return !app.player->frozen;
  }
  fs::path dir_;
  testsupport::ConsoleCapture console_;
  testing_support::LeanRendering lean_rendering_;
};

TEST_F(AppTest, world_start_takes_seed_and_hour_from_the_command_line_once_then_from_the_save) {
  Qorvale app;
  EXPECT_EQ(app.world->seed(), 1234);
  EXPECT_DOUBLE_EQ(app.daynight->hour, 6.5);
  ASSERT_TRUE(play(app));
  for (int i = 0; i < 20; ++i) app.step();  // stand on the ground
  const glm::dvec3 pose = app.player->pos;
  app.player->heading = 42.0;
  app.player->pitch = -5.0;
  app.daynight->hour = 15.25;
  app._teardown_world();  // saves

  const AtlasTextures* textures = app.atlas_textures.get();
  ASSERT_NE(textures, nullptr);

  // A second world of the process: the command line's seed and hour are not for it.
  app._start_world("b");
  EXPECT_NE(app.world->seed(), 1234);
  EXPECT_DOUBLE_EQ(app.daynight->hour, START_HOUR);
  // It draws with the first world's atlas textures; the atlases' own pixels were let go.
  EXPECT_EQ(app.chunkman->textures.get(), textures);
  EXPECT_EQ(app.chunkman->atlas_tex, textures->atlas);
  EXPECT_TRUE(app.atlas_set->atlas_img.empty() && app.atlas_set->orm_img.empty());
  app._teardown_world();

  // Reopened: the saved seed, hour and pose, the pose taken exactly.
  app._start_world("a");
  EXPECT_EQ(app.world->seed(), 1234);
  EXPECT_DOUBLE_EQ(app.daynight->hour, 15.25);
  EXPECT_EQ(app.player->pos, pose);
  EXPECT_DOUBLE_EQ(app.player->heading, 42.0);
  EXPECT_DOUBLE_EQ(app.player->pitch, -5.0);
  EXPECT_TRUE(app.player->arrive_exact);
  ASSERT_TRUE(play(app));
  EXPECT_NEAR(app.player->pos.z, pose.z, 1e-9) << "an exact arrival is not raised";
  app._teardown_world();

  // Started as new: the save's meta is ignored, the player arrives at the spawn.
  app._start_world("a", /*new_world=*/true);
  EXPECT_NE(app.world->seed(), 1234);
  EXPECT_DOUBLE_EQ(app.daynight->hour, START_HOUR);
  EXPECT_EQ(app.player->pos, app.spawn_point);
  EXPECT_FALSE(app.player->arrive_exact);
}

// A damaged or hand-edited meta file: numbers out of their range count as absent, so the world
// starts at the spawn and the usual hour instead of stalling the clock or the streaming.
TEST_F(AppTest, absurd_saved_numbers_count_as_absent) {
  ARGS.hour.reset();
  Qorvale app;
  app._teardown_world();  // saves world "a"
  const fs::path meta_file = save_dir("a") / "meta.json";
  auto meta = nlohmann::json::parse(util::read_text(meta_file));
  meta["hour"] = 1e17;
  meta["day"] = 4'000'000'000'000'000'000LL;
  meta["view_distance"] = 1'000'000'000'000LL;
  meta["player"] = {{"pos", {1e308, 0.0, 200.0}}, {"heading", 1e300}, {"pitch", 0.0}, {"mode", "walk"}};
  util::atomic_write(meta_file, meta.dump());

  app._start_world("a");
  EXPECT_DOUBLE_EQ(app.daynight->hour, START_HOUR);
  EXPECT_EQ(app.daynight->day, 0);
  EXPECT_EQ(app.chunkman->view_distance(), 4);
  EXPECT_EQ(app.player->pos, app.spawn_point);
  EXPECT_FALSE(app.player->arrive_exact);

  // The clock wraps any hour in one step.
  app.daynight->hour = 1e17;
  app.daynight->update(0.0);
  EXPECT_GE(app.daynight->hour, 0.0);
  EXPECT_LT(app.daynight->hour, 24.0);
}

// The gate puts an arrival below the ground on top of the column it stands in; at negative
// coordinates that is the column of floor(x), not of x rounded towards zero.
TEST_F(AppTest, loading_gate_raises_an_arrival_onto_its_own_column_at_negative_coordinates) {
  Qorvale app;
  app.player->pos = {-20.5, -20.5, 1.0};
  ASSERT_TRUE(play(app));
  // A cell where the floored and the truncated columns differ in height, both resident.
  std::optional<glm::dvec3> at;
  for (int k = 1; k < 30 && !at; ++k)
    for (int j = 1; j < 30 && !at; ++j) {
      const auto floored = app.world->highest_solid(-k - 1, -j - 1);
      const auto truncated = app.world->highest_solid(-k, -j);
      if (floored && truncated && *floored != *truncated) at = glm::dvec3(-k - 0.5, -j - 0.5, 1.0);
    }
  ASSERT_TRUE(at) << "no column pair of different heights";
  app.player->pos = *at;
  app.player->arrive_exact = false;
  app.player->frozen = true;
  ASSERT_TRUE(play(app));
  const int top =
      *app.world->highest_solid(static_cast<int>(std::floor(at->x)), static_cast<int>(std::floor(at->y)));
  EXPECT_NEAR(app.player->pos.z, top + 1.02, 1e-9);
}

// Both flows hear an edit, the water runs in the frame task, and a world switch starts them
// afresh with nothing queued.
TEST_F(AppTest, world_start_builds_the_flows_and_the_frame_task_steps_them) {
  Qorvale app;
  ASSERT_TRUE(play(app));
  ASSERT_TRUE(app.waterflow && app.lavaflow);
  const int x = static_cast<int>(std::floor(app.player->pos.x)) + 2;
  const int y = static_cast<int>(std::floor(app.player->pos.y));
  const auto top = app.world->highest_solid(x, y);
  ASSERT_TRUE(top);
  const int z = *top + 3;
  ASSERT_EQ(app.world->block_at(x, y, z - 1), AIR);
  app.world->set_block(x, y, z, block_id("water"));
  EXPECT_EQ(app.waterflow->pending(), 7u);
  EXPECT_EQ(app.lavaflow->pending(), 7u);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (app.world->block_at(x, y, z - 1) == AIR && std::chrono::steady_clock::now() < deadline) app.step();
  EXPECT_TRUE(WATER()[app.world->block_at(x, y, z - 1)]) << "the source falls into the cell below";
  app._teardown_world();
  app._start_world("b");
  EXPECT_TRUE(app.waterflow->idle());
  EXPECT_TRUE(app.lavaflow->idle());
}

// A system's field as the tables below read it: the object, or null while there is none.
using Field = const void* (*)(const Qorvale&);
template <auto System>
const void* field(const Qorvale& a) {
  return (a.*System).get();
}

// A sink that files each system a frame row takes under the label the row is timed with: the
// frame adds a step's time once the step is done, so what was taken since the previous label
// belongs to this one.
struct TakenByLabel final : util::StepSink {
  std::vector<const void*> taken;
  std::map<std::string, std::vector<const void*>> by_label;
  void add(std::string_view label, double) override {
    by_label[std::string(label)] = std::exchange(taken, {});
  }
};

// World start builds each system at the row of its name, and no row builds another's; the
// frame task times every step under its name, and each label times its own system's step;
// teardown saves before it cleans up, cleans each system at the row of its name and gives the
// lock back last. Read on the real systems through the fields as each row begins.
TEST_F(AppTest, world_start_frame_and_teardown_run_their_rows_on_the_real_systems) {
  // The systems of world start, in the design's order.
  const std::vector<std::pair<std::string, Field>> systems = {
      {"savelock", [](const Qorvale& a) -> const void* { return a.savelock ? &*a.savelock : nullptr; }},
      {"world", field<&Qorvale::world>},
      {"lightman", field<&Qorvale::lightman>},
      {"chunkman", field<&Qorvale::chunkman>},
      {"gamepad", field<&Qorvale::gamepad>},
      {"hud", field<&Qorvale::hud>},
      {"player", field<&Qorvale::player>},
      {"combat", field<&Qorvale::combat>},
      {"liftride", field<&Qorvale::liftride>},
      {"viewmodel", field<&Qorvale::viewmodel>},
      {"interact", field<&Qorvale::interact>},
      {"picker", field<&Qorvale::picker>},
      {"weapons", field<&Qorvale::weapons>},
      {"particles", field<&Qorvale::particles>},
      {"destruction", field<&Qorvale::destruction>},
      {"animals", field<&Qorvale::animals>},
      {"traffic", field<&Qorvale::traffic>},
      {"sanctuary", field<&Qorvale::sanctuary>},
      {"sky", field<&Qorvale::sky>},
      {"farfield", field<&Qorvale::farfield>},
      {"ocean", field<&Qorvale::ocean>},
      {"waterflow", field<&Qorvale::waterflow>},
      {"lavaflow", field<&Qorvale::lavaflow>},
      {"lensflare", field<&Qorvale::lensflare>},
      {"weather", field<&Qorvale::weather>},
      {"audio", field<&Qorvale::audio>},
      {"daynight", field<&Qorvale::daynight>},
      {"videorec", field<&Qorvale::videorec>},
      {"cinecam", field<&Qorvale::cinecam>},
      {"doormarkers", field<&Qorvale::doormarkers>},
      {"interiors", field<&Qorvale::interiors>},
      {"minimap", field<&Qorvale::minimap>},
      {"credits", field<&Qorvale::credits>},
      {"perfmenu", field<&Qorvale::perfmenu>},
      {"framelog", field<&Qorvale::framelog>},
      {"screencap", field<&Qorvale::screencap>},
      {"task",
       [](const Qorvale& a) -> const void* {
         return const_cast<Qorvale&>(a).task_mgr().has_task("qorvale_update") ? &a : nullptr;
       }},
  };
  // The live API's server, which only --api-port builds: it has a frame row but is never here.
  const std::pair<std::string, Field> apiserver = {"apiserver", field<&Qorvale::apiserver>};
  const auto field_of = [&](const std::string& name) {
    for (const auto& [system, read] : systems)
      if (system == name) return read;
    if (name == apiserver.first) return apiserver.second;
    ADD_FAILURE() << "no system " << name;
    return Field{[](const Qorvale&) -> const void* { return nullptr; }};
  };
  // The rows that are not one system's: the frame task itself, the save lock and the world.
  const std::set<std::string> not_a_system = {"savelock", "world", "task"};
  Qorvale app;
  app._teardown_world();

  ::setenv("QORVALE_FRAMELOG", "100000", 1);
  std::vector<std::string> rows;
  std::vector<std::pair<std::string, std::string>> built_at;  // (system, the row that built it)
  std::vector<bool> present(systems.size(), false);
  const auto look = [&] {
    for (std::size_t i = 0; i < systems.size(); ++i)
      if (!present[i] && systems[i].second(app)) {
        present[i] = true;
        built_at.emplace_back(systems[i].first, rows.empty() ? "(before)" : rows.back());
      }
  };
  app.step_observer = [&](std::string_view row) {
    look();
    rows.emplace_back(row);
  };
  app._start_world("b");
  look();
  ::unsetenv("QORVALE_FRAMELOG");
  std::vector<std::string> order;
  for (const auto& [system, row] : built_at) {
    EXPECT_EQ(row, system) << system << " was built by the row " << row;
    order.push_back(system);
  }
  std::vector<std::string> design;
  for (const auto& [name, is_present] : systems)
    if (name != "ocean" || app.ocean) design.push_back(name);
  EXPECT_EQ(order, design);

  // Every step of a frame is timed under its own name, and the chunk manager's steps with them.
  ASSERT_TRUE(play(app));
  app.player->pos.x += 6 * CHUNK;  // far enough that chunks detach while new ones attach
  bool detached = false, attached = false;
  for (int i = 0; i < 400 && !(detached && attached); ++i) {
    app.step();
    std::set<std::string> timed;
    for (const auto& [label, ms] : app.framelog->account()) timed.insert(label);
    for (const FrameStep& step : Qorvale::frame_steps()) {
      if (step.present(app)) {
        EXPECT_TRUE(timed.count(step.label)) << step.label;
      }
    }
    attached = attached || (timed.count("cm.attach") && timed.count("cm.build_nodes"));
    detached = detached || timed.count("cm.detach");
  }
  EXPECT_TRUE(attached && detached);

  // Each label times its own system's step and no other's. The HUD's labels step the HUD; the
  // camera position and the loading gate are the application's own (the gate is shut now).
  const std::map<std::string, std::string> system_of_label = {{"lights", "lightman"},  {"hud_health", "hud"},
                                                              {"fluid_tint", "hud"},   {"score", "hud"},
                                                              {"camera_position", ""}, {"loading_gate", ""}};
  std::map<const void*, std::string> name_of;  // each system's object, as it is until teardown
  for (const auto& [name, read] : systems)
    if (!not_a_system.count(name) && read(app)) name_of[read(app)] = name;
  const auto names = [&](const std::vector<const void*>& objects) {
    std::vector<std::string> out;
    for (const void* object : objects) out.push_back(name_of.count(object) ? name_of[object] : "(unknown)");
    return out;
  };
  TakenByLabel taken;
  util::StepSink* const framelog_sink = app.step_sink;
  app.step_sink = &taken;
  app.system_observer = [&](const void* system) { taken.taken.push_back(system); };
  app.step();
  app.system_observer = nullptr;
  app.step_sink = framelog_sink;
  for (const FrameStep& step : Qorvale::frame_steps()) {
    const std::string label = step.label;
    const auto mapped = system_of_label.find(label);
    const std::string system = mapped == system_of_label.end() ? label : mapped->second;
    const bool has_system = !system.empty() && field_of(system)(app);
    const auto timed = taken.by_label.find(label);
    if (label == "loading_gate" || (!system.empty() && !has_system)) {
      EXPECT_EQ(timed, taken.by_label.end()) << label << " was timed without its system";
    } else if (timed == taken.by_label.end()) {
      ADD_FAILURE() << label << " was not timed";
    } else {
      EXPECT_EQ(names(timed->second),
                has_system ? std::vector<std::string>{system} : std::vector<std::string>{})
          << "the systems the step timed as " << label << " took";
    }
  }

  // Teardown: the frame task is gone before the log's summary; the world is saved before the
  // first system is cleaned; each system is cleaned at its own row and only there; their
  // memory goes once all are clean; the lock is held through every clean-up, the gamepad's
  // included.
  const fs::path meta = save_dir("b") / "meta.json";
  const fs::path lock = save_dir("b") / "LOCK.json";
  std::vector<std::string> teardown;
  std::vector<std::pair<std::string, std::string>> cleaned;  // (row, the system it took)
  app.system_observer = [&](const void* system) {
    cleaned.emplace_back(teardown.back(), names({system})[0]);
  };
  app.step_observer = [&](std::string_view row) {
    teardown.emplace_back(row);
    const bool saved = fs::exists(meta) && util::read_text(meta).find("\"player\"") != std::string::npos;
    if (row == "framelog") {
      EXPECT_FALSE(app.task_mgr().has_task("qorvale_update"));
    } else if (row == "save") {
      EXPECT_FALSE(saved);
    } else if (row == "weather") {
      EXPECT_TRUE(saved) << "saved before the clean-ups";
    } else if (row == "memory") {
      EXPECT_EQ(app.framelog, nullptr);
      EXPECT_FALSE(app.task_mgr().has_task("qorvale_framelog"));
    } else if (row == "savelock") {
      for (const auto& [name, read] : systems)
        if (!not_a_system.count(name)) {
          EXPECT_EQ(read(app), nullptr) << name << " outlived the memory row";
        }
    }
    if (row != "world") {
      EXPECT_TRUE(fs::exists(lock)) << "the lock is held at " << row;
    }
  };
  app._teardown_world();
  app.step_observer = nullptr;
  app.system_observer = nullptr;
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_EQ(teardown.size(), Qorvale::teardown_steps().size());
  EXPECT_EQ(teardown.back(), "world");
  EXPECT_EQ(app.world, nullptr);
  std::vector<std::pair<std::string, std::string>> own_rows;
  for (const std::string& row : teardown)
    for (const auto& [system, name] : name_of)
      if (name == row) own_rows.emplace_back(row, row);
  EXPECT_EQ(cleaned, own_rows);
}

// The frame-stall log costs nothing unless QORVALE_FRAMELOG asks for it: without it no log,
// no frame-stall task and no step sink exist and nothing of it is printed; asked for, the next
// world has all three, and its teardown takes them away again.
TEST_F(AppTest, the_frame_stall_log_and_its_task_exist_only_when_asked_for) {
  ::unsetenv("QORVALE_FRAMELOG");
  Qorvale app;
  for (int i = 0; i < 5; ++i) app.step();
  EXPECT_EQ(app.framelog, nullptr);
  EXPECT_FALSE(app.task_mgr().has_task("qorvale_framelog"));
  EXPECT_EQ(app.step_sink, nullptr);
  EXPECT_EQ(app.chunkman->step_sink, nullptr);
  app._teardown_world();
  EXPECT_EQ(console_.count("[framelog]"), 0) << console_.text();

  ::setenv("QORVALE_FRAMELOG", "100000", 1);
  app._start_world("b");
  ::unsetenv("QORVALE_FRAMELOG");
  ASSERT_NE(app.framelog, nullptr);
  EXPECT_TRUE(app.task_mgr().has_task("qorvale_framelog"));
  EXPECT_EQ(app.step_sink, static_cast<util::StepSink*>(app.framelog.get()));
  EXPECT_EQ(app.chunkman->step_sink, app.step_sink);
  for (int i = 0; i < 5; ++i) app.step();
  app._teardown_world();
  EXPECT_FALSE(app.task_mgr().has_task("qorvale_framelog"));
  EXPECT_EQ(app.step_sink, nullptr);
  EXPECT_EQ(console_.count("[framelog] on: "), 1);
  EXPECT_EQ(console_.count("[framelog] 4 frames: "), 1) << "the summary of the frames it measured";
}

std::string text(const engine::NodePath& np) { return engine::text_of(np)->get_text(); }

// A fall that kills: the red flash, the fade into the death screen with its text over a
// black-red card, the respawn at full health during the black hold, then the screen clears.
// Quitting afterwards saves the world and releases its lock.
TEST_F(AppTest, a_fatal_fall_flashes_shows_the_death_screen_and_respawns_then_quit_saves) {
  Qorvale app;
  ASSERT_TRUE(play(app));
  for (int i = 0; i < 20; ++i) app.step();
  Player& p = *app.player;
  PlayerCombat& c = *app.combat;
  p.mode = "walk";
  p.pos.z += 40.0;
  p.vel = glm::dvec3(0.0);
  for (int i = 0; i < 2000 && !c.dead; ++i) app.step();
  ASSERT_TRUE(c.dead) << "the fall did not kill";
  EXPECT_EQ(c.death_message(), "Fell from a great height");
  EXPECT_FALSE(app.hud->hurt_tint.is_hidden()) << "no hurt flash";
  EXPECT_FALSE(app.hud->death_bg.is_hidden());
  EXPECT_EQ(text(app.hud->death_text), "Fell from a great height");
  EXPECT_EQ(text(app.hud->death_stats), "saved 0    lost 0    brindlefray kills 0");

  // The first frame after the respawn is the black hold: the card covers the world, the red
  // text lies on it.
  for (int i = 0; i < 2000 && c.dead && c.hp < c.max_hp; ++i) app.step();
  ASSERT_TRUE(c.dead);
  EXPECT_EQ(p.pos.x, app.spawn_point.x) << "not respawned at the world spawn";
  EXPECT_EQ(p.pos.y, app.spawn_point.y) << "not respawned at the world spawn";
  const auto picture = engine::screenshot(app.win());
  ASSERT_TRUE(picture);
  int red = 0, bright = 0;
  for (int y = 0; y < picture->height(); ++y)
    for (int x = 0; x < picture->width(); ++x) {
      const int r = picture->at(x, y, 0), g = picture->at(x, y, 1), b = picture->at(x, y, 2);
      if (r > 150 && g < 110 && b < 110) ++red;
      if (g > 120 || b > 120) ++bright;
    }
  EXPECT_GE(red, 30) << "no death text";
  EXPECT_LT(bright, picture->width() * picture->height() / 50) << "the world shows through the hold";

  for (int i = 0; i < 4000 && c.dead; ++i) app.step();
  EXPECT_FALSE(c.dead);
  EXPECT_TRUE(app.hud->death_bg.is_hidden());
  EXPECT_TRUE(app.hud->death_text.is_hidden());
  EXPECT_DOUBLE_EQ(c.hp, c.max_hp);
  EXPECT_EQ(c.deaths, 1);

  app.user_exit();
  EXPECT_EQ(app.world, nullptr);
  EXPECT_FALSE(fs::exists(save_dir("a") / "LOCK.json"));
  const std::string meta = util::read_text(save_dir("a") / "meta.json");
  EXPECT_NE(meta.find("\"player\""), std::string::npos) << meta;
}

// A full disk while saving: the failure is flashed where success is, with the cause the
// system gave; at exit it is said on the console and on screen, and the exit status says it.
TEST_F(AppTest, a_save_that_fails_is_flashed_and_one_at_exit_is_shown_and_marked_for_the_exit_status) {
  struct FullDisk {
    std::atomic<bool> full{false};
    FullDisk() {
      util::set_write_hook([this](const fs::path& target, std::size_t) {
        return full.load() && target.filename() == "meta.json" ? ENOSPC : 0;
      });
    }
    ~FullDisk() { util::set_write_hook({}); }
  } disk;
  Qorvale app;
  ASSERT_TRUE(play(app));
  app.messenger().send("f6");
  EXPECT_EQ(text(app.hud->flash_line), "world saved");
  EXPECT_TRUE(app.save_error.empty());

  disk.full.store(true);
  app.messenger().send("f6");
  EXPECT_EQ(text(app.hud->flash_line), "world NOT saved: No space left on device");
  const std::string cause = "meta.json: cannot write '" + util::path_text(save_dir("a") / "meta.json") +
                            "': No space left on device";
  EXPECT_EQ(app.save_error, cause);
  EXPECT_EQ(console_.count("[world] could not save \"a\": " + cause), 1);

  app.user_exit();
  EXPECT_EQ(app.world, nullptr);
  EXPECT_TRUE(app.exit_save_failed);
  EXPECT_EQ(console_.count("[qorvale] 'a' was NOT saved at exit (" + cause +
                           "): the changes since its last save are lost"),
            1);
  const engine::NodePath notice = app.scene.aspect2d.find("**/exit_save_failed");
  ASSERT_FALSE(notice.is_empty());
  EXPECT_EQ(app.exit_notice->text(),
            "'a' was NOT saved\n" + cause + "\nthe changes since its last save are lost");
  EXPECT_FALSE(fs::exists(save_dir("a") / "LOCK.json")) << "the lock goes all the same";
}

TEST_F(AppTest, b_shift_f1_and_f1_drive_the_overlays_and_a_new_world_builds_them_anew) {
  Qorvale app;
  ASSERT_TRUE(play(app));
  ASSERT_NE(app.picker, nullptr);
  ASSERT_NE(app.credits, nullptr);
  app.messenger().send("b");
  EXPECT_TRUE(app.picker->visible);
  const BlockId held = app.interact->hotbar[0];
  app.picker->select_category("ore");
  app.messenger().send("shift-f1");
  EXPECT_TRUE(app.credits->visible);
  EXPECT_FALSE(app.picker->visible) << "opening the credits closes the picker";
  app.messenger().send("b");
  EXPECT_TRUE(app.picker->visible);
  EXPECT_TRUE(app.credits->visible) << "opening the picker leaves the credits open";
  for (int i = 0; i < 5; ++i) app.step();
  app.messenger().send("f1");
  EXPECT_FALSE(app.picker->visible);
  EXPECT_FALSE(app.credits->visible);
  app.messenger().send("f1");
  EXPECT_FALSE(app.picker->visible) << "F1 with nothing open opens no overlay";
  ASSERT_NE(held, block_id("glass"));
  app.picker->toggle(true);
  app.picker->pick(block_id("glass"));
  EXPECT_EQ(app.interact->hotbar[0], block_id("glass"));

  app._teardown_world();
  EXPECT_EQ(app.picker, nullptr);
  EXPECT_EQ(app.credits, nullptr);
  app._start_world("a");
  EXPECT_EQ(app.picker->category, "natural");
  EXPECT_TRUE(app.picker->root.is_empty());
  EXPECT_FALSE(app.credits->visible);
}

// F9 starts a take on the game's own recorder: the credits may not appear in it, so the frame
// that follows closes them, as it closes the performance overlay.
TEST_F(AppTest, a_take_started_with_f9_closes_the_credits_and_the_performance_overlay) {
  if (!Recorder::find_ffmpeg()) GTEST_SKIP() << "no ffmpeg: the recorder cannot start a take";
  Qorvale app;
  ASSERT_TRUE(play(app));
  for (const char* overlay : {"credits", "performance overlay"}) {
    SCOPED_TRACE(overlay);
    const bool credits = std::string(overlay) == "credits";
    app.messenger().send(credits ? "shift-f1" : "v");
    ASSERT_TRUE(credits ? app.credits->visible : app.perfmenu->visible);
    app.step();
    ASSERT_TRUE(credits ? app.credits->visible : app.perfmenu->visible) << "open while nothing is filmed";
    app.messenger().send("f9");
    ASSERT_EQ(app.videorec->state, "starting");
    app.step();
    EXPECT_FALSE(credits ? app.credits->visible : app.perfmenu->visible);
    app.messenger().send("f9");  // cancels the take before it films anything
    ASSERT_EQ(app.videorec->state, "idle");
  }
}

// The markers are flat and unlit: the sun going down must not darken them. Their animation runs
// on a frame clock driven by hand, so both pictures catch the same spin and bob.
TEST_F(AppTest, door_markers_look_the_same_at_noon_and_midnight_and_lift_buttons_ride) {
  ARGS.hour = 12.0;
  Qorvale app;
  ASSERT_TRUE(play(app));
  // Bloom would spill the bright noon sky over them; that glow is the sky's, not theirs.
  app.pipeline->set_enable_bloom(false);
  double now = 0.0;
  app.clock() = engine::Clock([&now] { return now; });
  Player& pl = *app.player;
  pl.mode = "fly";
  const int x = int(std::floor(pl.pos.x)), y = int(std::floor(pl.pos.y)) + 4, z = 220;
  app.world->set_block(x, y, z, block_id("door_wood"));
  app.world->set_meta("door_markers", nlohmann::ordered_json::array({{{"cell", {x, y, z}}}}));

  auto centre_colour = [&](double hour) {
    app.daynight->hour = hour;
    for (int i = 0; i < 8; ++i) {
      now += 1.0 / 60.0;
      app.step();
    }
    DoorMarkersPeers p;
    p.render = app.scene.render;
    p.player_pos = [&app] { return app.player->pos; };
    app.doormarkers->destroy();
    app.doormarkers = std::make_unique<DoorMarkers>(std::move(p), *app.world);
    for (int i = 0; i < 4; ++i) {
      // The eye 3 m south of the marker, level with it.
      pl.pos = {x + 1.05, y + 0.5 - 3.0, z + 2.45 - pl.eye_height};
      pl.vel = glm::dvec3(0.0);
      pl.heading = 0.0;
      pl.pitch = 0.0;
      now += 1.0 / 60.0;
      app.step();
    }
    EXPECT_TRUE(app.doormarkers->markers().begin()->second.visible);
    const auto shot = engine::screenshot(app.win());
    glm::dvec3 sum(0.0);
    int n = 0;
    if (shot)
      for (int yy = 86; yy < 94; ++yy)
        for (int xx = 156; xx < 164; ++xx, ++n)
          for (int c = 0; c < 3; ++c) sum[c] += shot->at(xx, yy, c);
    return n ? sum / double(n) : sum;
  };
  const glm::dvec3 noon = centre_colour(12.0);
  const glm::dvec3 midnight = centre_colour(0.0);
  EXPECT_GT(noon.g, 120.0) << "the diamond is green";
  EXPECT_GT(noon.g, noon.r + 40.0);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(midnight[c], noon[c], 4.0) << "channel " << c;

  // A lift button's ride is wired through the interaction to the ride.
  ASSERT_TRUE(app.interact->app.lift_request);
  pl.mode = "walk";
  EXPECT_TRUE(app.interact->app.lift_request({x, y - 2, z}, 90.0));
  EXPECT_TRUE(app.liftride->riding());
  for (int i = 0; i < 90 && app.liftride->riding(); ++i) {
    now += 1.0 / 60.0;
    app.step();
  }
  EXPECT_FALSE(app.liftride->riding());
  EXPECT_NEAR(pl.pos.x, x + 0.5, 1e-6);
  EXPECT_DOUBLE_EQ(pl.heading, 90.0);
}

}  // namespace
}  // namespace qorvale
