/*
 * Checks generated terrain by its properties rather than by recorded output: value ranges, the
 * order of two related queries, and equality between two ways of reaching one chunk. Columns go in
 * as parallel x and y arrays, and the answer for a column sits at the same index. Claims are
 * installed with set_claims before the query or chunk that should show them. Several tests look
 * for or count the feature they need, such as a river, sea columns or a border tree, and fail if
 * the fixture has none, so a changed seed cannot make them pass by checking nothing.
 */
#include "game/worldgen/worldgen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>

#include "game/world/blocklookup.h"
#include "game/world/blocks.h"
#include "game/world/config.h"
#include "game/world/config_terrain.h"

using namespace qorvale;

namespace {

// Returns the x values and replaces the contents of ys with the matching y values. Column (i, j)
// lands at index i * n + j: with n = 40 from (-300, 500), index 41 is (-299, 501).
std::vector<std::int64_t> range_x(std::int64_t x0, std::int64_t y0, int n, std::vector<std::int64_t>& ys) {
  std::vector<std::int64_t> xs;
  ys.clear();
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      xs.push_back(x0 + i);
      ys.push_back(y0 + j);
    }
  return xs;
}

// Compares the cells as raw bytes. Taking sizeof as the length relies on ids storing its cells in
// place; a container that holds a pointer would be compared over the wrong length.
bool same(const ChunkCells& a, const ChunkCells& b) {
  return std::memcmp(a.ids.data(), b.ids.data(), sizeof(a.ids)) == 0;
}

// A claim whose snapshot is one flat height and one biome everywhere.
TerrainClaim flat_claim(std::string name, std::int64_t x0, std::int64_t y0, std::int64_t w, std::int64_t h,
                        std::int64_t apron, std::int32_t height, BiomeId biome,
                        std::optional<std::array<std::int32_t, 3>> dress = std::nullopt) {
  // The snapshot covers the apron on both sides as well as the rectangle, so a 10 x 10 claim with
  // an apron of 8 needs 26 x 26 = 676 samples in every array.
  const std::int64_t nx = w + 2 * apron, ny = h + 2 * apron;
  const auto n = static_cast<std::size_t>(nx * ny);
  return TerrainClaim(std::move(name), x0, y0, w, h, apron, {nx, ny}, std::vector<std::int32_t>(n, height),
                      std::vector<BiomeId>(n, biome), std::vector<std::uint8_t>(n, 0), WORLD_H, "", dress);
}

}  // namespace

TEST(WorldGen, unknown_grammar_is_rejected) {
  // The exception is caught by hand so that its full text can be compared, including the list of
  // known grammars. FAIL() ends the test if the constructor returns normally.
  try {
    WorldGen g(1, "earth_v1", "swamp");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "unknown terrain grammar 'swamp' (known: ['classic', 'provinces_v1'])");
  }
}

TEST(WorldGen, column_query_shapes_and_ranges) {
  WorldGen g(42);
  std::vector<std::int64_t> ys;
  const auto xs = range_x(-300, 500, 40, ys);
  const ColumnInfo ci = g.column_info(xs, ys);
  ASSERT_EQ(ci.height.size(), xs.size());
  for (std::size_t i = 0; i < xs.size(); ++i) {
    EXPECT_GE(ci.height[i], 6);
    EXPECT_LE(ci.height[i], WORLD_H - 14);
    EXPECT_GE(ci.biome[i], 0);
    EXPECT_LE(ci.biome[i], BEACH);  // earth_v1 makes the first six only
  }
  const std::int64_t one_x[] = {7}, one_y[] = {-9};
  const ColumnInfo single = g.column_info(one_x, one_y);
  ASSERT_EQ(single.height.size(), 1u);
  // A column's answer does not depend on which other columns share the query.
  const std::int64_t pair_x[] = {7, 5000}, pair_y[] = {-9, 5000};
  // The companion column is thousands of blocks away, so a result that leaked between columns of
  // one query would be likely to show here.
  EXPECT_EQ(g.column_info(pair_x, pair_y).height[0], single.height[0]);
}

TEST(WorldGen, classic_grammar_is_alpine_everywhere) {
  WorldGen g(3);
  std::vector<std::int64_t> ys;
  const auto xs = range_x(-2000, 1500, 10, ys);
  const ProvinceField f = g.province_field(xs, ys);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    EXPECT_EQ(f.id[i], PROVINCE_ALPINE);
    // An exact 1.0 is expected, as no other province takes a share under this grammar.
    EXPECT_EQ(f.weight[i], 1.0);
  }
}

