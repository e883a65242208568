/*
 * Drives the in-memory world through its public calls, from splitting coordinates into chunks up
 * to edits, lookups and threads. The fixture writes flat floor chunks to a temporary saves folder
 * and loads them, so the tests know every starting cell. Cell edits go through set_block, which
 * returns the chunks made dirty and tells the cell listeners; whole-chunk edits go through
 * edit_chunk, which tells the chunk listeners. Both mark the chunk as modified and publish a new
 * array, which is what the threaded tests at the end lean on.
 */
#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "game/world/blocklookup.h"
#include "world_test_fixture.h"

using namespace qorvale;
using qorvale::testing::WorldTest;
using Json = nlohmann::ordered_json;

namespace {

// Chunks are 16 wide and the split rounds down, not toward zero. For -17 that gives chunk -2 and
// local 15, since -2 * 16 + 15 = -17; truncating would give chunk -1 and a negative local index.
TEST(ChunkKeySplit, floors_negative_coordinates) {
  struct Case {
    int wx, cx, lx;
  };
  for (const Case c : {Case{0, 0, 0}, Case{15, 0, 15}, Case{16, 1, 0}, Case{-1, -1, 15}, Case{-16, -1, 0},
                       Case{-17, -2, 15}}) {
    SCOPED_TRACE(c.wx);
    const auto s = split(c.wx, c.wx);
    EXPECT_EQ(s.cx, c.cx);
    EXPECT_EQ(s.lx, c.lx);
    EXPECT_EQ(s.cy, c.cx);
    EXPECT_EQ(s.ly, c.lx);
  }
}

// Chunks (-1, -1) to (1, 1) are resident, so cells -16 to 31 on both axes hold stone at z = 0 and
// air above. A chunk outside that square is absent unless a test loads it.
class WorldStoreTest : public WorldTest {
 protected:
  // The base SetUp must run first because it points SAVES at the temporary folder. The floor files
  // must then exist before the chunks are obtained, or the terrain would not come from them.
  void SetUp() override {
    WorldTest::SetUp();
    put_floor(0, 0, 1);
    world = std::make_unique<World>("w", 7);
    obtain_square(*world, 0, 0, 1);
  }
  // Unless a test resets it, the world outlives TearDown, because gtest destroys the fixture
  // object only after the folder is gone.
  std::unique_ptr<World> world;
};

// A refused edit has three signs, checked together: an empty dirty set, no listener call and
// nothing in modified(). Writing the block a cell already holds counts as refused.
TEST_F(WorldStoreTest, set_block_ignores_non_resident_chunks_heights_and_unchanged_cells) {
  int calls = 0;
  auto listener = world->add_edit_listener([&](int, int, int) { ++calls; });
  const BlockId stone = block_id("stone");
  EXPECT_TRUE(world->set_block(100, 100, 5, stone).empty());  // chunk (6, 6) is not resident
  EXPECT_TRUE(world->set_block(3, 3, -1, stone).empty());
  // Valid heights run from 0 to WORLD_H - 1, so this is the first one above the top.
  EXPECT_TRUE(world->set_block(3, 3, WORLD_H, stone).empty());
  EXPECT_TRUE(world->set_block(3, 3, 0, stone).empty());  // already stone
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(world->modified().empty());
  EXPECT_EQ(world->block_at(3, 3, WORLD_H), 0);
  // get_blocks only looks up and gives null here, while obtain_blocks loads. It also shows that
  // the refused edit at (100, 100) did not bring its chunk in.
  EXPECT_EQ(world->get_blocks(6, 6), nullptr);
}

TEST_F(WorldStoreTest, set_block_writes_then_runs_listeners_in_registration_order) {
  std::vector<std::string> seen;
  // Reading the cell back inside the callback proves the write comes before the call. It also
  // means set_block must let a listener read the world without deadlocking.
  auto first = world->add_edit_listener([&](int x, int y, int z) {
    seen.push_back("a " + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(z) + " sees " +
                   std::to_string(world->block_at(x, y, z)));
  });
  auto second = world->add_edit_listener([&](int, int, int) { seen.push_back("b"); });
  const BlockId glass = block_id("glass");
  const DirtySet dirty = world->set_block(-9, 5, 40, glass);
  // World x -9 is local 7 of chunk -1, and y 5 is local 5. Both are far enough from the borders
  // that only the cell's own chunk is dirty.
  EXPECT_EQ(dirty, (DirtySet{{-1, 0}}));
  EXPECT_EQ(seen, (std::vector<std::string>{"a -9,5,40 sees " + std::to_string(glass), "b"}));
  EXPECT_EQ(world->modified(), (std::set<ChunkKey>{{-1, 0}}));

  first.reset();  // a destroyed token stops its listener
  world->set_block(-9, 5, 41, glass);
  EXPECT_EQ(seen.back(), "b");
  // Two entries come from the first edit and one from the second, when only the later listener is
  // left.
  EXPECT_EQ(seen.size(), 3u);
}

// A plain block dirties a neighbour when it lies within four cells of the shared border: local 0
// to 3 reaches the lower side, 12 to 15 the upper. When both axes are near a border the diagonal
// chunk joins in, so (15, 3) adds (1, 0), (0, -1) and (1, -1). If the old or the new block emits
// light, all nine chunks are dirty wherever the cell is.
TEST_F(WorldStoreTest, dirty_sets_reach_neighbours_near_the_edited_cell) {
  const BlockId glass = block_id("glass");
  const BlockId torch = block_id("torch");
  ASSERT_TRUE(LIGHT()[torch]);
  ASSERT_FALSE(LIGHT()[glass]);
  struct Case {
    int lx, ly;
    BlockId before, after;
    DirtySet expected;
  };
  const DirtySet all = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 0}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
  const Case cases[] = {
      {3, 8, AIR, glass, {{0, 0}, {-1, 0}}},
      {4, 8, AIR, glass, {{0, 0}}},
      {11, 8, AIR, glass, {{0, 0}}},
      {12, 8, AIR, glass, {{0, 0}, {1, 0}}},
      {0, 0, AIR, glass, {{0, 0}, {-1, 0}, {0, -1}, {-1, -1}}},
      {15, 3, AIR, glass, {{0, 0}, {1, 0}, {0, -1}, {1, -1}}},
      {3, 8, AIR, torch, all},  // an emitter reaches 14 cells: every neighbour
      {5, 5, torch, AIR, all},  // and so does removing one
      {5, 5, glass, torch, all},
      {1, 1, glass, AIR, {{0, 0}, {-1, 0}, {0, -1}, {-1, -1}}},
  };
  // Every case gets a height of its own, so it starts from air and not from what the previous case
  // left behind.
  int z = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lx) + "," + std::to_string(c.ly) + " -> " + std::to_string(c.after));
    if (c.before != AIR) world->set_block(c.lx, c.ly, z, c.before);
    EXPECT_EQ(world->set_block(c.lx, c.ly, z, c.after), c.expected);
    ++z;
  }
}

