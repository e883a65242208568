/*
 * Drives the minimap without a window: each test writes a manifest, builds the widget on a bare
 * anchor node and steps it by hand with update(). The callbacks given to the widget read the
 * fixture's player, heading and camera flag, so a test changes those between updates, and they
 * record messages and setting requests for comparison. The manifest has to be on disk before
 * make(), and a test that needs the baked canvas calls land() after it. SETTINGS is global and is
 * emptied around each test.
 */
#include "game/ui/minimap.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "engine/core/config_pages.h"
#include "engine/gfx/texture.h"
#include "engine/text/text_node.h"
#include "game/env/daynight.h"
#include "game/ui/hud.h"
#include "game/world/blocks.h"
#include "game/world/settings.h"
#include "tests/game/ui/minimap_fixture.h"
#include "tests/game/ui/ui_desk.h"
#include "tests/game/world/world_test_fixture.h"
#include "tests/support/console_capture.h"

namespace qorvale::testing {
namespace {

namespace fs = std::filesystem;

class MinimapTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    // An empty object means no stored choice, so the keys start from their defaults. It is cleared
    // again in TearDown() so that no value reaches another test.
    SETTINGS = nlohmann::ordered_json::object();
    put_floor(0, 0, 1);
    world = std::make_unique<World>("w", 7);
    obtain_square(*world, 0, 0, 1);
    folder = root / "maps" / "w";
  }
  void TearDown() override {
    // The map goes before the base class tears its state down, since it was built on *world and
    // its callbacks capture this fixture.
    map.reset();
    SETTINGS = nlohmann::ordered_json::object();
    WorldTest::TearDown();
  }
  // Builds the widget from whatever manifest is in `folder` now. It may be called again in one
  // test: the new map is built first, then replaces the old one, and references got from layer()
  // before that are dead.
  void make() {
    MinimapPeers p;
    p.anchor = desk.aspect2d.attach_new_node("a2dBottomLeft");
    p.map_folder = folder;
    p.player_pos = [this] { return player; };
    p.player_heading = [this] { return heading; };
    p.cine_active = [this] { return cine; };
    p.flash = [this](const std::string& line) { flashes.push_back(line); };
    // This only records the request and leaves SETTINGS alone, so a test that wants the next key
    // press to see the new value has to store it itself.
    p.set_value = [this](const std::string& name, const KnobValue& v) {
      values.push_back(name + "=" + v.dump());
    };
    map = std::make_unique<Minimap>(std::move(p), *world);
  }
  // One level of fill around the origin, bearing 0.
  void plain_map(double bearing = 0.0) {
    // Two tiles of 512 pixels at one block per pixel cover -512 to 512 on both axes. No tile is
    // written, so the level shows its fill colour.
    nlohmann::json m = manifest_of({square_level("a", -512, -512, 1024, 2)});
    m["world_axis_bearing_deg"] = bearing;
    write_manifest(folder, m);
    make();
  }
  // Frames until a bake has landed (or failed).
  void land() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The first update is what asks for the bake; without it nothing would be in flight and the
    // loop would end at once.
    map->update(0.0);
    while (map->bake_in_flight() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      map->update(0.0);
    }
    ASSERT_FALSE(map->bake_in_flight());
  }
  const Minimap::Layer& layer(const std::string& name) const {
    for (const auto& l : map->layers)
      if (l.name == name) return l;
    // An unknown name throws, which fails the running test, instead of giving back a dangling
    // reference.
    throw std::runtime_error(name);
  }
  std::size_t shown(const std::string& name) const {
    std::size_t n = 0;
    // Pool nodes outside the card are kept but hidden, so this can be less than the pool's size.
    for (const auto& node : layer(name).pool) n += !node.is_hidden();
    return n;
  }
  // The widget is square and sits the same margin from the left and the bottom, so one number
  // serves as both x and z of its middle.
  double centre() const { return MINIMAP_MARGIN + map->mode->side / 2.0; }

  Desk desk{false};
  std::unique_ptr<World> world;
  std::unique_ptr<Minimap> map;
  fs::path folder;
  glm::dvec3 player{8.0, 8.0, 2.0};
  double heading = 0.0;
  bool cine = false;
  std::vector<std::string> flashes, values;
};

