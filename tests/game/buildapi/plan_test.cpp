/*
 * Checks the build-plan language by rasterizing small JSON plans and reading back the cells.
 * plan_of() wraps a list of ops in a plan, rasterize() paints them in order into a grid that
 * covers just the plan's bounding box, and at(), count() and painted() inspect the result. Two
 * values must be kept apart throughout: UNSET is a cell the plan leaves alone, while AIR is a
 * painted cell that carves. Plans with a replace op also need a base function that supplies the
 * world's cells. The refusal tests compare PlanError texts, so rewording a message in the planner
 * means changing it here too.
 */
#include "game/buildapi/plan.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "game/buildapi/raster.h"
#include "game/world/blocks.h"

namespace qorvale {
namespace {

// The anchor is the origin, so the coordinates in the ops can be used unchanged in the
// expectations.
PlanJson plan_of(const char* ops_json) {
  PlanJson plan = PlanJson::parse(R"({"anchor": [0, 0, 0]})");
  plan["ops"] = PlanJson::parse(ops_json);
  return plan;
}

std::int64_t count(const Grid& g, std::int32_t value) {
  return std::count(g.cells.begin(), g.cells.end(), value);
}

// Counts AIR as painted, since carving is something the plan does to a cell.
std::int64_t painted(const Grid& g) { return g.volume() - count(g, UNSET); }

// The value at a local cell of an unrotated raster.
std::int32_t at(const Raster& r, std::int64_t x, std::int64_t y, std::int64_t z) {
  // The grid starts at the low corner of the plan's box and not at zero. With an origin of (-1, 2,
  // 0), cell (0, 2, 0) is index (1, 0, 0). Callers must stay within the box, because no bounds are
  // checked here.
  return r.grid.at(x - r.origin[0], y - r.origin[1], z - r.origin[2]);
}

struct BadPlan {
  const char* ops;
  const char* message;
};

// Covers missing and malformed fields, unknown names, ops nested inside a repeat, and plans that
// are too large. An op without its "op" key is reported as 'None', and a well-formed plan that
// paints nothing is refused as well.
TEST(PlanLanguage, refused_plans_carry_their_fix_it_message) {
  // Two separate limits are tested at the end. The box of 400 x 400 x 401 holds 64,160,000 cells,
  // one layer more than 64 million. The thick line fits a box of just 400 x 100 x 100, but its 301
  // points each write a cube of 100 x 100 x 100, which makes 301 million writes against a limit of
  // 256 million. The repeat likewise writes one cell a billion times.
  const BadPlan cases[] = {
      {R"([])", "plan needs a non-empty ops list"},
      {R"([{"op": "fill", "pos": [0, 0], "size": [1, 1, 1], "block": "stone"}])",
       "op 'fill' needs pos=[x,y,z]"},
      {R"([{"op": "line", "from": [0, 0, 0], "to": 5, "block": "stone"}])", "op 'line' needs to=[x,y,z]"},
      {R"([{"op": "fill", "pos": [0, 0, 0], "size": 3, "block": "stone"}])",
       "op 'fill' needs size=[sx,sy,sz]"},
      {R"([{"op": "clear", "pos": [0, 0, 0], "size": [1, 0, 1]}])", "op 'clear': size must be >= 1 per axis"},
      {R"([{"op": "line", "from": [0, 0, 0], "to": [1, 0, 0], "block": "stone", "thickness": 0}])",
       "line: thickness must be >= 1"},
      {R"([{"op": "layers", "pos": [0, 0, 0], "legend": ["#"], "layers": [["#"]]}])",
       "layers op needs legend={char: block} and layers=[[row strings, north row first], ...]"},
      {R"([{"op": "layers", "pos": [0, 0, 0], "legend": {"#": "stone"}, "layers": [["#x"]]}])",
       "layers: char 'x' not in legend (use '.' or ' ' for untouched)"},
      {R"([{"op": "stair_run", "from": [0, 0, 0], "direction": "up", "length": 2, "block": "oak_stairs"}])",
       "stair_run: direction must be one of +x/-x/+y/-y (or e/w/n/s)"},
      {R"([{"op": "stair_run", "from": [0, 0, 0], "direction": "NORTH", "block": "oak_stairs"}])",
       "stair_run: length and width must be >= 1"},
      {R"([{"op": "stair_run", "from": [0, 0, 0], "direction": "e", "length": 2, "block": "oak_slab"}])",
       "stair_run: block must be a stairs or wedge family member (e.g. 'stone_brick_stairs', "
       "'roof_slate_wedge')"},
      {R"([{"op": "fil", "pos": [0, 0, 0], "size": [1, 1, 1], "block": "stone"}])",
       "unknown op 'fil' — valid ops: ['fill', 'hollow', 'clear', 'line', 'cylinder', 'sphere', 'dome', "
       "'layers', "
       "'blocks', 'repeat', 'stair_run', 'replace']"},
      {R"([{"pos": [0, 0, 0], "size": [1, 1, 1]}])",
       "unknown op 'None' — valid ops: ['fill', 'hollow', 'clear', 'line', 'cylinder', 'sphere', 'dome', "
       "'layers', "
       "'blocks', 'repeat', 'stair_run', 'replace']"},
      {R"([{"op": "repeat", "count": 2, "body": [{"op": "bogus"}]}])",
       "unknown op 'bogus' — valid ops: ['fill', 'hollow', 'clear', 'line', 'cylinder', 'sphere', 'dome', "
       "'layers', "
       "'blocks', 'repeat', 'stair_run', 'replace']"},
      {R"([{"op": "fill", "pos": [0, 0, 0], "size": [1, 1, 1], "block": "oak_plank"}])",
       "unknown block 'oak_plank' — did you mean 'oak_planks'?"},
      {R"([{"op": "fill", "pos": [0, 0, 0], "size": [1, 1, 1], "block": "qqqqqqqqq"}])",
       "unknown block 'qqqqqqqqq'"},
      {R"([{"op": "blocks", "blocks": [[0, 0, 0, "treat"]]}])", "'treat' is an item, never placeable"},
      {R"([{"op": "layers", "pos": [0, 0, 0], "legend": {}, "layers": [[], [""]]}])", "plan paints no cells"},
      {R"([{"op": "fill", "pos": [0, 0, 0], "size": [400, 400, 401], "block": "stone"}])",
       "plan bounding box (400, 400, 401) is over the 64M-cell safety cap — split the build into parts"},
      {R"([{"op": "replace", "pos": [0, 0, 0], "size": [1, 1, 1], "from": "stone", "to": "dirt"}])",
       "plan contains replace ops, which need world context — run it through dry_run/apply"},
      {R"([{"op": "hollow", "pos": [0, 0, 0], "size": [3, 3, 3], "block": "stone", "thickness": 0}])",
       "hollow: thickness must be >= 1"},
      {R"([{"op": "repeat", "count": 1000000000, "body": {"op": "fill", "pos": [0, 0, 0], "size": [1, 1, 1],
              "block": "stone"}}])",
       "plan writes over 256000000 cells (repeats and thick lines included) — split the build into parts"},
      {R"([{"op": "line", "from": [0, 0, 0], "to": [300, 0, 0], "block": "stone", "thickness": 100}])",
       "plan writes over 256000000 cells (repeats and thick lines included) — split the build into parts"},
  };
  for (const BadPlan& c : cases) {
    SCOPED_TRACE(c.ops);
    try {
      rasterize(plan_of(c.ops));
      ADD_FAILURE() << "accepted";
    } catch (const PlanError& e) {
      // The whole text is compared, suggestions included, and another type of exception would
      // escape the handler and fail the test.
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(PlanLanguage, deep_repeat_nesting_is_refused) {
  PlanJson op = PlanJson::parse(R"({"op": "fill", "pos": [0, 0, 0], "size": [1, 1, 1], "block": "stone"})");
  // Wraps the fill in exactly MAX_REPEAT_DEPTH repeats, the deepest nesting that is still
  // accepted. With a count of 1 at each level the cell is painted once.
  for (int depth = 0; depth < MAX_REPEAT_DEPTH; ++depth)
    op = PlanJson{{"op", "repeat"}, {"count", 1}, {"body", op}};
  PlanJson plan = plan_of("[]");
  plan["ops"].push_back(op);
  EXPECT_EQ(painted(rasterize(plan).grid), 1);
  // One more repeat around the same op goes past the limit.
  plan["ops"][0] = PlanJson{{"op", "repeat"}, {"body", op}};
  EXPECT_THROW(rasterize(plan), PlanError);
}

TEST(PlanLanguage, missing_block_and_unreadable_integers_are_general_failures) {
  // Text is not wrong in itself, since "2" is read as a number in another test; "north" cannot be
  // read as one, and neither can null.
  const char* cases[] = {
      R"([{"op": "fill", "pos": [0, 0, 0], "size": [1, 1, 1]}])",
      R"([{"op": "fill", "pos": [0, "north", 0], "size": [1, 1, 1], "block": "stone"}])",
      R"([{"op": "fill", "pos": [0, null, 0], "size": [1, 1, 1], "block": "stone"}])",
  };
  for (const char* ops : cases) {
    SCOPED_TRACE(ops);
    // PlanError is caught first so that the wider runtime_error handler cannot take it. A
    // PlanError here is a failure, because these inputs must end as a general error and not as a
    // refusal with advice.
    try {
      rasterize(plan_of(ops));
      ADD_FAILURE() << "accepted";
    } catch (const PlanError& e) {
      ADD_FAILURE() << "reported as a plan error: " << e.what();
    } catch (const std::runtime_error&) {
    }
  }
}

TEST(PlanLanguage, a_number_beyond_the_coordinate_limit_is_a_refusal) {
  struct Case {
    const char* ops;
    const char* says;
  };
  // The limit applies to the magnitude, so the negative value is refused too, and it holds for
  // floats, integers and integer text alike. The message repeats the value in JSON form, which is
  // why the text one keeps its quotes. 1e300 has to be caught before conversion, since a double
  // that does not fit an integer type has no defined result.
  const Case cases[] = {
      {R"([{"op": "fill", "pos": [0, 1e300, 0], "size": [1, 1, 1], "block": "stone"}])",
       "pos: 1e+300 is out of range (at most 1000000000 in size)"},
      {R"([{"op": "fill", "pos": [0, 0, 0], "size": [1000000000001, 1, 1], "block": "stone"}])",
       "size: 1000000000001 is out of range (at most 1000000000 in size)"},
      {R"([{"op": "fill", "pos": [0, 0, 0], "size": [1, "-99999999999", 1], "block": "stone"}])",
       "size: \"-99999999999\" is out of range (at most 1000000000 in size)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ops);
    try {
      rasterize(plan_of(c.ops));
      ADD_FAILURE() << "accepted";
    } catch (const PlanError& e) {
      EXPECT_EQ(std::string(e.what()), c.says);
    }
  }
}

TEST(PlanLanguage, integers_truncate_fractions_and_accept_integer_text) {
  Raster r =
      rasterize(plan_of(R"([{"op": "fill", "pos": [-1.9, "2", 0], "size": [2.7, 1, 1], "block": "stone"}])"));
  // Fractions are cut towards zero and not rounded down: -1.9 becomes -1 where a floor would give
  // -2, and a size of 2.7 becomes 2.
  EXPECT_EQ(r.origin, (Vec3{-1, 2, 0}));
  EXPECT_EQ(r.grid.size, (Vec3{2, 1, 1}));
}

TEST(PlanLanguage, palette_aliases_one_level_and_air_is_always_zero) {
  PlanJson palette = PlanJson::parse(R"({"wall": "stone", "loop": "wall"})");
  // "wall" is found in the palette and its value is looked up as a block. "loop" gives "wall",
  // which is then taken as a block name and not as another alias, so even a palette that refers to
  // itself cannot run in circles.
  EXPECT_EQ(resolve_block("wall", &palette), block_id("stone"));
  EXPECT_EQ(resolve_block("air", &palette), AIR);
  try {
    resolve_block("loop", &palette);
    ADD_FAILURE() << "two levels of aliasing resolved";
  } catch (const PlanError& e) {
    // Just the start of the message is compared, since a suggestion of a similar block may follow.
    EXPECT_EQ(std::string(e.what()).rfind("unknown block 'wall'", 0), 0u) << e.what();
  }
}

TEST(PlanPainting, later_ops_overwrite_earlier_ones) {
  Raster r = rasterize(plan_of(R"([
        {"op": "fill", "pos": [0, 0, 0], "size": [5, 5, 5], "block": "stone"},
        {"op": "clear", "pos": [1, 1, 1], "size": [3, 3, 3]}])"));
  // Clearing does not take cells out of the plan: the 3 x 3 x 3 core is repainted as AIR, so 125
  // cells stay painted, 27 of them air.
  EXPECT_EQ(painted(r.grid), 125);
  EXPECT_EQ(count(r.grid, AIR), 27);
  EXPECT_EQ(at(r, 2, 2, 2), AIR);
  EXPECT_EQ(at(r, 0, 2, 2), block_id("stone"));
}

TEST(PlanPainting, hollow_carves_by_thickness_floor_and_roof) {
  auto hollow = [](const char* extra) {
    // The extra text goes inside the op's object ahead of the closing brace, so it has to begin
    // with a comma.
    std::string op = R"({"op": "hollow", "pos": [0, 0, 0], "size": [3, 3, 3], "block": "stone")";
    return rasterize(plan_of(("[" + op + extra + "}]").c_str()));
  };
  // Walls one cell thick leave a single inner cell, (1, 1, 1), in a cube of three.
  Raster one = hollow("");
  EXPECT_EQ(count(one.grid, AIR), 1);
  EXPECT_EQ(at(one, 1, 1, 1), AIR);
  // Without a floor the carving goes on down to z = 0, which adds (1, 1, 0) to the one inner cell.
  Raster open = hollow(R"(, "floor": false)");
  EXPECT_EQ(count(open.grid, AIR), 2);
  EXPECT_EQ(at(open, 1, 1, 0), AIR);
  // Two walls of thickness 2 need four cells, and the box has three. No interior is left, so the
  // box stays solid and nothing is refused.
  EXPECT_EQ(count(hollow(R"(, "thickness": 2)").grid, AIR), 0);
}

TEST(PlanPainting, line_rounds_half_to_even_and_thickens_to_a_cube) {
  Raster r = rasterize(plan_of(R"([{"op": "line", "from": [0, 0, 0], "to": [4, 2, 0], "block": "stone"}])"));
  // The exact heights are 0, 0.5, 1, 1.5 and 2. Half to even takes 0.5 down to 0 and 1.5 up to 2,
  // where rounding halves up would give 1 at x = 1.
  const int expect_y[] = {0, 0, 1, 2, 2};
  for (int x = 0; x < 5; ++x) {
    // Runs over the full box, so a stray cell beside the line fails as surely as a missing one.
    for (int y = 0; y < 3; ++y) EXPECT_EQ(at(r, x, y, 0) != UNSET, y == expect_y[x]) << x << "," << y;
  }
  Raster thick = rasterize(plan_of(R"([{"op": "line", "from": [0, 0, 0], "to": [0, 0, 0], "block": "stone",
                                          "thickness": 2}])"));
  // An even thickness has no middle cell, and the extra one goes to the low side: thickness 2
  // around 0 covers -1 and 0 on each axis, 8 cells in all.
  EXPECT_EQ(thick.origin, (Vec3{-1, -1, -1}));
  EXPECT_EQ(painted(thick.grid), 8);
}

TEST(PlanPainting, round_shapes_fill_the_inscribed_ellipsoid) {
  // The counts below fit a test of cell centres against the ellipsoid. In the 2 x 2 x 2 sphere a
  // centre is 0.5 off on each axis with a radius of 1, and 3 x 0.25 = 0.75 is inside. In the 5 x 5
  // disc of radius 2.5 a corner gives (4 + 4) / 6.25 = 1.28 and is left out, while its neighbour
  // gives (4 + 1) / 6.25 = 0.8 and stays.
  auto cells = [](const char* op) { return painted(rasterize(plan_of(op)).grid); };
  EXPECT_EQ(cells(R"([{"op": "cylinder", "pos": [0, 0, 0], "size": [1, 1, 4], "block": "stone"}])"), 4);
  EXPECT_EQ(cells(R"([{"op": "sphere", "pos": [0, 0, 0], "size": [2, 2, 2], "block": "stone"}])"), 8);
  // A 5 x 5 disc drops its four corners.
  EXPECT_EQ(cells(R"([{"op": "cylinder", "pos": [0, 0, 0], "size": [5, 5, 1], "block": "stone"}])"), 21);
  // A hollow tube is open through every height: its centre column is carved.
  Raster tube =
      rasterize(plan_of(R"([{"op": "cylinder", "pos": [0, 0, 0], "size": [5, 5, 3], "block": "stone",
                                         "hollow": true}])"));
  for (int z = 0; z < 3; ++z) EXPECT_EQ(at(tube, 2, 2, z), AIR);
}

TEST(PlanPainting, hollow_dome_is_open_below_and_roofed_above) {
  Raster d = rasterize(plan_of(R"([{"op": "dome", "pos": [0, 0, 0], "size": [5, 5, 2], "block": "stone",
                                      "hollow": true}])"));
  EXPECT_EQ(d.grid.size, (Vec3{5, 5, 2}));
  // The centre column tells the two ends apart: air at the base means that no floor was laid, and
  // stone one level up is the roof.
  EXPECT_EQ(at(d, 2, 2, 0), AIR);
  EXPECT_EQ(at(d, 2, 2, 1), block_id("stone"));
  // The equator is the base level: a solid dome's bottom is its widest level.
  Raster solid =
      rasterize(plan_of(R"([{"op": "dome", "pos": [0, 0, 0], "size": [5, 5, 3], "block": "stone"}])"));
  // Counts whatever the dome painted in one horizontal level, so levels can be compared without
  // listing their cells.
  auto level_cells = [&](int z) {
    int n = 0;
    for (int x = 0; x < 5; ++x)
      for (int y = 0; y < 5; ++y) n += at(solid, x, y, z) != UNSET;
    return n;
  };
  EXPECT_GT(level_cells(0), level_cells(2));
  // The base has as many cells as a one-high cylinder of the same footprint, so a dome fits on a
  // round wall of its own size.
  EXPECT_EQ(level_cells(0), painted(rasterize(plan_of(R"([{"op": "cylinder", "pos": [0, 0, 0],
                                            "size": [5, 5, 1], "block": "stone"}])"))
                                        .grid));
}