// Cell (0, 0) would normally dirty four chunks. Evicting (-1, 0) drops just that one, and the
// diagonal (-1, -1) stays because it is judged by itself.
TEST_F(WorldStoreTest, dirty_sets_leave_out_neighbours_that_are_not_resident) {
  ASSERT_TRUE(world->evict(-1, 0));
  EXPECT_EQ(world->set_block(0, 0, 20, block_id("glass")), (DirtySet{{0, 0}, {0, -1}, {-1, -1}}));
}

TEST_F(WorldStoreTest, region_for_needs_all_nine_chunks_and_places_the_pad) {
  for (const bool bake : {true, false}) {
    SCOPED_TRACE(bake);
    const bool saved = BLOCKLIGHT_BAKE;
    BLOCKLIGHT_BAKE = bake;
    // The pad is 14 cells when block light is baked and 8 when it is not. World x lands at index x
    // + g, so with a pad of 14 the region is 44 wide, x -1 is index 13, and x 29 is index 43, the
    // last column.
    const int g = bake ? 14 : 8;
    world->set_block(5, 6, 30, block_id("glass"));            // own chunk
    world->set_block(-1, 6, 31, block_id("glass"));           // west neighbour's local x 15
    world->set_block(16 + g - 1, 20, 32, block_id("glass"));  // north-east, last padded column
    world->set_block(16 + g, 20, 33, block_id("glass"));      // just outside the pad
    const auto region = world->region_for(0, 0);
    // Put back before the first ASSERT, which leaves the test on failure and would otherwise carry
    // the changed global into later tests.
    BLOCKLIGHT_BAKE = saved;
    ASSERT_TRUE(region.has_value());
    EXPECT_EQ(region->pad, g);
    EXPECT_EQ(region->size, 16 + 2 * g);
    EXPECT_EQ(region->ids.size(), std::size_t(region->size) * region->size * WORLD_H);
    EXPECT_EQ(region->at(5 + g, 6 + g, 30), block_id("glass"));
    EXPECT_EQ(region->at(g - 1, 6 + g, 31), block_id("glass"));
    EXPECT_EQ(region->at(16 + 2 * g - 1, 20 + g, 32), block_id("glass"));
    // The whole row is scanned, so a column from just outside the pad is noticed wherever it might
    // land.
    for (int x = 0; x < region->size; ++x) EXPECT_EQ(region->at(x, 20 + g, 33), AIR);
    EXPECT_EQ(region->at(0, 0, 0), block_id("stone"));
    // The region is a copy.
    world->set_block(5, 6, 30, AIR);
    EXPECT_EQ(region->at(5 + g, 6 + g, 30), block_id("glass"));
  }
  // One missing corner chunk is enough for no region at all, rather than one with a gap.
  ASSERT_TRUE(world->evict(1, 1));
  EXPECT_FALSE(world->region_for(0, 0).has_value());
}

