/*
 * Runs the water and lava simulations on a small real world and checks the cells they write.
 * Terrain is laid with `put`, which wakes nothing; a `set_block` or `wake_around` then disturbs
 * it, and `tick` or `settle` runs the simulation before `at` and `level` read the cells back. A
 * simulation has to exist before the `set_block` that should start it, because it learns of edits
 * as they happen. Woken cells gather as pending, and a tick that finds its queue empty turns them
 * into the queue it works through under a budget.
 */
#include "game/env/fluids.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/scene/node_path.h"
#include "game/art/textures.h"
#include "game/stream/chunkman.h"
#include "game/world/blocklookup.h"
#include "game/world/blocks.h"
#include "game/world/config.h"
#include "game/world/config_env.h"
#include "game/world/world.h"
#include "tests/game/world/world_test_fixture.h"
#include "tests/support/console_capture.h"

namespace qorvale {
namespace {

const BlockId STONE = block_id("stone");
const BlockId WATER_SRC = block_id("water");
const BlockId LAVA_SRC = block_id("lava");

// A world of nine resident chunks around the origin, air over a stone floor at z = 0.
class FluidTest : public testing::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    // The floor is saved before the world is built, so that loading the square finds it. Radius 1
    // gives 3 by 3 chunks, cells -16 to 31 on both axes.
    put_floor(0, 0, 1);
    world = std::make_unique<World>("w", 7);
    obtain_square(*world, 0, 0, 1);
  }
  void TearDown() override {
    // The world goes first, while what the base fixture set up beneath it still stands.
    world.reset();
    WorldTest::TearDown();
  }

  // Writes a cell without telling any listener, as a build does.
  void put(int x, int y, int z, BlockId id) {
    const auto s = split(x, y);
    world->edit_chunk(s.cx, s.cy, [&](ChunkCells& cells) { cells.at(s.lx, s.ly, z) = id; });
  }
  BlockId at(int x, int y, int z) const { return BlockId(world->block_at(x, y, z)); }
  // The fluid level of a cell: 0 for air, -1 for anything that is not air or `liq`.
  int level(int x, int y, int z, const IdTable<bool>& liq) const {
    // Air is tested before the table, so a dry cell reads 0 for either fluid. The -1 keeps stone,
    // basalt or the other fluid from passing as a dry cell.
    const BlockId id = at(x, y, z);
    if (id == AIR) return 0;
    return liq[id] ? LEVEL()[id] : -1;
  }

  // One tick of each simulation given; a simulation ticks when its own period has gathered.
  static void tick(FluidSim& sim) { sim.step(sim.params().PERIOD); }
  // Ticks until every simulation given is idle; false when that takes more than `limit`.
  static bool settle(std::vector<FluidSim*> sims, int limit = 400) {
    // All simulations are checked before any is ticked, and all are ticked in a round, because a
    // write by one can wake another that was idle. The state after the last permitted tick is not
    // looked at, so the fluids have to come to rest before it.
    for (int i = 0; i < limit; ++i) {
      bool idle = true;
      for (FluidSim* s : sims) idle = idle && s->idle();
      if (idle) return true;
      for (FluidSim* s : sims) tick(*s);
    }
    return false;
  }

  // Simulations hold a reference to this world, so tests keep them as locals that end before
  // `TearDown`, and replace the world only while no simulation exists.
  std::unique_ptr<World> world;
};

TEST_F(FluidTest, parameter_sets_name_the_registry_blocks) {
  struct Case {
    const char* fluid;
    BlockId source;
    std::array<BlockId, 9> ids;
    const IdTable<bool>& liq;
  };
  const Case cases[] = {{"water", WaterFlow::SOURCE, WaterFlow::ID_FOR_LEVEL, WATER()},
                        {"lava", LavaFlow::SOURCE, LavaFlow::ID_FOR_LEVEL, LAVA()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fluid);
    EXPECT_EQ(c.source, block_id(c.fluid));
    // The array is indexed by level: 0 is air, 8 the source, and 1 to 7 the flow blocks. A
    // computed level can thus be turned into a block by plain lookup.
    EXPECT_EQ(c.ids[0], AIR);
    EXPECT_EQ(c.ids[8], c.source);
    for (int lv = 1; lv <= 7; ++lv) {
      EXPECT_EQ(c.ids[lv], block_id(std::string(c.fluid) + "_flow_" + std::to_string(lv)));
      // `LEVEL()` has to be the inverse of `ID_FOR_LEVEL`; if the two disagreed, a cell written at
      // one level would be read back at another.
      EXPECT_EQ(LEVEL()[c.ids[lv]], lv);
      EXPECT_TRUE(c.liq[c.ids[lv]]);
    }
  }
}