TEST_F(MinimapTest, no_map_folder_no_widget_no_line_and_the_keys_answer_with_a_message) {
  // The capture has to start before make(), because a complaint about the manifest is printed
  // while the map is built.
  testsupport::ConsoleCapture console;
  make();
  EXPECT_FALSE(map->available);
  EXPECT_TRUE(map->root.is_empty());
  map->update(0.1);
  map->toggle_user();
  map->cycle_zoom();
  map->toggle_size();
  map->set_layer("home", false);
  map->set_size("large");
  // Six calls were made, update() included, yet just two answer; the setters stay silent.
  EXPECT_EQ(flashes, (std::vector<std::string>{"no map for this world", "no map for this world"}));
  EXPECT_TRUE(values.empty()) << "the saved setting stays";
  EXPECT_TRUE(console.lines().empty());
  EXPECT_TRUE(map->root.is_empty());
}

TEST_F(MinimapTest, a_bad_manifest_gives_one_line_and_no_widget) {
  // Each pair is a manifest text and a piece of the expected error. The first text is wrong twice,
  // in its format and in its level list, and the format must be the one reported. The last uses an
  // absolute path as level id: ids name tile folders, and joining an absolute path to the map
  // folder would replace that folder.
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"format": "qormap-9", "levels": [1]})", "bad format 'qormap-9'"},
      {"[", "invalid JSON"},
      {manifest_of({square_level("a", 0, 0, 10, 1)}, 0).dump(),
       "'tile_px' must be a whole number from 1 to 4096"},
      {manifest_of({square_level("/etc", 0, 0, 10, 1)}).dump(), "is not a plain folder name"},
  };
  for (const auto& [text, error] : cases) {
    fs::create_directories(folder);
    util::atomic_write(folder / "manifest.json", text, false);
    testsupport::ConsoleCapture console;
    make();
    ASSERT_EQ(console.lines().size(), 1u) << text;
    const std::string line = console.lines()[0];
    // rfind() with start 0 can match only at the beginning, so this checks that the line starts
    // with the tag and the manifest's path.
    EXPECT_EQ(line.rfind("[minimap] " + util::path_text(folder / "manifest.json") + ": ", 0), 0u) << line;
    EXPECT_NE(line.find(error), std::string::npos) << line;
    EXPECT_NE(line.find(" — minimap disabled"), std::string::npos) << line;
    EXPECT_FALSE(map->available);
    EXPECT_TRUE(map->root.is_empty());
    map->update(0.1);
    map->toggle_user();
    EXPECT_EQ(flashes.back(), "no map for this world");
  }
}

// The credit line is drawn at its right end inside the map, so a long one runs off the window's
// left edge; the shipped map's must fit the normal-size widget.
TEST_F(MinimapTest, the_shipped_maps_credit_line_fits_inside_the_widget) {
  const fs::path shipped = fs::path(QORVALE_SOURCE_ROOT) / "assets/maps/melbourne/manifest.json";
  fs::create_directories(folder);
  // Only the manifest is copied; the credit line needs no tiles.
  fs::copy_file(shipped, folder / "manifest.json");
  make();
  ASSERT_TRUE(map->available);
  const engine::TextNode* credit = engine::text_of(map->attribution);
  ASSERT_NE(credit, nullptr);
  // An empty credit would have no width and pass the check below without proving anything.
  ASSERT_FALSE(credit->get_text().empty());
  // calc_width() is in the text node's own units; the node's scale turns it into the units of
  // `side`. The limit leaves 0.012 free at each end.
  const double width = credit->calc_width() * map->attribution.get_scale().x;
  EXPECT_LE(width, map->mode->side - 2 * 0.012) << credit->get_text();
}

