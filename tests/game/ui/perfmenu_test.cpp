/*
 * Drives the performance menu against recording fakes: each callback handed to it appends a line
 * to a list, and the tests compare that list, the button texts and the settings file on disk.
 * Values travel from a click, a preset or a direct call through the knob's applier into the global
 * SETTINGS and then to the file. Because SETTINGS and some engine knobs are globals, the fixture
 * points the file into a temporary folder and resets the globals around each test. Menus are
 * locals of the test bodies, so they are gone before the fixture that their callbacks refer to.
 */
#include "game/ui/perfmenu.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "game/world/config.h"
#include "game/world/config_flora.h"
#include "game/world/config_render.h"
#include "game/world/settings.h"
#include "tests/game/ui/ui_desk.h"
#include "tests/support/console_capture.h"
#include "util/fs.h"
#include "util/json.h"

namespace qorvale {
namespace {

namespace fs = std::filesystem;
using J = KnobValue;

class PerfMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep test processes running side by side out of each
    // other's folders.
    dir = fs::temp_directory_path() / ("qorvale_perfmenu_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The path is a global, so the old one is kept for TearDown; without the redirect the tests
    // would overwrite the file it normally names.
    saved_file = SETTINGS_FILE;
    SETTINGS_FILE = dir / "settings.json";
    reset();
  }
  void TearDown() override {
    SETTINGS_FILE = saved_file;
    reset();
    fs::remove_all(dir);
  }
  // Puts back the globals that a preset changes. It runs before the test as well as after it, so a
  // test does not depend on what ran earlier in the process.
  static void reset() {
    SETTINGS = J::object();
    ATTACH_PER_FRAME = 6;
    SHADOW_EXTENT_RADIUS = 110.0;
    FLORA_STYLE = FloraStyle::mesh;
  }

  // Builds the callbacks around this fixture. They read its fields when called, not when built, so
  // a test can change `dead`, `recorder` or `view_distance` after the menu exists. Each call makes
  // a fresh set, which lets a test replace one callback before handing the set over.
  PerfPeers peers() {
    PerfPeers p;
    p.gui = &desk.gui;
    p.aspect2d = desk.aspect2d;
    KnobSystems& k = p.knobs;
    k.view_distance = [this] { return view_distance; };
    k.set_view_distance = [this](int r) {
      view_distance = r;
      calls.push_back("view_distance " + std::to_string(r));
    };
    // Sets the real global as well as recording the call, because the flora row and the preset
    // test read the style back from FLORA_STYLE.
    k.set_flora_style = [this](FloraStyle s) {
      FLORA_STYLE = s;
      calls.push_back("flora " + std::string(flora_style_name(s)));
    };
    k.set_traffic_budget = [this](int n) { calls.push_back("traffic " + std::to_string(n)); };
    k.set_minimap = [this](bool on) { calls.push_back(on ? "minimap on" : "minimap off"); };
    k.set_ssao = [this](bool on) { calls.push_back(on ? "ssao on" : "ssao off"); };
    k.player_dead = [this] { return dead; };
    k.teleport_to_spawn = [this] {
      calls.push_back("teleport");
      return false;
    };
    p.flash = [this](const std::string& text) { flashes.push_back(text); };
    p.release_mouse = [this] { calls.push_back("release"); };
    p.capture_mouse = [this] { calls.push_back("capture"); };
    p.close_picker = [this] { calls.push_back("close picker"); };
    // Not a whole number on purpose of the fps test: 59.6 has to show as 60, so rounding and
    // cutting off give different texts.
    p.average_frame_rate = [] { return 59.6; };
    p.recorder_state = [this] { return recorder; };
    p.cine_playing = [this] { return cine; };
    // Counts the attempt before writing, so `saves` also includes writes that fail.
    p.save = [this] {
      ++saves;
      return save_settings();
    };
    return p;
  }
  // Reads the file back from disk, so the checks see what was written and not what SETTINGS holds
  // in memory.
  static J saved() { return util::loads(util::read_text(SETTINGS_FILE)); }
  // Sends real pointer and button events to the button's own origin, so the Gui's hit testing is
  // part of what is tested.
  void click(engine::Button& b) {
    desk.gui.update();
    desk.click(b.node(), 0.0f, 0.0f);
  }

