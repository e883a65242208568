/*
 * Checks the rules for where a block may be put and what keeps it there. placement_ok judges a
 * block by the cells below and above it, fixture_supported asks a callback about neighbouring
 * cells, and door_paired looks at the two ids around a door leaf. No world is needed: the tests
 * pass ids, or a small lambda that plays the neighbourhood.
 */
#include "game/world/placement.h"

#include <gtest/gtest.h>

#include <set>

namespace qorvale {
namespace {

struct PlaceCase {
  const char* block;
  const char* below;
  // Empty means the cell above is not told, which differs from "air": seagrass on sand passes when
  // nothing is told and fails under air.
  std::optional<const char*> above;
  bool ok;
};

TEST(Placement, plant_classes_by_the_cells_around_them) {
  // Rows that differ in one cell show which cell decides. Seagrass on sand passes under water and
  // fails under air, and on water it fails even with water above.
  const PlaceCase cases[] = {
      {"water_lily", "water_flow_4", std::nullopt, true},
      {"water_lily", "water_flow_1", std::nullopt, true},
      {"water_lily", "water", "air", true},
      {"water_lily", "stone", std::nullopt, false},
      {"water_lily", "lava", std::nullopt, false},
      {"reed", "sand", std::nullopt, true},
      {"reed", "water", std::nullopt, true},
      {"reed", "air", std::nullopt, false},
      {"reed", "tall_grass", std::nullopt, false},
      {"seagrass", "sand", "water", true},
      {"seagrass", "sand", std::nullopt, true},
      {"seagrass", "sand", "air", false},
      {"seagrass", "water", "water", false},
      {"kelp", "gravel", "water_flow_2", true},
      {"torch", "glass", "air", true},
      {"torch", "oak_leaves", std::nullopt, true},
      {"torch", "oak_slab", std::nullopt, true},
      {"torch", "fence_wood", std::nullopt, true},
      {"torch", "water", std::nullopt, false},
      {"torch", "lava", std::nullopt, false},
      {"torch", "poppy", std::nullopt, false},
      {"tree_oak", "grass", "air", true},
      {"tree_oak", "air", "air", false},
  };
  // Air has no record, so block_id would throw for it; it is mapped by hand.
  auto id = [](const char* name) -> BlockId {
    return std::string_view(name) == "air" ? AIR : block_id(name);
  };
  for (const PlaceCase& c : cases) {
    std::optional<BlockId> above;
    if (c.above) above = id(*c.above);
    EXPECT_EQ(placement_ok(id(c.block), id(c.below), above), c.ok)
        << c.block << " on " << c.below << " under " << c.above.value_or("(none)");
  }
}

TEST(Placement, ids_without_a_record_are_safe) {
  EXPECT_TRUE(placement_ok(AIR, block_id("stone")));
  // An id without a record counts as neither a footing for the torch nor water over the seagrass,
  // so both are refused.
  EXPECT_FALSE(placement_ok(block_id("torch"), 60000));
  EXPECT_FALSE(placement_ok(block_id("seagrass"), block_id("sand"), 60000));
}

TEST(FixtureSupport, fixtures_are_the_nine_hanging_rows) {
  std::set<int> fixtures;
  // Scans the whole id space, so a flag set on an id without a record would show up too.
  for (int id = 0; id < ID_SPACE; ++id)
    if (FIXTURE()[id]) fixtures.insert(id);
  EXPECT_EQ(fixtures, (std::set<int>{159, 190, 192, 193, 194, 500, 501, 502, 800}));
}

// A neighbourhood where only the listed offsets hold solid blocks.
auto solid_only(std::set<Offset> solid, std::vector<Offset>* asked = nullptr) {
  // The lambda owns its set, so a temporary may be passed in. The log is only pointed to and must
  // outlive the lambda.
  return [solid = std::move(solid), asked](const Offset& o) {
    if (asked) asked->push_back(o);
    return solid.contains(o);
  };
}

TEST(FixtureSupport, each_fixture_hangs_from_its_own_neighbours) {
  const Offset below{0, 0, -1}, above{0, 0, 1}, east{1, 0, 0}, south{0, -1, 0};
  struct Case {
    const char* fixture;
    // Any offset not listed here answers false. A case that fails with solid neighbours shows that
    // those do not count: a sconce with solid cells below and above still has no hold.
    std::set<Offset> solid;
    bool held;
  };
  const Case cases[] = {
      {"bell", {above}, true},
      {"bell", {below}, false},
      {"bell", {east}, false},
      {"lantern", {above}, true},
      {"lantern", {below}, true},
      {"lantern", {east}, false},
      {"wall_sconce", {south}, true},
      {"wall_sconce", {below, above}, false},
      {"tapestry_gold", {east}, true},
      {"wall_plaque", {}, false},
      {"lift_button", {south}, true},
      {"sign_post", {below}, true},
      {"sign_post", {above, east}, false},
      {"rope_barrier", {below}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fixture_supported(block_id(c.fixture), solid_only(c.solid)), c.held) << c.fixture;
}

TEST(FixtureSupport, sconce_beside_glass_stays_until_every_side_is_gone) {
  // Glass is solid, so it holds a sconce like any wall.
  const BlockId glass = block_id("glass");
  std::map<Offset, BlockId> around{{{1, 0, 0}, AIR},  {{0, 1, 0}, glass}, {{-1, 0, 0}, AIR},
                                   {{0, -1, 0}, AIR}, {{0, 0, 1}, glass}, {{0, 0, -1}, glass}};
  // Reads the map by reference, so the later change to it is seen by the same lambda. at() throws
  // if the rule asks about a cell outside the six neighbours.
  auto solid_at = [&](const Offset& o) { return SOLID()[around.at(o)]; };
  EXPECT_TRUE(fixture_supported(block_id("wall_sconce"), solid_at));
  around[{0, 1, 0}] = block_id("torch");  // not solid
  // Glass still fills the cells above and below, but a sconce is held only from its sides.
  EXPECT_FALSE(fixture_supported(block_id("wall_sconce"), solid_at));
}

TEST(FixtureSupport, offsets_are_tried_in_order_and_the_first_solid_ends_the_test) {
  std::vector<Offset> asked;
  EXPECT_TRUE(fixture_supported(block_id("wall_sconce"), solid_only({{-1, 0, 0}}, &asked)));
  // The third offset is solid, so the search ends there and the south side, {0, -1, 0}, is not
  // asked.
  EXPECT_EQ(asked, (std::vector<Offset>{{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}}));
  asked.clear();
  EXPECT_TRUE(fixture_supported(block_id("lantern"), solid_only({{0, 0, -1}}, &asked)));
  // The lantern asks below first; being solid, that cell settles it and the one above is not
  // asked.
  EXPECT_EQ(asked, (std::vector<Offset>{{0, 0, -1}}));
}

TEST(DoorPaired, a_leaf_keeps_its_pair_or_its_sill) {
  const BlockId door = block_id("door_wood"), stone = block_id("stone");
  // A leaf is paired in two ways: a door below it, or a door above it with a sill that can carry
  // it below. The leaf's own id is not passed.
  struct Case {
    BlockId below, above;
    bool paired;
  };
  for (const Case& c : {Case{door, AIR, true},    // a top half on its base
                        Case{stone, door, true},  // a base on its sill under its top half
                        Case{stone, AIR, false},  // a base that lost its top half
                        Case{AIR, door, false},   // a base that lost its sill
                        Case{AIR, AIR, false}, Case{block_id("poppy"), door, false}})  // a plant is no sill
    EXPECT_EQ(door_paired(c.below, c.above), c.paired) << c.below << " " << c.above;
}

}  // namespace
}  // namespace qorvale