TEST_F(MinimapTest, the_widget_in_its_order_shows_the_fill_first_and_the_arrow_turns_before_any_canvas) {
  plain_map(30.0);
  ASSERT_TRUE(map->available);
  std::vector<std::string> names;
  // The order of the children is part of what is checked, so adding or moving a node under the
  // root means changing this list.
  for (const auto& child : map->root.get_children()) names.push_back(child.get_name());
  EXPECT_EQ(names, (std::vector<std::string>{"minimap_border", "minimap_map", "minimap_markers",
                                             "minimap_marker", "minimap_attribution"}));
  std::vector<std::string> layer_names;
  for (const auto& child : map->markers.get_children()) layer_names.push_back(child.get_name());
  EXPECT_EQ(layer_names, (std::vector<std::string>{"layer_doors", "layer_lifts", "layer_home"}));
  ASSERT_TRUE(map->texture);
  EXPECT_EQ(map->texture->width(), 1024);
  EXPECT_EQ(map->texture->wrap_u, engine::Texture::Wrap::clamp);
  // No update has run yet, so this texel comes from the fill put in when the widget was built, not
  // from a bake.
  const auto first = map->texture->read_texel(3, 900);
  ASSERT_TRUE(first);
  EXPECT_NEAR(first->r, 10 / 255.0, 1e-6);
  EXPECT_NEAR(first->b, 30 / 255.0, 1e-6);

  // Compass bearing: (30 - 100) mod 360, clockwise, on the very first frame.
  heading = 100.0;
  map->update(0.0);
  EXPECT_FALSE(map->canvas);
  // fmod() keeps the sign of its first argument, so 720 is added first to bring a negative roll
  // into 0 to 360.
  EXPECT_NEAR(std::fmod(map->arrow.get_hpr().z + 720.0, 360.0), 290.0, 1e-3);
  land();
  ASSERT_TRUE(map->canvas);
  // The canvas is 1024 level pixels wide with the player at its middle. The level's north-west
  // corner is (-512, 512), so the player at (8, 8) is at level pixel (520, 504), and taking off
  // 512 gives the origin (8, -8).
  EXPECT_EQ(map->canvas->ox, 8);
  EXPECT_EQ(map->canvas->oy, -8);
  heading = -45.0;
  map->update(0.0);
  EXPECT_NEAR(std::fmod(map->arrow.get_hpr().z + 720.0, 360.0), 75.0, 1e-3);
}

