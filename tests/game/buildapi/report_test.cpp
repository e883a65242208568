/*
 * Sends JSON plans to BuildAPI::dry_run and compares the report it returns with hand-counted
 * figures. All tests but the last run in the fixture's flat world, where grass at level 10 lies
 * over stone, so a block at level 11 stands on the ground and one at level 20 hangs in the air.
 * Where a case needs extra terrain or a lift, it is put into the world first and the plan is
 * judged afterwards. The last test works on generated ground and points the shared SAVES path
 * elsewhere while it runs.
 */
#include <gtest/gtest.h>

#include "buildapi_test_fixture.h"
#include "game/buildapi/buildapi.h"
#include "game/buildapi/registries.h"
#include "game/worldgen/worldgen.h"

namespace qorvale::testing {
namespace {

using DryRun = BuildTest;

// Order matters here: the keys are returned as PlanJson iterates them, so callers can check the
// sequence and, through back(), where a rejected report stopped.
std::vector<std::string> keys_of(const PlanJson& o) {
  std::vector<std::string> keys;
  for (auto it = o.begin(); it != o.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST_F(DryRun, report_keys_come_in_order_and_counts_name_air_first) {
  // The clear lands on a cell the fill has just painted, so the later op wins and that cell counts
  // as air, not stone; the box still covers both cells.
  PlanJson rep = api->dry_run(plan(R"([
        {"op": "fill", "pos": [0, 0, 11], "size": [2, 1, 1], "block": "stone"},
        {"op": "clear", "pos": [0, 0, 11], "size": [1, 1, 1]}])"));
  EXPECT_EQ(keys_of(rep),
            (std::vector<std::string>{"status", "name", "anchor", "rotation", "world_bbox", "violations",
                                      "warnings", "blocks_painted", "counts", "headroom_above", "terrain",
                                      "chunks_touched", "plants_unsupported", "fixtures_unsupported",
                                      "doors_unpaired", "lifts_blocked", "support"}));
  EXPECT_EQ(rep["status"], "ok");
  EXPECT_EQ(rep["counts"].dump(), R"({"air":1,"stone":1})");
  EXPECT_EQ(rep["world_bbox"].dump(), R"({"min":[0,0,11],"size":[2,1,1]})");
  EXPECT_EQ(rep["chunks_touched"], 4);  // the box widened by one cell reaches x = -1 and y = -1
}

TEST_F(DryRun, terrain_figures_count_replaced_carved_and_buried_cells) {
  // Levels 9 (stone) and 10 (grass) over a 2 x 2 footprint, plus one carved grass cell.
  PlanJson rep = api->dry_run(plan(R"([
        {"op": "fill", "pos": [0, 0, 9], "size": [2, 2, 2], "block": "bricks"},
        {"op": "clear", "pos": [5, 5, 10], "size": [1, 1, 1]},
        {"op": "fill", "pos": [5, 5, 11], "size": [1, 1, 1], "block": "bricks"}])"));
  // The 2 x 2 x 2 bricks overwrite 4 stone cells at level 9 and 4 grass cells at level 10, giving
  // 8 buried; the cleared cell is the fifth grass and the one carved. The brick at level 11 goes
  // into air and adds to none of these, though as the highest painted cell it sets the headroom to
  // 372.
  EXPECT_EQ(rep["terrain"].dump(),
            R"({"replaces":{"grass":5,"stone":4},"carves_into_terrain":1,"buried_solid":8})");
  EXPECT_EQ(rep["headroom_above"], 383 - 11);
}

TEST_F(DryRun, envelope_rejects_painted_levels_outside_the_world_and_stops_there) {
  PlanJson rep =
      api->dry_run(plan(R"([{"op": "fill", "pos": [0, 0, 0], "size": [1, 1, 1], "block": "stone"}])"));
  EXPECT_EQ(rep["status"], "rejected");
  EXPECT_EQ(rep["violations"].dump(), R"(["1 painted z-levels outside buildable z [1, 383]: [0]..."])");
  // A plan outside the height range ends its report here, so readers of such a report cannot count
  // on terrain, support or the other later keys.
  EXPECT_EQ(keys_of(rep).back(), "headroom_above");
  // Untouched low levels of the box are not judged.
  PlanJson ok = api->dry_run(plan(R"([{"op": "layers", "pos": [0, 0, 0], "legend": {"#": "stone"},
                                       "layers": [["."], ["#"]]}])"));
  // The '.' at level 0 has no legend entry and paints nothing; the stone is at level 1, the lowest
  // level allowed.
  EXPECT_EQ(ok["status"], "ok");
  PlanJson top =
      api->dry_run(plan(R"([{"op": "fill", "pos": [0, 0, 380], "size": [1, 1, 4], "block": "stone"}])"));
  EXPECT_EQ(top["headroom_above"], 0);
  EXPECT_EQ(top["support"]["floating_components"], 1);
  PlanJson below = api->dry_run(plan("[0, 0, -1]", R"([{"op": "fill", "pos": [0, 0, 0], "size": [1, 1, 2],
                                                          "block": "stone"}])"));
  EXPECT_EQ(below["violations"].dump(), R"(["2 painted z-levels outside buildable z [1, 383]: [-1, 0]..."])");
}

TEST_F(DryRun, footprint_over_the_chunk_bound_is_rejected_before_copying) {
  // 600 blocks take at least 38 chunks of 16 a side, and 38 * 38 = 1444 is over the limit. Level
  // 20 is within the height range, so the footprint is the sole reason for refusal.
  PlanJson rep =
      api->dry_run(plan(R"([{"op": "fill", "pos": [0, 0, 20], "size": [600, 600, 1], "block": "stone"}])"));
  EXPECT_EQ(rep["status"], "rejected");
  ASSERT_EQ(rep["violations"].size(), 1u);
  EXPECT_NE(rep["violations"][0].get<std::string>().find("1024-chunk limit"), std::string::npos);
  EXPECT_FALSE(rep.contains("terrain"));
}

TEST_F(DryRun, floating_clusters_need_terrain_or_a_keel) {
  const char* slab = R"([{"op": "fill", "pos": [0, 0, 21], "size": [3, 3, 1], "block": "stone"}])";
  PlanJson floating = api->dry_run(plan(slab));
  EXPECT_EQ(floating["support"].dump(),
            R"({"floating_components":1,"floating_blocks":9,"samples":[[1,1,21]]})");
  ASSERT_EQ(floating["warnings"].size(), 1u);
  // rfind with start 0 can match only at the beginning, so this checks a prefix and leaves the
  // rest of the wording free to change.
  EXPECT_EQ(floating["warnings"][0].get<std::string>().rfind("floating clusters detected", 0), 0u);

  PlanJson keeled =
      api->dry_run(plan(R"([{"op": "fill", "pos": [0, 0, 21], "size": [3, 3, 1], "block": "stone"},
                                            {"op": "blocks", "blocks": [[1, 1, 21, "keel"]]}])"));
  EXPECT_EQ(keeled["support"]["floating_components"], 0);
  PlanJson standing =
      api->dry_run(plan(R"([{"op": "fill", "pos": [0, 0, 11], "size": [1, 1, 5], "block": "stone"}])"));
  EXPECT_EQ(standing["support"]["floating_components"], 0);
  // Touching a grounded column only along an edge does not hold a block up.
  world->edit_chunk(0, 0, [](ChunkCells& c) { c.at(4, 4, 11) = block_id("stone"); });
  PlanJson diagonal = api->dry_run(plan(R"([{"op": "blocks", "blocks": [[5, 5, 12, "stone"]]}])"));
  EXPECT_EQ(diagonal["support"]["floating_components"], 1);
}

TEST_F(DryRun, floating_cluster_table) {
  // Ground is grass at level 10 over stone. `terrain` cells are set in the world before the
  // dry run and put back after it; samples are [x - w0 x + 1, y - w0 y + 1, z].
  struct Cell {
    int x, y, z;
    const char* block;
  };
  struct Case {
    const char* name;
    std::vector<Cell> terrain;
    const char* ops;
    const char* support;
  };
  const char* none = R"({"floating_components":0,"floating_blocks":0,"samples":[]})";
  // Support spreads through shared faces and solid blocks: the arm is held by its column, while
  // blocks that meet at an edge or corner, or rest on water, are not held. Totals cover floating
  // clusters alone, so beside the standing column 1 + 2 blocks are counted and the column's 5 are
  // not. The budget is compared with the cells of the build: 50 * 50 * 320 = 800,000 is searched,
  // 75 * 75 * 143 = 804,375 is skipped and reports zeros plus the analysis key.
  const Case cases[] = {
      {"slab ten levels above the ground",
       {},
       R"([{"op": "fill", "pos": [0, 0, 21], "size": [3, 3, 1], "block": "stone"}])",
       R"({"floating_components":1,"floating_blocks":9,"samples":[[1,1,21]]})"},
      {"one keel holds the whole slab",
       {},
       R"([{"op": "fill", "pos": [0, 0, 21], "size": [3, 3, 1], "block": "stone"},
           {"op": "blocks", "blocks": [[2, 2, 21, "keel"]]}])",
       none},
      {"column standing on the grass",
       {},
       R"([{"op": "fill", "pos": [0, 0, 11], "size": [1, 1, 5],
                                                "block": "stone"}])",
       none},
      {"an arm reaching out from a standing column",
       {},
       R"([{"op": "fill", "pos": [0, 0, 11], "size": [1, 1, 10], "block": "stone"},
           {"op": "fill", "pos": [1, 0, 20], "size": [5, 1, 1], "block": "bricks"}])",
       none},
      {"terrain beside the box holds a block at its edge",
       {{-1, 0, 15, "stone"}},
       R"([{"op": "blocks", "blocks": [[0, 0, 15, "stone"]]}])",
       none},
      {"terrain touching along an edge only",
       {{4, 5, 11, "stone"}},
       R"([{"op": "blocks", "blocks": [[5, 5, 12, "stone"]]}])",
       R"({"floating_components":1,"floating_blocks":1,"samples":[[1,1,12]]})"},
      {"terrain touching at a corner only",
       {{4, 4, 11, "stone"}},
       R"([{"op": "blocks", "blocks": [[5, 5, 12, "stone"]]}])",
       R"({"floating_components":1,"floating_blocks":1,"samples":[[1,1,12]]})"},
      {"resting on painted water, which carries nothing",
       {},
       R"([{"op": "blocks", "blocks": [[0, 0, 11, "water"], [0, 0, 12, "stone"]]}])",
       R"({"floating_components":1,"floating_blocks":1,"samples":[[1,1,12]]})"},
      {"the ground beneath carved away by the same plan",
       {},
       R"([{"op": "clear", "pos": [0, 0, 10], "size": [1, 1, 1]},
           {"op": "blocks", "blocks": [[0, 0, 11, "stone"]]}])",
       R"({"floating_components":1,"floating_blocks":1,"samples":[[1,1,11]]})"},
      {"non-solid blocks alone form no cluster",
       {},
       R"([{"op": "blocks", "blocks": [[0, 0, 20, "water"], [3, 0, 20, "torch"]]}])",
       none},
      {"cells meeting diagonally are two clusters",
       {},
       R"([{"op": "blocks", "blocks": [[0, 0, 20, "stone"], [1, 1, 20, "stone"]]}])",
       R"({"floating_components":2,"floating_blocks":2,"samples":[[1,1,20],[2,2,20]]})"},
      {"two floating clusters beside a standing one",
       {},
       R"([{"op": "blocks", "blocks": [[0, 0, 20, "stone"], [5, 0, 20, "stone"], [5, 0, 21, "stone"]]},
           {"op": "fill", "pos": [10, 0, 11], "size": [1, 1, 5], "block": "stone"}])",
       R"({"floating_components":2,"floating_blocks":3,"samples":[[1,1,20],[6,1,20]]})"},
      {"samples stop at three clusters",
       {},
       R"([{"op": "blocks", "blocks": [[0, 0, 20, "stone"], [2, 0, 20, "stone"], [4, 0, 20, "stone"],
                                      [6, 0, 20, "stone"]]}])",
       R"({"floating_components":4,"floating_blocks":4,"samples":[[1,1,20],[3,1,20],[5,1,20]]})"},
      {"a build of exactly the cell budget is still searched",
       {},
       R"([{"op": "fill", "pos": [-30, -30, 20], "size": [50, 50, 320], "block": "stone"}])",
       R"({"floating_components":1,"floating_blocks":800000,"samples":[[1,1,20]]})"},
      {"a build over the cell budget is not searched",
       {},
       R"([{"op": "fill", "pos": [-30, -30, 100], "size": [75, 75, 143], "block": "stone"}])",
       R"~({"floating_components":0,"floating_blocks":0,"samples":[],)~"
       R"~("analysis":"skipped (build too large for the cell budget — verify grounding manually)"})~"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BlockId> before;
    // Shifting by 4 and masking with 15 also works below zero: x = -1 gives chunk -1 and cell 15,
    // where division and remainder would give chunk 0 and cell -1.
    auto put = [&](const Cell& t, BlockId id) {
      world->edit_chunk(t.x >> 4, t.y >> 4,
                        [&](ChunkCells& cells) { cells.at(t.x & 15, t.y & 15, t.z) = id; });
    };
    // Blocks are saved one by one just before each is overwritten and are put back in the same
    // order, so a case must not list a cell twice: the second save would hold the first edit and
    // restore that.
    for (const Cell& t : c.terrain) {
      before.push_back(at(t.x, t.y, t.z));
      put(t, block_id(t.block));
    }
    PlanJson rep = api->dry_run(plan(c.ops));
    ASSERT_EQ(rep["status"], "ok");
    // Parsing and dumping again removes spacing differences while the key order stays significant.
    EXPECT_EQ(rep["support"].dump(), PlanJson::parse(c.support).dump());
    // Other warnings may stand beside this one, so the list is searched. The warning must be there
    // exactly when the count is above zero, so a skipped search must not raise it.
    const bool warned = std::any_of(rep["warnings"].begin(), rep["warnings"].end(), [](const PlanJson& w) {
      return w.get<std::string>().rfind("floating clusters detected", 0) == 0;
    });
    EXPECT_EQ(warned, rep["support"]["floating_components"] > 0);
    for (std::size_t i = 0; i < c.terrain.size(); ++i) put(c.terrain[i], before[i]);
  }
}

