/*
 * Checks that the sea plane and the chunk mesher divide the sea-level water tops between them.
 * First come the floors of single columns, held against the mesher's own result, then whole baked
 * windows, where chunk columns replace the generator's coarser heights. Last comes the map that
 * schedules bakes: its update starts a bake, picks up the finished one and binds the window,
 * driven here by a hand-moved clock and a bake that the test can fail or hold back.
 */
#include "game/env/seafloor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/gfx/texture.h"
#include "game/mesh/mesher.h"
#include "game/mesh/mesher_light.h"
#include "game/mesh/mesher_water.h"
#include "game/world/world.h"
#include "game/worldgen/worldgen.h"
#include "tests/game/world/world_test_fixture.h"
#include "tests/support/mesher_test_support.h"
#include "util/console.h"

namespace qorvale {
namespace {

using testing::TestRegion;

// The mesher's own verdict for the chunk's sea-level tops.
std::vector<std::uint8_t> mesher_suppress(const ChunkRegion& region) {
  // These are the mesher's stages in their needed order: the height bounds the light, the light
  // feeds the frame, and the water blocks come from the frame.
  const int Z = mesh_height(region);
  const SkyLight sky = compute_light(view_of(region, Z));
  const MeshFrame frame = make_frame(region, Z, sky, 0, nullptr);
  const WaterAux aux = water_aux(frame, water_blocks(frame));
  std::vector<std::uint8_t> out(CHUNK * CHUNK, 0);
  // A region whose mesh height does not reach past sea level has no cell for that layer, so its
  // entries stay 0. The result is indexed lx * CHUNK + ly, the order column_floors uses too.
  for (int lx = 0; lx < CHUNK; ++lx)
    for (int ly = 0; ly < CHUNK; ++ly)
      if (Z > SEA_LEVEL) out[lx * CHUNK + ly] = aux.suppress[mask_index(lx, ly, SEA_LEVEL, Z)];
  return out;
}

ChunkCells chunk_of(const TestRegion& t) {
  ChunkCells cells;
  for (int lx = 0; lx < CHUNK; ++lx)
    for (int ly = 0; ly < CHUNK; ++ly)
      for (int z = 0; z < WORLD_H; ++z)
        cells.at(lx, ly, z) = t.region.at(lx + t.region.pad, ly + t.region.pad, z);
  return cells;
}

// Each case changes column (5, 5) of an open sea: stone below 100, water up to sea level.
TEST(SeafloorColumns, plane_owns_exactly_the_tops_the_mesher_leaves_out) {
  // owned says that the mesher leaves the sea-level top out, and floor is what column_floors must
  // give for the same column. A floor is the top face of the ground: stone filling 0 to 99 gives
  // 100, and stone up to 140 gives 141.
  struct Case {
    const char* name;
    void (*edit)(TestRegion&);
    bool owned;
    float floor;
  };
  const float dry = SEAFLOOR_DRY;
  const Case cases[] = {
      {"open sea", [](TestRegion&) {}, true, 100.0f},
      {"deck over the sea", [](TestRegion& t) { t.set(5, 5, 135, "oak_planks"); }, false, dry},
      {"roof on the sea", [](TestRegion& t) { t.set(5, 5, SEA_LEVEL + 1, "stone"); }, false, dry},
      {"water above sea on land",
       [](TestRegion& t) {
         t.box(5, 5, 100, 6, 6, 140, "stone");
         t.set(5, 5, 140, "water");
       },
       false, dry},
      {"dry pit below sea on land",
       [](TestRegion& t) {
         // The pit's ground ends at 120, below the water surface, but there is no water at sea
         // level. Reporting 120 would let the plane flood the pit, so the column has to be dry.
         t.box(5, 5, 100, 6, 6, 120, "stone");
         t.box(5, 5, 120, 6, 6, SEA_LEVEL + 1, "air");
       },
       false, dry},
      {"land over the sea surface", [](TestRegion& t) { t.box(5, 5, 100, 6, 6, 141, "stone"); }, false,
       141.0f},
      {"flow at sea level", [](TestRegion& t) { t.set(5, 5, SEA_LEVEL, "water_flow_4"); }, false, dry},
      {"seagrass at sea level", [](TestRegion& t) { t.set(5, 5, SEA_LEVEL, "seagrass"); }, true, 100.0f},
      {"kelp on the floor", [](TestRegion& t) { t.set(5, 5, 100, "kelp"); }, true, 100.0f},
      {"kelp above sea level",
       [](TestRegion& t) {
         t.set(5, 5, SEA_LEVEL, "kelp");
         t.set(5, 5, SEA_LEVEL + 1, "kelp");
       },
       false, dry},
  };
  for (const Case& c : cases) {
    TestRegion t;
    t.fill_layers(0, 100, "stone");
    t.fill_layers(100, SEA_LEVEL + 1, "water");
    c.edit(t);
    const auto suppress = mesher_suppress(t.region);
    const auto floors = column_floors(chunk_of(t));
    const std::size_t at = 5 * CHUNK + 5;
    EXPECT_EQ(bool(suppress[at]), c.owned) << c.name;
    EXPECT_EQ(floors[at], c.floor) << c.name;
    // The plane draws where the floor lies below the water: exactly where the mesher does not.
    EXPECT_EQ(floors[at] < WATER_Z, bool(suppress[at])) << c.name;
    EXPECT_EQ(floors[4 * CHUNK + 5], 100.0f) << c.name << ": the neighbour stays open sea";
  }
}

// A chunk whose land columns stand at 141 + lx + 3 ly, each a different height.
ChunkArray stepped_chunk() {
  // The steps differ by axis, 1 along x and 3 along y, so column (1, 0) stands at 142 and (0, 1)
  // at 144: a swapped or shifted axis shows in the value.
  auto cells = std::make_shared<ChunkCells>();
  cells->ids.fill(AIR);
  for (int lx = 0; lx < CHUNK; ++lx)
    for (int ly = 0; ly < CHUNK; ++ly)
      for (int z = 0; z <= 140 + lx + 3 * ly; ++z) cells->at(lx, ly, z) = block_id("stone");
  return cells;
}

TEST(SeafloorBake, row_i_is_x_sample_i_and_place_j_is_y_sample_j) {
  const WorldGen gen(1234);
  const double cx = 300 * SEAFLOOR_CELL, cy = -40 * SEAFLOOR_CELL;
  // Three chunks one way in x and five the other way in y keep the chunk off both the centre and
  // the diagonal, so a window laid out transposed would not pass.
  const ChunkKey key{int(std::floor(cx / CHUNK)) + 3, int(std::floor(cy / CHUNK)) - 5};
  const std::vector<float> out = bake_seafloor(gen, cx, cy, {{key, stepped_chunk()}});
  ASSERT_EQ(out.size(), std::size_t(SEAFLOOR_RES) * SEAFLOOR_RES);

  int inside = 0;
  for (int i = 0; i < SEAFLOOR_RES; ++i)
    for (int j = 0; j < SEAFLOOR_RES; ++j) {
      const auto wx = static_cast<std::int64_t>(std::floor(seafloor_sample(cx, i)));
      const auto wy = static_cast<std::int64_t>(std::floor(seafloor_sample(cy, j)));
      // The shift rounds down for negative columns as well: column -1 goes to chunk -1, where
      // dividing by 16 would give 0.
      if ((wx >> 4) != key.cx || (wy >> 4) != key.cy) continue;
      ++inside;
      const int lx = int(wx - key.cx * CHUNK), ly = int(wy - key.cy * CHUNK);
      ASSERT_EQ(out[std::size_t(i) * SEAFLOOR_RES + j], float(141 + lx + 3 * ly)) << i << " " << j;
    }
  EXPECT_EQ(inside, CHUNK * CHUNK) << "a sample for every column";

  // Outside the chunks given, the generator's height + 1, asked at every second column.
  const std::int64_t x[] = {std::int64_t(std::floor(seafloor_sample(cx, 6)))};
  const std::int64_t y[] = {std::int64_t(std::floor(seafloor_sample(cy, 400)))};
  const float far = float(gen.column_info(x, y).height[0] + 1);
  // All four samples take the answer of the even pair: (7, 401) repeats what the generator said at
  // (6, 400).
  for (const auto [i, j] : {std::array{6, 400}, {7, 400}, {6, 401}, {7, 401}})
    EXPECT_EQ(out[std::size_t(i) * SEAFLOOR_RES + j], far) << i << " " << j;
}

// A deck over the open sea with one block taken out, at each parity of x and y: the plane must
// get that column, which the mesher leaves to it, and no other.
TEST(SeafloorBake, every_single_column_hole_in_a_deck_reaches_the_plane) {
  const WorldGen gen(1234);
  const double cx = 40 * SEAFLOOR_CELL, cy = -9 * SEAFLOOR_CELL;
  for (int k = 0; k < SEAFLOOR_RES; ++k)
    ASSERT_EQ(seafloor_sample(cx, k), std::floor(seafloor_sample(cx, k)) + 0.5) << "on a column centre";
  const ChunkKey key{2, -1};
  SeafloorBase base;  // one centre: the generator is asked once
  // The generator is asked only at every second column; reading chunks at that same step would
  // catch the hole at one of these parities and lose it at the other three.
  for (const auto [hx, hy] : {std::array{6, 6}, {6, 7}, {7, 6}, {7, 7}}) {
    auto cells = std::make_shared<ChunkCells>();
    cells->ids.fill(AIR);
    for (int lx = 0; lx < CHUNK; ++lx)
      for (int ly = 0; ly < CHUNK; ++ly) {
        for (int z = 0; z <= SEA_LEVEL; ++z) cells->at(lx, ly, z) = block_id(z < 100 ? "stone" : "water");
        // A plank lies on the water over each column but the hole, which turns those columns dry;
        // the hole keeps the stone's top face at 100.
        if (lx != hx || ly != hy) cells->at(lx, ly, SEA_LEVEL + 1) = block_id("oak_planks");
      }
    const std::vector<float> out = bake_seafloor(gen, cx, cy, {{key, cells}}, &base);
    for (int i = 0; i < SEAFLOOR_RES; ++i)
      for (int j = 0; j < SEAFLOOR_RES; ++j) {
        const auto wx = static_cast<std::int64_t>(std::floor(seafloor_sample(cx, i)));
        const auto wy = static_cast<std::int64_t>(std::floor(seafloor_sample(cy, j)));
        if ((wx >> 4) != key.cx || (wy >> 4) != key.cy) continue;
        const bool hole = wx - key.cx * CHUNK == hx && wy - key.cy * CHUNK == hy;
        ASSERT_EQ(out[std::size_t(i) * SEAFLOOR_RES + j], hole ? 100.0f : SEAFLOOR_DRY)
            << "hole (" << hx << ", " << hy << ") at column " << wx << " " << wy;
      }
  }
}

TEST(SeafloorBake, kept_base_holds_the_generator_alone) {
  const WorldGen gen(1234);
  const double c = 10 * SEAFLOOR_CELL;
  const ChunkKey key{0, 0};
  const std::vector<float> plain = bake_seafloor(gen, c, c, {});
  SeafloorBase base;
  // The base is filled by a bake that also has a chunk. Were the chunk's floors written into it,
  // the later bake without the chunk would still show them.
  const std::vector<float> with_chunk = bake_seafloor(gen, c, c, {{key, stepped_chunk()}}, &base);
  EXPECT_NE(with_chunk, plain);
  // A later bake at the same centre without the chunk gets the generator's floors back there.
  EXPECT_EQ(bake_seafloor(gen, c, c, {}, &base), plain);
  ASSERT_TRUE(base.centre);
  EXPECT_EQ(base.floors, plain);
}

// The map's scheduling, with a stand-in bake that answers at once (or when told to).
class SeafloorMapTest : public testing::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    world = std::make_unique<World>("w", 7);
    map = std::make_unique<SeafloorMap>(
        *world, [this] { return now; },
        [this](const WorldGen&, double cx, double cy, const std::vector<SeafloorChunk>& chunks,
               SeafloorBase*) {
          {
            // The bake runs on another thread. The lock covers only the record, not the wait
            // below, so the test can count and inspect a bake that is still held back.
            std::lock_guard lock(mutex);
            centres.emplace_back(cx, cy);
            seen_chunks = chunks;
          }
          if (gate.valid()) gate.wait();
          // The exchange disarms the flag, so one setting fails one bake and a retry succeeds.
          if (fail.exchange(false)) throw std::runtime_error("no terrain");
          std::vector<float> out(std::size_t(SEAFLOOR_RES) * SEAFLOOR_RES);
          for (std::size_t k = 0; k < out.size(); ++k) out[k] = float(k);
          return out;
        });
  }
  void TearDown() override {
    // The map refers to the world, so it goes first.
    map.reset();
    world.reset();
    WorldTest::TearDown();
  }