TEST(PlanPainting, layers_place_rows_north_first_and_keep_untouched_characters) {
  // In a layer of n rows, row i lies at y = pos y + n - 1 - i. Here row 0 of the first layer is at
  // 20 + 3 - 1 = 22 and row 2 at 20, while the single row of the second layer is at 20, one level
  // higher.
  Raster r = rasterize(plan_of(R"([{"op": "layers", "pos": [10, 20, 5],
        "legend": {"#": "stone", "o": "air", "-": ""},
        "layers": [["#..", "#o#", "#-#"], ["##"]]}])"));
  EXPECT_EQ(r.origin, (Vec3{10, 20, 5}));
  // The longest row and the tallest layer set the box. Shorter rows and layers are allowed and
  // leave the rest of it UNSET.
  EXPECT_EQ(r.grid.size, (Vec3{3, 3, 2}));
  const BlockId stone = block_id("stone");
  EXPECT_EQ(at(r, 10, 22, 5), stone);  // first row is the northernmost
  EXPECT_EQ(at(r, 11, 22, 5), UNSET);  // "." without a legend entry
  EXPECT_EQ(at(r, 11, 21, 5), AIR);    // "air" carves
  EXPECT_EQ(at(r, 11, 20, 5), UNSET);  // empty legend value
  EXPECT_EQ(at(r, 10, 20, 6), stone);  // a one-row layer lies on pos y
  EXPECT_EQ(at(r, 10, 22, 6), UNSET);
}

