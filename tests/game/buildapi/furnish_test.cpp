/*
 * Checks how furnished rooms are fitted to a building, entered in a world's interiors registry and
 * taken out again. The RoomPlan tests work on plans built in memory; the others use a fixture that
 * writes a plan and an asset manifest to scratch folders and opens a world. An install answers
 * with a report: refusals reject it and leave the registry unwritten, while warnings let it pass.
 * What it accepts goes into index.json and a file per building, which the tests read back from
 * disk.
 */
#include "game/buildapi/furnish.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "game/buildapi/roomplan.h"
#include "game/world/blocks.h"
#include "game/world/world.h"
#include "game/world/world_test_fixture.h"
#include "util/fs.h"
#include "util/json.h"

namespace qorvale::testing {
namespace {

using util::Json;

// A saves folder and an assets folder of its own, holding the room plan "den": a 9 x 13 x 5
// bay whose sofa stands against the middle of the west wall and whose shelf hangs above it.
class FurnishTest : public WorldTest {
 protected:
  // The order matters: the base fixture comes first, the old ASSETS is kept before it is
  // overwritten, and the plan is written under "assets" before manifest copies it from there into
  // the folder that the tests then use.
  void SetUp() override {
    WorldTest::SetUp();
    saved_assets = ASSETS;
    ASSETS = root / "assets";
    std::filesystem::create_directories(plans_dir());
    write_plan("den", R"({"room": "den", "voxel_box": [9, 13, 5], "interior": [8.4, 12.2], "props": [
        {"asset": "sofa", "pos": [0.5, 6.0, 0.2], "yaw": 90, "aabb": [0.0, 5.2, 0.2, 0.9, 7.2, 1.2]},
        {"asset": "shelf", "pos": [0.2, 6.0, 2.3], "yaw": 90, "aabb": [0.0, 5.5, 2.3, 0.3, 6.5, 2.6]},
        {"asset": "lamp", "pos": [4.0, 4.0, 0.2], "yaw": 0, "aabb": [3.8, 3.8, 0.2, 4.2, 4.2, 1.8]}]})");
    manifest("seating");
    world = std::make_unique<World>("w", 3);
  }
  // The world is closed before the base fixture cleans up.
  void TearDown() override {
    world.reset();
    ASSETS = saved_assets;
    WorldTest::TearDown();
  }
  // Writes below the current ASSETS. A plan added after a manifest call stays in that folder,
  // because later calls copy from "assets".
  void write_plan(const std::string& id, const std::string& text) {
    std::ofstream(plans_dir() / (id + ".json")) << text;
  }
  // The manifest is read once per folder, so a test that changes a category uses a folder of its own.
  void manifest(const std::string& sofa_category) {
    // Set first, since plans_dir and manifest_path follow it. The lamp gets no entry, so the tests
    // also cover a prop that the manifest doesn't know.
    ASSETS = root / ("assets_" + sofa_category);
    std::filesystem::create_directories(ASSETS / "interiors");
    std::filesystem::copy(
        root / "assets" / "interiors" / "plans", plans_dir(),
        std::filesystem::copy_options::recursive | std::filesystem::copy_options::skip_existing);
    std::ofstream(manifest_path()) << R"({"assets": {"sofa": {"images": ["fabric"], "category": ")"
                                   << sofa_category
                                   << R"("}, "shelf": {"images": [], "category": "storage"}}})";
  }
  // The bbox includes both corners, so it is 11 by 15 blocks: a 9 x 13 room at (101, 201) ends at
  // (109, 213) and leaves a one-block wall all round.
  static Json building(Json rooms, const std::string& key = "100,200,300") {
    return {{"building", key}, {"bbox", {{100, 200, 300}, {110, 214, 312}}}, {"rooms", std::move(rooms)}};
  }
  // A room that fits, with its door in the west wall. Keys in extra replace the defaults or add to
  // them, so a test states just what differs.
  static Json den(Json extra = Json::object()) {
    Json r = {{"room", "den"}, {"anchor", {101, 201, 301}}, {"doors", {{100, 207, 301}}}};
    for (auto& [k, v] : extra.items()) r[k] = v;
    return r;
  }
  // Tests take the absence of this folder as proof that nothing was written.
  std::filesystem::path registry() const { return world_dir() / "interiors"; }

  std::filesystem::path saved_assets;
  std::unique_ptr<World> world;
};

