// The application offscreen with its world-select and pause menu: a plain start opens the boot
// menu, the menu's events create a world, F1 pauses it, and the menu's launch and factory
// reset take the target's lock before the open world goes down.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "engine/core/config_pages.h"
#include "engine/gfx/output.h"
#include "engine/text/text_node.h"
#include "game/app/app.h"
#include "game/app/args.h"
#include "game/player/combat.h"
#include "game/player/player.h"
#include "game/ui/credits.h"
#include "game/ui/hud.h"
#include "game/ui/worldlist.h"
#include "game/ui/worldmenu.h"
#include "game/world/blocks.h"
#include "game/world/config.h"
#include "game/world/world.h"
#include "tests/game/app/app_folders.h"
#include "tests/support/console_capture.h"
#include "util/console.h"
#include "util/fs.h"
#include "util/localtime.h"

namespace qorvale {
namespace {

namespace fs = std::filesystem;

class WorldMenuAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() /
        ("qorvale_menuapp_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
         "_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    testing_support::install_test_folders(dir_);
    engine::config_pages().load_page(
        "menuapptest",
        "window-type offscreen\nwin-size 320 180\nsync-video 0\naudio-library-name null\ngl-version 3 2\n"
        "text-default-font " +
            (ASSETS / "fonts" / "DejaVuSans.ttf").string());
    ARGS = Args{};
    ARGS.offscreen = true;
    ARGS.no_music = true;
    ARGS.no_shadows = true;
    VIEW_DISTANCE = 4;
  }
  void TearDown() override {
    engine::config_pages().remove_page("menuapptest");
    fs::remove_all(dir_);
  }
  // Frames until `done` holds, at most a few seconds of them.
  template <class Done>
  static bool step_until(Qorvale& app, Done done) {
    for (int i = 0; i < 600 && !done(); ++i) app.step();
    return done();
  }
  static std::optional<long long> lock_pid(const std::string& world) {
    try {
      return nlohmann::json::parse(util::read_text(save_dir(world) / "LOCK.json")).at("pid").get<long long>();
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  // A lock held by a live process that is not this one: the test runner's.
  // A live holder's lock, dated now: a lock dated before its holder started reads as a dead
  // holder's whose process id went to another process since.
  static void foreign_lock(const std::string& world) {
    fs::create_directories(save_dir(world));
    std::ofstream(save_dir(world) / "LOCK.json")
        << R"({"pid": )" << ::getppid() << R"(, "source": "buildapi", "started": ")"
        << util::local_time_text() << R"("})";
  }
  fs::path dir_;
  testsupport::ConsoleCapture console_;
  testing_support::LeanRendering lean_rendering_;
};

TEST_F(WorldMenuAppTest, a_plain_start_opens_the_boot_menu_whose_events_create_a_world) {
  {
    Qorvale app;
    ASSERT_NE(app.worldmenu, nullptr) << "no --world, --selftest, --new or --api-port";
    EXPECT_EQ(app.world, nullptr);
    ASSERT_EQ(app.worldmenu->entries.size(), 1u);
    EXPECT_EQ(app.worldmenu->entries[0].kind, "new");

    // Credits at boot: made on first use, without a world, and gone once a world starts.
    app.messenger().send("shift-f1");
    ASSERT_NE(app.credits, nullptr);
    EXPECT_TRUE(app.credits->visible);
    app.messenger().send("shift-f1");

    app.messenger().send("enter");
    ASSERT_EQ(app.worldmenu->mode, "name");
    for (const char* c : {"d", "e", "m", "o"}) app.messenger().send("menukey", {std::string(c)});
    app.messenger().send("enter");
    ASSERT_TRUE(step_until(app, [&] { return app.world != nullptr; })) << "the launch never ran";
    EXPECT_EQ(app.world->name, "demo");
    EXPECT_EQ(app.worldmenu, nullptr);
    ASSERT_TRUE(app.savelock && app.savelock->owned());
    EXPECT_EQ(lock_pid("demo"), ::getpid());
    ASSERT_TRUE(step_until(app, [&] { return !app.player->frozen; }));

    // F1 pauses over the live world; the frame task keeps running.
    app.messenger().send("f1");
    ASSERT_NE(app.worldmenu, nullptr);
    EXPECT_EQ(app.worldmenu->prefix, "pause-");
    EXPECT_TRUE(app.player->input_locked);
    const long long frame = app.frame;
    app.step();
    EXPECT_EQ(app.frame, frame + 1);
    app.messenger().send("pause-escape");
    EXPECT_EQ(app.worldmenu, nullptr);
    EXPECT_FALSE(app.player->input_locked);
    app.user_exit();  // the exit hook saves
  }
  {
    Qorvale app;
    ASSERT_NE(app.worldmenu, nullptr);
    ASSERT_FALSE(app.worldmenu->worlds.empty());
    EXPECT_EQ(app.worldmenu->worlds[0].name, "demo");
    EXPECT_EQ(app.worldmenu->entries[0].kind, "continue");
  }
}

