/*
 * Checks which listed doors get a floating marker, where it hangs and when it is hidden. The list
 * travels through the world's "door_markers" meta entry and the doors through its blocks;
 * DoorMarkers brings the two together in update(), so a test changes the world, the player or the
 * film flag first and ticks afterwards. Refreshes are spaced out in time, which is why many ticks
 * here last 0.5 s.
 */
#include "game/living/doormarkers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "game/world/blocks.h"
#include "tests/game/world/world_test_fixture.h"

namespace qorvale::testing {
namespace {

class DoorMarkersTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    put_floor(0, 0, 1);
    world = std::make_unique<World>("w", 7);
    obtain_square(*world, 0, 0, 1);
    make();
  }
  // The lambdas read the fixture's fields when called, so a test moves the player or starts the
  // film by assigning player or cine, without building the markers again.
  void make() {
    DoorMarkersPeers p;
    p.render = render;
    p.player_pos = [this] { return player; };
    p.cine_active = [this] { return cine; };
    markers = std::make_unique<DoorMarkers>(std::move(p), *world);
  }
  void door(int x, int y, int z, const std::string& name = "door_wood") {
    world->set_block(x, y, z, block_id(name));
    world->set_block(x, y, z + 1, block_id(name));
  }
  void list(const MetaJson& entries) { world->set_meta("door_markers", entries); }
  // Points into the live map, or is null for a cell without an entry. The pointer holds only while
  // that entry stays, so look it up again after changing the list.
  const DoorMarkers::Marker* at(int x, int y, int z) const {
    const auto it = markers->markers().find({x, y, z});
    return it == markers->markers().end() ? nullptr : &it->second;
  }
  bool shown(int x, int y, int z) const {
    const auto* m = at(x, y, z);
    return m && m->visible && !m->pivot.is_hidden();
  }

  engine::NodePath render{"render"};
  std::unique_ptr<World> world;
  // Declared after world, so it is destroyed before the world it was built on.
  std::unique_ptr<DoorMarkers> markers;
  glm::dvec3 player{8.0, 8.0, 1.0};
  bool cine = false;
};

TEST_F(DoorMarkersTest, an_east_door_floats_its_diamond_out_and_above_and_it_bobs) {
  door(10, 20, 130);
  list(MetaJson::array({{{"cell", {10, 20, 130}}, {"label", "shop"}}}));
  markers->update(0.0);
  const auto* m = at(10, 20, 130);
  ASSERT_TRUE(m);
  EXPECT_TRUE(shown(10, 20, 130));
  // pos is the resting point: 0.55 east of the cell's centre (10.5 + 0.55) and 2.45 above its z.
  // The bob moves the pivot around it by 0.08 either way.
  EXPECT_NEAR(m->pos.x, 11.05, 1e-9);
  EXPECT_NEAR(m->pos.y, 20.5, 1e-9);
  EXPECT_NEAR(m->pos.z, 132.45, 1e-9);
  double lowest = 1e9, highest = -1e9;
  for (int i = 0; i < 300; ++i) {
    markers->update(1.0 / 60.0);
    const double z = m->pivot.get_pos().z;
    lowest = std::min(lowest, z);
    highest = std::max(highest, z);
  }
  EXPECT_NEAR(highest, 132.45 + 0.08, 2e-3);
  EXPECT_NEAR(lowest, 132.45 - 0.08, 2e-3);
  // 5 s at 80 degrees a second is 400 degrees, which wraps to 40.
  EXPECT_NEAR(m->pivot.get_hpr().x, std::fmod(300.0 / 60.0 * 80.0, 360.0), 1e-3);

  // Opening the door keeps the marker where it was: the facing is shared.
  world->set_block(10, 20, 130, block_id("door_wood_open"));
  markers->update(0.5);
  EXPECT_NEAR(at(10, 20, 130)->pos.x, 11.05, 1e-9);
  // Broken: hidden at the next tick, the entry still listed.
  world->set_block(10, 20, 130, AIR);
  // Only the lower block was replaced. The upper half at z 131 is still a door and does not keep
  // the marker up.
  markers->update(0.5);
  EXPECT_FALSE(shown(10, 20, 130));
  // Dropped from the meta: gone.
  list(MetaJson::array());
  markers->update(0.5);
  EXPECT_EQ(at(10, 20, 130), nullptr);
}