TEST_F(DryRun, plants_fixtures_and_doors_are_judged_on_the_final_blocks) {
  // Kelp on sand with water above passes; under air it fails and its sample names the air.
  PlanJson kelp = api->dry_run(plan(R"([{"op": "blocks", "blocks": [
        [0, 0, 11, "sand"], [0, 0, 12, "kelp"], [0, 0, 13, "water"],
        [3, 0, 11, "sand"], [3, 0, 12, "kelp"]]}])"));
  EXPECT_EQ(kelp["plants_unsupported"], 1);
  EXPECT_EQ(kelp["plants_unsupported_cells"].dump(),
            R"([{"cell":[3,0,12],"block":"kelp","needs":"underwater","below":"sand","above":"air"}])");

  PlanJson fixtures = api->dry_run(plan(R"([{"op": "blocks", "blocks": [
        [0, 0, 15, "lantern"], [4, 0, 15, "stone"], [4, 0, 14, "bell"]]}])"));
  // The bell hangs from stone painted by the same plan, so the lone lantern is the one counted.
  EXPECT_EQ(fixtures["fixtures_unsupported"], 1);

  // A door on grass is paired; on air its base lacks a sill while the top half is fine.
  PlanJson grounded = api->dry_run(
      plan(R"([{"op": "blocks", "blocks": [[0, 0, 11, "door_wood"], [0, 0, 12, "door_wood"]]}])"));
  EXPECT_EQ(grounded["doors_unpaired"], 0);
  PlanJson hanging = api->dry_run(
      plan(R"([{"op": "blocks", "blocks": [[0, 0, 20, "door_wood"], [0, 0, 21, "door_wood"]]}])"));
  EXPECT_EQ(hanging["doors_unpaired"], 1);
  EXPECT_EQ(hanging["warnings"].back().get<std::string>().rfind("door halves without their pair", 0), 0u);
}