TEST(PlanPainting, repeat_with_zero_count_widens_the_box_but_paints_nothing) {
  Raster r = rasterize(plan_of(R"([
        {"op": "fill", "pos": [0, 0, 0], "size": [1, 1, 1], "block": "stone"},
        {"op": "repeat", "count": 0, "step": [1, 0, 0],
         "body": {"op": "fill", "pos": [5, 0, 0], "size": [1, 1, 1], "block": "stone"}}])"));
  // The body of a repeat is measured even when it is never painted: its cell at x = 5 stretches
  // the box from one cell to six.
  EXPECT_EQ(r.grid.size, (Vec3{6, 1, 1}));
  EXPECT_EQ(painted(r.grid), 1);
  Raster copies = rasterize(plan_of(R"([{"op": "repeat", "count": 3, "step": [2, 0, 1],
        "body": [{"op": "blocks", "blocks": [[0, 0, 0, "stone"]]}]}])"));
  // Copy i is shifted by i times the step, so the three land at x = 0, 2, 4 and z = 0, 1, 2, which
  // spans 5 x 1 x 3.
  EXPECT_EQ(copies.grid.size, (Vec3{5, 1, 3}));
  EXPECT_EQ(at(copies, 4, 0, 2), block_id("stone"));
  EXPECT_EQ(painted(copies.grid), 3);
}

