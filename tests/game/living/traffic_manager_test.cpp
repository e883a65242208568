/*
 * Runs the traffic layer on a small district written to a temporary folder as asset JSON, vehicle
 * manifest and model arrays. The callbacks handed to the manager record into the fixture's
 * emission map and sounds list, and the tests read lamps and noises from there. update takes a
 * time step and the player's place and carries the clock, cars, lights and incidents forward.
 * Tests that need known traffic set spawn_cooldown very high and place cars by hand, while others
 * call single steps such as _report or _car_sounds directly.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "engine/scene/geom.h"
#include "game/living/traffic.h"
#include "game/world/config_living.h"
#include "tests/support/console_capture.h"
#include "util/fs.h"
#include "util/npz.h"

namespace qorvale {
namespace {

namespace fs = std::filesystem;

// Three triangles: body, headlight, brake, and one of mixed codes that stays in the body.
util::Npz car_arrays(std::vector<std::uint8_t> lamp = {0, 0, 0, 1, 1, 1, 2, 2, 2, 1, 1, 2}) {
  const std::size_t n = lamp.size();
  util::Npz z;
  util::Array v(util::DType::f4, {n, 3}), nr(util::DType::f4, {n, 3}), rgb(util::DType::f4, {n, 3});
  for (std::size_t k = 0; k < n * 3; ++k) {
    v.view<float>()[k] = float(k % 7);
    nr.view<float>()[k] = k % 3 == 2 ? 1.0f : 0.0f;
    rgb.view<float>()[k] = 0.5f;
  }
  util::Array idx(util::DType::i4, {n / 3, 3});
  // Indices count straight up, so triangle t is vertices 3t to 3t + 2; the lamp tests name
  // triangles by these numbers.
  for (std::size_t k = 0; k < n; ++k) idx.view<std::int32_t>()[k] = std::int32_t(k);
  util::Array l(util::DType::u1, {n});
  std::copy(lamp.begin(), lamp.end(), l.view<std::uint8_t>().begin());
  z.add("verts", std::move(v));
  z.add("normals", std::move(nr));
  z.add("rgb", std::move(rgb));
  z.add("indices", std::move(idx));
  z.add("lamp", std::move(l));
  return z;
}

// Red, amber and green triangles, a near-amber one (within 8) and a grey body triangle.
util::Npz head_arrays() {
  const std::vector<std::array<float, 3>> colours{{199 / 255.f, 10 / 255.f, 9 / 255.f},
                                                  {255 / 255.f, 114 / 255.f, 0},
                                                  {14 / 255.f, 89 / 255.f, 16 / 255.f},
                                                  {248 / 255.f, 120 / 255.f, 7 / 255.f},
                                                  {0.3f, 0.3f, 0.3f}};
  // Lamp codes are all 0, so the lamps of a head can only be found by colour.
  util::Npz z = car_arrays(std::vector<std::uint8_t>(15, 0));
  auto rgb = z.at("rgb");
  // Nine floats a triangle: three vertices with the same three channels. The fourth colour is off
  // pure amber by 7, 6 and 7, inside the limit of 8.
  for (std::size_t t = 0; t < 5; ++t)
    for (std::size_t c = 0; c < 9; ++c) rgb.view<float>()[t * 9 + c] = colours[t][c % 3];
  z.add("rgb", std::move(rgb));
  return z;
}

// A long street through the player's area, a dead end inside the window, a feeder whose
// onward lane can be occupied, and one signal on the street.
constexpr const char* DISTRICT = R"({
 "frame": {"scale": 1.0}, "anchor": {"x": 1000, "y": 2000, "z": 70}, "window": [-200, -60, 200, 60],
 "lanes": [
  {"id": "main", "edge": 1, "dir": "f", "i": 0, "len": 389, "v0": 10, "class": "primary", "name": "Main St",
   "poly": [[-190, 0], [-150, 0], [-110, 0], [-70, 0], [-30, 0], [10, 0], [50, 0], [90, 0], [130, 0], [170, 0], [199, 0]]},
  {"id": "dead", "edge": 2, "dir": "f", "i": 0, "len": 100, "v0": 10, "class": "service",
   "poly": [[-50, 30], [0, 30], [50, 30]]},
  {"id": "feed", "edge": 3, "dir": "f", "i": 0, "len": 100, "v0": 10, "class": "primary", "name": "Feed Rd",
   "poly": [[-100, -30], [-50, -30], [0, -30]]},
  {"id": "onto", "edge": 4, "dir": "f", "i": 0, "len": 100, "v0": 10, "class": "primary",
   "poly": [[0, -30], [50, -30], [100, -30]]}],
 "links": {"2:f": {"out": []}, "3:f": {"out": ["4:f"]}, "4:f": {"out": [], "exit": -1}},
 "signals": [{"node": "j", "cycle": 30, "offset": 0, "green_a": 10, "green_b": 10, "yellow": 3, "allred": 2,
   "approaches": [{"group": "A", "lanes": ["main", "nolane"], "back": 1, "stop": [198, 0]}]}],
 "furniture": {"lamp_post": [{"x": 0, "y": 10, "h": 0}], "bench": []}
})";

class TrafficTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs apart; a folder left by a crashed run is removed
    // before use.
    root = fs::temp_directory_path() / ("qorvale_traffic_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "docs" / "examples");
    fs::create_directories(root / "assets" / "vehicles");
    util::atomic_write(root / "docs/examples/melbourne_west_traffic.json", std::string(DISTRICT));
    util::atomic_write(root / "assets/vehicles/manifest.json", std::string(R"({"vehicles": {
      "sedan": {"kind": "sedan", "blocks": [2, 4, 1.5],
                "lamps": {"headlight": {"rgb": [1, 1, 0.9]}, "brake": {"rgb": [1, 0, 0]}}},
      "lamp_post": {"kind": "streetlamp", "blocks": [1, 1, 5], "lamps": {"headlight": {"rgb": [1, 0.8, 0.5]}}}}})"));
    util::npz_save(root / "assets/vehicles/sedan.npz", car_arrays());
    util::npz_save(root / "assets/vehicles/lamp_post.npz", car_arrays());
    util::npz_save(root / "assets/vehicles/traffic_light_002.npz", head_arrays());
  }
  void TearDown() override { fs::remove_all(root); }

  // The lambdas read hour and block at the time of the call, so a test may change them while the
  // manager runs, and they write lamps and sounds into the fixture. The world's name decides
  // whether the layer wakes at all.
  TrafficPeers peers(const std::string& world = "melbourne") {
    TrafficPeers p;
    p.world_name = world;
    p.root = root;
    p.report_dir = root / "docs";
    p.sounds = root / "sounds";
    p.scene_root = scene;
    p.set_emission_scale = [this](const engine::NodePath& np, double k) { emission[np.node()] = k; };
    p.clear_emission = [this](const engine::NodePath& np) { emission.erase(np.node()); };
    p.hour = [this] { return hour; };
    p.has_audio = [] { return true; };
    p.play_at = [this](std::string_view bank, const glm::dvec3&, double volume, double audible,
                       std::span<const std::string> match) {
      sounds.push_back({std::string(bank), volume, audible, {match.begin(), match.end()}});
    };
    p.sky_light = [](int, int, int) { return 1.0; };
    p.block_at = [this](int, int, int) { return block; };
    return p;
  }

  // A car placed by hand on a lane, with the sedan's lamps.
  VisibleCar& add_car(TrafficManager& m, const std::string& lane, double s, double v) {
    // Goes round the spawn rules, so a test can put a car at a chosen s and speed. The reference
    // returned stays good while the list grows, as the list holds pointers, and dies when the
    // manager drops the car.
    auto car = std::make_unique<VisibleCar>(7);
    car->np = m._template("sedan")->node.copy_to(m.root);
    car->name = "sedan";
    car->kind = "sedan";
    car->length = 4.0;
    car->sim = {lane, s, v};
    std::map<std::string, engine::NodePath> lamps;
    for (const char* k : {"headlight", "brake"}) lamps.emplace(k, car->np.find(std::string("lamp_") + k));
    car->lamps = lamps;
    m.cars.push_back(std::move(car));
    return *m.cars.back();
  }

  // -1 means the node has no emission entry, which differs from a lamp set to 0. A fading car has
  // no lamps, so this must not be called for one.
  double lamp(const VisibleCar& car, const std::string& key) {
    const auto it = emission.find(car.lamps->at(key).node());
    return it == emission.end() ? -1.0 : it->second;
  }

  struct Sound {
    std::string bank;
    double volume, audible;
    std::vector<std::string> match;
  };

  fs::path root;
  engine::NodePath scene{"render"};
  std::map<const engine::Node*, double> emission;
  std::optional<double> hour = 12.0;
  int block = 0;
  std::vector<Sound> sounds;
  const glm::dvec3 player{1000.0, 2000.0, 71.0};  // the district's origin
};

// Another world is silent: no console line, no report file, and a clock that stays at 0. A missing
// manifest also turns the layer off but says so once.
TEST_F(TrafficTest, other_worlds_and_missing_assets_stay_inert) {
  testsupport::ConsoleCapture console;
  {
    TrafficManager m(peers("elsewhere"));
    EXPECT_TRUE(m.inert());
    EXPECT_EQ(m.root.get_name(), "traffic");
    m.update(1.0, player);
    EXPECT_EQ(m.t, 0.0);
    m.cleanup();
  }
  EXPECT_TRUE(console.lines().empty());
  EXPECT_FALSE(fs::exists(root / "docs" / "TRAFFIC_REPORTS.md"));

  fs::remove(root / "assets/vehicles/manifest.json");
  EXPECT_TRUE(TrafficManager(peers()).inert());
  EXPECT_EQ(console.count("[traffic] assets/vehicles missing — traffic off"), 1);
}

TEST_F(TrafficTest, a_bad_district_asset_keeps_traffic_off_with_one_line) {
  testsupport::ConsoleCapture console;
  util::atomic_write(root / "docs/examples/melbourne_west_traffic.json",
                     std::regex_replace(std::string(DISTRICT), std::regex("\"cycle\": 30"), "\"cycle\": 0"));
  TrafficManager m(peers());
  EXPECT_TRUE(m.inert());
  ASSERT_EQ(console.lines().size(), 1u);
  EXPECT_EQ(console.lines()[0].rfind("[traffic] bad district asset ", 0), 0u) << console.text();
  EXPECT_NE(console.text().find("cycle must be above 0"), std::string::npos);
}

TEST_F(TrafficTest, lane_signals_spawnable_lanes_and_fleets) {
  TrafficManager m(peers());
  ASSERT_FALSE(m.inert());
  ASSERT_EQ(m.lane_signals.count("main"), 1u);
  // The stop at x = 198 is measured along main from its start at -190: 198 + 190 = 388.
  EXPECT_DOUBLE_EQ(m.lane_signals.at("main").stop_s, 388.0);
  EXPECT_EQ(m.lane_signals.count("nolane"), 0u);
  // Dead stays in the list although its way out is empty: its exit is the default 0.
  std::vector<std::string> spawnable;
  for (const Lane* l : m.spawnable) spawnable.push_back(l->id);
  EXPECT_EQ(spawnable, (std::vector<std::string>{"main", "dead", "feed"}))
      << "a negative exit is no place to spawn";
  // The lamp post is in the manifest too, but as a streetlamp it is no vehicle for the fleet;
  // length is the second of the blocks.
  ASSERT_EQ(m.day_fleet.size(), 1u);
  EXPECT_EQ(m.day_fleet[0].name, "sedan");
  EXPECT_EQ(m.day_fleet[0].length, 4.0);
}

TEST_F(TrafficTest, spawn_spot_is_strictly_inside_the_ring_and_may_touch_the_window) {
  TrafficManager m(peers());
  // With the player at 0, 0 the ring runs from 25 to 150 with both ends excluded, while the
  // window's edge at y = 60 counts as inside. 60.01 fails on the window alone.
  struct Case {
    double x, y;
    bool ok;
  } cases[] = {{25.0, 0.0, false},  {25.01, 0.0, true}, {0.0, -40.0, true},  {149.99, 0.0, true},
               {150.0, 0.0, false}, {0.0, 60.0, true},  {0.0, 60.01, false}, {-30, -60, true}};
  for (const Case& c : cases) EXPECT_EQ(m._spawn_spot_ok(c.x, c.y, 0.0, 0.0), c.ok) << c.x << "," << c.y;
}

TEST_F(TrafficTest, the_same_world_and_path_give_the_same_cars) {
  // Each run builds a fresh manager and replays 8 s. Positions and speeds are compared exactly, so
  // a choice that hung on more than the world and the path would show up.
  const auto run = [&] {
    TrafficManager m(peers());
    std::vector<std::tuple<std::string, double, double>> seen;
    for (int k = 0; k < 80; ++k) m.update(0.1, player);
    for (const auto& c : m.cars) seen.emplace_back(c->sim.lane, c->sim.s, c->sim.v);
    return std::make_pair(seen, m.slots);
  };
  const auto a = run(), b = run();
  EXPECT_FALSE(a.first.empty());
  EXPECT_EQ(a, b);
}

TEST_F(TrafficTest, budget_zero_hides_and_keeps_then_twenty_shows_the_same_cars) {
  TrafficManager m(peers());
  for (int k = 0; k < 40; ++k) m.update(0.1, player);
  const std::size_t n = m.cars.size();
  ASSERT_GT(n, 0u);
  const double t = m.t;
  m.set_budget(0);
  EXPECT_FALSE(m.enabled);
  EXPECT_TRUE(m.root.is_hidden());
  // 0 switches the layer off without becoming the budget, so the cars are not thinned out.
  EXPECT_EQ(m.budget, TRAFFIC_MAX);
  m.update(0.1, player);
  EXPECT_EQ(m.t, t) << "a disabled layer is frozen";
  m.set_budget(20);
  EXPECT_TRUE(m.enabled);
  EXPECT_FALSE(m.root.is_hidden());
  EXPECT_EQ(m.budget, 20);
  EXPECT_EQ(m.cars.size(), n);
}

TEST_F(TrafficTest, lowering_the_budget_drops_the_first_cars_in_spawn_order) {
  TrafficManager m(peers());
  m.spawn_cooldown = 1e9;
  // These pointers serve only as identities after the update, since most cars they name are gone
  // by then.
  std::vector<VisibleCar*> order;
  for (int k = 0; k < 40; ++k) order.push_back(&add_car(m, "main", 20.0 + 8.0 * k, 0.0));  // x = -170 + 8k
  order[0]->fade = 1.0;  // fading: counted in the surplus, never counted down
  m.set_budget(20);
  // With the player at local x 60, cars 1 to 4 lie beyond 190 blocks: they leave the ring
  // without counting, then the surplus of 20 takes cars 5 to 24.
  m.update(0.01, glm::dvec3(1060.0, 2000.0, 70.0));
  std::vector<VisibleCar*> kept, want{order[0]};
  for (const auto& c : m.cars) kept.push_back(c.get());
  // The surplus is 40 - 20, fixed before the four leave the ring, so 16 cars remain and not 20:
  // the fading one and cars 25 to 39.
  for (int k = 25; k < 40; ++k) want.push_back(order[std::size_t(k)]);
  EXPECT_EQ(kept, want);
}

TEST_F(TrafficTest, a_dead_end_fades_gliding_on_and_is_reported) {
  TrafficManager m(peers());
  m.spawn_cooldown = 1e9;
  // Half a block before the end at 5 blocks/s, so 0.2 s carries it past.
  VisibleCar& car = add_car(m, "dead", 99.5, 5.0);
  m.update(0.2, player);
  ASSERT_TRUE(car.fade);
  EXPECT_EQ(car.next_id, std::string());
  EXPECT_FALSE(car.lamps) << "a fading car has lost its lamps";
  const double x0 = car.local.x, v = car.sim.v;
  m.update(0.5, player);
  EXPECT_NEAR(car.local.x - x0, v * 0.5, 1e-9) << "it glides straight on at its frozen speed";
  // The fade runs from 1.2 s down and gives alpha as the share left: 1.2 - 0.5 = 0.7.
  EXPECT_NEAR(car.np.get_color_scale().a, 0.7 / 1.2, 1e-6);
  // 0.8 s is more than the 0.7 left. The car is destroyed here, so the checks that follow read the
  // incident list and no longer the reference.
  m.update(0.8, player);
  EXPECT_TRUE(m.cars.empty()) << "dropped when the fade ends";
  ASSERT_EQ(m.incidents.size(), 1u);
  EXPECT_EQ(m.incidents[0].second.kind, "dead_end");
  EXPECT_EQ(m.incidents[0].second.street, "?");
  // The place is the lane's end, (50, 30); the world pair adds the anchor's 1000 and 2000. The
  // lane has no name, so the street is a question mark.
  EXPECT_EQ(m.incidents[0].second.local, (std::array<long long, 2>{50, 30}));
  EXPECT_EQ(m.incidents[0].second.world, (std::array<long long, 2>{1050, 2030}));
}

TEST_F(TrafficTest, lane_ends_at_the_window_edge_leave_without_a_report) {
  TrafficManager m(peers());
  m.spawn_cooldown = 1e9;
  m.lane_signals.clear();
  add_car(m, "main", 388.9, 5.0);
  // The player stands at local x 150, about 49 from the car. From the origin it would be 199 away,
  // beyond the 190 at which cars leave the ring.
  m.update(0.1, glm::dvec3(1150.0, 2000.0, 70.0));
  ASSERT_TRUE(m.cars.front()->fade);
  EXPECT_TRUE(m.incidents.empty()) << "the lane ends within 1.5 of the window's edge";
}

TEST_F(TrafficTest, a_held_car_waits_with_brake_lamps_and_is_reported_every_twelve_seconds) {
  TrafficManager m(peers());
  m.spawn_cooldown = 1e9;
  VisibleCar& held = add_car(m, "feed", 99.9, 2.0);
  VisibleCar& blocker = add_car(m, "onto", 2.0, 0.0);
  // A fading car keeps its frozen speed, here 0, so it neither drives off nor ends its fade during
  // the test.
  blocker.fade = 1e9;  // stands in the entry for good
  // 13 s: the wait has passed 12 s once. The 125 steps further on bring it to 25.5 s and past 24,
  // so the same incident counts a second hit.
  for (int k = 0; k < 130; ++k) m.update(0.1, player);
  EXPECT_EQ(held.sim.lane, "feed");
  EXPECT_EQ(held.sim.s, 100.0);
  EXPECT_EQ(held.sim.v, 0.0);
  EXPECT_TRUE(held.braking);
  EXPECT_EQ(lamp(held, "brake"), 1.3);
  ASSERT_EQ(m.incidents.size(), 1u);
  EXPECT_EQ(m.incidents[0].second.kind, "blocked_entry");
  EXPECT_EQ(m.incidents[0].second.n, 1);
  for (int k = 0; k < 125; ++k) m.update(0.1, player);
  EXPECT_EQ(m.incidents[0].second.n, 2);
}

TEST_F(TrafficTest, incidents_merge_in_four_by_four_cells_and_the_report_is_written_once) {
  TrafficManager m(peers());
  const Lane& main = *m.asset->lane("main");
  // The time kept is that of the first report: 12.34 prints as 12.3 s, while the heading uses the
  // clock at the flush, 100.4, as 100 s.
  m.t = 12.34;
  // 5.9 and 6.2 are cut to 5 and 6, and both fall in cell 1 of 4 by 4. The first hit sets the
  // place shown in the report; a later one in the same cell only raises the count.
  m._report("stuck", main, 5.9, 6.2);
  m._report("stuck", main, 4.0, 7.9);    // the same cell (1, 1)
  m._report("stuck", main, -0.5, -0.5);  // truncates to (0, 0): cell (0, 0)
  m._report("stuck", main, -1.0, -4.0);  // cell (-1, -1)
  m._report("dead_end", main, 5, 6);
  m._report("blocked_entry", main, 5, 6);
  m._report("obstructed", main, 5, 6);
  m._report("obstructed", main, -3.0, -1.0);
  m._report("obstructed", main, -3.0, -1.0);
  ASSERT_EQ(m.incidents.size(), 7u);
  EXPECT_EQ(m.incidents[0].second.n, 2);
  m.t = 100.4;
  const fs::path file = root / "docs" / "TRAFFIC_REPORTS.md";
  util::atomic_write(file, std::string("# earlier\n"));
  // The second call must add nothing, which the comparison of the text to its end proves.
  m.flush_reports();
  m.flush_reports();
  const std::string text = util::read_text(file);
  const std::regex heading(
      R"(\n## melbourne — session \d{4}-\d{2}-\d{2}, 7 distinct incidents \(100 s simulated\)\n)");
  EXPECT_TRUE(std::regex_search(text, heading)) << text;
  const std::string rows = text.substr(text.find("| kind"));
  // Rows go by kind, then by hits from high to low. The two stuck rows with one hit each keep the
  // order in which they were reported.
  EXPECT_EQ(rows,
            "| kind | street | lane | local | world | hits | first at |\n"
            "|---|---|---|---|---|---|---|\n"
            "| blocked_entry | Main St | main | 5,6 | 1005,2006 | 1 | 12.3 s |\n"
            "| dead_end | Main St | main | 5,6 | 1005,2006 | 1 | 12.3 s |\n"
            "| obstructed | Main St | main | -3,-1 | 997,1999 | 2 | 12.3 s |\n"
            "| obstructed | Main St | main | 5,6 | 1005,2006 | 1 | 12.3 s |\n"
            "| stuck | Main St | main | 5,6 | 1005,2006 | 2 | 12.3 s |\n"
            "| stuck | Main St | main | 0,0 | 1000,2000 | 1 | 12.3 s |\n"
            "| stuck | Main St | main | -1,-4 | 999,1996 | 1 | 12.3 s |\n");
  EXPECT_EQ(text.rfind("# earlier\n\n## ", 0), 0u) << "appended after an empty line";
}

TEST_F(TrafficTest, a_report_file_grown_large_keeps_its_newest_sessions) {
  TrafficManager m(peers());
  m._report("stuck", *m.asset->lane("main"), 5.9, 6.2);
  const fs::path file = root / "docs" / "TRAFFIC_REPORTS.md";
  std::string old;
  // Grows the text until it is just above the limit, so the flush has to cut it.
  for (int i = 0; old.size() <= TRAFFIC_REPORTS_MAX_BYTES; ++i)
    old += "\n## old session " + std::to_string(i) + "\n\n| kind |\n|---|\n| stuck |\n";
  util::atomic_write(file, old);
  m.flush_reports();
  const std::string text = util::read_text(file);
  // The file shrinks to about half the limit, with 1000 bytes allowed for the session just added.
  EXPECT_LE(text.size(), TRAFFIC_REPORTS_MAX_BYTES / 2 + 1000);
  EXPECT_EQ(text.rfind("## old session ", 0), 0u) << "starts with a whole session";
  EXPECT_NE(text.find("## melbourne — session "), std::string::npos);
  EXPECT_NE(text.find(old.substr(old.size() - 200)), std::string::npos) << "the newest old sessions stay";
}

TEST_F(TrafficTest, obstruction_is_found_by_the_light_sample) {
  block = 1;
  TrafficManager m(peers());
  m.spawn_cooldown = 1e9;
  // At s = 190 the car stands at x = 0, the player's own spot, and block_at answers 1 for whatever
  // cell is asked.
  add_car(m, "main", 190.0, 0.0);
  m.update(0.1, player);
  m.update(0.6, player);
  ASSERT_FALSE(m.incidents.empty());
  EXPECT_EQ(m.incidents[0].second.kind, "obstructed");
}

TEST(TrafficLamps, night_rule) {
  // Night runs over midnight, from 19.0 inclusive to 6.5 exclusive, so it is an either-or of two
  // comparisons and not a range.
  struct Case {
    double hour;
    bool on;
  } cases[] = {{19.0, true}, {6.5, false}, {6.49, true}, {18.99, false}, {0.0, true}, {12.0, false}};
  for (const Case& c : cases) EXPECT_EQ(headlamps_on(c.hour), c.on) << c.hour;
}

TEST_F(TrafficTest, brake_and_tail_lamps_by_night_and_day) {
  hour = 21.0;
  TrafficManager m(peers());
  m.spawn_cooldown = 1e9;
  VisibleCar& car = add_car(m, "main", 100.0, 10.0);
  m.update(0.1, player);  // the night rule turns on: head lamps lit
  EXPECT_TRUE(car.lit);
  EXPECT_EQ(lamp(car, "headlight"), 2.2);
  m._set_brakelamps(car, true, false);
  EXPECT_EQ(lamp(car, "brake"), 1.3);
  // The brake lamp doubles as tail light: released, it falls to 0.45 while the head lamps are on,
  // and to 0 once they are off.
  m._set_brakelamps(car, false, false);
  EXPECT_EQ(lamp(car, "brake"), 0.45) << "the tail light at night";
  m._set_headlamps(car, false);
  EXPECT_EQ(lamp(car, "brake"), 0.0);
  EXPECT_EQ(lamp(car, "headlight"), 0.0);

  hour = 12.0;
  car.sim.v = 0.0;  // standing still (below 0.3) keeps the brake lamps lit
  // A step of 0.01 s adds at most 2.5 * 0.01 = 0.025 to the speed, so the car stays below 0.3.
  m.update(0.01, player);
  EXPECT_TRUE(car.braking);
  EXPECT_EQ(lamp(car, "brake"), 1.3);
  hour = -1.0;  // reads as 23.0
  m.update(0.1, player);
  EXPECT_TRUE(m.night);
}

TEST_F(TrafficTest, signal_heads_show_one_lit_lamp_that_follows_the_group) {
  TrafficManager m(peers());
  ASSERT_EQ(m.heads.size(), 1u);
  const auto lit = [&] {
    std::vector<std::string> on;
    // at() throws for a lamp without an entry, so unlit lamps must have been set to 0 and not left
    // out.
    for (const auto& [colour, np] : m.heads[0].lamps)
      if (emission.at(np.node()) > 0.0) on.push_back(colour);
    return on;
  };
  ASSERT_EQ(m.heads[0].lamps.size(), 3u);
  EXPECT_EQ(lit(), std::vector<std::string>{"green"});
  EXPECT_EQ(m.heads[0].lamps.at("red").get_color_scale(), glm::vec4(0.22f, 0.22f, 0.22f, 1.0f));
  // 0.125 has an exact binary form, so 80 steps sum to precisely 10.0 and the change of light
  // falls on a known frame.
  for (int k = 0; k < 79; ++k) m.update(0.125, player);  // t = 9.875: still green
  EXPECT_EQ(lit(), std::vector<std::string>{"green"});
  m.update(0.125, player);  // 10.0: yellow on this frame
  EXPECT_EQ(lit(), std::vector<std::string>{"amber"});
  EXPECT_EQ(emission.at(m.heads[0].lamps.at("amber").node()), LAMP_EMISSION);
  m.cleanup();
  EXPECT_TRUE(emission.empty()) << "every emission entry is cleared";
}

TEST_F(TrafficTest, street_lamps_follow_the_night_rule) {
  TrafficManager m(peers());
  ASSERT_EQ(m.streetlamp_glows.size(), 1u);
  EXPECT_EQ(emission.at(m.streetlamp_glows[0].node()), 0.0);
  hour = 20.0;
  m.update(0.1, player);
  EXPECT_EQ(emission.at(m.streetlamp_glows[0].node()), 2.2);
}

TEST_F(TrafficTest, brake_sounds_at_b_two) {
  TrafficManager m(peers());
  // The speed falls from 3.0 within 0.1 s: to 2.8 is a braking of 2 and gives the light sound, to
  // 2.7 is 3 and gives the squeal.
  struct Case {
    double v_after;
    std::string match0;
    double volume;
  } cases[] = {{2.8, "lite", 0.55}, {2.7, "squeal", 0.7}};
  for (const Case& c : cases) {
    sounds.clear();
    VisibleCar car(1);
    car.heard = true;
    car.sim.v = c.v_after;
    // The last argument is the squared distance: 30 blocks, inside the audible 40.
    m._car_sounds(car, 0.1, 3.0, GREEN, std::nullopt, false, {}, 30.0 * 30.0);
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(sounds[0].bank, "traffic/brake");
    EXPECT_EQ(sounds[0].match[0], c.match0);
    EXPECT_EQ(sounds[0].volume, c.volume);
    EXPECT_EQ(sounds[0].audible, 40.0);
    m._car_sounds(car, 2.9, 3.0, GREEN, std::nullopt, false, {}, 30.0 * 30.0);
    car.sim.v = c.v_after;
    // 2.9 + 0.1 - 1e-9 stays a hair under 3 s, so a braking as hard as the first is still silent.
    m._car_sounds(car, 0.1 - 1e-9, 3.0, GREEN, std::nullopt, false, {}, 30.0 * 30.0);
    EXPECT_EQ(sounds.size(), 1u) << "no second brake sound within 3 s";
  }
}

TEST_F(TrafficTest, pass_by_rearms_only_beyond_sixty_eight) {
  TrafficManager m(peers());
  VisibleCar car(1);
  car.kind = "bus";
  car.sim.v = 6.0;
  // Speed is 6 before and after, so no braking sound mixes in.
  const auto at = [&](double d) { m._car_sounds(car, 0.1, 6.0, GREEN, std::nullopt, false, {}, d * d); };
  at(59.0);
  at(64.0);
  at(59.0);  // hovering between 60 and 68: no second
  ASSERT_EQ(sounds.size(), 1u);
  EXPECT_EQ(sounds[0].bank, "traffic/passby_heavy");
  EXPECT_EQ(sounds[0].match, std::vector<std::string>{"bus"});
  EXPECT_EQ(sounds[0].audible, 72.0);
  // 68 itself rearms the car and 60 itself is near enough to sound.
  at(68.0);
  at(60.0);
  EXPECT_EQ(sounds.size(), 2u);
}

TEST(TrafficTemplates, lamp_splitting_by_code_and_by_palette) {
  const TemplateArrays arrays = template_arrays(car_arrays());
  const LampSplit split = split_by_code(arrays, {"headlight", "brake"});
  ASSERT_EQ(split.lamps.size(), 2u);
  EXPECT_EQ(split.lamps[0].first, "headlight");
  EXPECT_EQ(split.lamps[0].second, (std::vector<std::uint32_t>{3, 4, 5}));
  EXPECT_EQ(split.lamps[1].second, (std::vector<std::uint32_t>{6, 7, 8}));
  EXPECT_EQ(split.body, (std::vector<std::uint32_t>{0, 1, 2, 9, 10, 11}))
      << "a mixed triangle stays in the body";
  // 12 indices less the 3 of brake: the headlight triangle falls back to the body.
  EXPECT_EQ(split_by_code(arrays, {"brake"}).body.size(), 9u)
      << "a lamp the manifest does not give stays body";

  const LampSplit head = split_by_palette(template_arrays(head_arrays()));
  ASSERT_EQ(head.lamps.size(), 3u);
  EXPECT_EQ(head.lamps[1].first, "amber");
  // Triangles 1 and 3 join in one amber lamp, pure and near colour alike.
  EXPECT_EQ(head.lamps[1].second, (std::vector<std::uint32_t>{3, 4, 5, 9, 10, 11}));
  EXPECT_EQ(head.body, (std::vector<std::uint32_t>{12, 13, 14}));
}

TEST_F(TrafficTest, lamp_children_share_the_template_vertex_table) {
  TrafficManager m(peers());
  const auto& tpl = m._template("sedan");
  ASSERT_TRUE(tpl);
  EXPECT_EQ(tpl->lamp_keys, (std::vector<std::string>{"headlight", "brake"}));
  const auto geoms = tpl->node.find_all_matches("**/+geom");
  ASSERT_EQ(geoms.size(), 3u);
  const auto data = [](const engine::NodePath& np) {
    return np.node()->payload_as<engine::GeomNode>()->get_geom(0)->vertex_data();
  };
  EXPECT_EQ(data(geoms[0]), data(geoms[2]));
  EXPECT_EQ(geoms[2].get_name(), "sedan");
  EXPECT_EQ(&m._template("sedan"), &tpl) << "built once";
}