TEST_F(WorldMenuAppTest, f1_closes_an_open_overlay_instead_and_does_nothing_while_dead) {
  ARGS.world = "a";
  ARGS.seed = 3;
  Qorvale app;
  app.credits->toggle(true);
  app._on_menu_key();
  EXPECT_FALSE(app.credits->visible);
  EXPECT_EQ(app.worldmenu, nullptr);
  app.combat->dead = true;
  app._on_menu_key();
  EXPECT_EQ(app.worldmenu, nullptr);
  app.combat->dead = false;
  app._on_menu_key();
  EXPECT_NE(app.worldmenu, nullptr);
}

TEST_F(WorldMenuAppTest, a_switch_takes_the_target_lock_and_a_held_save_changes_nothing) {
  ARGS.world = "a";
  ARGS.seed = 3;
  Qorvale app;
  foreign_lock("held");
  EXPECT_FALSE(app._menu_launch("held", false, std::nullopt, std::nullopt));
  EXPECT_FALSE(app._menu_reset("held", std::nullopt));
  EXPECT_EQ(console_.count("[qorvale] 'held' is locked by buildapi pid " + std::to_string(::getppid()) +
                           " — not switching"),
            1);
  EXPECT_EQ(console_.count("— not resetting"), 1);
  ASSERT_NE(app.world, nullptr);
  EXPECT_EQ(app.world->name, "a") << "the open world never stopped";
  EXPECT_TRUE(app.task_mgr().has_task("qorvale_update"));

  ASSERT_TRUE(app._menu_launch("b", true, 5, std::nullopt));
  EXPECT_EQ(app.world->name, "b");
  EXPECT_EQ(app.world->seed(), 5);
  ASSERT_TRUE(app.savelock && app.savelock->owned());
  EXPECT_EQ(lock_pid("b"), ::getpid());
  EXPECT_FALSE(fs::exists(save_dir("a") / "LOCK.json")) << "the old world's lock went with it";
  EXPECT_TRUE(fs::exists(save_dir("a") / "meta.json")) << "and it was saved";
}

// The world left by a switch saves on the way out; when that fails, the news waits for the
// next world's loading screen to lift, where a flash is seen. A reset of the open world
// deletes its save, so a failed save of it is no news.
TEST_F(WorldMenuAppTest, a_switch_whose_save_fails_says_so_when_the_next_world_arrives) {
  ARGS.world = "a";
  ARGS.seed = 3;
  Qorvale app;
  util::set_write_hook([](const fs::path& target, std::size_t) {
    return target.filename() == "meta.json" && target.parent_path().filename() == "a" ? ENOSPC : 0;
  });
  const bool switched = app._menu_launch("b", true, 5, std::nullopt);
  util::set_write_hook({});
  ASSERT_TRUE(switched);
  EXPECT_EQ(console_.count("[world] could not save \"a\": meta.json: cannot write"), 1);
  ASSERT_TRUE(step_until(app, [&] { return !app.player->frozen; }));
  EXPECT_EQ(engine::text_of(app.hud->flash_line)->get_text(), "'a' was NOT saved: No space left on device");

  util::set_write_hook([](const fs::path& target, std::size_t) {
    return target.filename() == "meta.json" && target.parent_path().filename() == "b" ? ENOSPC : 0;
  });
  const bool reset = app._menu_reset("b", 6);
  util::set_write_hook({});
  ASSERT_TRUE(reset);
  EXPECT_TRUE(app.arrival_note.empty()) << app.arrival_note;
}

TEST_F(WorldMenuAppTest, a_reset_of_the_open_world_starts_fresh_and_keeps_its_lock) {
  ARGS.world = "a";
  ARGS.seed = 3;
  Qorvale app;
  ASSERT_TRUE(app.save_world());
  // A leftover of an earlier reset whose deletion failed.
  fs::create_directories(SAVES / "__reset_a__" / "chunks");
  ASSERT_TRUE(app._menu_reset("a", 42));
  ASSERT_NE(app.world, nullptr);
  EXPECT_EQ(app.world->name, "a");
  EXPECT_EQ(app.world->seed(), 42);
  ASSERT_TRUE(app.savelock && app.savelock->owned());
  EXPECT_EQ(lock_pid("a"), ::getpid()) << "the old handle must not remove the fresh folder's lock";
  EXPECT_FALSE(fs::exists(save_dir("a") / "meta.json"));
  EXPECT_FALSE(fs::exists(SAVES / "__reset_a__"));
  app._teardown_world();
  EXPECT_FALSE(fs::exists(save_dir("a") / "LOCK.json"));
}