  testing::Desk desk;
  fs::path dir, saved_file;
  int view_distance = 10;
  bool dead = false, cine = false;
  std::string recorder = "idle";
  int saves = 0;
  std::vector<std::string> calls, flashes;
};

TEST_F(PerfMenuTest, building_pushes_the_settings_and_makes_no_widget_until_opened) {
  SETTINGS["traffic"] = 20;
  PerfMenu menu(peers());
  // Traffic comes from the stored 20; the other two have no stored value and arrive with their
  // defaults. View distance and flora are not pushed at construction.
  EXPECT_EQ(calls, (std::vector<std::string>{"traffic 20", "ssao off", "minimap on"}));
  EXPECT_TRUE(menu.root.is_empty());
  EXPECT_TRUE(menu.buttons.empty());
  EXPECT_EQ(saves, 0);

  calls.clear();
  menu.toggle();
  // Without an argument toggle flips the state. The picker closes before the mouse is released.
  EXPECT_EQ(calls, (std::vector<std::string>{"close picker", "release"}));
  EXPECT_FALSE(menu.root.is_hidden());
  EXPECT_EQ(menu.buttons.size(), KNOBS().size());
  EXPECT_EQ(menu.buttons.at("traffic").text(), "20 cars");
  EXPECT_EQ(menu.title.text(), "PERFORMANCE");
  EXPECT_EQ(menu.page_button.text(), "OPTIONS  >");
  click(menu.page_button);
  EXPECT_EQ(menu.page, "options");
  EXPECT_EQ(menu.title.text(), "OPTIONS");
  EXPECT_EQ(menu.page_button.text(), "<  PERFORMANCE");
  EXPECT_TRUE(menu.pages.at("perf").is_hidden());
  EXPECT_FALSE(menu.pages.at("options").is_hidden());

  calls.clear();
  menu.toggle(false);
  EXPECT_EQ(calls, (std::vector<std::string>{"capture"}));
  EXPECT_TRUE(menu.root.is_hidden());
  menu.toggle(false);
  EXPECT_EQ(calls.size(), 1u) << "closing a closed overlay does nothing";
}

TEST_F(PerfMenuTest, a_click_steps_a_row_applies_and_saves_it) {
  SETTINGS["traffic"] = 40;
  PerfMenu menu(peers());
  menu.toggle(true);
  calls.clear();
  // The step after 40 is 0, which the row shows as OFF.
  click(menu.buttons.at("traffic"));
  EXPECT_EQ(calls, (std::vector<std::string>{"traffic 0"}));
  EXPECT_EQ(menu.buttons.at("traffic").text(), "OFF");
  EXPECT_EQ(saved()["traffic"], 0);
  EXPECT_EQ(menu.hint_line.text(), find_knob("traffic")->hint);

  click(menu.buttons.at("ssao"));
  EXPECT_EQ(menu.buttons.at("ssao").text(), "ON");
  // An empty KnobSystems is enough here, since this row's value comes from SETTINGS.
  EXPECT_TRUE(row_look(KnobSystems{}, *find_knob("ssao")).changed) << "amber: differs from the default";
  EXPECT_TRUE(saved()["ssao"].is_boolean());
  EXPECT_EQ(saved()["ssao"], true);
  // One write for each of the two clicks.
  EXPECT_EQ(saves, 2);
}

TEST_F(PerfMenuTest, rows_show_their_option_and_amber_when_changed) {
  PerfPeers p = peers();
  const Knob& vd = *find_knob("view_distance");
  const Knob& dist = *find_knob("shadow_dist");
  struct Case {
    const Knob* knob;
    int view;
    J stored;
    std::string text;
    bool changed;
  };
  // View distance is read from the running system and shadow distance from SETTINGS. A live 9 is
  // not rounded to the nearest option: it shows 6 chunks although 8 is an option too. A stored
  // value of the wrong type, such as "far", counts as the default 110 and is not marked as
  // changed.
  const std::vector<Case> cases = {
      {&vd, 10, nullptr, "10 chunks", false},
      {&vd, 9, nullptr, "6 chunks", true},  // set by the keyboard, outside the options
      {&vd, 16, nullptr, "16 chunks", true},
      {&dist, 10, 110, "110 m", false},
      {&dist, 10, 70.0, "70 m", true},
      {&dist, 10, "far", "110 m", false},
  };
  for (const Case& c : cases) {
    view_distance = c.view;
    SETTINGS = J::object();
    // A null case leaves the key out altogether, which differs from storing a null.
    if (!c.stored.is_null()) SETTINGS[c.knob->name] = c.stored;
    const RowLook look = row_look(p.knobs, *c.knob);
    EXPECT_EQ(look.text, c.text) << c.knob->name << " " << c.view << " " << c.stored.dump();
    EXPECT_EQ(look.changed, c.changed) << c.knob->name << " " << c.view << " " << c.stored.dump();
  }
}

TEST_F(PerfMenuTest, a_preset_applies_its_rows_stores_none_of_the_live_ones_and_writes_once) {
  SETTINGS["future_key"] = J::array({1, 2});
  PerfMenu menu(peers());
  menu.toggle(true);
  calls.clear();
  testsupport::ConsoleCapture console;
  menu.apply_preset("PERFORMANCE");
  // Rows that already hold the preset's value are applied too: ssao was off before. Nothing is
  // called for traffic or the minimap.
  EXPECT_EQ(calls, (std::vector<std::string>{"ssao off", "view_distance 8", "flora sprite"}));
  EXPECT_EQ(FLORA_STYLE.load(), FloraStyle::sprite);
  EXPECT_EQ(saves, 1);
  const J file = saved();
  // The live rows are applied but must not reach the file; the others are stored.
  EXPECT_FALSE(file.contains("view_distance"));
  EXPECT_FALSE(file.contains("flora"));
  EXPECT_EQ(file["shadow_dist"], 45.0);
  // 45 and 45.0 compare equal in JSON, so the number type needs a check of its own.
  EXPECT_TRUE(file["shadow_dist"].is_number_float());
  EXPECT_EQ(file["chunk_attach"], 4);
  EXPECT_EQ(file["future_key"], J::array({1, 2})) << "unknown keys are written back";
  EXPECT_EQ(ATTACH_PER_FRAME.load(), 4);
  EXPECT_EQ(SHADOW_EXTENT_RADIUS.load(), 45.0);
  EXPECT_EQ(menu.buttons.at("view_distance").text(), "8 chunks");
  EXPECT_EQ(menu.buttons.at("flora").text(), "pixel art");
  EXPECT_EQ(flashes, (std::vector<std::string>{"preset: PERFORMANCE"}));
  EXPECT_EQ(console.lines(), (std::vector<std::string>{"[perf] preset PERFORMANCE applied"}));
}

TEST_F(PerfMenuTest, set_value_before_any_opening_applies_and_saves_without_widgets) {
  PerfMenu menu(peers());
  calls.clear();
  menu.set_value("minimap", false);
  EXPECT_EQ(calls, (std::vector<std::string>{"minimap off"}));
  EXPECT_EQ(saved()["minimap"], false);
  EXPECT_TRUE(menu.root.is_empty());
  EXPECT_TRUE(menu.buttons.empty());
  // An unknown row name is a caller's error and throws, unlike an applier that fails.
  EXPECT_THROW(menu.set_value("no_such_row", true), std::invalid_argument);
}

TEST_F(PerfMenuTest, a_failing_applier_or_an_unwritable_file_keeps_the_value) {
  PerfPeers p = peers();
  p.knobs.set_minimap = [](bool) { throw std::runtime_error("no map data"); };
  // Construction already pushes the minimap setting into the throwing applier, so it has to
  // survive that. The console capture starts later and does not see that message.
  PerfMenu menu(std::move(p));
  // A folder where the file should be: the write fails, the configuration says so.
  fs::create_directories(SETTINGS_FILE);
  testsupport::ConsoleCapture console;
  menu.set_value("minimap", false);
  menu.set_value("traffic", 20);
  const std::vector<std::string> lines = console.lines();
  // One line for the failed apply, then one failed write for each of the two values set.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[perf] could not apply minimap: no map data");
  // Finding the text at position 0 is a test for a prefix; the system's reason after it may vary.
  EXPECT_EQ(lines[1].rfind("[qorvale] could not save settings: ", 0), 0u) << lines[1];
  EXPECT_EQ(SETTINGS["minimap"], false);
  EXPECT_EQ(calls.back(), "traffic 20") << "the value applies for this run";
}

TEST_F(PerfMenuTest, actions_close_the_overlay_first_and_show_their_line) {
  PerfMenu menu(peers());
  menu.toggle(true);
  dead = true;
  testsupport::ConsoleCapture console;
  menu.run_action("teleport_spawn");
  EXPECT_FALSE(menu.visible);
  // Closing recaptures the mouse. A teleport would have added its own entry after that one.
  EXPECT_EQ(calls.back(), "capture") << "nothing moved the player";
  EXPECT_EQ(flashes, (std::vector<std::string>{"already respawning"}));
  EXPECT_EQ(console.lines(), (std::vector<std::string>{"[perf] teleport_spawn: already respawning"}));

  PerfPeers p = peers();
  p.knobs.teleport_to_spawn = []() -> bool { throw std::runtime_error("no world"); };
  PerfMenu broken(std::move(p));
  // While the player is dead the action answers before it reaches the teleport, so the throwing
  // callback would not run.
  dead = false;
  flashes.clear();
  testsupport::ConsoleCapture failed;
  broken.run_action("teleport_spawn");
  EXPECT_EQ(flashes, (std::vector<std::string>{"could not do that"}));
  EXPECT_EQ(failed.lines(), (std::vector<std::string>{"[perf] action teleport_spawn failed: no world",
                                                      "[perf] teleport_spawn: could not do that"}));
}

TEST_F(PerfMenuTest, the_fps_line_refreshes_every_quarter_second_with_the_best_frame) {
  PerfMenu menu(peers());
  menu.update(0.016);
  EXPECT_TRUE(menu.root.is_empty()) << "a closed overlay does nothing";
  menu.toggle(true);
  EXPECT_EQ(menu.fps_line.text(), "");
  menu.update(0.0123);
  // The first update after opening writes at once, with no quarter second of waiting.
  EXPECT_EQ(menu.fps_line.text(), "60 fps   best 12.3 ms");
  menu.update(0.005);
  EXPECT_EQ(menu.fps_line.text(), "60 fps   best 12.3 ms") << "rewritten at most every 0.25 s";
  // 0.005 + 12 * 0.02 = 0.245 s is still short of a quarter second; the thirteenth frame brings it
  // to 0.265 s. The 5 ms frame that went by unshown must still be the best.
  for (int i = 0; i < 13; ++i) menu.update(0.02);
  EXPECT_EQ(menu.fps_line.text(), "60 fps   best 5.0 ms");
  menu.toggle(false);
  menu.toggle(true);
  // The start value is far above any real frame time, so the first frame after opening replaces
  // it.
  EXPECT_EQ(menu.best_ms, 1e9) << "opening resets the best time";
}

TEST_F(PerfMenuTest, recording_or_a_cinematic_move_closes_it_within_a_frame) {
  for (int which = 0; which < 2; ++which) {
    recorder = "idle";
    cine = false;
    PerfMenu menu(peers());
    menu.toggle(true);
    // An update in the idle state leaves the menu open, so the later closing can be put down to
    // the state changed in between.
    menu.update(0.016);
    ASSERT_TRUE(menu.visible);
    if (which == 0) recorder = "recording";
    if (which == 1) cine = true;
    menu.update(0.016);
    EXPECT_FALSE(menu.visible) << which;
    EXPECT_TRUE(menu.root.is_hidden()) << which;
  }
}

}  // namespace
}  // namespace qorvale