TEST(PlanPainting, stair_run_turns_treads_to_its_direction_over_a_core) {
  Raster r = rasterize(plan_of(R"([{"op": "stair_run", "from": [0, 0, 1], "direction": "NORTH", "length": 3,
        "width": 2, "block": "stone_brick_stairs", "core": "stone"}])"));
  // z runs from the base (from z - 1) up to from z + length.
  EXPECT_EQ(r.origin, (Vec3{0, 0, 0}));
  EXPECT_EQ(r.grid.size, (Vec3{2, 3, 4}));
  // The plan names the stairs without a facing, and the direction picks the variant. Direction
  // words are read without regard to case, and the block that is placed ends in _n.
  const BlockId tread = block_id("stone_brick_stairs_n"), stone = block_id("stone");
  for (int x = 0; x < 2; ++x) {
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(at(r, x, k, 1 + k), tread);
      // The core fills the column below the tread down to one level under the start, so even the
      // first step has one core block beneath it.
      for (int z = 0; z < 1 + k; ++z) EXPECT_EQ(at(r, x, k, z), stone);
    }
  }
  // The three columns hold 1, 2 and 3 core blocks plus a tread each, hence 2 + 3 + 4 for each unit
  // of width.
  EXPECT_EQ(painted(r.grid), 2 * (2 + 3 + 4));
  Raster bare = rasterize(plan_of(R"([{"op": "stair_run", "from": [0, 0, 0], "direction": "-x", "length": 2,
        "block": "roof_slate_wedge"}])"));
  // Without a core the box starts at the level of the first tread and not one below. Going towards
  // -x, the second tread lies at x = -1, and an omitted width counts as 1.
  EXPECT_EQ(bare.origin, (Vec3{-1, 0, 0}));
  EXPECT_EQ(at(bare, -1, 0, 1), block_id("roof_slate_wedge_w"));
  EXPECT_EQ(painted(bare.grid), 2);
}

