/*
 * Checks the lookup tables for blocks against ids and values written out by hand: flags, fluid
 * levels, gate pairs, light, tree sizes, collision boxes and facing families. Flag tables are
 * turned into sets of ids, so an extra id fails as surely as a missing one. Where a table is too
 * long to list, its size is pinned and a few entries are sampled, so adding a block can mean
 * updating a count here. The last tests follow the facing order through the shape families to
 * prove that turning a block four times returns it.
 */
#include <gtest/gtest.h>

#include <set>

#include "game/world/blocklookup.h"
#include "tests/game/world/id_range.h"

namespace qorvale {
namespace {

using testing::range;

// Collects every id whose entry converts to true, over the whole id space, so ids without a block
// record are covered too.
template <class T>
std::set<int> ids_set(const IdTable<T>& table) {
  std::set<int> out;
  for (int id = 0; id < ID_SPACE; ++id)
    if (table[id]) out.insert(id);
  return out;
}

TEST(BlockLookup, flags_mirror_the_records_and_stay_neutral_outside_them) {
  for (const Block* b : block_defs()) {
    EXPECT_EQ(SOLID()[b->bid], b->solid) << b->name;
    EXPECT_EQ(OPAQUE()[b->bid], b->opaque) << b->name;
    EXPECT_EQ(TREE()[b->bid], b->tree) << b->name;
  }
  // The neutral values are white for tint, black for light and zero for level, so an id outside
  // the records can be looked up without a check first.
  for (int id : {0, 247, 913, 1000, 65535}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(SOLID()[id]);
    EXPECT_FALSE(OPAQUE()[id]);
    EXPECT_FALSE(WATER()[id]);
    EXPECT_FALSE(GROUND()[id]);
    EXPECT_EQ(LEVEL()[id], 0);
    EXPECT_EQ(TINT()[id], (Rgb{1.0f, 1.0f, 1.0f}));
    EXPECT_EQ(LIGHT_SEED()[id], (Rgb{0.0f, 0.0f, 0.0f}));
  }
}

TEST(BlockLookup, fluids_and_their_levels) {
  EXPECT_EQ(ids_set(WATER()), [] {
    auto s = range(230, 236);
    s.insert(12);
    return s;
  }());
  EXPECT_EQ(ids_set(LAVA()), [] {
    auto s = range(223, 229);
    s.insert(28);
    return s;
  }());
  // The full blocks 12 and 28 have level 8. Flowing levels fall by one per id: water is 237 - id,
  // so 233 gives 4, and lava is 230 - id, so 226 gives 4.
  const std::pair<int, int> levels[] = {{12, 8},  {28, 8},  {223, 7}, {230, 7}, {229, 1},
                                        {236, 1}, {226, 4}, {233, 4}, {0, 0},   {3, 0}};
  for (auto [id, level] : levels) EXPECT_EQ(LEVEL()[id], level) << id;
}

TEST(BlockLookup, gates_open_and_toggle_in_pairs) {
  auto open = range(704, 707);
  open.merge(range(712, 715));
  // The older gates alternate closed and open, so only the even ids from 78 to 84 are open. From
  // 700 on they come in runs of four, with the open id four above the closed one.
  open.insert({78, 80, 82, 84});
  EXPECT_EQ(ids_set(GATE_OPEN()), open);
  const auto& toggle = GATE_TOGGLE();
  // Twelve open ids, each paired with one closed id and stored in both directions.
  EXPECT_EQ(toggle.size(), 24u);
  const std::pair<int, int> pairs[] = {{77, 78}, {83, 84}, {700, 704}, {701, 705}, {711, 715}};
  for (auto [closed, opened] : pairs) {
    EXPECT_EQ(toggle.at(closed), opened);
    EXPECT_EQ(toggle.at(opened), closed);
  }
  // Covers the pairs not listed above: no entry may lead from open to open or from closed to
  // closed.
  for (auto [from, to] : toggle) EXPECT_NE(GATE_OPEN()[from], GATE_OPEN()[to]) << from;
}

TEST(BlockLookup, animal_ground_excludes_foliage_logs_fences_shapes_and_trees) {
  // The count guards the whole set; the ids below only sample both sides of it.
  EXPECT_EQ(ids_set(GROUND()).size(), 88u);
  for (int id : {10, 30, 9, 29, 20, 63, 77, 156, 100, 132, 154, 503, 99, 700})
    EXPECT_FALSE(GROUND()[id]) << id;
  for (int id : {1, 2, 26, 13, 62, 504}) EXPECT_TRUE(GROUND()[id]) << id;
}

TEST(BlockLookup, tint_light_and_placement_tables) {
  EXPECT_EQ(TINT()[3], (Rgb{1.0f, 1.0f, 1.0f}));
  EXPECT_EQ(TINT()[62], (Rgb{0.85f, 1.0f, 0.85f}));
  EXPECT_EQ(ids_set(FLAT_PLANT()), std::set<int>{175});
  EXPECT_EQ(ids_set(UNDERWATER()), (std::set<int>{406, 407}));
  EXPECT_EQ(ids_set(ANCHOR()), std::set<int>{173});
  EXPECT_EQ(ids_set(DOOR()), [] {
    auto s = range(700, 715);
    return s;
  }());
  EXPECT_EQ(ids_set(LIGHT()).size(), 19u);
  // Compares sizes only, so the next line also looks up one definition by id.
  EXPECT_EQ(SHAPE_DEF().size(), ids_set(SHAPED()).size());
  EXPECT_EQ(SHAPE_DEF().at(157)->name, "glass_pane");
}

TEST(BlockLookup, light_seeds_scale_with_radius_and_pad_is_14) {
  const std::pair<int, Rgb> seeds[] = {
      {24, {5.4756f, 3.942432f, 1.91646f}},         // torch, radius 11
      {25, {9.0f, 7.38f, 4.5f}},                    // glowstone, radius 13
      {159, {4.270968f, 3.331355f, 1.921936f}},     // lantern, radius 10
      {87, {1.4991098f, 2.6650841f, 3.33135504f}},  // home beacon, radius 9
  };
  for (const auto& [id, rgb] : seeds)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(LIGHT_SEED()[id][c], rgb[c], 1e-5) << id;
  EXPECT_EQ(LIGHT_SEED()[3], (Rgb{0, 0, 0}));
  EXPECT_EQ(BLOCKLIGHT_PAD(), 14);
  EXPECT_EQ(blocklight_pad_for(std::nullopt), 0);
  // The pad is the light radius plus one, and 0 where there is no light. The 14 above is
  // glowstone's 13 plus one.
  EXPECT_EQ(blocklight_pad_for(9.0), 10);
  EXPECT_EQ(blocklight_pad_for(15.0), 16);  // would stop the program at load
}

TEST(BlockLookup, tree_sizes_cover_every_tree_and_lamp_row) {
  const auto& size = TREE_SPRITE_SIZE();
  const auto& trunk = TREE_TRUNK_CELLS();
  for (int id : ids_set(TREE())) {
    // The maps are keyed by BlockId while the set holds plain ints, hence the cast.
    EXPECT_TRUE(size.contains(static_cast<BlockId>(id))) << id;
    EXPECT_TRUE(trunk.contains(static_cast<BlockId>(id))) << id;
  }
  EXPECT_EQ(size.size(), 36u);
  EXPECT_EQ(size.at(405), (std::array<float, 2>{13.5f, 12.4f}));
  EXPECT_EQ(trunk.at(405), 4);
  EXPECT_EQ(size.at(407), (std::array<float, 2>{0.7f, 3.3f}));
  EXPECT_EQ(trunk.at(407), 1);
  EXPECT_EQ(size.at(903), (std::array<float, 2>{3.8f, 3.8f}));
  EXPECT_EQ(size.at(909), (std::array<float, 2>{3.4f, 3.4f}));
  EXPECT_EQ(trunk.at(912), 1);
  EXPECT_EQ(trunk.at(185), 2);
}

TEST(BlockLookup, facing_tables) {
  // One full turn is e, n, w, s and back to e. Values outside it, such as "top", have no next
  // facing.
  EXPECT_EQ(CCW_NEXT("e"), "n");
  EXPECT_EQ(CCW_NEXT("n"), "w");
  EXPECT_EQ(CCW_NEXT("w"), "s");
  EXPECT_EQ(CCW_NEXT("s"), "e");
  EXPECT_EQ(CCW_NEXT("top"), std::nullopt);
  // The rectangle is x0, y0, x1, y1. North therefore means +Y and west means -X, which the box
  // cases below rely on.
  EXPECT_EQ(HIGH_HALF("n"), (Rect{0.0f, 0.5f, 1.0f, 1.0f}));
  EXPECT_EQ(HIGH_HALF("w"), (Rect{0.0f, 0.0f, 0.5f, 1.0f}));
  EXPECT_EQ(HIGH_HALF("bottom"), std::nullopt);
}

TEST(CollisionBoxes, count_by_shape_family) {
  std::map<std::string, int> by_shape;
  for (const auto& [id, boxes] : COLLISION_BOXES()) {
    ASSERT_TRUE(SOLID()[id]) << id;
    // Dereferences the optional shape, so every id in the box table must have one.
    ++by_shape[*block(id)->shape];
  }
  // The sum of the family counts below: 20 + 40 + 16 + 8 + 8 + 8 + 2 + 2 + 1.
  EXPECT_EQ(COLLISION_BOXES().size(), 105u);
  const std::map<std::string, int> expected{{"slab", 20},  {"stair", 40}, {"wedge", 16},
                                            {"hip", 8},    {"valley", 8}, {"wedge_top", 8},
                                            {"column", 2}, {"pane", 2},   {"net", 1}};
  EXPECT_EQ(by_shape, expected);
  for (int id : {700, 703, 708, 1, 177, 63}) EXPECT_FALSE(COLLISION_BOXES().contains(id)) << id;
}

TEST(CollisionBoxes, boxes_of_each_shape) {
  using Boxes = std::vector<Box>;
  // Corners are given as x0, y0, z0, x1, y1, z1, with z pointing up; this is the bottom half of a
  // cell.
  const Box lower{0, 0, 0, 1, 1, 0.5f};
  // A stair adds the upper half on its facing side, a hip only one upper quarter, and a valley
  // three quarters, made of a half and a quarter box. The order of the boxes counts in the
  // comparison.
  const std::pair<const char*, Boxes> cases[] = {
      {"oak_slab", {lower}},
      {"oak_slab_top", {{0, 0, 0.5f, 1, 1, 1}}},
      {"oak_stairs", {lower, {0.5f, 0, 0.5f, 1, 1, 1}}},
      {"oak_stairs_s", {lower, {0, 0, 0.5f, 1, 0.5f, 1}}},
      {"roof_slate_wedge_w", {lower, {0, 0, 0.5f, 0.5f, 1, 1}}},  // like a stair, not a slope
      {"roof_slate_hip", {lower, {0.5f, 0.5f, 0.5f, 1, 1, 1}}},
      {"roof_slate_hip_n", {lower, {0, 0.5f, 0.5f, 0.5f, 1, 1}}},       // high at -X+Y
      {"roof_slate_hip_w", {lower, {0, 0, 0.5f, 0.5f, 0.5f, 1}}},       // high at -X-Y
      {"roof_terracotta_hip_s", {lower, {0.5f, 0, 0.5f, 1, 0.5f, 1}}},  // high at +X-Y
      {"roof_slate_valley", {lower, {0.5f, 0, 0.5f, 1, 1, 1}, {0, 0.5f, 0.5f, 0.5f, 1, 1}}},
      {"roof_slate_valley_s", {lower, {0, 0, 0.5f, 1, 0.5f, 1}, {0.5f, 0.5f, 0.5f, 1, 1, 1}}},
      {"stone_brick_wedge_top_n", {{0, 0, 0.5f, 1, 1, 1}, {0, 0.5f, 0, 1, 1, 0.5f}}},
      {"marble_column", {{0.2f, 0.2f, 0, 0.8f, 0.8f, 1}}},
      {"net_mesh", {{0, 0, 0, 1, 1, 0.06f}}},
      {"iron_grille", {{0, 0.46f, 0, 1, 0.54f, 1}, {0.46f, 0, 0, 0.54f, 1, 1}}},
  };
  for (const auto& [name, boxes] : cases) EXPECT_EQ(COLLISION_BOXES().at(block_id(name)), boxes) << name;
}

TEST(ShapeFamilies, members_share_one_map_keyed_by_facing) {
  const auto& fam = SHAPE_FAMILY();
  // Collects addresses, not contents, so two equal maps stored separately would count as two
  // families.
  std::set<const FacingMap*> distinct;
  for (const auto& [id, map] : fam) distinct.insert(map);
  EXPECT_EQ(distinct.size(), 37u);

  const FacingMap* stairs = fam.at(100);
  for (int id = 100; id <= 103; ++id) EXPECT_EQ(fam.at(id), stairs);
  EXPECT_EQ(stairs->members, (decltype(stairs->members){{"e", 100}, {"n", 101}, {"w", 102}, {"s", 103}}));

  EXPECT_EQ(fam.at(133)->members, (decltype(stairs->members){{"bottom", 132}, {"top", 133}}));

  // This family's ids do not follow the e, n, w, s order of the stairs, so a facing has to be
  // looked up, not computed from the id.
  const FacingMap* twin = fam.at(909);
  EXPECT_EQ(twin, fam.at(908));
  EXPECT_EQ(twin->find("w"), 908);
  EXPECT_EQ(twin->find("s"), 909);

  // Closed and open doors are separate families.
  EXPECT_NE(fam.at(700), fam.at(704));
  EXPECT_EQ(fam.at(705)->find("e"), 704);
  EXPECT_EQ(fam.at(705)->find("s"), 707);
  EXPECT_EQ(fam.at(710)->find("n"), 709);

  EXPECT_EQ(fam.at(902)->find("s"), 903);
  for (int id : {1, 154, 157, 910, 223}) EXPECT_FALSE(fam.contains(id)) << id;
}

TEST(ShapeFamilies, four_turns_by_ccw_next_stay_in_the_family_and_come_back) {
  for (const auto& [id, map] : SHAPE_FAMILY()) {
    std::string facing = block(id)->facing.value_or("");
    if (!CCW_NEXT(facing)) continue;  // slabs
    BlockId turned = id;
    // For id 100 the path is 101, 102, 103 and back to 100. A family that lacks one of the four
    // facings stops at the assertion, before the missing value is read.
    for (int k = 0; k < 4; ++k) {
      facing = std::string(*CCW_NEXT(facing));
      auto next = map->find(facing);
      ASSERT_TRUE(next) << block(id)->name << " facing " << facing;
      EXPECT_EQ(SHAPE_FAMILY().at(*next), map);
      turned = *next;
    }
    EXPECT_EQ(turned, id) << block(id)->name;
  }
  // One turn checked by hand, since the loop would also pass if the turns ran the other way round.
  EXPECT_EQ(SHAPE_FAMILY().at(100)->find(*CCW_NEXT("e")), 101);
}

}  // namespace
}  // namespace qorvale