// Leaves are solid but not ground, so the two height queries part at (2, 2): one stops at 50, the
// other goes down to the floor. A column that is not resident gives no value, which keeps it apart
// from a real height of 0.
TEST_F(WorldStoreTest, column_queries) {
  const BlockId leaves = block_id("oak_leaves");
  ASSERT_TRUE(SOLID()[leaves]);
  ASSERT_FALSE(GROUND()[leaves]);
  world->set_block(2, 2, 50, leaves);
  world->set_block(3, 3, 60, block_id("stone"));
  for (int z = 61; z <= 63; ++z) world->set_block(4, 4, z, block_id("stone"));

  EXPECT_EQ(world->highest_solid(2, 2), 50);
  EXPECT_EQ(world->highest_ground(2, 2), 0);
  EXPECT_EQ(world->highest_solid(100, 100), std::nullopt);
  EXPECT_TRUE(world->is_solid(2, 2, 50));
  EXPECT_FALSE(world->is_solid(2, 2, 51));

  // The queried cell counts too: the stone at 60 dims its own height by one factor of 0.78. Below
  // three stones the factors multiply, and positions outside the resident world read as full
  // light.
  EXPECT_DOUBLE_EQ(world->sky_light(3, 3, 60), 0.78);
  EXPECT_DOUBLE_EQ(world->sky_light(4, 4, 20), 0.78 * 0.78 * 0.78);
  EXPECT_DOUBLE_EQ(world->sky_light(4, 4, 64), 1.0);
  EXPECT_DOUBLE_EQ(world->sky_light(100, 100, 64), 1.0);
  EXPECT_DOUBLE_EQ(world->sky_light(4, 4, -1), 1.0);
}

// Results come sorted by x, then y, then z, whatever the order of placing: x -10 was placed last
// but is listed first, and z 7 precedes z 9.
TEST_F(WorldStoreTest, light_blocks_of_a_chunk_in_array_order) {
  const BlockId torch = block_id("torch");
  world->set_block(-3, 2, 9, torch);
  world->set_block(-3, 2, 7, torch);
  world->set_block(-10, 15, 8, torch);
  EXPECT_EQ(world->chunk_light_blocks(-1, 0),
            (std::vector<LightBlock>{{-10, 15, 8, torch}, {-3, 2, 7, torch}, {-3, 2, 9, torch}}));
  EXPECT_TRUE(world->chunk_light_blocks(9, 9).empty());
  const auto& ids = World::light_ids();
  EXPECT_NE(std::find(ids.begin(), ids.end(), torch), ids.end());
  EXPECT_EQ(std::find(ids.begin(), ids.end(), block_id("stone")), ids.end());
}