TEST(WorldGen, province_weights_are_dominant) {
  WorldGen g(3, "dev_provinces");
  std::vector<std::int64_t> ys, xs;
  for (int i = 0; i < 200; ++i) {
    // The uneven strides run a line from (-40000, -20000) to (39003, 21989), long enough to meet
    // the two provinces required below.
    xs.push_back(i * 397 - 40000);
    ys.push_back(i * 211 - 20000);
  }
  const ProvinceField f = g.province_field(xs, ys);
  std::set<int> seen;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    // One half is the lowest share the reported province may have, and an exact tie passes.
    EXPECT_GE(f.weight[i], 0.5);
    EXPECT_LE(f.weight[i], 1.0);
    seen.insert(f.id[i]);
  }
  EXPECT_GE(seen.size(), 2u);
}

TEST(WorldGen, rivers_only_lower_the_ground) {
  WorldGen g(8);
  // Find a river first: walk a diagonal until the strength is well above zero.
  std::vector<std::int64_t> lx, ly;
  // The walk steps by (3, 2) and ends at (17997, 11998).
  for (int i = 0; i < 6000; ++i) {
    lx.push_back(i * 3);
    ly.push_back(i * 2);
  }
  const auto line = g.river_field(lx, ly);
  std::size_t at = 0;
  while (at < line.size() && line[at] < 0.5) ++at;
  // With no river on the line, at equals the size, and the test has to stop here before lx[at]
  // reads past the end.
  ASSERT_LT(at, line.size());
  std::vector<std::int64_t> ys;
  const auto xs = range_x(lx[at] - 15, ly[at] - 15, 30, ys);
  // The third argument switches river carving on or off over the same 900 columns, so any height
  // difference comes from the rivers.
  const ColumnInfo with = g.column_info(xs, ys, true), without = g.column_info(xs, ys, false);
  const auto strength = g.river_field(xs, ys);
  int carved = 0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    EXPECT_LE(with.height[i], without.height[i]);
    EXPECT_GE(strength[i], 0.0);
    EXPECT_LE(strength[i], 1.0);
    if (strength[i] > 0) {
      // Any positive strength, even at a river's faint edge, must put the bed at least two blocks
      // under sea level.
      EXPECT_LE(with.height[i], SEA_LEVEL - 2);
    }
    // The reverse check: ground that changed must have river strength. A column already low enough
    // can have strength without changing, so it is not counted as carved.
    if (with.height[i] != without.height[i]) {
      ++carved;
      EXPECT_GT(strength[i], 0.0);
    }
  }
  EXPECT_GT(carved, 0) << "fixture should cross a river";
}

TEST(WorldGen, dress_lines_default_without_claims) {
  WorldGen g(1);
  // One column is far out, to show that the lines do not vary with position.
  const std::int64_t x[] = {0, 99999}, y[] = {0, -5};
  const DressLines d = g.dress_lines(x, y);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(d.snow[i], 38.0);
    EXPECT_EQ(d.glacier[i], 80.0);
    EXPECT_EQ(d.tree[i], 48.0);
  }
}

TEST(WorldGen, negative_and_huge_seeds_work) {
  // INT64_MIN has no positive counterpart, so seed code that negates or takes an absolute value
  // would overflow on it.
  for (std::int64_t seed : {std::int64_t{-1}, std::int64_t{-123456789012}, INT64_MAX, INT64_MIN}) {
    WorldGen g(seed);
    const auto s = g.find_spawn();
    EXPECT_GE(s.height, 6);
  }
}

TEST(ChunkGen, same_seed_same_bytes_other_seed_differs) {
  WorldGen a(1234), b(1234), c(1235);
  const auto ca = a.generate_chunk(2, -3);
  // Another chunk first, so b's caches hold different neighbours when it gets there.
  b.generate_chunk(40, 40);
  const auto cb = b.generate_chunk(2, -3);
  EXPECT_TRUE(same(*ca, *cb));
  EXPECT_FALSE(same(*ca, *c.generate_chunk(2, -3)));
}

TEST(ChunkGen, fast_path_matches_literal_rules) {
  WorldGen g(77, "earth_v2");
  for (auto [cx, cy] : {std::pair{0, 0}, {-5, 3}, {13, -21}}) {
    // The literal generator is the slow reference, so a mismatch points to a shortcut in the fast
    // path that changed a block.
    const auto fast = g.generate_chunk(cx, cy), slow = g.generate_chunk_literal(cx, cy);
    EXPECT_TRUE(same(*fast, *slow)) << cx << "," << cy;
  }
}

