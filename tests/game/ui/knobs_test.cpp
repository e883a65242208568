/*
 * Checks the table of settings rows, the presets, the teleport action and the start of the film
 * editor. A row's value comes from SETTINGS, its default or the running game, and apply_all pushes
 * values through the functions in KnobSystems or into globals. The Recorder fills those functions
 * with closures that note each call, so order and values can be compared as plain text. The film
 * editor tests instead run small shell scripts in a temporary root and change PATH for the whole
 * process, which the fixture puts back.
 */
#include "game/ui/knobs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "game/world/config.h"
#include "game/world/config_film.h"
#include "game/world/config_flora.h"
#include "game/world/config_render.h"
#include "game/world/settings.h"
#include "tests/support/console_capture.h"

namespace qorvale {
namespace {

namespace fs = std::filesystem;
using J = KnobValue;

// Every operation records "<op> <value>", so a test sees what reached which system, in order.
struct Recorder {
  std::vector<std::string> calls;
  KnobSystems systems(int view_distance = 10) {
    KnobSystems k;
    // op is copied into the returned closure, because the parameter is gone once rec_bool returns.
    // The closures also hold this, so a Recorder must outlive the KnobSystems it hands out.
    auto rec_bool = [this](std::string op) {
      return [this, op](bool on) { calls.push_back(op + (on ? " on" : " off")); };
    };
    auto rec_int = [this](std::string op) {
      return [this, op](int n) { calls.push_back(op + " " + std::to_string(n)); };
    };
    k.view_distance = [view_distance] { return view_distance; };
    k.set_view_distance = rec_int("view_distance");
    k.set_flora_style = [this](FloraStyle s) {
      calls.push_back("flora " + std::string(flora_style_name(s)));
    };
    k.set_shadows = rec_bool("shadows");
    k.set_shadow_filter_size = rec_int("shadow_soft");
    k.set_block_lights = rec_bool("block_lights");
    k.set_animals = rec_bool("animals");
    k.set_traffic_budget = rec_int("traffic");
    k.set_weather_fx = rec_bool("weather_fx");
    k.set_horizon_ring = rec_bool("horizon_ring");
    k.set_ocean_visible = rec_bool("ocean");
    k.set_bloom = rec_bool("bloom");
    k.set_ssao = rec_bool("ssao");
    k.set_lens_flare = rec_bool("lens_flare");
    k.set_door_markers = rec_bool("door_markers");
    k.set_minimap = rec_bool("minimap");
    k.set_minimap_size = [this](const std::string& s) { calls.push_back("minimap_size " + s); };
    k.set_minimap_layer = [this](const std::string& layer, bool on) {
      calls.push_back("layer " + layer + (on ? " on" : " off"));
    };
    k.set_interiors = rec_bool("interiors");
    return k;
  }
};

class Knobs : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  // These globals are shared by the whole test program, so they are put back before and after each
  // test. The tests below count on the values set here, such as 110.0 for the shadow radius.
  static void reset() {
    SETTINGS = J::object();
    ATTACH_PER_FRAME = 6;
    SHADOW_EXTENT_RADIUS = 110.0;
    CAPTURE_FPS = 60;
    FLORA_STYLE = FloraStyle::mesh;
  }
  static const Knob& knob(const std::string& name) {
    const Knob* k = find_knob(name);
    EXPECT_NE(k, nullptr) << name;
    return *k;
  }
};

// Numbers and booleans compare by exact value: true equals 1 but not 2. -1 would match 2^64 - 1 if
// it were cast to unsigned, and 2^53 + 1 would match 2^53 if both became doubles. Null, arrays and
// objects are unequal even to their twins, so they cannot match an option.
TEST_F(Knobs, values_compare_by_value_across_number_and_boolean_types) {
  struct Case {
    J a, b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {110, 110.0, true},
      {110.0, 110, true},
      {110, 110.5, false},
      {true, 1, true},
      {false, 0.0, true},
      {true, 1.0, true},
      {false, 0, true},
      {true, 2, false},
      {-1, 18446744073709551615ull, false},
      {9007199254740993ll, 9007199254740992.0, false},  // 2^53 + 1 is not its rounded float
      {"mesh", "mesh", true},
      {"mesh", "sprite", false},
      {"1", 1, false},
      {nullptr, nullptr, false},
      {J::array({1}), J::array({1}), false},
      {J::object(), J::object(), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(values_equal(c.a, c.b), c.equal) << c.a.dump() << " vs " << c.b.dump();
}

// index_of gives 0 for a value that is not an option, the same as for the first option: for
// shadows both "yes" and 1 give 0. Only valid() tells the two apart.
TEST_F(Knobs, a_row_accepts_its_options_compared_by_value_the_boot_rows_too) {
  struct Case {
    const char* knob;
    J value;
    bool valid;
    std::size_t index;
  };
  const std::vector<Case> cases = {
      {"shadows", false, true, 1},
      {"shadows", 0.0, true, 1},
      {"shadows", 1, true, 0},
      {"shadows", "yes", false, 0},
      {"shadow_dist", 70, true, 1},
      {"shadow_dist", 45.0, true, 2},
      {"shadow_dist", 60.0, false, 0},
      {"traffic", 40.0, true, 3},
      {"traffic", 25, false, 0},
      {"msaa", 2, true, 1},
      {"msaa", 0, true, 2},
      {"msaa", 2.0, true, 1},
      {"msaa", false, true, 2},
      {"msaa", 3, false, 0},
      {"vsync", false, true, 1},
      {"vsync", 0, true, 1},
      {"vsync", 1.0, true, 0},
      {"vsync", 2, false, 0},
      {"minimap_size", "large", true, 1},
      {"minimap_size", "LARGE", false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(knob(c.knob).valid(c.value), c.valid) << c.knob << " " << c.value.dump();
    EXPECT_EQ(knob(c.knob).index_of(c.value), c.index) << c.knob << " " << c.value.dump();
  }
}

// apply_all pushes rows in the order listed here, so moving a row also changes when it is applied.
// A preset may not set traffic, msaa or vsync.
TEST_F(Knobs, tables_hold_every_row_in_order_and_presets_name_only_known_rows) {
  std::vector<std::string> names;
  for (const Knob& k : KNOBS()) {
    names.push_back(k.name);
    EXPECT_TRUE(k.valid(k.default_value)) << k.name;
    EXPECT_FALSE(k.hint.empty()) << k.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "view_distance", "chunk_attach",  "flora",         "shadows",      "shadow_soft",
                       "shadow_dist",   "block_lights",  "animals",       "traffic",      "weather_fx",
                       "horizon_ring",  "ocean",         "bloom",         "ssao",         "lens_flare",
                       "msaa",          "vsync",         "capture_fps",   "door_markers", "minimap",
                       "minimap_size",  "minimap_doors", "minimap_lifts", "minimap_home", "interiors"}));
  EXPECT_EQ(knob("traffic").hint.rfind("City streets only (needs a district traffic asset).", 0), 0u);
  std::vector<std::string> labels;
  for (const Preset& p : PRESETS()) {
    labels.push_back(p.label);
    for (const auto& [name, value] : p.values) {
      ASSERT_NE(find_knob(name), nullptr) << p.label << " " << name;
      EXPECT_TRUE(find_knob(name)->valid(value)) << p.label << " " << name;
      EXPECT_NE(name, "traffic");
      EXPECT_NE(name, "msaa");
      EXPECT_NE(name, "vsync");
    }
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"QUALITY", "BALANCED", "PERFORMANCE", "SMOOTH CAPTURE"}));
}