TEST_F(FluidTest, source_on_flat_floor_spreads_to_its_reach_and_stops) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<FluidSim>(World&)> make;
    BlockId source;
    const IdTable<bool>& liq;
    // Levels lost per cell of spread: water runs 7, 6, 5 down to 1, lava 6, 4, 2.
    int drop;
  };
  const Case cases[] = {
      {"water", [](World& w) { return std::make_unique<WaterFlow>(w); }, WATER_SRC, WATER(), 1},
      {"lava", [](World& w) { return std::make_unique<LavaFlow>(w); }, LAVA_SRC, LAVA(), 2},
  };
  // The step of 20 is added before use, so water starts at x = 8 and lava at x = 28. Water covers
  // x = 1 to 15 and lava x = 25 to 31, the last loaded column.
  int x0 = -12;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    x0 += 20;  // each fluid on its own patch of floor, out of the other's reach
    // The simulation ends with its loop round, so the settled water is no longer being simulated
    // when the lava runs.
    const auto sim = c.make(*world);
    const double period = sim->params().PERIOD;
    world->set_block(x0, 8, 1, c.source);

    sim->step(period * 0.99);
    EXPECT_EQ(at(x0 + 1, 8, 1), AIR) << "a tick before the period has gathered";
    // The extra 1e-9 keeps rounding from leaving the sum of the two steps just short of a full
    // period.
    sim->step(period * 0.01 + 1e-9);
    for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}})
      EXPECT_EQ(level(x0 + dx, 8 + dy, 1, c.liq), 8 - c.drop) << dx << "," << dy;
    // One tick must not run the fluid out to its whole reach. Cells exactly two steps away are
    // left unchecked.
    for (int dx = -8; dx <= 8; ++dx)
      for (int dy = -8; dy <= 8; ++dy)
        if (std::abs(dx) + std::abs(dy) > 2) {
          ASSERT_EQ(at(x0 + dx, 8 + dy, 1), AIR) << "front after one tick";
        }

    ASSERT_TRUE(settle({sim.get()}));
    for (int dx = -9; dx <= 9; ++dx)
      for (int dy = -9; dy <= 9; ++dy) {
        const int d = std::abs(dx) + std::abs(dy);
        // A cell at the drop or below spreads no further: water reaches 7 cells, lava 3.
        const int reach = 7 / c.drop;
        // Levels fall with the steps along x and y, so the wet area is a diamond. For lava, 7 / 2
        // gives a reach of 3: level 2 at distance 3, then dry at 4. The scan goes beyond the
        // reach, for lava even past the loaded chunks, and expects air there.
        EXPECT_EQ(level(x0 + dx, 8 + dy, 1, c.liq), d <= reach ? 8 - c.drop * d : 0) << dx << "," << dy;
      }
  }
}