TEST(ChunkGen, threads_give_identical_chunks) {
  // Nothing is generated before the threads start, so all four may find the generator's caches
  // cold and fill them at the same time.
  WorldGen g(99);
  std::shared_ptr<ChunkCells> out[4];
  std::vector<std::thread> pool;
  // t is captured by value because the loop changes it while earlier threads may still be running.
  // Each thread writes its own slot, and the slots are read after the joins.
  for (int t = 0; t < 4; ++t) pool.emplace_back([&, t] { out[t] = g.generate_chunk(1, 1); });
  for (auto& t : pool) t.join();
  for (int t = 1; t < 4; ++t) EXPECT_TRUE(same(*out[0], *out[t]));
}

TEST(ChunkGen, columns_hold_bedrock_strata_and_sea) {
  WorldGen g(5);
  const BlockId bedrock = block_id("bedrock"), water = block_id("water");
  int checked_sea = 0;
  for (auto [cx, cy] : {std::pair{0, 0}, {3, 3}, {-7, 2}}) {
    const auto cells = g.generate_chunk(cx, cy);
    for (int lx = 0; lx < 16; ++lx)
      for (int ly = 0; ly < 16; ++ly) {
        // Local coordinates run from 0 to 15 in negative chunks too: chunk -7 covers world x from
        // -112 to -97.
        const std::int64_t wx = 16 * cx + lx, wy = 16 * cy + ly;
        EXPECT_EQ(cells->at(lx, ly, 0), bedrock);
        // Both multipliers are odd, so the sum is even exactly when wx + wy is, and the second
        // layer holds bedrock in a checkerboard. For wx = -1, wy = 0 the sum is -341, its
        // remainder -1 becomes 1, and the cell must not be bedrock.
        const bool even = ((341 * wx + 173 * wy) % 2 + 2) % 2 == 0;
        EXPECT_EQ(cells->at(lx, ly, 1) == bedrock, even);
        const std::int64_t qx[] = {wx}, qy[] = {wy};
        const int h = g.column_info(qx, qy).height[0];
        // Nothing but water sits between the ground and sea level.
        for (int z = h + 1; z <= SEA_LEVEL; ++z) {
          // Reached where the ground lies below sea level, with the cell at SEA_LEVEL included.
          // Plants growing under water are accepted too.
          const BlockId b = cells->at(lx, ly, z);
          EXPECT_TRUE(b == water || PLANT()[b]) << wx << "," << wy << " z=" << z;
          ++checked_sea;
        }
        // No water is ever above sea level at generation.
        for (int z = SEA_LEVEL + 1; z < WORLD_H; ++z) ASSERT_NE(cells->at(lx, ly, z), water);
      }
  }
  EXPECT_GT(checked_sea, 0) << "fixture should include sea";
}

TEST(ChunkGen, neighbour_chunks_share_tree_canopies) {
  // A voxel tree near a border puts leaves into the next chunk: both chunks read the
  // same lists, so the leaves continue across the seam.
  WorldGen g(2024);
  const BlockId oak_leaves = block_id("oak_leaves"), spruce_leaves = block_id("spruce_leaves");
  int crossings = 0;
  // The outer condition ends the search after the first cx that yields a crossing; the inner loops
  // still finish that cx.
  for (int cx = -6; cx < 6 && crossings == 0; ++cx)
    for (int cy = -6; cy < 6; ++cy)
      for (const VoxelTree& t : *g.chunk_trees(cx, cy)) {
        const int lx = static_cast<int>(t.wx - 16 * cx);
        // Local x 15 is the chunk's last column, so a canopy reaching one block out covers x = 0
        // of the next chunk in the same row.
        if (lx != 15) continue;
        const auto right = g.generate_chunk(cx + 1, cy);
        const int ly = static_cast<int>(t.wy - 16 * cy);
        const int z = t.ground + t.height - 1;  // a full leaf layer, no dropped corner
        const BlockId b = right->at(0, ly, z);
        // A solid block also passes, since higher ground next door can occupy the cell instead of
        // leaves.
        EXPECT_TRUE(b == oak_leaves || b == spruce_leaves || SOLID()[b]) << b;
        ++crossings;
      }
  EXPECT_GT(crossings, 0) << "fixture should include a border tree";
}