TEST_F(MinimapTest, door_marks_drop_when_their_resident_cell_holds_no_door_and_unloaded_ones_stay) {
  // The door fills two cells but the registry names only the lower one, which matters when that
  // cell alone is emptied further down.
  world->set_block(6, 6, 1, block_id("door_wood"));
  world->set_block(6, 6, 2, block_id("door_wood"));
  world->set_block(7, 9, 1, block_id("lift_button"));
  // Six entries leave two points. The entry at height 400 gives none of its own: once the door
  // below it is gone, no point is left in that column. Entries with a malformed or absent cell are
  // passed over without spoiling the rest.
  world->set_meta("door_markers", MetaJson::array({{{"cell", {6, 6, 1}}},
                                                   {{"cell", {5, 5, 1}}},  // resident, no door
                                                   {{"cell", {600, 600, 70}}},
                                                   {{"cell", {6, 6, 400}}},
                                                   {{"cell", "x"}},
                                                   {{"label", "no cell"}}}));
  world->set_meta("lifts", MetaJson::array({{{"button", {7, 9, 1}}, {"dest", {7, 9, 2}}},
                                            {{"button", {7, 9, 1}}, {"dest", {7, 9, 40}}},
                                            {{"button", {3, 3, 1}}, {"dest", {3, 3, 2}}}}));
  plain_map();
  land();
  map->update(0.0);
  ASSERT_EQ(layer("doors").points.size(), 2u);
  // A mark sits at the middle of its cell, hence the added half block.
  EXPECT_EQ(layer("doors").points[0], glm::dvec2(6.5, 6.5));
  EXPECT_EQ(layer("doors").points[1], glm::dvec2(600.5, 600.5));
  EXPECT_EQ(layer("doors").pool.size(), 2u);
  EXPECT_EQ(shown("doors"), 1u) << "the far one lies beyond the card";
  ASSERT_EQ(layer("lifts").points.size(), 1u) << "one point per lift column; the button-less one is skipped";
  const glm::vec3 door = layer("doors").pool[0].get_pos();
  // `k` is anchor units per level pixel, which here is also per block. The door is 1.5 blocks west
  // and south of the player, so its mark is 1.5 * k left of and below the centre.
  const double k = map->mode->side / map->mode->view;
  EXPECT_NEAR(door.x, centre() + (6.5 - 8.0) * k, 1e-5);
  EXPECT_NEAR(door.z, centre() + (6.5 - 8.0) * k, 1e-5);

  world->set_block(6, 6, 1, AIR);
  // The registries are read again every half second, not on each update: after 0.25 s the old
  // points still stand, and the second quarter brings the new reading.
  map->update(0.25);
  EXPECT_EQ(layer("doors").points.size(), 2u);
  map->update(0.25);
  ASSERT_EQ(layer("doors").points.size(), 1u) << "gone within half a second";
  EXPECT_EQ(layer("doors").points[0], glm::dvec2(600.5, 600.5));
  EXPECT_EQ(layer("doors").pool.size(), 1u);

  // A registry that is no list: its layer is empty with a line, the others go on.
  world->set_meta("door_markers", 5);
  testsupport::ConsoleCapture console;
  map->update(0.5);
  EXPECT_EQ(console.lines(),
            (std::vector<std::string>{"[minimap] layer doors read failed: 'door_markers' is not a list"}));
  EXPECT_TRUE(layer("doors").pool.empty());
  EXPECT_EQ(layer("lifts").points.size(), 1u);
}

TEST_F(MinimapTest, a_home_beyond_the_edge_puts_the_chevron_on_the_rim_pointing_at_it) {
  world->set_meta("home", MetaJson::array({208, 208, 70}));  // an unloaded chunk: drawn unchecked
  plain_map();
  land();
  map->update(0.0);
  ASSERT_EQ(layer("home").pool.size(), 1u);
  EXPECT_EQ(shown("home"), 0u);
  ASSERT_FALSE(map->chevron.is_hidden());
  // The rim is a square, not a circle: the home is 200.5 blocks away on both axes, beyond the 128
  // that fit, so both coordinates stop at `ring` and the chevron sits in the corner, turned by 45
  // degrees.
  const double ring = map->mode->side / 2.0 - 0.03;
  glm::vec3 at = map->chevron.get_pos();
  EXPECT_NEAR(at.x, centre() + ring, 1e-5);
  EXPECT_NEAR(at.z, centre() + ring, 1e-5);
  EXPECT_NEAR(map->chevron.get_hpr().z, 45.0, 1e-3);

  // Due south (the home's column centre under the player): on the bottom edge, pointing down.
  player.x = 8.5;
  world->set_meta("home", MetaJson::array({8, -292, 70}));
  map->update(0.5);
  at = map->chevron.get_pos();
  EXPECT_NEAR(at.x, centre(), 1e-5);
  EXPECT_NEAR(at.z, centre() - ring, 1e-5);
  EXPECT_NEAR(std::fmod(map->chevron.get_hpr().z + 360.0, 360.0), 180.0, 1e-3);

  // The home layer off hides both; on again, the chevron comes back.
  map->set_layer("home", false);
  // Switching a layer shows at the next update, even one of zero length; moving the home needs the
  // half second for the new reading.
  map->update(0.0);
  EXPECT_TRUE(map->chevron.is_hidden());
  map->set_layer("home", true);
  map->update(0.0);
  EXPECT_FALSE(map->chevron.is_hidden());

  // Inside the view on a resident beacon: the symbol, no chevron.
  world->set_block(28, 8, 1, block_id("home_beacon"));
  world->set_meta("home", MetaJson::array({28, 8, 1}));
  map->update(0.5);
  EXPECT_EQ(shown("home"), 1u);
  EXPECT_TRUE(map->chevron.is_hidden());
  // A resident cell without the beacon is no home.
  world->set_block(28, 8, 1, AIR);
  map->update(0.5);
  EXPECT_TRUE(layer("home").pool.empty());
}