TEST_F(WorldMenuAppTest, a_reset_whose_rename_fails_starts_the_world_unchanged) {
  // The moved-aside name of a 250-character world is longer than a file name may be.
  const std::string name(250, 'w');
  ARGS.world = name;
  ARGS.seed = 3;
  Qorvale app;
  ASSERT_TRUE(app.save_world());
  ASSERT_TRUE(app._menu_reset(name, 42));
  EXPECT_EQ(console_.count("[qorvale] could not reset '" + name + "': "), 1);
  ASSERT_NE(app.world, nullptr);
  EXPECT_EQ(app.world->seed(), 3) << "the save was left as it was";
  EXPECT_TRUE(fs::exists(save_dir(name) / "meta.json"));
  ASSERT_TRUE(app.savelock && app.savelock->owned());
  EXPECT_EQ(lock_pid(name), ::getpid());
}

// A program root of the test's own for the showcase worlds: the recipes read their files
// under it, and an installed build ships its worlds in its `saves`.
class FactoryResetAppTest : public WorldMenuAppTest {
 protected:
  void SetUp() override {
    WorldMenuAppTest::SetUp();
    saved_root_ = ROOT;
    saved_frozen_ = FROZEN;
    ROOT = dir_ / "program";
  }
  void TearDown() override {
    ROOT = saved_root_;
    FROZEN = saved_frozen_;
    WorldMenuAppTest::TearDown();
  }
  void put(const std::string& relative, const std::string& text) const {
    fs::create_directories((ROOT / relative).parent_path());
    std::ofstream(ROOT / relative) << text;
  }
  // Counts the frames the window draws while no world is open (the rebuild runs then) and
  // the progress texts they show, each once in the order shown; a frame drawn before the
  // first step's line shows none.
  struct RebuildFrames {
    int drawn = 0;
    std::vector<std::string> texts;
    engine::FrameHook hook;
    explicit RebuildFrames(Qorvale& app)
        : hook(app.win().add_hook(engine::FrameStage::end, 0, [this, &app] {
            if (app.world) return;
            ++drawn;
            const engine::NodePath text = app.scene.aspect2d.find("**/factory_progress/**/+text");
            const std::string shown = text.is_empty() ? "" : engine::text_of(text)->get_text();
            if (!shown.empty() && (texts.empty() || texts.back() != shown)) texts.push_back(shown);
          })) {}
    // The window went on drawing through the rebuild, each frame with the step being applied.
    // The worker may run through the first step between two frames, so its text may go
    // unseen; the last one is always drawn.
    void expect_drawn(const std::vector<std::string>& steps) const {
      const std::vector<std::string> last_only(steps.end() - 1, steps.end());
      EXPECT_TRUE(texts == steps || texts == last_only) << ::testing::PrintToString(texts);
      EXPECT_GE(drawn, std::max<int>(1, int(texts.size())));
    }
  };
  static constexpr const char* PREPARE_STEP =
      R"(1 / 2   prepare {"wx0": -86, "wy0": -56, "w": 55, "h": 57, "z": 138, "water": "fill"})";
  fs::path saved_root_;
  bool saved_frozen_ = false;
};