// The lift is the lowest bottom of the props that have a box, if it lies in range: 0.6 is still
// taken, while 0.7 and -0.1 fall back to 0.2, as does a plan without any box.
TEST(RoomPlan, floor_lift_keeps_the_lowest_bottom_within_its_range) {
  const struct {
    std::vector<std::optional<double>> bottoms;
    double lift;
  } cases[] = {
      {{std::nullopt}, 0.2}, {{0.7}, 0.2}, {{-0.1}, 0.2}, {{0.6}, 0.6}, {{0.35, 0.5, std::nullopt}, 0.35}};
  for (const auto& c : cases) {
    RoomPlan plan;
    for (const auto& b : c.bottoms) {
      PlanProp p;
      if (b) p.aabb = std::array<double, 6>{0, 0, *b, 1, 1, *b + 1};
      plan.props.push_back(p);
    }
    EXPECT_DOUBLE_EQ(floor_lift(plan), c.lift);
  }
}

// The interior is centred in the box, with margins (9 - 8.4) / 2 = 0.3 and (13 - 12.2) / 2 = 0.4,
// so x is 100 + 0.3 + 1.0 = 101.3. The lift of 0.2 is taken off the height, which puts the chair
// on level 64. Turned half round, x is 100 + 9 - 1.3 = 107.7 and the yaw grows by 180.
TEST(RoomPlan, placements_turn_half_round_about_the_box_centre) {
  RoomPlan plan;
  plan.voxel_box = {9, 13, 5};
  plan.interior = {8.4, 12.2};
  plan.props.push_back({"chair", {1.0, 2.0, 0.2}, 90.0, 1.0, std::array<double, 6>{0, 0, 0.2, 1, 1, 1}});
  const auto a = placements(plan, {100, 200, 64}, 0);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].asset, "chair");
  EXPECT_NEAR(a[0].pos[0], 101.3, 1e-9);
  EXPECT_NEAR(a[0].pos[1], 202.4, 1e-9);
  EXPECT_NEAR(a[0].pos[2], 64.0, 1e-9);
  EXPECT_DOUBLE_EQ(a[0].yaw, 90.0);
  const auto b = placements(plan, {100, 200, 64}, 2);
  EXPECT_NEAR(b[0].pos[0], 107.7, 1e-9);
  EXPECT_NEAR(b[0].pos[1], 210.6, 1e-9);
  EXPECT_NEAR(b[0].pos[2], 64.0, 1e-9);
  EXPECT_DOUBLE_EQ(b[0].yaw, 270.0);
  // A quarter turn would need a 13 x 9 bay. Negative turns aren't wrapped round but refused as
  // well.
  for (const int rot : {1, 3, -1})
    EXPECT_THROW(placements(plan, {0, 0, 0}, rot), std::invalid_argument) << rot;
}

// Covers path separators, control and non-ASCII characters, trailing dots and spaces, and the
// device names that Windows reserves in either case and with an extension. Files that don't parse
// or lack a box also give an empty result instead of throwing.
TEST_F(FurnishTest, plan_ids_that_cannot_name_a_file_name_no_plan) {
  EXPECT_TRUE(load_plan("den"));
  // This file really exists, so the refusal of "con" is due to the name and not to a missing plan.
  write_plan("con", R"({"room": "con", "voxel_box": [9, 13, 5], "interior": [8, 12], "props": []})");
  for (const char* id : {"", ".", "..", "a/den", "..\\den", "d:en", "den.", "den ", "d\xC3\xA9n", "d\ten",
                         "con", "CON", "com1", "nul.txt", "missing"})
    EXPECT_FALSE(load_plan(id)) << id;
  write_plan("broken", "{not json");
  write_plan("boxless", R"({"room": "boxless", "props": []})");
  EXPECT_FALSE(load_plan("broken"));
  EXPECT_FALSE(load_plan("boxless"));
}

