/*
 * Checks surveying, site finding and pad levelling, partly on the fixture's flat ground at
 * GROUND_TOP and partly on terrain the generator predicts. survey and find_build_site are given
 * the world and return a report. prepare_site is given the BuildAPI and changes blocks, so its
 * tests compare the report with cells read back and, in one case, with the state after undo. A
 * refusal arrives as a report with status "rejected" and violations, not as an exception.
 */
#include "game/buildapi/sitetools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>
#include <vector>

#include "game/world/blocklookup.h"
#include "game/worldgen/worldgen.h"
#include "tests/game/buildapi/buildapi_test_fixture.h"

namespace qorvale::testing {
namespace {

class SiteTest : public BuildTest {
 protected:
  // The expected surface comes from the generator's biome for this one column, not from the stored
  // block, because the pad is topped column by column with the biome's block.
  BlockId surface_at(int x, int y) const {
    const std::int64_t wx[] = {x}, wy[] = {y};
    return block_id(SURFACE_BLOCK[static_cast<std::size_t>(world->gen().column_info(wx, wy).biome[0])]);
  }
  // Scans down from the world's top and stops at the first cell that is not air, water included;
  // -1 means an all-air column.
  int top(int x, int y) const {
    for (int z = WORLD_H - 1; z >= 0; --z)
      if (at(x, y, z) != AIR) return z;
    return -1;
  }
};

TEST_F(SiteTest, survey_pools_large_rects_and_reads_stored_chunks_without_generating) {
  PlanJson big = survey(*world, -200, -100, 100, 40);
  // Pooling by 4 turns 100 x 40 columns into 10 rows of 25 characters; the 32 x 32 rect below is
  // small enough to keep one cell per column.
  EXPECT_EQ(big["heightmap_rel"]["pool_blocks"], 4);
  ASSERT_EQ(big["map_north_first"].size(), 10u);
  EXPECT_EQ(big["map_north_first"][0].get<std::string>().size(), 25u);
  EXPECT_EQ(big["heightmap_rel"]["rows_north_first"][0].size(), 25u);
  EXPECT_EQ(big["actual_fraction"], 0.0);

  PlanJson flat = survey(*world, 0, 0, 32, 32);
  EXPECT_EQ(flat["heightmap_rel"]["pool_blocks"], 1);
  EXPECT_EQ(flat["map_north_first"].size(), 32u);
  EXPECT_EQ(flat["actual_fraction"], 1.0);
  EXPECT_EQ(flat["datum_z"], GROUND_TOP);
  EXPECT_EQ(flat["stats"]["height_max"], GROUND_TOP);
  EXPECT_EQ(flat["stats"]["max_step"], 0);
  EXPECT_EQ(flat["stats"]["water_columns"], 32 * 32);  // ground below the sea level
  EXPECT_EQ(flat["stats"]["headroom_above_max"], WORLD_H - 1 - GROUND_TOP);
  EXPECT_EQ(flat["map_north_first"][0], std::string(32, '~'));

  // Nothing was generated or written for the predicted area.
  EXPECT_EQ(world->get_blocks(-13, -7), nullptr);
  // Corner (-200, -100) lies in chunk (-13, -7), as -200 / 16 = -12.5 and -100 / 16 = -6.25 both
  // round down.
  EXPECT_FALSE(std::filesystem::exists(world->chunk_dir / "-13_-7.npz"));
}

TEST_F(SiteTest, survey_map_marks_relief_against_the_datum_and_edits_show) {
  // Predicted trunks mark their cells "T" first, so the relief goes where none stands.
  std::set<std::pair<int, int>> trunks;
  const auto trees = world->gen().chunk_trees(0, 0);
  for (const VoxelTree& t : *trees) trunks.insert({int(t.wx), int(t.wy)});
  std::vector<std::pair<int, int>> free;
  // Strides of 3 and 5 keep the two chosen columns apart; side by side, the tall one and the pit
  // would make a step of 150 - 129 = 21.
  for (int x = 1; x < CHUNK - 1 && free.size() < 2; x += 3)
    for (int y = 1; y < CHUNK - 1 && free.size() < 2; y += 5)
      if (!trunks.contains({x, y})) free.push_back({x, y});
  ASSERT_EQ(free.size(), 2u);
  const auto [tx, ty] = free[0];
  const auto [px, py] = free[1];
  // Dry ground: a plateau above the sea with one tall column and one pit.
  world->edit_chunk(0, 0, [&](ChunkCells& c) {
    for (int x = 0; x < CHUNK; ++x)
      for (int y = 0; y < CHUNK; ++y)
        for (int z = GROUND_TOP; z <= 140; ++z) c.at(x, y, z) = block_id("stone");
    for (int z = 141; z <= 150; ++z) c.at(tx, ty, z) = block_id("stone");
    for (int z = 130; z <= 140; ++z) c.at(px, py, z) = AIR;
  });
  PlanJson s = survey(*world, 0, 0, 16, 16);
  EXPECT_EQ(s["datum_z"], 140);
  EXPECT_EQ(s["stats"]["height_max"], 150);
  // The pit is emptied from 130 up, so its floor is at 129 and 140 - 129 = 11 beats the tall
  // column's 150 - 140 = 10.
  EXPECT_EQ(s["stats"]["max_step"], 11);
  EXPECT_EQ(s["stats"]["water_columns"], 0);
  EXPECT_EQ(s["stats"]["tree_count"], trees->size());
  const auto& map = s["map_north_first"];
  // Row 0 is the northernmost (y = 15).
  EXPECT_EQ(map[15 - ty].get<std::string>()[tx], '^');
  EXPECT_EQ(map[15 - py].get<std::string>()[px], 'v');
  EXPECT_EQ(s["heightmap_rel"]["rows_north_first"][15 - ty][tx], 10);
  for (const auto& [x, y] : trunks) EXPECT_EQ(map[15 - y].get<std::string>()[x], 'T');
  EXPECT_EQ(survey(*world, 0, 0, 16, 16, 150)["heightmap_rel"]["rows_north_first"][15 - ty][tx], 0);
}

TEST_F(SiteTest, sizes_below_one_or_past_the_caps_are_refused) {
  const PlanJson cases[] = {
      survey(*world, 0, 0, 0, 5),
      survey(*world, 0, 0, 5, MAX_SURVEY_SIDE + 1),
      find_build_site(*world, 16, 0),
      find_build_site(*world, 16, 16, 0, 0, 0),
      find_build_site(*world, 16, 16, 0, 0, MAX_SITE_RADIUS + 1),
      prepare_site(*api, 0, 0, -1, 4),
      prepare_site(*api, 0, 0, MAX_PREPARE_SIDE + 1, 4),
      prepare_site(*api, 0, 0, 4, 4, 12, "skirt", "refuse", MAX_SKIRT + 1),
      prepare_site(*api, 0, 0, 4, 4, 12, "skirt", "boil"),
      prepare_site(*api, 0, 0, 4, 4, 12, "skirt", "Fill"),
      prepare_site(*api, 0, 0, 4, 4, 12, "moat", "refuse"),
      prepare_site(*api, 0, 0, 4, 4, 12, "", "refuse"),
  };
  for (const PlanJson& r : cases) {
    EXPECT_EQ(r["status"], "rejected") << r.dump();
    EXPECT_EQ(r["violations"].size(), 1u);
  }
  // Cases are picked by position, so a new entry has to go at the end or these indexes move. Case
  // 9 shows that the water option is matched by exact case, case 11 that an empty edge is not
  // taken as the default.
  EXPECT_NE(cases[1]["violations"][0].get<std::string>().find("MAX_SURVEY_SIDE"), std::string::npos);
  EXPECT_EQ(cases[8]["violations"][0], "water must be 'refuse' (the default) or 'fill', not 'boil'");
  EXPECT_EQ(cases[10]["violations"][0], "edge must be 'skirt' or 'none', not 'moat'");
  EXPECT_TRUE(api->jobs().empty());
}

TEST_F(SiteTest, site_finder_spaces_candidates_within_the_sampled_square) {
  PlanJson r = find_build_site(*world, 12, 10, 500, -300, 192);
  const auto& c = r["candidates"];
  ASSERT_FALSE(c.empty());
  EXPECT_LE(c.size(), 5u);
  for (std::size_t i = 0; i < c.size(); ++i) {
    const std::int64_t ax = c[i]["anchor"][0], ay = c[i]["anchor"][1];
    EXPECT_GE(ax, 500 - 192);
    // Candidates step by 2 from the centre minus 192, and the far end is excluded, so the last
    // sample is at 190.
    EXPECT_LE(ax, 500 + 190);
    EXPECT_GE(ay, -300 - 192);
    EXPECT_LE(ay, -300 + 190);
    EXPECT_EQ((ax - 500) % 2, 0);
    EXPECT_NEAR(c[i]["distance"].get<double>(), std::hypot(ax - 500.0, ay + 300.0), 1e-9);
    EXPECT_GE(c[i]["foundation_z"].get<std::int64_t>(), SEA_LEVEL);
    for (std::size_t j = 0; j < i; ++j) {
      const std::int64_t bx = c[j]["anchor"][0], by = c[j]["anchor"][1];
      // Being 12 apart in x or 10 apart in y is enough to keep two 12 x 10 rects from overlapping.
      EXPECT_TRUE(std::abs(ax - bx) >= 12 || std::abs(ay - by) >= 10);
    }
  }
}

TEST_F(SiteTest, prepare_levels_the_pad_with_the_biome_surface_and_undo_restores_it) {
  EXPECT_EQ(prepare_site(*api, 0, 0, 4, 4, 1)["violations"][0], "foundation z=1 outside sane range [2, 381]");
  PlanJson r = prepare_site(*api, 0, 0, 4, 4, 14, "none");
  ASSERT_EQ(r["status"], "ok") << r.dump();
  EXPECT_EQ(r["foundation_z"], 14);
  EXPECT_EQ(r["filled_blocks"], 4 * 4 * 4);  // dirt at 11..13 and the surface at 14
  for (int x = 0; x < 4; ++x)
    for (int y = 0; y < 4; ++y) {
      EXPECT_EQ(at(x, y, 14), surface_at(x, y));
      EXPECT_EQ(at(x, y, 12), block_id("dirt"));
      EXPECT_EQ(at(x, y, 15), AIR);
    }
  EXPECT_EQ(top(4, 0), GROUND_TOP);  // no skirt
  EXPECT_EQ(api->undo(r["job"].get<std::string>())["status"], "ok");
  EXPECT_EQ(at(2, 2, 14), AIR);
  EXPECT_EQ(at(2, 2, GROUND_TOP), block_id("grass"));

  // Without a level the median height is used; a higher pad cuts nothing below it.
  PlanJson median = prepare_site(*api, 0, 0, 4, 4);
  // Relies on the undo above: the ground is back at GROUND_TOP in all 16 columns, so the median is
  // that level and nothing is cut.
  EXPECT_EQ(median["foundation_z"], GROUND_TOP);
  EXPECT_EQ(median["cut_blocks"], 0);
}

TEST_F(SiteTest, skirt_grades_neighbouring_columns_toward_the_pad) {
  PlanJson r = prepare_site(*api, 0, 0, 4, 4, 20);
  ASSERT_EQ(r["status"], "ok") << r.dump();
  // One column out: round(20 * 6/7 + 10 * 1/7) = 19; six out: round(20/7 + 60/7) = 11.
  EXPECT_EQ(top(-1, 1), 19);
  EXPECT_EQ(at(-1, 1, 19), surface_at(-1, 1));
  EXPECT_EQ(at(-1, 1, 18), block_id("dirt"));
  // A column d steps out takes (7 - d)/7 of the pad height and d/7 of its own, so at d = 7 the pad
  // has no weight and the ground stays as it was.
  EXPECT_EQ(top(-6, 1), 11);
  EXPECT_EQ(top(-7, 1), GROUND_TOP);
}

TEST_F(SiteTest, water_in_the_rect_is_refused_or_filled) {
  world->edit_chunk(0, 0, [](ChunkCells& c) {
    c.at(1, 1, GROUND_TOP) = block_id("water");
    c.at(2, 1, GROUND_TOP) = block_id("water");
  });
  PlanJson refused = prepare_site(*api, 0, 0, 4, 4, 12, "none");
  EXPECT_EQ(refused["violations"][0],
            "2 columns in the rect contain water (pass water='fill' to fill them, or move the site)");
  // The refusal must come before the first write, or the second call would meet a half-filled pad.
  EXPECT_EQ(at(1, 1, 12), AIR);
  PlanJson filled = prepare_site(*api, 0, 0, 4, 4, 12, "none", "fill");
  ASSERT_EQ(filled["status"], "ok");
  EXPECT_EQ(at(1, 1, GROUND_TOP), block_id("dirt"));
  EXPECT_EQ(at(1, 1, 12), surface_at(1, 1));
}

}  // namespace
}  // namespace qorvale::testing