TEST_F(DoorMarkersTest, range_is_planar_from_the_shifted_position_and_inclusive) {
  door(10, 20, 130);
  list(MetaJson::array({{{"cell", {10, 20, 130}}}}));
  markers->update(0.0);
  const glm::dvec3 pos = at(10, 20, 130)->pos;
  // With x on the shifted 11.05 the planar distance is 140. Measured from the cell's centre at
  // 10.5 it would come out slightly above 140 and the marker would be hidden.
  player = {pos.x, pos.y - 140.0, -500.0};  // height plays no part
  markers->update(0.5);
  EXPECT_TRUE(shown(10, 20, 130));
  player = {pos.x, pos.y - 140.01, 1.0};
  markers->update(0.5);
  EXPECT_FALSE(shown(10, 20, 130));
}

TEST_F(DoorMarkersTest, a_door_in_a_chunk_that_becomes_resident_shows_within_a_tick) {
  list(MetaJson::array({{{"cell", {100, 4, 70}}}}));
  markers->update(0.0);
  ASSERT_TRUE(at(100, 4, 70));
  // The listed cell has its entry already, but stays hidden while chunk (6, 0) is not resident.
  EXPECT_FALSE(shown(100, 4, 70));
  world->obtain_blocks(6, 0);
  door(100, 4, 70);
  player = {100.0, 4.0, 70.0};
  // The first 0.25 s falls short of the next refresh; the second completes it.
  markers->update(0.25);
  EXPECT_FALSE(shown(100, 4, 70));
  markers->update(0.25);
  EXPECT_TRUE(shown(100, 4, 70));
}

TEST_F(DoorMarkersTest, malformed_entries_are_passed_over_and_fractions_truncate) {
  door(10, 20, 130);
  door(3, 3, 1, "door_wood_n");
  MetaJson entries = MetaJson::array();
  entries.push_back({{"label", "no cell"}});
  entries.push_back({{"cell", {10, 20}}});
  entries.push_back({{"cell", "10,20,130"}});
  // The list is handed over as values in memory, so it can carry a NaN, which JSON text cannot.
  entries.push_back({{"cell", {std::numeric_limits<double>::quiet_NaN(), 20, 130}}});
  entries.push_back({{"cell", {10.7, 20, 130}}});
  entries.push_back({{"cell", {3, 3, 1}}});
  entries.push_back("door");
  list(entries);
  markers->update(0.0);
  // The two survivors are 10.7, cut to cell 10 where the door stands, and the plain (3, 3, 1).
  EXPECT_EQ(markers->markers().size(), 2u);
  EXPECT_TRUE(shown(10, 20, 130));
  EXPECT_TRUE(shown(3, 3, 1));
  EXPECT_NEAR(at(3, 3, 1)->pos.y, 4.05, 1e-9);  // facing north
}

TEST_F(DoorMarkersTest, the_film_camera_hides_them_with_the_clock_held_and_the_knob_refreshes_at_once) {
  door(10, 20, 130);
  list(MetaJson::array({{{"cell", {10, 20, 130}}}}));
  markers->update(0.5);
  const double angle = markers->spin_deg();
  cine = true;
  for (int i = 0; i < 30; ++i) markers->update(0.1);
  EXPECT_TRUE(markers->root.is_hidden());
  EXPECT_DOUBLE_EQ(markers->spin_deg(), angle);
  cine = false;
  // A tick of zero length brings the root back without turning the markers, so the angle can be
  // compared exactly.
  markers->update(0.0);
  EXPECT_FALSE(markers->root.is_hidden());
  EXPECT_DOUBLE_EQ(markers->spin_deg(), angle);

  markers->set_enabled(false);
  EXPECT_TRUE(markers->root.is_hidden());
  door(3, 3, 1);
  list(MetaJson::array({{{"cell", {10, 20, 130}}}, {{"cell", {3, 3, 1}}}}));
  markers->update(0.1);
  EXPECT_EQ(at(3, 3, 1), nullptr);  // off: nothing runs
  markers->set_enabled(true);
  // Far less than a refresh interval: switching on makes the next tick read the list again.
  markers->update(0.01);
  EXPECT_TRUE(shown(3, 3, 1));
  markers->destroy();
  EXPECT_TRUE(markers->root.is_empty());
  EXPECT_TRUE(markers->markers().empty());
}

}  // namespace
}  // namespace qorvale::testing