TEST_F(FactoryResetAppTest, a_reset_rebuilds_the_recipe_and_opens_at_its_beacon) {
  put("docs/examples/citadel.json", R"({"name": "marker", "anchor": {"x": 0, "y": 0, "z": 200, "rotation": 1},
      "ops": [{"op": "fill", "pos": [0, 0, 0], "size": [2, 1, 1], "block": "gold_leaf"},
              {"op": "blocks", "blocks": [[6, 4, 0, "home_beacon"]]}]})");
  ARGS.world = "citadel_demo";
  ARGS.seed = 3;
  Qorvale app;
  ASSERT_TRUE(app.save_world());
  RebuildFrames frames(app);
  ASSERT_TRUE(app._menu_reset("citadel_demo", 3));
  frames.expect_drawn({PREPARE_STEP, "2 / 2   build marker"});
  EXPECT_EQ(console_.count("[factory] citadel_demo: build marker"), 1);
  EXPECT_EQ(console_.count("[factory] citadel_demo: rebuilt (2 steps)"), 1);
  EXPECT_EQ(console_.count("factory rebuild failed"), 0);
  ASSERT_NE(app.world, nullptr);
  EXPECT_EQ(app.world->seed(), 1234) << "the recipe's seed, not the old world's";
  app.world->obtain_blocks(-5, -3);
  EXPECT_EQ(app.world->block_at(-79, -47, 139), block_id("gold_leaf")) << "at the recipe's anchor";
  EXPECT_EQ(app.world->block_at(-73, -43, 139), block_id("home_beacon"));
  EXPECT_NEAR(app.player->pos.x, -72.5, 1e-9) << "arrives at the rebuilt beacon";
  EXPECT_NEAR(app.player->pos.y, -42.5, 1e-9);
  ASSERT_TRUE(app.savelock && app.savelock->owned());
  EXPECT_EQ(lock_pid("citadel_demo"), ::getpid());
  EXPECT_TRUE(app.scene.aspect2d.find("**/factory_progress").is_empty()) << "the progress line is gone";
}

TEST_F(FactoryResetAppTest, a_failed_rebuild_says_so_and_starts_the_world_on_the_recipes_seed) {
  put("docs/examples/citadel.json", R"({"anchor": [0, 0, 150], "ops": [{"op": "fill",
      "pos": [0, 0, 0], "size": [1, 1, 1], "block": "no_such_block"}]})");
  ARGS.world = "citadel_demo";
  ARGS.seed = 3;
  Qorvale app;
  RebuildFrames frames(app);
  ASSERT_TRUE(app._menu_reset("citadel_demo", 3));
  EXPECT_EQ(console_.count("[qorvale] factory rebuild failed: unknown block 'no_such_block'"), 1)
      << console_.text();
  frames.expect_drawn({PREPARE_STEP, "2 / 2   build docs/examples/citadel.json"});  // up to the failed step
  ASSERT_NE(app.world, nullptr);
  EXPECT_EQ(app.world->seed(), 1234);
  EXPECT_FALSE(fs::exists(SAVES / "__reset_citadel_demo__"));
}

// The mark of a reset under way stands beside the save from before the save goes until the
// rebuild is done: a kill at any point in between leaves it for the next start to find.
TEST_F(FactoryResetAppTest, a_reset_is_marked_while_its_rebuild_runs) {
  put("docs/examples/citadel.json", R"({"name": "marker", "anchor": [0, 0, 200], "ops": [
      {"op": "fill", "pos": [0, 0, 0], "size": [2, 1, 1], "block": "gold_leaf"}]})");
  ARGS.world = "citadel_demo";
  ARGS.seed = 3;
  Qorvale app;
  const fs::path mark = SAVES / "__reset_citadel_demo__.json";
  std::vector<std::string> marked_at;  // the rebuild's lines said while the mark stood
  util::ConsoleSink before = util::set_console_sink([&](std::string_view line) {
    if (line.starts_with("[factory] citadel_demo:") && fs::exists(mark)) marked_at.emplace_back(line);
  });
  ASSERT_TRUE(app._menu_reset("citadel_demo", 3));
  util::set_console_sink(std::move(before));
  EXPECT_EQ(
      marked_at,
      (std::vector<std::string>{
          R"([factory] citadel_demo: prepare {"wx0": -86, "wy0": -56, "w": 55, "h": 57, "z": 138, "water": "fill"})",
          "[factory] citadel_demo: build marker", "[factory] citadel_demo: rebuilt (2 steps)"}));
  EXPECT_FALSE(fs::exists(mark)) << "gone once the save stands again";
}

