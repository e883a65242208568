/*
 * Follows terrain claims from baking to reopening: a rectangle of generated ground is baked, saved
 * as an .npz file and handed to the generator, which must then give the same terrain as before.
 * The name rule is tested as a plain function, while the fixture tests go through a world, whose
 * claims folder, "terrain_claims" meta value and generator list have to agree. Refusals arrive in
 * two forms: claim_terrain answers with a status and violations, while bake and install_file throw
 * std::invalid_argument. Order matters inside the fixture tests, because later claims are judged
 * against the ones accepted earlier.
 */
#include "game/buildapi/claims.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "game/worldgen/worldgen.h"
#include "tests/game/buildapi/buildapi_test_fixture.h"

namespace qorvale::testing {
namespace {

class ClaimTest : public BuildTest {
 protected:
  PlanJson claim(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, const char* name) {
    return claim_terrain(*world, x, y, w, h, 8, std::string(name));
  }
};

TEST(ClaimBake, a_fresh_claim_changes_no_column_and_its_file_round_trips) {
  WorldGen gen(7);
  std::vector<std::int64_t> wx, wy;
  // The samples run from -20 to 37 on both axes, so they fall inside the 20 x 12 rectangle, in its
  // apron of 6 and on the ground beyond.
  for (std::int64_t x = -20; x < 40; x += 3)
    for (std::int64_t y = -20; y < 40; y += 3) {
      wx.push_back(x);
      wy.push_back(y);
    }
  const ColumnInfo before = gen.column_info(wx, wy);
  TerrainClaim c = bake(gen, "pad", 0, 0, 20, 12, 6, true, "test", Dress{32767, 32767, 32767});
  // The baked grid includes the apron on both sides: 20 + 2 * 6 = 32 columns by 12 + 2 * 6 = 24.
  EXPECT_EQ(c.nx(), 32);
  EXPECT_EQ(c.ny(), 24);
  gen.set_claims({c});
  const ColumnInfo after = gen.column_info(wx, wy);
  EXPECT_EQ(after.height, before.height);
  EXPECT_EQ(after.biome, before.biome);

  // The process id keeps parallel test runs apart. Folder "a" does not exist yet, so save_claim
  // has to create the missing parents.
  const auto path = std::filesystem::temp_directory_path() / ("qorvale_claim_" + std::to_string(::getpid())) /
                    "a" / "pad.npz";
  save_claim(c, path);
  TerrainClaim back = TerrainClaim::load(path);
  EXPECT_EQ(back.name, "pad");
  EXPECT_EQ(back.x0, 0);
  EXPECT_EQ(back.w, 20);
  EXPECT_EQ(back.h, 12);
  EXPECT_EQ(back.apron, 6);
  EXPECT_EQ(back.provenance, "test");
  EXPECT_EQ(back.dress, c.dress);
  EXPECT_EQ(back.heights, c.heights);
  EXPECT_EQ(back.biome, c.biome);
  EXPECT_EQ(back.river, c.river);
  std::filesystem::remove_all(path.parent_path().parent_path());

  EXPECT_THROW(bake(gen, "x", 0, 0, 0, 4), std::invalid_argument);
  EXPECT_THROW(bake(gen, "x", 0, 0, 4, 4, 0), std::invalid_argument);
}

TEST(ClaimNames, plain_stems_only_and_no_device_names) {
  // A device name is refused only as the whole stem and in either case: "com3" fails, while
  // "console" merely begins like one and passes. The last entry is a letter that takes two bytes
  // in UTF-8, both outside the allowed ASCII set.
  const std::pair<const char*, bool> cases[] = {{"tower_1", true}, {"a-B9", true},        {"tower 1", false},
                                                {"", false},       {"../x", false},       {"t.npz", false},
                                                {"CON", false},    {"com3", false},       {"console", true},
                                                {"lpt0", true},    {"caf\xc3\xa9", false}};
  for (const auto& [name, ok] : cases) EXPECT_EQ(claim_name_ok(name), ok) << name;
}

TEST_F(ClaimTest, rects_may_abut_but_not_overlap_and_names_collide_ignoring_case) {
  PlanJson first = claim(0, 0, 10, 10, "tower_1");
  ASSERT_EQ(first["status"], "ok") << first.dump();
  EXPECT_EQ(first["identity_delta"]["columns_moved"], 0);
  EXPECT_TRUE(std::filesystem::exists(world->dir / "claims" / "tower_1.npz"));

  // The first claim covers 0 to 9 on both axes, so a neighbour starting at x = 10 and one ending
  // at y = -1 touch it without sharing a cell.
  EXPECT_EQ(claim(10, 0, 5, 5, "east")["status"], "ok");
  EXPECT_EQ(claim(0, -5, 4, 5, "south")["status"], "ok");
  // Cell (9,9) is the only one shared, the smallest overlap there can be.
  EXPECT_EQ(
      claim(9, 9, 5, 5, "corner")["violations"][0],
      "rect overlaps claim 'tower_1' (rect (0,0) 10x10) — claim RECTS may not overlap (abutting is fine; "
      "aprons may cross)");
  // From here the rectangles lie at x = 100 or beyond, clear of the accepted ones, so position
  // cannot be the cause of a refusal.
  EXPECT_EQ(claim(100, 0, 5, 5, "TOWER_1")["violations"][0], "claim 'TOWER_1' already exists on this world");
  EXPECT_EQ(claim(100, 0, 5, 5, "tower 1")["violations"][0],
            "claim name 'tower 1' must be [A-Za-z0-9_-]+ (it becomes a filename)");
  EXPECT_EQ(claim(100, 0, 5, 5, "nul")["status"], "rejected");
  EXPECT_EQ(claim(100, 0, 0, 5, "zero")["violations"][0], "claim needs w >= 1, h >= 1, apron >= 1");
  EXPECT_EQ(claim(100, 0, MAX_CLAIM_SIDE + 1, 5, "huge")["status"], "rejected");
  const PlanJson bad_dress = PlanJson::array({1, 2});
  EXPECT_EQ(claim_terrain(*world, 200, 0, 4, 4, 8, std::nullopt, true, {}, true, &bad_dress)["violations"][0],
            "dress must be three ints: (snow_line, glacier_line, tree_line), sea-relative, 32767 = never");

  // The list keeps the order of acceptance, and none of the refused names has slipped in.
  EXPECT_EQ(world->meta_value("terrain_claims").value(), PlanJson::parse(R"(["tower_1", "east", "south"])"));
  EXPECT_EQ(world->gen().claims()->size(), 3u);
}

TEST_F(ClaimTest, a_saved_claim_steers_the_world_when_it_opens_again) {
  ASSERT_EQ(claim_terrain(*world, 40, 40, 6, 6, 8, std::nullopt, false)["status"], "ok");
  // A copy, because the world that owns the original is destroyed before the comparison.
  const TerrainClaim baked = world->gen().claims()->back();
  EXPECT_EQ(baked.name, "claim_40_40");
  EXPECT_EQ(baked.provenance, "baked from seed 1 worldgen with the river carve suppressed");
  // Both objects go before the save is opened again, so the heights compared below come from disk.
  api.reset();
  world.reset();
  World reopened("w", 1);
  ASSERT_EQ(reopened.gen().claims()->size(), 1u);
  EXPECT_EQ(reopened.gen().claims()->front().heights, baked.heights);
}

TEST_F(ClaimTest, install_file_copies_lists_and_refuses_collisions) {
  WorldGen gen(1);
  const auto src = root / "incoming" / "Keep.npz";
  save_claim(bake(gen, "Keep", 0, 0, 4, 4, 4), src);
  TerrainClaim installed = install_file(*world, src);
  EXPECT_EQ(installed.name, "Keep");
  EXPECT_TRUE(std::filesystem::exists(world->dir / "claims" / "Keep.npz"));
  EXPECT_EQ(world->meta_value("terrain_claims").value(), PlanJson::array({"Keep"}));

  const auto twin = root / "incoming" / "keep.npz";
  // The twin lies at (50,50), far from the installed claim, so the name alone causes the refusal;
  // the next file has a fresh name and shares only cell (3,3).
  save_claim(bake(gen, "keep", 50, 50, 4, 4, 4), twin);
  EXPECT_THROW(install_file(*world, twin), std::invalid_argument);
  const auto overlap = root / "incoming" / "other.npz";
  save_claim(bake(gen, "other", 3, 3, 4, 4, 4), overlap);
  EXPECT_THROW(install_file(*world, overlap), std::invalid_argument);
  EXPECT_EQ(world->gen().claims()->size(), 1u);
}

}  // namespace
}  // namespace qorvale::testing