TEST_F(TrafficTest, bad_template_arrays_skip_the_template_with_one_line) {
  struct Case {
    const char* what;
    // Each spoiler replaces one array and leaves the others valid. The 12 vertices make 11 the
    // highest index, so 12 is the first refused.
    std::function<void(util::Npz&)> spoil;
    const char* says;
  } cases[] = {
      {"float64 verts", [](util::Npz& z) { z.add("verts", z.at("verts").astype(util::DType::f8)); },
       "float32"},
      {"index past the end",
       [](util::Npz& z) {
         auto i = z.at("indices");
         i.view<std::int32_t>()[4] = 12;
         z.add("indices", std::move(i));
       },
       "not below the vertex count"},
      {"short normals",
       [](util::Npz& z) {
         z.add("normals", util::Array(util::DType::f4, {3, 3}));
       },
       "vertex count"},
      {"short lamp", [](util::Npz& z) { z.add("lamp", util::Array(util::DType::u1, {2})); }, "vertex count"},
      {"indices not triples", [](util::Npz& z) { z.add("indices", util::Array(util::DType::i4, {4})); },
       "(M, 3)"},
  };
  for (const Case& c : cases) {
    util::Npz z = car_arrays();
    c.spoil(z);
    util::npz_save(root / "assets/vehicles/sedan.npz", z);
    // Made before the manager so that a line printed during its construction is counted too.
    testsupport::ConsoleCapture console;
    TrafficManager m(peers());
    EXPECT_FALSE(m._template("sedan")) << c.what;
    ASSERT_EQ(console.count("[traffic] template sedan skipped"), 1) << c.what << console.text();
    EXPECT_NE(console.text().find(c.says), std::string::npos) << c.what << console.text();
    EXPECT_FALSE(m._spawn_one(player.x + 100.0, player.y)) << "a skipped template spawns nothing";
  }
}

}  // namespace
}  // namespace qorvale