// A reset killed part-way: the half-built save opens as whole unless the start finds the mark,
// which it does before the world is built, and does the reset again.
TEST_F(FactoryResetAppTest, a_reset_cut_short_is_done_again_at_the_next_start_and_said) {
  put("docs/examples/citadel.json", R"({"name": "marker", "anchor": [0, 0, 200], "ops": [
      {"op": "fill", "pos": [0, 0, 0], "size": [2, 1, 1], "block": "gold_leaf"}]})");
  fs::create_directories(save_dir("citadel_demo"));
  std::ofstream(save_dir("citadel_demo") / "meta.json") << R"({"seed": 1234, "world_h": 384})";
  std::ofstream(save_dir("citadel_demo") / "half.txt") << "the first steps' files";
  std::ofstream(SAVES / "__reset_citadel_demo__.json") << R"({"world": "citadel_demo", "seed": 3})";
  ARGS.world = "citadel_demo";
  Qorvale app;
  EXPECT_EQ(console_.count("[qorvale] the factory reset of 'citadel_demo' was cut short — doing it again"),
            1);
  EXPECT_EQ(console_.count("[factory] citadel_demo: rebuilt (2 steps)"), 1);
  EXPECT_FALSE(fs::exists(SAVES / "__reset_citadel_demo__.json"));
  EXPECT_FALSE(fs::exists(save_dir("citadel_demo") / "half.txt")) << "the half-built save went first";
  ASSERT_NE(app.world, nullptr);
  app.world->obtain_blocks(-5, -3);
  EXPECT_EQ(app.world->block_at(-79, -47, 139), block_id("gold_leaf"));
  EXPECT_TRUE(app.scene.aspect2d.find("**/factory_notice").is_empty()) << "the notice is gone";
  // The loading screen would hide a flash made at the start: it comes when the screen lifts.
  ASSERT_TRUE(step_until(app, [&] { return !app.player->frozen; }));
  EXPECT_EQ(engine::text_of(app.hud->flash_line)->get_text(),
            "the factory reset of 'citadel_demo' was cut short - it is done now");
}

// Visiting the menu finishes every reset a kill cut short before the list is read: a rebuilt
// world, one whose save was already deleted, a fresh-terrain world on its marked seed and one
// whose mark was torn; a save another live process holds is left for later, with a line.
TEST_F(FactoryResetAppTest, the_menu_finishes_cut_short_resets_before_it_lists_the_worlds) {
  put("docs/examples/citadel.json", R"({"name": "marker", "anchor": [0, 0, 200], "ops": [
      {"op": "fill", "pos": [0, 0, 0], "size": [2, 1, 1], "block": "gold_leaf"}]})");
  fs::create_directories(SAVES);
  std::ofstream(SAVES / "__reset_citadel_demo__.json") << R"({"world": "citadel_demo", "seed": null})";
  fs::create_directories(save_dir("plain"));
  std::ofstream(save_dir("plain") / "meta.json") << R"({"seed": 5})";
  std::ofstream(SAVES / "__reset_plain__.json") << R"({"world": "plain", "seed": 77})";
  std::ofstream(SAVES / "__reset_torn__.json") << R"({"world": "to)";
  foreign_lock("held");
  std::ofstream(SAVES / "__reset_held__.json") << R"({"world": "held", "seed": 8})";
  Qorvale app;
  ASSERT_NE(app.worldmenu, nullptr);
  for (const char* name : {"citadel_demo", "plain", "torn"}) {
    EXPECT_FALSE(fs::exists(SAVES / ("__reset_" + std::string(name) + "__.json"))) << name;
    EXPECT_TRUE(fs::exists(save_dir(name) / "meta.json")) << name;
    const auto& w = app.worldmenu->worlds;
    EXPECT_TRUE(std::any_of(w.begin(), w.end(), [&](const WorldRecord& r) { return r.name == name; }))
        << name;
  }
  EXPECT_EQ(nlohmann::json::parse(util::read_text(save_dir("citadel_demo") / "meta.json"))["seed"], 1234);
  EXPECT_EQ(nlohmann::json::parse(util::read_text(save_dir("plain") / "meta.json"))["seed"], 77);
  EXPECT_TRUE(fs::exists(SAVES / "__reset_held__.json")) << "left for the next visit";
  EXPECT_EQ(console_.count("[qorvale] the factory reset of 'held' was cut short; not finishing it now: "), 1);
  EXPECT_EQ(app.worldmenu->status.text(),
            "factory reset of citadel_demo, plain, torn was cut short - it is done now");
}

TEST_F(FactoryResetAppTest, an_installed_build_puts_its_shipped_copy_back) {
  FROZEN = true;
  put("saves/shipped/meta.json", R"({"seed": 77})");
  put("saves/shipped/shipped.txt", "as shipped");
  ARGS.world = "shipped";
  Qorvale app;  // the install at start brings it in first
  ASSERT_NE(app.world, nullptr);
  EXPECT_EQ(app.world->seed(), 77);
  std::ofstream(save_dir("shipped") / "played.txt") << "progress";
  ASSERT_TRUE(app._menu_reset("shipped", std::nullopt));
  EXPECT_EQ(app.world->seed(), 77);
  EXPECT_EQ(util::read_text(save_dir("shipped") / "shipped.txt"), "as shipped");
  EXPECT_FALSE(fs::exists(save_dir("shipped") / "played.txt")) << "the player's changes went";
}

}  // namespace
}  // namespace qorvale