TEST(Trees, lists_are_memoised_and_cleared_by_claims) {
  WorldGen g(31);
  const auto first = g.chunk_trees(0, 0);
  // Comparing pointers rather than contents shows that the list was reused, not built again.
  EXPECT_EQ(first.get(), g.chunk_trees(0, 0).get());
  g.set_claims({});
  const auto again = g.chunk_trees(0, 0);
  // first still owns the old list, so the new one cannot be given the same address and pass for
  // the old. Even an empty claim list has to drop the memo.
  EXPECT_NE(first.get(), again.get());
  ASSERT_EQ(first->size(), again->size());
}

TEST(Trees, mesh_trees_stand_on_land_with_trunks) {
  WorldGen g(4321, "earth_v2");
  int seen = 0;
  for (int cx = -4; cx < 4; ++cx)
    for (int cy = -4; cy < 4; ++cy) {
      const auto list = g.chunk_mesh_trees(cx, cy);
      if (list->empty()) continue;
      const auto cells = g.generate_chunk(cx, cy);
      for (const MeshTree& m : *list) {
        EXPECT_TRUE(TREE()[m.bid]);
        const int lx = static_cast<int>(m.wx - 16 * cx), ly = static_cast<int>(m.wy - 16 * cy);
        // These asserts come before the cell lookups, which need local coordinates from 0 to 15.
        ASSERT_GE(lx, 0);
        ASSERT_LT(lx, 16);
        // The trunk is required where the ground cell is still solid in the finished chunk, and
        // seen counts those trees so that the test cannot pass on skipped ones.
        if (SOLID()[cells->at(lx, ly, m.ground)]) {
          EXPECT_EQ(cells->at(lx, ly, m.ground + 1), m.bid);
          ++seen;
        }
      }
    }
  EXPECT_GT(seen, 0);
}

TEST(Spawn, finds_dry_plains_or_forest_near_origin) {
  for (std::int64_t seed : {1, 2, 3, 12345}) {
    WorldGen g(seed);
    const Spawn s = g.find_spawn();
    const std::int64_t x[] = {s.wx}, y[] = {s.wy};
    const ColumnInfo ci = g.column_info(x, y);
    EXPECT_EQ(ci.height[0], s.height);
    // Sea level + 20 at the origin is taken as the answer of a search that found nothing, so the
    // terrain checks below do not apply to it.
    if (s.height == SEA_LEVEL + 20 && s.wx == 0 && s.wy == 0) continue;
    EXPECT_GT(s.height, SEA_LEVEL + 1);
    EXPECT_TRUE(ci.biome[0] == PLAINS || ci.biome[0] == FOREST);
    // 8 * 39 allows an x distance of up to 312 blocks.
    EXPECT_LE(std::abs(s.wx), 8 * 39);
  }
}

TEST(Claims, full_weight_gives_the_snapshot_and_blends_back) {
  WorldGen g(6);
  g.set_claims({flat_claim("pad", 100, 100, 10, 10, 8, 200, DESERT)});
  // The rectangle spans 100 to 109 on both axes, so the first two columns are opposite corners.
  // The third lies in the apron and the last is far beyond it.
  const std::int64_t x[] = {100, 109, 105, 1000}, y[] = {100, 109, 95, 1000};
  const ColumnInfo ci = g.column_info(x, y);
  EXPECT_EQ(ci.height[0], 200);
  EXPECT_EQ(ci.biome[0], DESERT);
  EXPECT_EQ(ci.height[1], 200);
  WorldGen plain(6);
  EXPECT_EQ(ci.height[3], plain.column_info(x, y).height[3]);
  // Five outside on an apron of 8: between the live ground and the snapshot.
  const double w = g.claims()->front().weight(105, 95);
  EXPECT_GT(w, 0.0);
  // Five of eight blocks out is past the middle of the apron, so the snapshot must count for less
  // than half; a straight ramp would give 3/8.
  EXPECT_LT(w, 0.5);
}