TEST(PlanPainting, replace_reads_earlier_ops_then_the_world) {
  const BlockId planks = block_id("oak_planks"), stone = block_id("stone"), dirt = block_id("dirt");
  // World: oak planks along x = 0, dirt elsewhere; the plan paints planks at x = 2 first.
  BaseFn world = [&](const Vec3& lo, const Vec3& size) {
    BaseCells cells(static_cast<std::size_t>(size[0] * size[1] * size[2]));
    // The base function must return the cells with x as the slowest index, then y and z. The rule
    // depends on x alone, so y and z can share one inner counter. Adding lo turns an index within
    // the requested box into a world position.
    for (std::int64_t x = 0; x < size[0]; ++x)
      for (std::int64_t yz = 0; yz < size[1] * size[2]; ++yz)
        cells[static_cast<std::size_t>(x * size[1] * size[2] + yz)] = lo[0] + x == 0 ? planks : dirt;
    return cells;
  };
  Raster r = rasterize(plan_of(R"([
        {"op": "fill", "pos": [2, 0, 0], "size": [1, 1, 1], "block": "oak_planks"},
        {"op": "replace", "pos": [0, 0, 0], "size": [3, 1, 1], "from": "oak_planks", "to": "stone"}])"),
                       world);
  // The three cells cover the possible sources: x = 0 holds planks in the world, x = 1 holds dirt,
  // and x = 2 is dirt in the world but was painted as planks by the earlier op, which wins.
  EXPECT_EQ(at(r, 0, 0, 0), stone);
  // A cell that does not match stays UNSET. The plan does not copy the world's dirt into itself,
  // so applying it leaves that cell alone.
  EXPECT_EQ(at(r, 1, 0, 0), UNSET);
  EXPECT_EQ(at(r, 2, 0, 0), stone);
}