TEST_F(DryRun, two_home_beacons_report_the_last_and_warn) {
  PlanJson rep = api->dry_run(
      plan(R"([{"op": "blocks", "blocks": [[0, 5, 11, "home_beacon"], [2, 0, 11, "home_beacon"]]}])"));
  // The second beacon is last in the op's list and also last in a scan with x outermost; a scan
  // with y outermost would report [0,5,11] instead.
  EXPECT_EQ(rep["home_beacon"].dump(), "[2,0,11]");
  EXPECT_EQ(
      rep["warnings"][0],
      "plan places 2 home beacons — only the last becomes the respawn point and the others are DESTROYED on "
      "apply; place exactly one");
}

TEST_F(DryRun, replace_reads_the_world_and_air_above_its_height) {
  PlanJson rep =
      api->dry_run(plan(R"([{"op": "replace", "pos": [0, 0, 10], "size": [1, 1, 1], "from": "grass",
                                         "to": "sand"},
                                        {"op": "replace", "pos": [0, 0, 383], "size": [1, 1, 3], "from": "air",
                                         "to": "glass"}])"));
  ASSERT_EQ(rep["status"], "rejected");  // the air above the world became glass at 384 and 385
  EXPECT_EQ(rep["violations"][0], "2 painted z-levels outside buildable z [1, 383]: [384, 385]...");
  PlanJson ok = api->dry_run(plan(R"([{"op": "replace", "pos": [0, 0, 9], "size": [1, 1, 3], "from": "grass",
                                        "to": "sand"}])"));
  // The range holds stone, grass and air, and just the grass matches, so one sand is counted. The
  // box keeps the full range asked for, starting at level 9 where nothing changed.
  EXPECT_EQ(ok["counts"].dump(), R"({"sand":1})");
  EXPECT_EQ(ok["world_bbox"]["min"].dump(), "[0,0,9]");
}