TEST_F(MinimapTest, sizes_rebuild_the_widget_and_keep_it_hidden_when_it_was) {
  plain_map();
  land();
  map->set_size("huge");
  EXPECT_EQ(map->mode->name, "normal");
  // Hiding comes before the size change because set_size() builds new nodes, and these start out
  // visible unless the old state is carried over.
  map->set_enabled(false);
  EXPECT_TRUE(map->root.is_hidden());
  map->set_size("large");
  EXPECT_EQ(map->mode->name, "large");
  EXPECT_DOUBLE_EQ(map->mode->side, 1.12);
  EXPECT_TRUE(map->root.is_hidden());
  EXPECT_TRUE(map->canvas) << "the canvas and the bake state stay";
  map->set_enabled(true);
  map->update(0.0);
  EXPECT_FALSE(map->root.is_hidden());
  // From the large size this shows that an unknown name really selects normal; the earlier try
  // with "huge" began at normal and could not tell that from being ignored.
  map->set_size("bogus");
  EXPECT_EQ(map->mode->name, "normal");
}

TEST_F(MinimapTest, the_caption_fits_inside_the_card_at_every_size) {
  // Letters have to be measured here, so a real font is loaded before the first widget is built.
  engine::config_pages().load_page("minimap-caption", "text-default-font " + std::string(QORVALE_TEST_DATA) +
                                                          "/../../assets/fonts/DejaVuSans.ttf");
  struct Case {
    const char* caption;
    int lines_normal;  // at the normal size; the large card has room for each on one line
  };
  for (const Case c :
       {Case{"test map", 1}, Case{"terrain of seed 1234 with its claims, streets of the district", 2},
        Case{"an-attribution-of-one-word-that-is-wider-than-any-card-of-either-size", 1}}) {
    SCOPED_TRACE(c.caption);
    nlohmann::json m = manifest_of({square_level("a", -512, -512, 1024, 2)});
    m["attribution"] = c.caption;
    write_manifest(folder, m);
    make();
    for (const char* size : {"normal", "large"}) {
      SCOPED_TRACE(size);
      map->set_size(size);
      // Fetched after set_size() on purpose: the rebuild replaces the text node, so a pointer from
      // the previous size would be stale.
      const auto* text = engine::text_of(map->attribution);
      ASSERT_NE(text, nullptr);
      ASSERT_GT(text->calc_width(), 0.0f) << "no font";
      const float lo = float(MINIMAP_MARGIN), hi = float(MINIMAP_MARGIN + map->mode->side);
      int inside = 0;
      for (int g = 0; g < text->get_num_geoms(); ++g) {
        const auto& data = *text->get_geom(g)->vertex_data();
        for (std::size_t row = 0; row < data.num_rows(); ++row) {
          const glm::vec4 v = *data.get_value("vertex", row);
          // Vertices are in the text node's space; in the root's space they can be compared with
          // the margin and the side.
          const glm::vec3 p = map->root.get_relative_point(map->attribution, {v.x, 0.0f, v.z});
          EXPECT_TRUE(p.x >= lo && p.x <= hi && p.z >= lo && p.z <= hi) << p.x << ", " << p.z;
          ++inside;
        }
      }
      // Counts the vertices looked at, so a caption that draws nothing cannot pass.
      EXPECT_GT(inside, 0);
      if (std::string(size) == "normal") {
        // The third caption has no space to break at and must still fit the card, on one line, at
        // both sizes.
        EXPECT_EQ(text->get_num_lines(), c.lines_normal);
      } else {
        EXPECT_EQ(text->get_num_lines(), 1);
      }
    }
    map.reset();
  }
}