// view_distance and flora are read live, so the stored 16 and sprite lose to 9 and mesh. Other
// rows use the stored value if it is an option: chunk_attach gives 8, and vsync 0 counts as false.
// Otherwise the default holds, as with bloom, msaa, traffic and the unstored ssao.
TEST_F(Knobs, value_of_takes_a_valid_stored_value_else_the_default_and_live_rows_from_the_game) {
  Recorder rec;
  const KnobSystems app = rec.systems(/*view_distance=*/9);
  SETTINGS = J::parse(R"({"bloom": "yes", "msaa": 3, "vsync": 0, "shadow_dist": 110, "traffic": 25,
                          "chunk_attach": 8, "view_distance": 16, "flora": "sprite"})");
  struct Case {
    const char* knob;
    J expected;
  };
  const std::vector<Case> cases = {
      {"bloom", true},     {"msaa", 4},          {"vsync", false},  {"shadow_dist", 110}, {"traffic", 30},
      {"chunk_attach", 8}, {"view_distance", 9}, {"flora", "mesh"}, {"ssao", false},
  };
  for (const Case& c : cases) {
    const J got = value_of(app, knob(c.knob));
    EXPECT_TRUE(values_equal(got, c.expected)) << c.knob << ": " << got.dump();
  }
  EXPECT_EQ(knob("shadow_dist").index_of(value_of(app, knob("shadow_dist"))), 0u)
      << "110 is the 110.0 option";
  FLORA_STYLE = FloraStyle::sprite;
  EXPECT_EQ(value_of(app, knob("flora")), "sprite");
  EXPECT_TRUE(SETTINGS.contains("bloom")) << "a bad stored value stays in the file until the row is set";
}