TEST(Claims, dress_off_keeps_snow_out_of_the_rectangle) {
  WorldGen g(6);
  g.set_claims({flat_claim("pad", 0, 0, 4, 4, 10, 300, PLAINS,
                           std::array<std::int32_t, 3>{DRESS_OFF, DRESS_OFF, DRESS_OFF})});
  // With y inside the rectangle throughout, x alone sets the distance: inside, halfway through the
  // apron of 10, and beyond it. The snow line must go from DRESS_OFF through a value in between to
  // the usual SNOW_LINE.
  const std::int64_t x[] = {1, -5, -20}, y[] = {1, 1, 1};
  const DressLines d = g.dress_lines(x, y);
  EXPECT_EQ(d.snow[0], DRESS_OFF);
  EXPECT_GT(d.snow[1], SNOW_LINE);
  EXPECT_LT(d.snow[1], DRESS_OFF);
  EXPECT_EQ(d.snow[2], SNOW_LINE);
}

// The same flat plains claim, unpaved and paved whole: what the generator leaves on the ground
// and cuts into it unpaved shows that the paved run keeps it out.
TEST(Claims, paved_columns_keep_their_bed_bare_and_whole) {
  const std::int64_t x0 = 0, y0 = 0, side = 96;
  const std::int32_t street = 150;
  const BlockId asphalt = block_id("asphalt");
  TerrainClaim bare = flat_claim("bare", x0, y0, side, side, 8, street, PLAINS);
  TerrainClaim paved = bare;
  paved.name = "paved";
  // The surface needs one entry per snapshot sample, apron included, so it takes its length from
  // heights.
  paved.surface.assign(bare.heights.size(), asphalt);
  struct Tally {
    int not_paving = 0, above = 0, hollow_bed = 0, trees = 0;
  };
  auto tally = [&](const TerrainClaim& claim) {
    // Each run gets a new generator with the same seed, so the two tallies differ by the claim
    // alone.
    WorldGen g(1234);
    g.set_claims({claim});
    Tally t;
    for (std::int64_t cx = 0; cx < side / 16; ++cx)
      for (std::int64_t cy = 0; cy < side / 16; ++cy) {
        const auto cells = g.generate_chunk(cx, cy);
        for (int lx = 0; lx < 16; ++lx)
          for (int ly = 0; ly < 16; ++ly) {
            // Canopies of trees outside the claim may reach over its edge.
            const std::int64_t x = 16 * cx + lx, y = 16 * cy + ly;
            // Skips a margin of three columns along each edge, leaving x and y from 3 to 92.
            if (x < x0 + 3 || y < y0 + 3 || x >= x0 + side - 3 || y >= y0 + side - 3) continue;
            t.not_paving += cells->at(lx, ly, street) != asphalt;
            t.above += cells->at(lx, ly, street + 1) != AIR;
            // Looks for air in the eight cells under the surface, z 142 to 149.
            for (int z = street - 8; z < street; ++z) t.hollow_bed += cells->at(lx, ly, z) == AIR;
          }
        // No margin is needed here: 96 blocks are exactly six chunks, so these lists belong to
        // chunks wholly inside the claim.
        t.trees += int(g.chunk_trees(cx, cy)->size() + g.chunk_mesh_trees(cx, cy)->size());
      }
    return t;
  };
  const Tally b = tally(bare);
  ASSERT_GT(b.above, 0) << "the fixture grows no plant on its plains";
  ASSERT_GT(b.hollow_bed, 0) << "no cave reaches under the fixture's ground";
  ASSERT_GT(b.trees, 0);
  const Tally p = tally(paved);
  EXPECT_EQ(p.not_paving, 0);
  EXPECT_EQ(p.above, 0);
  EXPECT_EQ(p.hollow_bed, 0);
  EXPECT_EQ(p.trees, 0);
}

TEST(Claims, paving_lies_only_inside_the_rectangle) {
  TerrainClaim c = flat_claim("c", 10, 20, 3, 2, 2, 140, PLAINS);
  c.surface.assign(c.heights.size(), block_id("concrete"));
  WorldGen g(5);
  g.set_claims({c});
  // Two opposite corners of the rectangle, then columns one step past its low x, high x and high y
  // edges, then one far away. The three near misses lie in the apron, where the snapshot does hold
  // concrete, and must still give AIR.
  const std::int64_t x[] = {10, 12, 9, 13, 11, 500}, y[] = {20, 21, 20, 21, 22, 500};
  const auto paving = g.paving(x, y);
  EXPECT_EQ(paving, (std::vector<BlockId>{block_id("concrete"), block_id("concrete"), AIR, AIR, AIR, AIR}));
  EXPECT_EQ(WorldGen(5).paving(x, y), std::vector<BlockId>(6, AIR)) << "no claim, no paving";
}