TEST_F(DryRun, lift_destinations_filled_by_solid_blocks_are_reported) {
  world->edit_chunk(0, 0, [](ChunkCells& c) { c.at(1, 1, 11) = block_id("lift_button"); });
  PlanJson reg =
      register_lift(*world, PlanJson::parse("[1, 1, 11]"), PlanJson::parse("[5, 5, 11]"), "roof", {}, false);
  ASSERT_EQ(reg["status"], "ok");
  PlanJson head = api->dry_run(plan(R"([{"op": "blocks", "blocks": [[5, 5, 12, "stone"]]}])"));
  // The stone is one level above the registered destination and still blocks it, so the check
  // covers more than the cell named.
  EXPECT_EQ(head["lifts_blocked"].dump(), R"([{"dest":[5,5,11],"filled":[5,5,12],"block":"stone"}])");
  EXPECT_EQ(
      head["warnings"].back().get<std::string>().rfind("plan fills registered lift destination cells", 0),
      0u);
  PlanJson air = api->dry_run(plan(R"([{"op": "clear", "pos": [5, 5, 11], "size": [1, 1, 2]}])"));
  EXPECT_TRUE(air["lifts_blocked"].empty());
}

TEST(DryRunGenerated, headroom_terrain_and_support_on_generated_ground) {
  // The process id keeps parallel runs out of each other's folder, and the removal clears what an
  // earlier run with the same id left.
  auto root = std::filesystem::temp_directory_path() / ("qorvale_buildgen_" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  auto saved = SAVES;
  SAVES = root;
  {
    // The inner block ends the lives of api and world, in that order, before SAVES is restored and
    // the folder deleted.
    World world("gen", 12345);
    BuildAPI api(world);
    world.obtain_blocks(2, 2);
    const int x = 40, y = 40;
    // The result is dereferenced unchecked, so the column needs a solid block; (40, 40) lies in
    // chunk (2, 2), obtained just above.
    const int h = *world.highest_solid(x, y);
    const std::string top = block(world.block_at(x, y, h))->name;
    PlanJson p = PlanJson::object();
    p["anchor"] = {x, y, h};
    p["ops"] = PlanJson::parse(R"([{"op": "fill", "pos": [0, 0, 0], "size": [1, 1, 2], "block": "bricks"}])");
    PlanJson rep = api.dry_run(p);
    // The two bricks occupy levels h and h + 1: the lower one replaces the top block and is the
    // one buried, the upper one sets the headroom.
    EXPECT_EQ(rep["headroom_above"], 383 - (h + 1));
    EXPECT_EQ(rep["terrain"]["replaces"][top], 1);
    EXPECT_EQ(rep["terrain"]["buried_solid"], 1);
    EXPECT_EQ(rep["support"]["floating_components"], 0);
    p["anchor"] = {x, y, h + 5};
    EXPECT_EQ(api.dry_run(p)["support"]["floating_components"], 1);
  }
  SAVES = saved;
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace qorvale::testing