TEST_F(FluidTest, removing_the_source_dries_the_flow_tick_by_tick) {
  WaterFlow water(*world);
  world->set_block(8, 8, 1, WATER_SRC);
  ASSERT_TRUE(settle({&water}));
  world->set_block(8, 8, 1, AIR);

  // Highest level in a square that holds the full reach of 7 around (8, 8). Starting from 0 keeps
  // the -1 of a foreign block out of the result.
  const auto wet_max = [&] {
    int m = 0;
    for (int x = 0; x <= 16; ++x)
      for (int y = 0; y <= 16; ++y) m = std::max(m, level(x, y, 1, WATER()));
    return m;
  };
  int before = wet_max();
  // No tick has run since the source was taken away, so its direct neighbours still stand at 7.
  EXPECT_EQ(before, 7);
  int ticks = 0;
  for (; !water.idle() && ticks < 400; ++ticks) {
    tick(water);
    const int now = wet_max();
    // Equal is allowed, because the highest level may hold for a tick while lower cells change.
    EXPECT_LE(now, before) << "levels only fall once the source is gone";
    before = now;
  }
  EXPECT_TRUE(water.idle());
  EXPECT_GT(ticks, 3) << "the flow re-derives its levels over several ticks";
  EXPECT_EQ(wet_max(), 0);
}

TEST_F(FluidTest, water_meeting_lava_forms_basalt) {
  const BlockId basalt = block_id("basalt");
  {
    SCOPED_TRACE("water running onto a lava source");
    // Both simulations exist before the edit, but the lava block is laid with `put`, so nothing
    // has woken the lava when the water ticks.
    WaterFlow water(*world);
    LavaFlow lava(*world);
    put(2, 8, 1, LAVA_SRC);
    world->set_block(0, 8, 1, WATER_SRC);
    tick(water);
    // The lava lies two cells from the source: water enters the gap at x = 1, and the lava beyond
    // it turns to basalt within the same tick.
    EXPECT_EQ(at(2, 8, 1), basalt);
    EXPECT_GT(lava.pending(), 0u) << "the lava hears the water's writes";
  }
  {
    SCOPED_TRACE("water falling onto a lava source");
    WaterFlow water(*world);
    // Each scene uses its own x range and new simulations, so cells left by the scene before are
    // not woken unless an edit touches them.
    put(8, 8, 1, LAVA_SRC);
    world->set_block(8, 8, 2, WATER_SRC);
    tick(water);
    EXPECT_EQ(at(8, 8, 1), basalt);
  }
  {
    SCOPED_TRACE("lava running into water dams it");
    // With no water simulation present, the water at x = 14 cannot move and only the lava's rules
    // act. Lava enters x = 13 at 8 - 2 = 6 and turns the water beyond it to basalt.
    LavaFlow lava(*world);
    put(14, 8, 1, WATER_SRC);
    world->set_block(12, 8, 1, LAVA_SRC);
    ASSERT_TRUE(settle({&lava}));
    EXPECT_EQ(at(14, 8, 1), basalt);
    EXPECT_EQ(level(13, 8, 1, LAVA()), 6);
  }
}