// Each record has one fault and must give one finding, in the list meant for it. The far room
// starts at x 103 and would end at 111, past the bbox at 110. In the last case the sofa covers y
// 201 + 0.4 + 5.2 = 206.6 to 208.6, right behind the door at y 207.
TEST_F(FurnishTest, the_fit_check_names_every_refusal_and_writes_nothing) {
  const struct {
    Json rec;
    const char* list;
    Json finding;
  } cases[] = {
      {den({{"rot", 1}}),
       "rooms_box_mismatch",
       {{"room", "den"}, {"why", "rot 1 — only 0/2 fit a 9x13 bay (box law)"}}},
      {den({{"box", {9, 13, 6}}}),
       "rooms_box_mismatch",
       {{"room", "den"}, {"why", "box [9, 13, 6] != plan voxel_box [9, 13, 5]"}}},
      {den({{"anchor", {103, 203, 301}}, {"label", "far"}}), "violations",
       "far: room/doors outside the building bbox — it could never activate"},
      {den({{"doors", Json::array()}, {"gate", "near"}}), "violations",
       "den: gate='near' with no door cells"},
      {den({{"anchor", "here"}}), "violations", "den: unparseable record"},
      {den({{"room", "attic"}}), "violations", "attic: no shipped plan 'attic' (assets/interiors/plans)"},
      {{{"anchor", {101, 201, 301}}}, "violations", "?: no shipped plan '' (assets/interiors/plans)"},
      // The west door's strip runs across y, where the sofa stands.
      {den(), "rooms_door_blocked", {{"room", "den"}, {"door", {100, 207, 301}}, {"prop", "sofa"}}},
  };
  for (const auto& c : cases) {
    const Json report = furnish_install(*world, building(Json::array({c.rec})));
    EXPECT_EQ(report["status"], "rejected") << c.rec;
    ASSERT_EQ(report[c.list].size(), 1u) << c.rec << report;
    EXPECT_EQ(report[c.list][0], c.finding);
    EXPECT_EQ(report["buildings"], 0);
  }
  EXPECT_FALSE(std::filesystem::exists(registry()));
}

// Half round, the sofa reaches from x 108.8 to 109.7 and y 206.4 to 208.4, so it now blocks an
// east door at y 207. The shelf hangs 2.1 above the floor, high enough to pass under.
TEST_F(FurnishTest, doors_are_blocked_only_by_low_solid_furniture_in_their_strip) {
  // With the room turned half round the sofa stands by the east wall: the west door is clear,
  // and the shelf over the doorway never blocks.
  Json turned = furnish_install(*world, building(Json::array({den({{"rot", 2}})})));
  EXPECT_EQ(turned["status"], "ok") << turned;
  EXPECT_EQ(turned["rooms_door_blocked"], Json::array());
  const Json east = den({{"doors", {{110, 207, 301}}}, {"rot", 2}});
  EXPECT_EQ(furnish_install(*world, building(Json::array({east})))["rooms_door_blocked"][0]["prop"], "sofa");
  // A carpet is walked over.
  manifest("carpet");
  const Json report = furnish_install(*world, building(Json::array({den()})));
  EXPECT_EQ(report["status"], "ok") << report;
}

// A room is known by its anchor within the building, so the second install still counts two rooms,
// not four. The carpet category keeps the sofa from blocking the door.
TEST_F(FurnishTest, installing_twice_replaces_the_rooms_at_the_same_anchors) {
  manifest("carpet");
  const Json plan =
      Json::array({building(Json::array({den(), den({{"anchor", {101, 201, 304}}, {"label", "up"}})}))});
  Json first = furnish_install(*world, plan);
  ASSERT_EQ(first["status"], "ok") << first;
  Json second = furnish_install(*world, plan);
  EXPECT_EQ(second["buildings"], 1);
  EXPECT_EQ(second["rooms"], 2);
  // The building gave no label, so its key stands in for one.
  const Json index = util::loads(util::read_text(registry() / "index.json"));
  EXPECT_EQ(index, Json::parse(R"({"version": 1, "buildings": {"100,200,300":
      {"bbox": [[100, 200, 300], [110, 214, 312]], "label": "100,200,300"}}})"));
  const Json shard = util::loads(util::read_text(registry() / "100,200,300.json"));
  ASSERT_EQ(shard["rooms"].size(), 2u);
  EXPECT_EQ(shard["rooms"][1]["label"], "up");
  // Written as the registry's own format, and no temporary left behind.
  EXPECT_EQ(util::read_text(registry() / "index.json").substr(0, 15), "{\n \"version\": 1");
  for (const auto& e : std::filesystem::directory_iterator(registry()))
    EXPECT_EQ(e.path().extension(), ".json") << e.path();
}