TEST(PlanPainting, replace_of_a_stairs_kind_keeps_every_facing) {
  PlanJson plan = plan_of(R"([
        {"op": "blocks", "blocks": [[0, 0, 0, "stone_brick_stairs"], [1, 0, 0, "stone_brick_stairs_n"],
                                    [2, 0, 0, "stone_brick_stairs_w"], [3, 0, 0, "stone_brick_stairs_s"],
                                    [4, 0, 0, "stone"]]},
        {"op": "replace", "pos": [0, 0, 0], "size": [5, 1, 1], "from": "stone_brick_stairs",
         "to": "cobblestone_stairs"}])");
  BaseFn air = [](const Vec3&, const Vec3& size) {
    return BaseCells(static_cast<std::size_t>(size[0] * size[1] * size[2]), AIR);
  };
  Raster r = rasterize(plan, air);
  // The plain stairs name in "from" stands for the whole kind, and a match takes the new block
  // with the same facing suffix. The stone at x = 4 is not of that kind and stays as it was
  // painted.
  const char* expect[] = {"cobblestone_stairs", "cobblestone_stairs_n", "cobblestone_stairs_w",
                          "cobblestone_stairs_s", "stone"};
  for (int x = 0; x < 5; ++x) EXPECT_EQ(at(r, x, 0, 0), block_id(expect[x])) << x;
  // A list of names matches ids exactly, air included.
  Raster listed = rasterize(plan_of(R"([
        {"op": "blocks", "blocks": [[0, 0, 0, "stone"], [1, 0, 0, "dirt"], [2, 0, 0, "grass"]]},
        {"op": "replace", "pos": [0, 0, 0], "size": [4, 1, 1], "from": ["stone", "air"], "to": "glass"}])"),
                            air);
  EXPECT_EQ(at(listed, 0, 0, 0), block_id("glass"));
  EXPECT_EQ(at(listed, 1, 0, 0), block_id("dirt"));
  // No op painted x = 3, so its air comes from the base function, and it matches because the list
  // names air.
  EXPECT_EQ(at(listed, 3, 0, 0), block_id("glass"));
  try {
    // A world is supplied here, so the missing "to" is the sole reason for the refusal.
    rasterize(plan_of(R"([{"op": "replace", "pos": [0, 0, 0], "size": [1, 1, 1], "from": "stone"}])"), air);
    ADD_FAILURE() << "accepted";
  } catch (const PlanError& e) {
    EXPECT_EQ(std::string(e.what()), "replace needs from=<block|air|[names]> and to=<block|air>");
  }
}

TEST(PlanPainting, needs_base_finds_replace_inside_nested_repeats) {
  // A repeat's body may be a single op or a list, and the search has to enter both. These ops lack
  // their positions and sizes, so the search looks just at op names and bodies, not at whether the
  // plan is valid.
  EXPECT_FALSE(
      _needs_base(PlanJson::parse(R"([{"op": "fill"}, {"op": "repeat", "body": {"op": "clear"}}])")));
  // The replace sits two repeats deep, after an op that needs no world, so looking just at the top
  // level or at the first op of a body would miss it.
  EXPECT_TRUE(_needs_base(PlanJson::parse(
      R"([{"op": "repeat", "body": [{"op": "fill"}, {"op": "repeat", "body": {"op": "replace"}}]}])")));
}

}  // namespace
}  // namespace qorvale