  void step(double x, double y) {
    map->update(
        [this](const std::shared_ptr<engine::Texture>&, glm::vec2 origin, double size) {
          binds.push_back({origin, size});
        },
        x, y);
  }
  // Frames until the bake in flight has landed.
  void settle(double x, double y) {
    // A finished bake is taken up by update, so frames have to keep running while waiting. The
    // loop is bounded, so that a bake that never lands fails the test instead of hanging it.
    for (int i = 0; i < 5000 && map->baking(); ++i) {
      step(x, y);
      if (map->baking()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(map->baking());
  }
  // Counts bakes begun, not landed: the entry is made before the gate and before a possible
  // failure.
  std::size_t bakes() {
    std::lock_guard lock(mutex);
    return centres.size();
  }

  struct Bind {
    glm::vec2 origin;
    double size;
  };
  std::unique_ptr<World> world;
  std::unique_ptr<SeafloorMap> map;
  double now = 100.0;
  std::mutex mutex;
  std::vector<glm::dvec2> centres;
  std::vector<SeafloorChunk> seen_chunks;
  std::vector<Bind> binds;
  std::atomic<bool> fail{false};
  // Left unset, the bake does not wait; a test that wants to hold it must set this before the
  // frame that starts the bake.
  std::shared_future<void> gate;
};

TEST_F(SeafloorMapTest, first_window_lands_at_the_snapped_player_in_texel_order) {
  step(1000.3, -20.7);
  EXPECT_TRUE(binds.empty()) << "no window before the first bake lands";
  settle(1000.3, -20.7);
  ASSERT_EQ(bakes(), 1u);
  const glm::dvec2 c(std::round(1000.3 / SEAFLOOR_CELL) * SEAFLOOR_CELL,
                     std::round(-20.7 / SEAFLOOR_CELL) * SEAFLOOR_CELL);
  EXPECT_EQ(centres[0], c);
  ASSERT_EQ(binds.size(), 1u);
  const double half = SEAFLOOR_WINDOW_M / 2 + SEAFLOOR_CELL / 2;
  EXPECT_FLOAT_EQ(binds[0].origin.x, float(c.x - half));
  EXPECT_FLOAT_EQ(binds[0].origin.y, float(c.y - half));
  EXPECT_DOUBLE_EQ(binds[0].size, SEAFLOOR_WINDOW_M + SEAFLOOR_CELL);
  EXPECT_EQ(map->window_centre(), c);

  // Row i of the image is texture v = i and world x sample i; place j is u = j, y sample j.
  const auto& tex = *map->texture();
  EXPECT_EQ(tex.name(), "seafloor");
  EXPECT_EQ(tex.format(), engine::Texture::Format::r32f);
  EXPECT_EQ(tex.width(), SEAFLOOR_RES);
  EXPECT_EQ(tex.wrap_u, engine::Texture::Wrap::clamp);
  EXPECT_EQ(tex.mag_filter, engine::Texture::Filter::linear);
  // Unequal indices expose a transposed image: the right texel holds 3 * SEAFLOOR_RES + 200, the
  // swapped one 200 * SEAFLOOR_RES + 3.
  const int i = 3, j = 200;
  EXPECT_FLOAT_EQ(tex.read_texel(j, i)->r, float(i * SEAFLOOR_RES + j));
}

TEST_F(SeafloorMapTest, standing_still_never_bakes_again_and_edits_wait_for_quiet) {
  step(0.0, 0.0);
  settle(0.0, 0.0);
  for (int i = 0; i < 50; ++i, now += 1.0) {
    step(0.0, 0.0);
    ASSERT_FALSE(map->baking()) << "frame " << i;
  }

  map->notify_edit(3, 4, SEA_LEVEL + 3);
  now += 5.0;
  step(0.0, 0.0);
  EXPECT_FALSE(map->baking()) << "an edit above the shore band on land never bakes";

  // The shore band includes SEA_LEVEL + 2. With this edit at 155 and the next at 155.5, the quiet
  // lasts 0.5 s at 156 and reaches 0.75 s at 156.25, which is enough.
  map->notify_edit(3, 4, SEA_LEVEL + 2);
  now += 0.5;
  step(0.0, 0.0);
  map->notify_edit(3, 5, SEA_LEVEL);  // a second edit moves the stamp
  now += 0.5;
  step(0.0, 0.0);
  EXPECT_FALSE(map->baking()) << "only half a second of quiet";
  now += 0.25;
  step(0.0, 0.0);
  EXPECT_TRUE(map->baking()) << "0.75 s after the latest edit";
  settle(0.0, 0.0);
  for (int i = 0; i < 10; ++i, now += 1.0) {
    step(0.0, 0.0);
    ASSERT_FALSE(map->baking()) << "the bake took the stamp with it";
  }
  EXPECT_EQ(bakes(), 2u);
}

// Each edit restarts the quiet wait, so a second limit counts from the first one. The edits fall
// at 0, 0.25 and so on to 2.75 s without a bake; the one at 3 s starts it although no quiet has
// passed.
TEST_F(SeafloorMapTest, edits_that_never_pause_bake_three_seconds_after_the_first) {
  step(0.0, 0.0);
  settle(0.0, 0.0);
  // A flood: an edit every 0.25 s, never 0.75 s of quiet.
  for (int i = 0; i < 12; ++i, now += 0.25) {
    map->notify_edit(3, 4, SEA_LEVEL);
    step(0.0, 0.0);
    ASSERT_FALSE(map->baking()) << "edit " << i;
  }
  map->notify_edit(3, 4, SEA_LEVEL);  // 3 s after the first
  step(0.0, 0.0);
  EXPECT_TRUE(map->baking());
  settle(0.0, 0.0);
  // The next run of edits waits its own three seconds.
  map->notify_edit(3, 4, SEA_LEVEL);
  // Had the first edit's time survived the bake, 3.5 s would have gone by now and this frame would
  // bake.
  now += 0.5;
  step(0.0, 0.0);
  EXPECT_FALSE(map->baking());
}

// A build, a prepared site or an undo writes chunks whole, at any height: a chunk within the
// latest bake's window asks for a bake after the same quiet, one outside it never does.
TEST_F(SeafloorMapTest, chunks_written_whole_inside_the_window_bake_after_quiet) {
  map->notify_chunk(0, 0);
  step(0.0, 0.0);
  settle(0.0, 0.0);
  now += 5.0;
  step(0.0, 0.0);
  EXPECT_FALSE(map->baking()) << "a chunk written before the first bake is in it";
  EXPECT_EQ(bakes(), 1u);

  // The window round 0 is symmetric, but chunks are numbered by rounding down: were the last
  // sample at 100.5, its chunk would be 6 and that of -100.5 would be -7. The lowest chunk inside
  // is therefore -last - 1, and -last - 2 lies outside.
  const int last = int(std::floor(seafloor_sample(0.0, SEAFLOOR_RES - 1) / CHUNK));
  for (const auto& [cx, cy] : {std::pair{last + 1, 0}, std::pair{0, -last - 2}}) {
    map->notify_chunk(cx, cy);
    now += 5.0;
    step(0.0, 0.0);
    EXPECT_FALSE(map->baking()) << cx << "," << cy << " lies outside the window";
  }
  map->notify_chunk(last, -last - 1);  // the window's corner chunk
  now += 0.5;
  step(0.0, 0.0);
  EXPECT_FALSE(map->baking()) << "half a second of quiet";
  now += 0.25;
  step(0.0, 0.0);
  EXPECT_TRUE(map->baking());
  settle(0.0, 0.0);
  EXPECT_EQ(bakes(), 2u);
}

TEST_F(SeafloorMapTest, edits_high_over_the_sea_still_bake) {
  // Chunk (0, 0): sea water at sea level in column (3, 4) only.
  auto cells = std::make_shared<ChunkCells>();
  cells->ids.fill(AIR);
  for (int lx = 0; lx < CHUNK; ++lx)
    for (int ly = 0; ly < CHUNK; ++ly)
      for (int z = 0; z <= 140; ++z) cells->at(lx, ly, z) = block_id("stone");
  for (int z = 120; z <= 140; ++z) cells->at(3, 4, z) = z <= SEA_LEVEL ? block_id("water") : AIR;
  put_chunk(0, 0, *cells);
  world->obtain_blocks(0, 0);
  step(0.0, 0.0);
  settle(0.0, 0.0);

  map->notify_edit(3, 5, 141);  // a land column
  now += 1.0;
  step(0.0, 0.0);
  EXPECT_FALSE(map->baking());
  // Taking a deck block away over the sea hands the column back to the plane.
  map->notify_edit(3, 4, 160);
  now += 1.0;
  step(0.0, 0.0);
  EXPECT_TRUE(map->baking());
}

TEST_F(SeafloorMapTest, drifting_past_96_along_either_axis_recentres) {
  step(50.0, 50.0);
  settle(50.0, 50.0);
  const glm::dvec2 c = *map->window_centre();
  // The limit is taken per axis and must be exceeded: at 96 on both axes the player is about 136 m
  // away, yet the window stays. At 96.5 on one axis it moves.
  step(c.x + 96.0, c.y - 96.0);
  EXPECT_FALSE(map->baking());
  step(c.x - 96.0, c.y + 96.0);
  EXPECT_FALSE(map->baking());
  step(c.x + 10.0, c.y - 96.5);
  EXPECT_TRUE(map->baking());
  settle(c.x + 10.0, c.y - 96.5);
  EXPECT_NEAR(map->window_centre()->y, c.y - 96.5, SEAFLOOR_CELL / 2);
}

TEST_F(SeafloorMapTest, failed_bake_keeps_the_window_and_retries_at_once_only_without_one) {
  std::vector<std::string> lines;
  const auto saved = util::set_console_sink([&](std::string_view line) { lines.emplace_back(line); });
  fail = true;
  step(0.0, 0.0);
  // The failed bake lands and the next one starts within the same frame, so the map never looks
  // idle in between and settle runs on to the retry.
  settle(0.0, 0.0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[ocean] seafloor bake failed: no terrain");
  EXPECT_EQ(bakes(), 2u) << "without a window the failed bake is tried again";
  ASSERT_TRUE(map->window_centre());
  const glm::dvec2 first = *map->window_centre();

  // This failure uses up the edit's stamp. With a window in place no retry follows, so the count
  // ends at 3: the first failure, its retry and this one.
  fail = true;
  map->notify_edit(0, 0, SEA_LEVEL);
  now += 1.0;
  step(0.0, 0.0);
  settle(0.0, 0.0);
  util::set_console_sink(saved);
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_EQ(map->window_centre(), first);
  EXPECT_EQ(binds.size(), 1u) << "the old window stays bound";
  for (int i = 0; i < 5; ++i, now += 1.0) {
    step(0.0, 0.0);
    ASSERT_FALSE(map->baking()) << "with a window, only the next drift or edit bakes";
  }
  EXPECT_EQ(bakes(), 3u);
}

TEST_F(SeafloorMapTest, cleanup_never_waits_and_the_bake_keeps_what_it_reads) {
  const BlockId was = world->obtain_blocks(0, 0)->at(3, 3, 200);
  std::promise<void> open;
  gate = open.get_future().share();
  step(0.0, 0.0);
  while (bakes() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // An edit while the bake runs lands in the world's copy; the bake's array never changes.
  ASSERT_FALSE(world->set_block(3, 3, 200, block_id("glass")).empty());
  EXPECT_EQ(world->get_blocks(0, 0)->at(3, 3, 200), block_id("glass"));
  {
    std::lock_guard lock(mutex);
    const auto it = std::find_if(seen_chunks.begin(), seen_chunks.end(), [](const SeafloorChunk& c) {
      return c.key == ChunkKey{0, 0};
    });
    ASSERT_NE(it, seen_chunks.end()) << "resident chunks of the window are handed over";
    EXPECT_EQ(it->blocks->at(3, 3, 200), was);
  }

  const std::weak_ptr<const WorldGen> gen = world->shared_gen();
  // Run on a thread of its own, a clean-up that waited would run into the timeout.
  auto cleaned = std::async(std::launch::async, [this] { map->cleanup(); });
  ASSERT_EQ(cleaned.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "clean-up must not wait for the bake";
  step(0.0, 0.0);
  EXPECT_FALSE(map->baking()) << "a cleaned-up map starts nothing";
  map.reset();
  world.reset();
  EXPECT_FALSE(gen.expired()) << "the running bake keeps the generator it reads";
  open.set_value();
  // The held bake still uses this fixture after the gate opens, so the test waits for the
  // generator's release before it ends.
  for (int i = 0; i < 10000 && !gen.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(gen.expired()) << "and lets it go when it ends";
  EXPECT_TRUE(binds.empty());
}

}  // namespace
}  // namespace qorvale
