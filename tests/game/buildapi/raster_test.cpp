/*
 * Turns small JSON plans into voxel grids with rasterize and checks the painted cells, the box and
 * the refusals. Each plan is put together by plan_with from an anchor text and an ops text. The
 * Raster that comes back has a grid indexed from zero, so a world cell is read by subtracting
 * r.origin first. The rotation tests rest on one rule: a quarter turn sends cell (x, y) to (-y -
 * 1, x).
 */
#include "game/buildapi/raster.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "game/world/blocks.h"

namespace qorvale {
namespace {

// Both texts must be valid JSON, since a parse failure throws the library's own exception rather
// than PlanError.
PlanJson plan_with(const char* anchor, const char* ops) {
  PlanJson plan = PlanJson::object();
  plan["anchor"] = PlanJson::parse(anchor);
  plan["ops"] = PlanJson::parse(ops);
  return plan;
}

// Only PlanError becomes text; another exception escapes and fails the calling test.
std::string refusal(const PlanJson& plan) {
  try {
    rasterize(plan);
  } catch (const PlanError& e) {
    return e.what();
  }
  return "accepted";
}

// An L of three distinct blocks: (0,0) stone, (1,0) dirt, (0,2) glass, at two heights.
const char* L_SHAPE =
    R"([{"op": "blocks", "blocks": [[0, 0, 0, "stone"], [1, 0, 0, "dirt"], [0, 2, 1, "glass"]]}])";

TEST(Rasterizer, quarter_turn_runs_a_row_north_from_the_west_neighbour) {
  Raster r =
      rasterize(plan_with(R"({"x": 0, "y": 0, "z": 0, "rotation": 90})",
                          R"([{"op": "fill", "pos": [0, 0, 0], "size": [3, 1, 1], "block": "stone"}])"));
  EXPECT_EQ(r.grid.size, (Vec3{1, 3, 1}));
  EXPECT_EQ(r.origin, (Vec3{-1, 0, 0}));
  EXPECT_EQ(r.rotation, 90);
}

TEST(Rasterizer, every_rotation_turns_cells_about_the_origin_corner) {
  Raster flat = rasterize(plan_with("[0, 0, 0]", L_SHAPE));
  struct Case {
    int rotation, reported, turns;
  };
  // Angles outside 0 to 270 wrap by full turns: -90 + 360 = 270 and 450 - 360 = 90.
  for (Case c : {Case{0, 0, 0}, Case{90, 90, 1}, Case{180, 180, 2}, Case{270, 270, 3}, Case{-90, 270, 3},
                 Case{450, 90, 1}}) {
    SCOPED_TRACE(c.rotation);
    PlanJson plan = plan_with("{\"x\": 0, \"y\": 0, \"z\": 0}", L_SHAPE);
    plan["anchor"]["rotation"] = c.rotation;
    Raster r = rasterize(plan);
    EXPECT_EQ(r.rotation, c.reported);
    // The loops below visit only the cells of the flat grid, so equal volumes are what rules out
    // extra cells in the turned one.
    EXPECT_EQ(r.grid.volume(), flat.grid.volume());
    for (std::int64_t x = 0; x < flat.grid.size[0]; ++x) {
      for (std::int64_t y = 0; y < flat.grid.size[1]; ++y) {
        for (std::int64_t z = 0; z < flat.grid.size[2]; ++z) {
          Vec3 local{x + flat.origin[0], y + flat.origin[1], z + flat.origin[2]};
          // The -1 is there because a cell is named by its low corner, and the turn makes its far
          // edge the low one. Cell (1,0) goes to (-1,1), (-2,-1), (0,-2) and then back to (1,0).
          for (int q = 0; q < c.turns; ++q) local = {-local[1] - 1, local[0], local[2]};
          EXPECT_EQ(r.grid.at(local[0] - r.origin[0], local[1] - r.origin[1], local[2] - r.origin[2]),
                    flat.grid.at(x, y, z));
        }
      }
    }
  }
  // Half a turn puts cell (0, 0) at (-1, -1).
  Raster half = rasterize(plan_with(R"({"x": 0, "y": 0, "z": 0, "rotation": 180})",
                                    R"([{"op": "blocks", "blocks": [[0, 0, 0, "stone"]]}])"));
  EXPECT_EQ(half.origin, (Vec3{-1, -1, 0}));
}

TEST(Rasterizer, facing_blocks_turn_with_the_plan_and_others_keep_their_id) {
  const char* ops =
      R"([{"op": "blocks", "blocks": [[0, 0, 0, "stone_brick_stairs"], [0, 0, 1, "oak_slab_top"],
                                                      [0, 0, 2, "air"], [0, 0, 4, "door_wood_open"]]}])";
  struct Case {
    int rotation;
    const char* stair;
    const char* door;
  };
  for (Case c : {Case{90, "stone_brick_stairs_n", "door_wood_n_open"},
                 Case{180, "stone_brick_stairs_w", "door_wood_w_open"},
                 Case{270, "stone_brick_stairs_s", "door_wood_s_open"}}) {
    SCOPED_TRACE(c.rotation);
    PlanJson plan = plan_with(R"({"x": 0, "y": 0, "z": 0})", ops);
    plan["anchor"]["rotation"] = c.rotation;
    Raster r = rasterize(plan);
    // The column stands on a single (x, y) cell, so it stays at index (0, 0) in every turned grid.
    // Level 2 was painted with air and level 3 was never painted, hence AIR and UNSET.
    ASSERT_EQ(r.grid.volume(), 5);
    EXPECT_EQ(r.grid.at(0, 0, 0), block_id(c.stair));
    EXPECT_EQ(r.grid.at(0, 0, 1), block_id("oak_slab_top"));
    EXPECT_EQ(r.grid.at(0, 0, 2), AIR);
    EXPECT_EQ(r.grid.at(0, 0, 3), UNSET);
    EXPECT_EQ(r.grid.at(0, 0, 4), block_id(c.door));
  }
  // One lookup is one quarter turn; the step from _s to the plain name closes the cycle of four,
  // and a block without a facing maps to itself.
  EXPECT_EQ(FACING_CCW()[block_id("stone_brick_stairs_s")], block_id("stone_brick_stairs"));
  EXPECT_EQ(FACING_CCW()[block_id("stone")], block_id("stone"));
}