// The corners of every quad a 2-D node draws itself, in `space`.
std::vector<glm::vec3> drawn_points(const engine::NodePath& space, const engine::NodePath& np) {
  std::vector<glm::vec3> out;
  // A node that is not a GeomNode gives an empty list, and children are not visited.
  const auto* geoms = np.node()->payload_as<engine::GeomNode>();
  for (int g = 0; geoms && g < geoms->get_num_geoms(); ++g) {
    const auto& data = *geoms->get_geom(g)->vertex_data();
    for (std::size_t row = 0; row < data.num_rows(); ++row) {
      const glm::vec4 v = *data.get_value("vertex", row);
      out.push_back(space.get_relative_point(np, glm::vec3(v)));
    }
  }
  return out;
}

// Splitting at any white space makes texts equal whatever their line breaks, so a wrapped message
// can be compared with the original.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

TEST_F(MinimapTest, flash_lines_stay_clear_of_the_minimap_at_every_window_and_map_size) {
  plain_map();
  Hud hud(desk.aspect2d, desk.render2d, desk.clock, folder / "no_icons", folder / "no_icons");
  const DayNight daynight(EnvPipeline{}, DayNightPeers{}, 12.0);
  // Taken once, as set_size() replaces the root but not the node it hangs from.
  const engine::NodePath anchor = map->root.get_parent();
  // What the frame does: the anchors follow the window, then the HUD hears of the minimap.
  const auto frame = [&] {
    map->update(0.0);
    // The box is read after the map's update, which applies the camera's hiding, and before the
    // HUD's update, which places the line.
    hud.keep_clear_of(map->screen_box(desk.aspect2d));
    hud.update(0.0, daynight, {});
  };
  const auto set_window = [&](int w, int h) {
    const float aspect = float(w) / float(h);
    // One unit is half the window's height, so the left edge is at -aspect: about -1.78 at 1280 x
    // 720 and -0.5625 at 720 x 1280. The bottom-left anchor has to move along with it.
    desk.aspect2d.set_scale(1.0f / aspect, 1.0f, 1.0f);
    anchor.set_pos(-aspect, 0.0f, -1.0f);
  };
  struct Box {
    float left, right, bottom, top;
    // Strict comparisons: a letter that just touches the frame's edge does not count as on the
    // map.
    bool holds(const glm::vec3& p) const { return p.x > left && p.x < right && p.z > bottom && p.z < top; }
  };
  const auto bounds = [](const std::vector<glm::vec3>& points) {
    // The box starts inside out, so with no points left stays greater than right, and the check
    // for a font below catches it.
    Box b{1e9f, -1e9f, 1e9f, -1e9f};
    for (const glm::vec3& p : points)
      b = {std::min(b.left, p.x), std::max(b.right, p.x), std::min(b.bottom, p.z), std::max(b.top, p.z)};
    return b;
  };

  // Where a message sits with the minimap off: the lowest its letters ever go.
  map->set_enabled(false);
  set_window(1280, 720);
  // This first frame tells the HUD that the map is off; the one after the flash lays the message
  // out.
  frame();
  hud.flash("(gjpqy|)_");
  frame();
  const Box alone = bounds(drawn_points(desk.aspect2d, hud.flash_line));
  ASSERT_LT(alone.left, alone.right) << "no font";
  EXPECT_FLOAT_EQ(hud.flash_line.get_pos().x, 0.0f);
  map->set_enabled(true);

  const std::vector<std::string> messages = {
      "minimap: large",
      "saved captures/melbourne/rec_20250101_120000.mp4 (6.3s)  (no audio: connection refused)",
      "recording needs ffmpeg on PATH (sudo apt install ffmpeg), then relaunch",
      "captures/melbourne/rec_20250101_120000_a_label_of_forty_characters_in_one_word.mp4",
  };
  struct Window {
    int w, h;
  };
  // The shapes range from very wide to upright. At 720 x 1280 the window is only 1.125 units wide
  // and the large card's side is 1.12, so a message has no room beside the map there.
  for (const Window window : {Window{1280, 720}, Window{1920, 1080}, Window{2560, 1080}, Window{1024, 768},
                              Window{800, 800}, Window{720, 1280}, Window{640, 480}, Window{3840, 720}}) {
    for (const char* size : {"normal", "large"}) {
      map->set_size(size);
      set_window(window.w, window.h);
      const float aspect = float(window.w) / float(window.h);
      // Measured after both size and window are set. It stays valid for all messages, because the
      // case that changes them puts both back before its last frame.
      const Box frame_box = bounds(drawn_points(desk.aspect2d, map->border));
      for (const std::string& message : messages) {
        // A message shown before the window or the minimap changed, and one shown after.
        for (const bool before : {true, false}) {
          SCOPED_TRACE(::testing::Message() << window.w << "x" << window.h << " " << size << " "
                                            << (before ? "shown before" : "shown after") << ": " << message);
          if (before) {
            hud.flash(message);
            set_window(1280, 720);
            // The other map size is used for the detour, so the layout changes even where the
            // window under test is itself 1280 x 720.
            map->set_size(std::string(size) == "normal" ? "large" : "normal");
            frame();
            map->set_size(size);
            set_window(window.w, window.h);
            frame();
          } else {
            frame();
            hud.flash(message);
            frame();
          }
          const std::vector<glm::vec3> points = drawn_points(desk.aspect2d, hud.flash_line);
          ASSERT_FALSE(points.empty());
          for (const glm::vec3& p : points) {
            EXPECT_FALSE(frame_box.holds(p)) << "on the minimap at " << p.x << ", " << p.z;
            EXPECT_TRUE(p.x >= -aspect && p.x <= aspect && p.z >= -1.0f && p.z <= 1.0f)
                << "off the window at " << p.x << ", " << p.z;
            // Moving up to get clear is fine, moving down is not; the small allowance is for float
            // rounding.
            EXPECT_GE(p.z, alone.bottom - 1e-4f) << "lower than the line's own place, onto the hotbar";
          }
          EXPECT_EQ(words(engine::text_of(hud.flash_line)->get_text()), words(message));
        }
      }
    }
  }

  // Hidden under the cinematic camera, the minimap gives the line its place back.
  set_window(1280, 720);
  hud.flash(messages[1]);
  frame();
  EXPECT_NE(hud.flash_line.get_pos().x, 0.0f) << "the message goes beside the minimap at 1280 x 720";
  // No new flash here: the message already on screen has to move back. Its exact text is compared,
  // double space included, so the wrapping must be undone as well.
  cine = true;
  frame();
  EXPECT_FLOAT_EQ(hud.flash_line.get_pos().x, 0.0f);
  EXPECT_EQ(engine::text_of(hud.flash_line)->get_text(), messages[1]);
}