// An anchor takes out one room and the answer counts those left; without an anchor the building's
// file and its index entry go, while index.json stays with an empty list. The refusals are checked
// in order: no registry, unknown building, unknown anchor.
TEST_F(FurnishTest, remove_takes_one_room_or_the_whole_building) {
  EXPECT_EQ(furnish_remove(*world, "100,200,300")["violations"][0], "no interiors registry");
  manifest("carpet");
  ASSERT_EQ(
      furnish_install(*world, building(Json::array({den(), den({{"anchor", {101, 201, 304}}})})))["status"],
      "ok");
  EXPECT_EQ(furnish_remove(*world, "1,2,3")["violations"][0], "no building '1,2,3' registered");
  EXPECT_EQ(furnish_remove(*world, "100,200,300", std::array<std::int64_t, 3>{10, 20, 30})["violations"][0],
            "no room at anchor [10, 20, 30]");
  const Json one = furnish_remove(*world, "100,200,300", std::array<std::int64_t, 3>{101, 201, 304});
  EXPECT_EQ(one, Json::parse(R"({"status": "ok", "removed": [101, 201, 304], "rooms": 1})"));
  const Json all = furnish_remove(*world, "100,200,300");
  EXPECT_EQ(all, Json::parse(R"({"status": "ok", "removed": "100,200,300"})"));
  EXPECT_FALSE(std::filesystem::exists(registry() / "100,200,300.json"));
  EXPECT_EQ(util::loads(util::read_text(registry() / "index.json"))["buildings"], Json::object());
}

// The key becomes a file name in the registry, so it is held to the same kind of rule as a plan
// id, for removal as well as for installing.
TEST_F(FurnishTest, keys_that_cannot_name_a_file_and_unbounded_boxes_are_refused) {
  manifest("carpet");
  for (const char* key :
       {"", ".", "..", "a/b", "a\\b", "c:x", "x.", "x ", "k\xC3\xA9y", "k\ny", "aux", "LPT3.x"}) {
    const Json report = furnish_install(*world, building(Json::array({den()}), key));
    EXPECT_EQ(report["violations"], Json::array({"unparseable building entry"})) << key;
    EXPECT_EQ(furnish_remove(*world, key)["status"], "rejected") << key;
  }
  // Both ends count, so 0..1024 is 1025 blocks, one too many. The room list is empty, so the
  // finding can come only from the bbox.
  Json wide = building(Json::array());
  wide["bbox"] = {{0, 0, 64}, {1024, 10, 70}};
  EXPECT_EQ(furnish_install(*world, wide)["violations"],
            Json::array({"100,200,300: bbox spans 1025 blocks in x — at most 1024"}));
  Json deep = building(Json::array());
  deep["bbox"] = {{0, 0, -1}, {10, 10, 384}};
  EXPECT_EQ(furnish_install(*world, deep)["violations"],
            Json::array({"100,200,300: bbox levels -1..384 lie outside 0..383"}));
  EXPECT_FALSE(std::filesystem::exists(registry()));
}

// The checks against built blocks are made only where chunks are resident, so the first install
// has nothing to warn about although no door stands.
TEST_F(FurnishTest, the_built_world_warns_about_missing_doors_glazing_and_light) {
  manifest("carpet");
  // Nothing resident: no door, glazing or light findings.
  Json quiet = furnish_install(*world, building(Json::array({den()})));
  EXPECT_EQ(quiet["warnings"], Json::array());
  // The chunks under the bbox: x 100..110 lies in chunk 6, y 200..214 in chunks 12 and 13.
  for (int cx = 6; cx <= 6; ++cx)
    for (int cy = 12; cy <= 13; ++cy) world->obtain_blocks(cx, cy);
  Json open = furnish_install(*world, building(Json::array({den()})));
  EXPECT_EQ(
      open["warnings"],
      Json::array({"den: no door at (100, 207, 301) yet — record stays inert until one stands",
                   "den: no light= source inside the box — props carry no baked light and emission never "
                   "illuminates"}));
  // The door goes on the very cell that the record names, and the glowstone inside the box, which
  // spans x 101..109, y 201..213 and z 301..305. That settles both warnings.
  world->set_block(100, 207, 301, block_id("door_shop"));
  world->set_block(104, 204, 302, block_id("glowstone"));
  Json shop = furnish_install(*world, building(Json::array({den()})));
  EXPECT_EQ(shop["warnings"], Json::array());
  // The record has no gate, so the glass door earns a finding of its own, which doesn't reject the
  // install.
  EXPECT_EQ(shop["rooms_glazed_door_gate"][0]["why"],
            "door_shop glazing SHOWS a closed room — ship gate=\"near\"");
  EXPECT_EQ(shop["status"], "ok");
}

}  // namespace
}  // namespace qorvale::testing