TEST_F(Knobs, apply_all_pushes_every_stored_row_in_table_order_with_defaults_for_the_rest) {
  Recorder rec;
  SETTINGS = J::parse(R"({"chunk_attach": 8, "shadow_dist": 45.0, "capture_fps": 30, "traffic": 25,
                          "bloom": false, "minimap_size": "large", "ssao": true, "msaa": 0})");
  // Of the 25 rows, 18 reach a recorded setter. chunk_attach, shadow_dist and capture_fps go to
  // globals, checked below; view_distance, flora, msaa and vsync make no call, although msaa is
  // stored. The stored traffic of 25 is not an option, so the default of 30 is pushed.
  apply_all(rec.systems());
  EXPECT_EQ(rec.calls, (std::vector<std::string>{
                           "shadows on", "shadow_soft 3", "block_lights on", "animals on", "traffic 30",
                           "weather_fx on", "horizon_ring on", "ocean on", "bloom off", "ssao on",
                           "lens_flare on", "door_markers on", "minimap on", "minimap_size large",
                           "layer doors on", "layer lifts on", "layer home on", "interiors on"}));
  EXPECT_EQ(ATTACH_PER_FRAME.load(), 8);
  EXPECT_EQ(SHADOW_EXTENT_RADIUS.load(), 45.0);
  EXPECT_EQ(CAPTURE_FPS.load(), 30);

  // With nothing stored, shadows come on and ambient occlusion stays off, whatever the
  // command line asked of the pipeline at start.
  SETTINGS = J::object();
  rec.calls.clear();
  apply_all(rec.systems());
  EXPECT_EQ(rec.calls.at(0), "shadows on");
  EXPECT_EQ(rec.calls.at(9), "ssao off");
  EXPECT_EQ(SHADOW_EXTENT_RADIUS.load(), 110.0);
}

TEST_F(Knobs, a_failing_applier_prints_its_line_and_the_push_goes_on) {
  Recorder rec;
  KnobSystems app = rec.systems();
  // This replaces the recording setter, so bloom leaves no entry and 18 calls become 17. Finding
  // interiors last proves that the rows after the throw still ran.
  app.set_bloom = [](bool) { throw std::runtime_error("post chain lost"); };
  testsupport::ConsoleCapture console;
  apply_all(app);
  EXPECT_EQ(console.lines(), (std::vector<std::string>{"[perf] could not apply bloom: post chain lost"}));
  EXPECT_EQ(rec.calls.size(), 17u);
  EXPECT_EQ(rec.calls.back(), "interiors on");

  // Absent systems: every row does nothing, and nothing is reported.
  testsupport::ConsoleCapture quiet;
  apply_all(KnobSystems{});
  EXPECT_TRUE(quiet.lines().empty());
}

TEST_F(Knobs, the_teleport_answers_by_what_happened) {
  struct Case {
    bool dead, beacon;
    const char* line;
    int teleports;
  };
  // A dead player comes before the beacon: the first row has both set and must not teleport.
  // Otherwise the return value of teleport_to_spawn, true for the beacon, picks the line.
  const std::vector<Case> cases = {
      {true, true, "already respawning", 0},
      {false, true, "returning to the home beacon", 1},
      {false, false, "no home beacon — returning to the world spawn", 1},
  };
  for (const Case& c : cases) {
    int teleports = 0;
    KnobSystems app;
    app.player_dead = [&] { return c.dead; };
    app.teleport_to_spawn = [&] {
      ++teleports;
      return c.beacon;
    };
    EXPECT_EQ(find_action("teleport_spawn")->run(app), std::optional<std::string>(c.line));
    EXPECT_EQ(teleports, c.teleports) << c.line;
  }
}