TEST(Rasterizer, anchor_forms_and_refusals) {
  const char* one = R"([{"op": "blocks", "blocks": [[0, 0, 0, "stone"]]}])";
  EXPECT_EQ(_anchor(plan_with("[10, 64, 20, 99]", one)), (Vec3{10, 64, 20}));
  EXPECT_EQ(rasterize(plan_with("[10, 64, 20]", one)).rotation, 0);
  EXPECT_EQ(_anchor(plan_with(R"({"x": 1.5, "y": -2, "z": 3, "rotation": null})", one)), (Vec3{1, -2, 3}));
  EXPECT_EQ(rasterize(plan_with(R"({"x": 1, "y": 2, "z": 3, "rotation": null})", one)).rotation, 0);
  auto anchor_error = [&](const char* anchor) {
    try {
      _anchor(plan_with(anchor, one));
    } catch (const PlanError& e) {
      return std::string(e.what());
    }
    return std::string("accepted");
  };
  EXPECT_EQ(anchor_error(R"({"x": 1, "y": 2})"), "anchor needs x, y, z (missing 'z')");
  EXPECT_EQ(anchor_error("[1, 2]"), "plan needs anchor={x, y, z[, rotation]}");
  EXPECT_EQ(anchor_error("\"here\""), "plan needs anchor={x, y, z[, rotation]}");
  EXPECT_EQ(refusal(plan_with(R"({"x": 0, "y": 0, "z": 0, "rotation": 45})", one)),
            "rotation must be a multiple of 90");
  EXPECT_THROW(rasterize(plan_with(R"({"x": 0, "y": 0, "z": 0, "rotation": "left"})", one)),
               std::runtime_error);
}

TEST(Rasterizer, cell_cap_allows_exactly_64_million) {
  const char* ok = R"([{"op": "fill", "pos": [0, 0, 0], "size": [400, 400, 400], "block": "stone"}])";
  // 400 * 400 * 400 is 64,000,000, so the limit itself must still be accepted; an exclusive
  // comparison would throw here.
  Raster r = rasterize(plan_with("[0, 0, 0]", ok));
  EXPECT_EQ(r.grid.volume(), 64'000'000);
}

TEST(Rasterizer, replace_reads_the_world_through_the_turned_box) {
  const BlockId stone = block_id("stone"), dirt = block_id("dirt"), glass = block_id("glass");
  Vec3 asked_lo{}, asked_size{};
  // World (in the plan's turned frame): stone at y = 1, dirt elsewhere.
  BaseFn world = [&](const Vec3& lo, const Vec3& size) {
    asked_lo = lo;
    asked_size = size;
    BaseCells cells(static_cast<std::size_t>(size[0] * size[1] * size[2]), dirt);
    // Cells are stored with x outermost and z innermost. Setting only z = 0 is enough for a
    // request one level high; with size {1, 2, 1} the stone has index 1.
    for (std::int64_t x = 0; x < size[0]; ++x)
      for (std::int64_t y = 0; y < size[1]; ++y)
        if (lo[1] + y == 1) cells[static_cast<std::size_t>((x * size[1] + y) * size[2])] = stone;
    return cells;
  };
  PlanJson plan = plan_with(R"({"x": 0, "y": 0, "z": 0, "rotation": 90})",
                            R"([{"op": "replace", "pos": [0, 0, 0], "size": [2, 1, 1], "from": "stone",
                                   "to": "glass"}])");
  Raster r = rasterize(plan, world);
  EXPECT_EQ(asked_lo, (Vec3{-1, 0, 0}));
  EXPECT_EQ(asked_size, (Vec3{1, 2, 1}));
  EXPECT_EQ(r.origin, (Vec3{-1, 0, 0}));
  // Plan cell (1,0) turns to (-1,1), the stone one, so glass appears at y = 1 and the dirt cell
  // stays unset.
  EXPECT_EQ(r.grid.at(0, 0, 0), UNSET);
  EXPECT_EQ(r.grid.at(0, 1, 0), glass);
}

}  // namespace
}  // namespace qorvale