TEST_F(FluidTest, flowing_cell_becomes_a_source_only_by_the_conversion_rules) {
  // The level a cell has beside a water source. Each case puts a source at x = 7 next to the cell,
  // so the level it works out stays 7 and only a conversion can change the block.
  const BlockId flow7 = WaterFlow::ID_FOR_LEVEL[7];
  struct Put {
    int x, y, z;
    BlockId id;
  };
  struct Case {
    const char* name;
    int z;  // height of the flowing cell at (8, 8)
    std::vector<Put> puts;
    bool converts;
  };
  const int S = SEA_LEVEL;
  // Sea-fed means that the neighbouring source has another source beneath it. The land case
  // further down differs only in having stone there, and does not convert.
  const std::vector<Put> sea_source{{7, 8, S, WATER_SRC}, {7, 8, S - 1, WATER_SRC}, {8, 8, S - 1, STONE}};
  // The first list is taken by value, so the shared `sea_source` stays as it is for the cases
  // after.
  const auto with = [](std::vector<Put> a, const std::vector<Put>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Two separate rules are probed, largely by changing one condition at a time. Two source
  // neighbours convert at any of the heights tried, even under a roof, but not over flowing water.
  // A single sea-fed source converts only at sea level, under open sky and with support below.
  const Case cases[] = {
      {"between two sources on solid ground", 1, {{7, 8, 1, WATER_SRC}, {9, 8, 1, WATER_SRC}}, true},
      {"a single source neighbour", 1, {{7, 8, 1, WATER_SRC}}, false},
      {"two sources over flowing water",
       2,
       {{7, 8, 2, WATER_SRC}, {9, 8, 2, WATER_SRC}, {7, 8, 1, STONE}, {9, 8, 1, STONE}, {8, 8, 1, flow7}},
       false},
      {"sea-fed at sea level under open sky", S, sea_source, true},
      {"sea-fed at sea level under a roof", S, with(sea_source, {{8, 8, S + 12, STONE}}), false},
      {"under a roof between two sources", S,
       with(sea_source, {{8, 8, S + 12, STONE}, {9, 8, S, WATER_SRC}, {9, 8, S - 1, STONE}}), true},
      {"sea-fed one below sea level",
       S - 1,
       {{7, 8, S - 1, WATER_SRC}, {7, 8, S - 2, WATER_SRC}, {8, 8, S - 2, STONE}},
       false},
      {"a lone source on land at sea level",
       S,
       {{7, 8, S, WATER_SRC}, {7, 8, S - 1, STONE}, {8, 8, S - 1, STONE}},
       false},
      {"sea-fed at sea level with nothing solid or wet below",
       S,
       {{7, 8, S, WATER_SRC}, {7, 8, S - 1, WATER_SRC}, {8, 8, S - 1, block_id("flower_white")}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh floor for each case.
    world.reset();
    // The old world has to be gone before its folder is deleted, and the floor saved again before
    // the new world loads it; otherwise blocks of one case could carry over into the next.
    std::filesystem::remove_all(world_dir());
    put_floor(0, 0, 1);
    world = std::make_unique<World>("w", 7);
    obtain_square(*world, 0, 0, 1);
    for (const Put& p : c.puts) put(p.x, p.y, p.z, p.id);
    put(8, 8, c.z, flow7);
    WaterFlow water(*world);
    // `put` tells no listener, so the cell has to be woken by hand. One tick then judges it before
    // the loose water around it has flowed far.
    water.wake_around(8, 8, c.z);
    tick(water);
    EXPECT_EQ(at(8, 8, c.z), c.converts ? WATER_SRC : flow7);
  }
}

TEST_F(FluidTest, lava_falls_into_a_hole_dug_under_its_pool) {
  // A stone slab of 5 by 5 carries a pool of 3 by 3 sources. The hole is walled by stone on its
  // four sides, so lava can enter it only from above.
  for (int x = 6; x <= 10; ++x)
    for (int y = 6; y <= 10; ++y) put(x, y, 1, STONE);
  for (int x = 7; x <= 9; ++x)
    for (int y = 7; y <= 9; ++y) put(x, y, 2, LAVA_SRC);
  LavaFlow lava(*world);
  world->set_block(8, 8, 1, AIR);
  tick(lava);
  // Falling fluid arrives at level 7 for lava too; the loss of 2 per cell applies to sideways
  // spread.
  EXPECT_EQ(at(8, 8, 1), LavaFlow::ID_FOR_LEVEL[7]);
  EXPECT_EQ(at(8, 8, 2), LAVA_SRC) << "the pool's sources stay";
}

TEST_F(FluidTest, stream_falls_down_a_step_and_runs_on_below) {
  for (int z = 1; z <= 3; ++z) put(8, 8, z, STONE);
  WaterFlow water(*world);
  world->set_block(8, 8, 4, WATER_SRC);
  ASSERT_TRUE(settle({&water}));
  // Water steps off the pillar to x = 9 and drops from z = 4 to the floor. Height costs no level,
  // so the whole column reads 7.
  for (int z = 1; z <= 3; ++z) EXPECT_EQ(level(9, 8, z, WATER()), 7) << "falling column at z " << z;
  EXPECT_GT(level(11, 8, 1, WATER()), 0) << "the foot of the fall runs on";
}

TEST_F(FluidTest, source_at_the_bottom_of_the_world_spreads_sideways) {
  // Two cells are cut into the stone floor, so (9, 8, 0) is the only open neighbour at that
  // height.
  put(8, 8, 0, AIR);
  put(9, 8, 0, AIR);
  WaterFlow water(*world);
  world->set_block(8, 8, 0, WATER_SRC);
  tick(water);
  EXPECT_EQ(level(9, 8, 0, WATER()), 7) << "below the world counts as support, not as a drop";
}

TEST_F(FluidTest, edit_beside_an_unloaded_chunk_brings_no_fluid_out_of_it) {
  // Chunk (0, 0) resident with a wall at x = 15; chunk (1, 0) saved full of water, never loaded.
  world.reset();
  auto home = floor_chunk();
  // The wall is as high as the water saved next door, so before the edits no open cell at those
  // heights borders it.
  for (int ly = 0; ly < CHUNK; ++ly)
    for (int z = 1; z <= 3; ++z) home->at(15, ly, z) = STONE;
  put_chunk(0, 0, *home);
  auto sea = floor_chunk();
  for (int lx = 0; lx < CHUNK; ++lx)
    for (int ly = 0; ly < CHUNK; ++ly)
      for (int z = 1; z <= 3; ++z) sea->at(lx, ly, z) = WATER_SRC;
  put_chunk(1, 0, *sea);
  world = std::make_unique<World>("w", 7);
  world->obtain_blocks(0, 0);
  WaterFlow water(*world);
  // The gap opens onto x = 16, which is water in the saved file but not in memory. Reading that
  // file, or taking the missing chunk for fluid, would let water in here.
  world->set_block(15, 8, 1, AIR);
  world->set_block(15, 8, 2, AIR);
  ASSERT_TRUE(settle({&water}, 50));
  for (int x = 0; x < CHUNK; ++x)
    for (int y = 0; y < CHUNK; ++y)
      for (int z = 1; z <= 3; ++z) ASSERT_FALSE(WATER()[at(x, y, z)]) << x << "," << y << "," << z;
  EXPECT_EQ(world->get_blocks(1, 0), nullptr) << "the simulation never loads a chunk";
}

TEST_F(FluidTest, writes_that_bypass_set_block_start_no_flow) {
  WaterFlow water(*world);
  put(8, 8, 1, WATER_SRC);
  for (int i = 0; i < 10; ++i) tick(water);
  EXPECT_TRUE(water.idle());
  EXPECT_EQ(at(9, 8, 1), AIR);
  // The stone wakes the source below it, and the source in its turn fills (9, 8, 1), two steps
  // from the edit, all in one tick.
  world->set_block(8, 8, 2, STONE);  // a player edit beside it disturbs it
  tick(water);
  EXPECT_EQ(level(9, 8, 1, WATER()), 7);
}

TEST_F(FluidTest, flow_blocks_loaded_from_a_file_stay_frozen_until_disturbed) {
  auto cells = floor_chunk();
  for (int lx = 4; lx <= 6; ++lx) cells->at(lx, 8, 1) = WaterFlow::ID_FOR_LEVEL[3];
  world.reset();
  put_chunk(0, 0, *cells);
  world = std::make_unique<World>("w", 7);
  obtain_square(*world, 0, 0, 1);
  WaterFlow water(*world);
  for (int i = 0; i < 10; ++i) tick(water);
  EXPECT_EQ(level(5, 8, 1, WATER()), 3);
  // The stone touches only the middle of the three flow cells, so the drying has to pass on from
  // there to both ends.
  world->set_block(5, 8, 2, STONE);
  ASSERT_TRUE(settle({&water}));
  for (int x = 4; x <= 6; ++x) EXPECT_EQ(at(x, 8, 1), AIR) << "unfed flow dries once woken";
}

TEST_F(FluidTest, tick_budget_bounds_the_queue_and_later_wakes_wait) {
  WaterFlow water(*world);
  // Cells three apart never share a neighbour; most of them lie in chunks that are not resident.
  for (int k = 0; k < 300; ++k) water.wake_around(3 * k, 0, 200);
  // A wake covers the cell and its six neighbours: 300 * 7 = 2100, with no duplicates to merge.
  ASSERT_EQ(water.pending(), 2100u);
  tick(water);
  // The tick moves the whole pending set into the queue and takes one budget's worth off it. Cells
  // in chunks that are not loaded use up budget like the others.
  EXPECT_EQ(water.queued(), std::size_t(2100 - FLOW_BUDGET));
  EXPECT_EQ(water.pending(), 0u);
  water.wake_around(4, 4, 4);
  tick(water);
  EXPECT_EQ(water.queued(), 0u) << "the leftover queue is finished first";
  EXPECT_EQ(water.pending(), 7u) << "cells woken meanwhile wait for the next generation";
  tick(water);
  EXPECT_TRUE(water.idle());
}

TEST_F(FluidTest, accumulator_resets_on_a_tick_and_drops_the_remainder) {
  WaterFlow water(*world);
  water.wake_around(4, 4, 4);
  water.step(0.2);
  EXPECT_EQ(water.pending(), 7u);
  water.step(0.05);  // 0.25: a tick, leaving 0.03 that is dropped
  // With a period of 0.22, 0.2 is too little and 0.25 ticks and sets the sum back to 0. The next
  // 0.2 is again too little, where a kept 0.03 would have made 0.23. The last 0.03 then reaches
  // 0.23 and ticks.
  EXPECT_TRUE(water.idle());
  water.wake_around(4, 4, 4);
  water.step(0.2);
  EXPECT_EQ(water.pending(), 7u) << "a kept remainder would have ticked here";
  water.step(0.03);
  EXPECT_TRUE(water.idle());
}

TEST_F(FluidTest, own_writes_never_wake_it_and_the_flag_drops_when_a_listener_throws) {
  WaterFlow water(*world);
  bool armed = true;
  const EditListener thrower = world->add_edit_listener([&](int, int, int) {
    if (armed) throw std::runtime_error("listener failed");
  });
  // Neither `put` nor `wake_around` calls the listeners, so the armed one throws first inside the
  // tick.
  put(8, 8, 1, WATER_SRC);
  water.wake_around(8, 8, 1);
  EXPECT_THROW(tick(water), std::runtime_error);
  // The first write threw after the simulation's own listener had heard it.
  EXPECT_EQ(water.pending(), 0u) << "its own write woke it";
  // Disarmed first, or the edit below would throw as well. That edit lies far from the water, so
  // the seven pending cells are its own.
  armed = false;
  world->set_block(20, 20, 5, STONE);
  EXPECT_EQ(water.pending(), 7u) << "the simulation still hears edits after a failed write";
}

TEST_F(FluidTest, every_write_reaches_the_queued_remesh_set) {
  const auto assets =
      std::filesystem::temp_directory_path() / ("qorvale_fluids_assets_" + std::to_string(::getpid()));
  std::filesystem::create_directories(assets);
  std::unique_ptr<AtlasSet> atlas;
  {
    testsupport::ConsoleCapture quiet;  // the placeholder warnings of an empty asset folder
    atlas = std::make_unique<AtlasSet>(assets, block_defs());
  }
  {
    // Order of declaration matters: the simulation holds a pointer to the chunk manager, so it is
    // declared later and destroyed first.
    const engine::NodePath render("render");
    ChunkManager chunks(*world, *atlas, render);
    WaterFlow water(*world, &chunks);
    // One source at the east edge of chunk (0, 0), one in the middle of chunk (-1, -1).
    world->set_block(15, 8, 1, WATER_SRC);
    world->set_block(-8, -8, 1, WATER_SRC);
    // The two edits alone queue nothing here, so what is in the set later comes from the
    // simulation's writes.
    EXPECT_TRUE(chunks.pending_remesh.empty());
    tick(water);
    // Water from x = 15 spreads to x = 16, which belongs to chunk (1, 0), so both chunks are
    // listed. The source at (-8, -8) is far from any border and adds only its own chunk.
    const std::set<ChunkKey> want{{-1, -1}, {0, 0}, {1, 0}};
    EXPECT_EQ(chunks.pending_remesh, want);
    chunks.cleanup();
  }
  std::filesystem::remove_all(assets);
}

}  // namespace
}  // namespace qorvale