// The film editor, tried against stand-in programs in a temporary root. The search path
// holds a stand-in ffmpeg (or not) and the system folders for the stand-ins' own commands.
class FilmEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("qorvale_film_editor_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "bin");
    fs::create_directories(root / "tools" / "vellomar");
    const char* path = std::getenv("PATH");
    // Copied at once, because has_ffmpeg calls setenv, after which the pointer from getenv may no
    // longer hold.
    saved_path = path ? path : "";
    has_ffmpeg(true);
  }
  void TearDown() override {
    ::setenv("PATH", saved_path.c_str(), 1);
    fs::remove_all(root);
  }
  // Without ffmpeg the system folders leave the path too, since a real ffmpeg may be installed in
  // one of them.
  void has_ffmpeg(bool present) {
    if (present) write_program(root / "bin" / "ffmpeg", "#!/bin/sh\nexit 0\n");
    ::setenv("PATH", present ? (root / "bin").string().append(":/usr/bin:/bin").c_str() : "/nonexistent", 1);
  }
  static void write_program(const fs::path& file, const std::string& text, bool executable = true) {
    // The temporary stream closes at the end of this statement. That writes the text out, and
    // Linux refuses to execute a file that is still open for writing.
    std::ofstream(file) << text;
    ::chmod(file.c_str(), executable ? 0755 : 0644);
  }
  // An editor that notes its working folder, its argument and where its input comes from.
  void stand_in_editor() {
    // The notes go to started.tmp and are renamed when complete, so marker() cannot read half of
    // them. Both names are relative, so the file turns up in the root only if the editor was
    // started there.
    write_program(film_editor_program(root),
                  "#!/bin/sh\n{ pwd; echo \"$1\"; readlink /proc/$$/fd/0; } > started.tmp && mv started.tmp "
                  "started.txt\n");
  }
  // Polls every 20 ms, because the editor runs on its own and may write its notes after
  // open_film_editor has returned. The loop looks at least once, even for a wait of zero, and
  // gives an empty result when time runs out.
  std::optional<std::string> marker(double wait_s) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(wait_s);
    do {
      if (fs::exists(root / "started.txt")) {
        std::ifstream in(root / "started.txt");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
  }

  fs::path root;
  std::string saved_path;
};

TEST_F(FilmEditor, a_stand_in_at_the_expected_path_starts_detached_in_the_program_root) {
  stand_in_editor();
  EXPECT_EQ(open_film_editor(false, root, root / "captures"),
            "Vellomar opening — it loads your newest film folder");
  const auto seen = marker(10.0);
  ASSERT_TRUE(seen) << "the editor never ran";
  // pwd may print the resolved path when the temporary folder is reached through a link, so the
  // first line is compared with the canonical root. The argument is compared just as it was
  // passed.
  EXPECT_EQ(*seen, fs::canonical(root).string() + "\n" + (root / "captures").string() + "\n/dev/null\n");
}

TEST_F(FilmEditor, an_installed_build_or_a_missing_prerequisite_starts_nothing) {
  stand_in_editor();
  EXPECT_EQ(open_film_editor(true, root, root / "captures"), "Vellomar ships with the dev tree, not the exe");
  has_ffmpeg(false);
  EXPECT_EQ(open_film_editor(false, root, root / "captures"), "Vellomar needs ffmpeg on the search path");
  EXPECT_FALSE(marker(0.3));
  fs::remove(film_editor_program(root));
  has_ffmpeg(true);
  EXPECT_EQ(open_film_editor(false, root, root / "captures"),
            "Vellomar ships with the dev tree, not the exe");
}

TEST_F(FilmEditor, a_program_that_cannot_be_executed_is_reported) {
  // Both runs get past the ffmpeg check and fail at the execution itself: one file is executable
  // but names an interpreter that does not exist, the other lacks the execute permission. Either
  // failure must reach the caller as an exception that names the program.
  for (const bool executable : {true, false}) {
    write_program(film_editor_program(root), "#!/nonexistent/interpreter\n", executable);
    try {
      open_film_editor(false, root, root / "captures");
      ADD_FAILURE() << "no failure reported, executable " << executable;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("vellomar"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace qorvale