TEST_F(WorldStoreTest, home_spawn_needs_a_beacon_in_the_home_cell) {
  world->set_meta("home", Json::array({10, 20, 70}));
  EXPECT_EQ(world->home_spawn(), std::nullopt);  // air there
  world->set_block(10, 20, 70, block_id("home_beacon"));
  ASSERT_TRUE(world->home_spawn().has_value());
  // The spawn is the middle of the beacon's cell, hence the two halves, and 1.02 above its base,
  // so 70 becomes 71.02.
  EXPECT_EQ(*world->home_spawn(), (std::array<double, 3>{10.5, 20.5, 71.02}));
  // The beacon stays in place throughout, so the stored value alone causes the refusal. Four
  // numbers are refused even though the first three are right.
  for (const char* bad : {"[]", "null", "\"10,20,70\"", "[10, 20]", "[10, 20, \"70\"]", "[10, 20, 70, 1]",
                          "{\"x\": 10}", "[10, 20, 400]"}) {
    SCOPED_TRACE(bad);
    world->set_meta("home", Json::parse(bad));
    EXPECT_EQ(world->home_spawn(), std::nullopt);
  }
}

TEST_F(WorldStoreTest, home_spawn_loads_a_chunk_that_is_not_resident) {
  // The file is written but never obtained, so home_spawn has to load the chunk itself. 83 and 84
  // are 5 * 16 + 3 and 5 * 16 + 4, the beacon's local cell.
  auto cells = floor_chunk();
  cells->at(3, 4, 70) = block_id("home_beacon");
  put_chunk(5, 5, *cells);
  world->set_meta("home", Json::array({83, 84, 70}));
  EXPECT_EQ(world->home_spawn(), (std::array<double, 3>{83.5, 84.5, 71.02}));
}

TEST_F(WorldStoreTest, lift_dests_skip_bad_entries_and_keep_registration_order) {
  world->set_block(1, 1, 10, block_id("lift_button"));
  world->set_meta("lifts", Json::parse(R"([
    {"button": [1, 1, 10], "dest": [5, 5, 40], "label": "roof", "heading": 90},
    {"button": [1, 1, 10], "dest": [5, 5]},
    {"button": [1, 1, 10], "dest": [5, 5, 383]},
    {"button": [2, 1, 10], "dest": [5, 5, 50]},
    {"button": [1, 1, 10], "dest": [5, "x", 50]},
    {"dest": [5, 5, 50]},
    "junk",
    {"button": [1, 1, 10], "dest": [6, 6, 382], "heading": "north"}
  ])"));
  // Of the eight entries only the first and last survive. A destination height of 382 is accepted
  // and 383 refused, and one bad coordinate drops the entry. A heading that is not a number is
  // merely left unset, and a missing label becomes empty.
  const auto dests = world->lift_dests(1, 1, 10);
  ASSERT_EQ(dests.size(), 2u);
  EXPECT_EQ(dests[0].dest, (std::array<int, 3>{5, 5, 40}));
  EXPECT_EQ(dests[0].label, "roof");
  EXPECT_EQ(dests[0].heading, 90.0);
  EXPECT_EQ(dests[1].dest, (std::array<int, 3>{6, 6, 382}));
  EXPECT_EQ(dests[1].label, "");
  EXPECT_EQ(dests[1].heading, std::nullopt);

  world->set_block(1, 1, 10, AIR);  // a destroyed button unregisters its rides
  EXPECT_TRUE(world->lift_dests(1, 1, 10).empty());
}

// Edits replace a chunk's array instead of writing into it, so a holder can go on reading without
// a lock. The deep copy in "before" is what shows that the held cells stayed the same.
TEST_F(WorldStoreTest, a_held_array_never_changes_while_writers_edit) {
  const ChunkArray held = world->get_blocks(0, 0);
  const ChunkCells before = *held;
  world->set_block(1, 2, 3, block_id("glass"));
  world->edit_chunk(0, 0, [](ChunkCells& cells) { cells.at(4, 5, 6) = block_id("glass"); });
  EXPECT_EQ(held->ids, before.ids);
  EXPECT_EQ(world->block_at(1, 2, 3), block_id("glass"));
  EXPECT_EQ(world->block_at(4, 5, 6), block_id("glass"));
  EXPECT_NE(world->get_blocks(0, 0).get(), held.get());
}