TEST_F(MinimapTest, the_keys_go_through_the_settings_and_the_zoom_cycles_toward_detail) {
  write_manifest(folder, [] {
    // The levels show 1, 2 and 4 blocks per pixel and reach 512, 1024 and 2048 blocks from the
    // origin. With 256 pixels across the card, that gives the 256, 512 and 1024 blocks in the
    // messages.
    nlohmann::json m =
        manifest_of({square_level("A", -512, -512, 1024, 2), square_level("B", -1024, -1024, 2048, 2, 2),
                     square_level("C", -2048, -2048, 4096, 2, 4)});
    m["default_level"] = "C";
    return m;
  }());
  make();
  EXPECT_EQ(map->chosen, 2u);
  // Nothing is stored yet and the request is to switch off, so a missing setting counts as on. In
  // the same way a missing size counts as normal.
  map->toggle_user();
  SETTINGS["minimap"] = false;
  map->toggle_user();
  SETTINGS["minimap"] = 0;  // a stored 0 is the OFF option, so N turns the map on
  map->toggle_user();
  SETTINGS["minimap"] = 1.0;
  map->toggle_user();
  map->toggle_size();
  SETTINGS["minimap_size"] = "large";
  map->toggle_size();
  EXPECT_EQ(values,
            (std::vector<std::string>{"minimap=false", "minimap=true", "minimap=true", "minimap=false",
                                      "minimap_size=\"large\"", "minimap_size=\"normal\""}));
  flashes.clear();
  map->cycle_zoom();
  map->cycle_zoom();
  map->cycle_zoom();
  EXPECT_EQ(flashes,
            (std::vector<std::string>{"minimap: B — 512 blocks across", "minimap: A — 256 blocks across",
                                      "minimap: C — 1024 blocks across"}));
  // 1500 is outside the reach of A and B but inside C's 2048, so cycling has nowhere to go and
  // says so.
  player = {1500.0, 1500.0, 2.0};
  flashes.clear();
  map->cycle_zoom();
  EXPECT_EQ(flashes,
            (std::vector<std::string>{"minimap: C — 1024 blocks across  (only level covering here)"}));
  map->set_enabled(false);
  map->cycle_zoom();
  EXPECT_EQ(flashes.size(), 1u) << "nothing while disabled";
}

TEST_F(MinimapTest, a_cinematic_camera_hides_it_and_silences_the_keys) {
  plain_map();
  map->update(0.0);
  EXPECT_FALSE(map->root.is_hidden());
  cine = true;
  // The camera flag is looked at during update(), so the widget hides and comes back on the update
  // after a change.
  map->update(0.0);
  EXPECT_TRUE(map->root.is_hidden());
  map->toggle_user();
  map->toggle_size();
  map->cycle_zoom();
  EXPECT_TRUE(values.empty());
  EXPECT_TRUE(flashes.empty());
  cine = false;
  map->update(0.0);
  EXPECT_FALSE(map->root.is_hidden());
}

TEST_F(MinimapTest, a_bad_tile_keeps_the_old_canvas_and_destroy_does_not_wait) {
  write_manifest(folder, manifest_of({square_level("a", 0, 0, 4096, 8)}));
  // The first view reaches level pixels -256 to 767, so it touches tile 0_0 but not the undersized
  // 3_0. The neighbours that do not exist do not make the bake fail.
  write_tile(folder, "a", 0, 0, 512, {90, 90, 90});
  write_tile(folder, "a", 3, 0, 8, {1, 1, 1});
  player = {256.0, 4096.0 - 256.0, 2.0};
  make();
  land();
  ASSERT_TRUE(map->canvas);
  EXPECT_EQ(map->canvas->ox, -256);
  // Column 300 of the canvas is level pixel 300 - 256 = 44, inside the grey tile and away from its
  // black corner pixel.
  const auto grey = map->texture->read_texel(300, 1023 - 300);
  ASSERT_TRUE(grey);
  EXPECT_NEAR(grey->r, 90 / 255.0, 1e-6);

  testsupport::ConsoleCapture console;
  // A canvas centred on 1800 spans level pixels 1288 to 2311, which takes in tile 3_0 at 1536 to
  // 2047.
  player.x = 1800.0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits for the printed line and not for the bake to end as land() does, because a failed bake
  // is started again at once and one would still be in flight.
  while (console.lines().empty() && std::chrono::steady_clock::now() < until) {
    map->update(0.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_GE(console.lines().size(), 1u);
  EXPECT_EQ(console.lines()[0], "[minimap] bake failed: tile a/3_0.png is 8 x 8, not 512 x 512");
  ASSERT_TRUE(map->canvas);
  EXPECT_EQ(map->canvas->ox, -256) << "the old canvas stays";

  EXPECT_TRUE(map->bake_in_flight()) << "a failed bake is asked for again at once";
  // Called with a bake still running. TearDown() deletes the map afterwards, so its destructor has
  // to cope with a map that is already destroyed.
  map->destroy();
  EXPECT_FALSE(map->available);
  EXPECT_TRUE(map->root.is_empty());
  EXPECT_FALSE(map->bake_in_flight());
}

}  // namespace
}  // namespace qorvale::testing