TEST_F(WorldStoreTest, concurrent_readers_see_stable_arrays_and_no_edit_is_lost) {
  const BlockId glass = block_id("glass");
  std::atomic<bool> stop{false};
  std::atomic<int> changed_under_reader{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r)
    readers.emplace_back([&] {
      while (!stop.load()) {
        const ChunkArray cells = world->get_blocks(0, 0);
        // The main thread keeps toggling this cell, so a write into a shared array would show up
        // as a changed value or as two different sums.
        const BlockId first = cells->at(7, 7, 100);
        std::uint64_t sum = 0;
        for (const BlockId id : cells->ids) sum += id;
        std::uint64_t again = 0;
        for (const BlockId id : cells->ids) again += id;
        if (sum != again || cells->at(7, 7, 100) != first) ++changed_under_reader;
      }
    });
  // A player-style writer and a build-style writer on the same chunk.
  std::thread builder([&] {
    // This thread fills column (8, 8) while the main one fills (7, 7). If either started from a
    // stale copy of the chunk, publishing it would wipe out cells the other had just written.
    for (int z = 1; z < 200; ++z) world->edit_chunk(0, 0, [&](ChunkCells& c) { c.at(8, 8, z) = glass; });
  });
  for (int z = 1; z < 200; ++z) {
    world->set_block(7, 7, z, glass);
    world->set_block(7, 7, 100, z % 2 ? glass : AIR);
  }
  builder.join();
  // The readers stop only after both writers are done, so they overlap the whole run.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(changed_under_reader.load(), 0);
  for (int z = 1; z < 200; ++z) {
    EXPECT_EQ(world->block_at(8, 8, z), glass) << z;
    // Height 100 is the toggled cell, so it has no part in the lost-edit check.
    if (z != 100) {
      EXPECT_EQ(world->block_at(7, 7, z), glass) << z;
    }
  }
}

TEST_F(WorldStoreTest, concurrent_obtains_of_one_chunk_share_the_first_insert) {
  put_floor(4, 4, 0);
  std::vector<ChunkArray> got(4);
  std::vector<std::thread> threads;
  // Each thread writes its own slot of a vector sized beforehand, so the slots need no lock. A
  // thread that loses the race must hand back the winner's array, since the pointers are compared
  // and not the cells.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { got[i] = world->obtain_blocks(4, 4); });
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g.get(), world->get_blocks(4, 4).get());
}

TEST_F(WorldStoreTest, edit_chunk_loads_a_chunk_that_is_not_resident_and_marks_it) {
  put_floor(3, -2, 0);
  world->edit_chunk(3, -2, [](ChunkCells& c) { c.at(0, 0, 1) = block_id("bricks"); });
  EXPECT_EQ(world->block_at(48, -32, 1), block_id("bricks"));
  // The floor is still there, so the edit was applied to the loaded file and not to an empty
  // chunk.
  EXPECT_EQ(world->block_at(48, -32, 0), block_id("stone"));
  EXPECT_TRUE(world->modified().contains({3, -2}));
}

// A whole-chunk write (a build, an undo) tells the chunk listeners once the cells are written,
// and no cell listener: nothing that wakes per cell (the flows) hears a build.
TEST_F(WorldStoreTest, edit_chunk_tells_the_chunk_listeners_after_the_write_and_no_cell_listener) {
  std::vector<std::string> seen;
  auto cells = world->add_edit_listener([&](int, int, int) { seen.push_back("cell"); });
  auto chunks = world->add_chunk_edit_listener([&](int cx, int cy) {
    seen.push_back(std::to_string(cx) + "," + std::to_string(cy) + " sees " +
                   std::to_string(world->block_at(cx * CHUNK + 2, cy * CHUNK + 3, 4)));
  });
  const BlockId bricks = block_id("bricks");
  world->edit_chunk(-1, 0, [&](ChunkCells& c) { c.at(2, 3, 4) = bricks; });
  EXPECT_EQ(seen, (std::vector<std::string>{"-1,0 sees " + std::to_string(bricks)}));
  world->set_block(5, 5, 9, bricks);
  EXPECT_EQ(seen.back(), "cell") << "a cell edit tells only the cell listeners";
  EXPECT_EQ(seen.size(), 2u);
  chunks.reset();
  world->edit_chunk(0, 0, [&](ChunkCells& c) { c.at(0, 0, 9) = bricks; });
  // The cell listener's token is still alive here, so the unchanged count shows both that the
  // chunk listener stopped and that edit_chunk stays silent towards cell listeners.
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(WorldStoreTest, a_listener_token_may_outlive_its_world) {
  int calls = 0;
  EditListener token = world->add_edit_listener([&](int, int, int) { ++calls; });
  world->set_block(1, 1, 1, block_id("glass"));
  // The world goes first on purpose: releasing the token afterwards must not reach into the
  // destroyed world.
  world.reset();
  token.reset();
  EXPECT_EQ(calls, 1);
}

}  // namespace
