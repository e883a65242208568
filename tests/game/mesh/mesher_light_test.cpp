/*
 * Runs the mesher's sky light and block light floods against plain reference versions written here
 * and requires exactly equal floats. The reference path seeds a box, builds a matching array of
 * retention factors and floods it; sky light starts from open columns, block light from emitters,
 * one colour channel at a time. Generated terrain and a hand-built cave go through this
 * comparison. The remaining tests use small scenes whose values can be worked out by hand, so an
 * error shared by both versions would still show.
 */
#include "game/mesh/mesher_light.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "game/mesh/mesher.h"
#include "game/world/blocklookup.h"
#include "game/world/config.h"
#include "game/world/config_mesh.h"
#include "game/world/world.h"
#include "game/worldgen/worldgen.h"
#include "tests/game/world/world_test_fixture.h"
#include "tests/support/mesher_test_support.h"

namespace qorvale {
namespace {

using testing::TestRegion;

// The floods as the rules state them: every sweep over the whole box, reading a copy taken
// before the sweep, with no early stop and no skipped cells.
void direct_flood(std::vector<float>& L, const std::vector<float>& ret, int nx, int ny, int nz) {
  // The order of directions is part of the result: within one iteration light may step along +x
  // and then along +y, so it can turn a corner, but it moves at most one cell in each direction.
  const int dirs[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  auto at = [&](int x, int y, int z) { return (std::size_t(x) * ny + y) * nz + z; };
  for (int iter = 0; iter < SKYLIGHT_ITERS; ++iter)
    for (const auto& d : dirs) {
      // Without this copy a cell lit earlier in the sweep would feed the next one, and the +x
      // sweep alone would carry light across the whole box.
      const std::vector<float> before = L;
      for (int x = 0; x < nx; ++x)
        for (int y = 0; y < ny; ++y)
          for (int z = 0; z < nz; ++z) {
            const int px = x - d[0], py = y - d[1], pz = z - d[2];
            if (px < 0 || py < 0 || pz < 0 || px >= nx || py >= ny || pz >= nz) continue;
            // The loss is that of the receiving cell. A cell with retention 0 takes in no light,
            // yet the maximum keeps its own seed, so an opaque emitter still lights its
            // neighbours.
            L[at(x, y, z)] = std::max(before[at(x, y, z)], before[at(px, py, pz)] * ret[at(x, y, z)]);
          }
    }
}

float direct_retention(BlockId id) {
  if (OPAQUE()[id]) return 0.0f;
  return WATER()[id] ? float(WATER_FALLOFF) : float(SKYLIGHT_FALLOFF);
}

std::vector<float> direct_sky(const BlockView& b) {
  auto blocker = [&](int x, int y, int z) {
    const BlockId id = b.at(x, y, z);
    return OPAQUE()[id] || WATER()[id];
  };
  int highest = -1;
  for (int x = 0; x < b.nx; ++x)
    for (int y = 0; y < b.ny; ++y)
      for (int z = 0; z < b.nz; ++z)
        if (blocker(x, y, z)) highest = std::max(highest, z);
  // One clear layer is kept above the highest blocker, so light can spread from it. With the
  // highest at z 19 the box has 21 layers, 0 to 20; higher cells are already 1. A region with no
  // blocker still gets one layer.
  const int zmax = highest < 0 ? 1 : std::min(highest + 2, b.nz);
  std::vector<float> full(std::size_t(b.nx) * b.ny * b.nz);
  std::vector<float> box(std::size_t(b.nx) * b.ny * zmax), ret(box.size());
  for (int x = 0; x < b.nx; ++x)
    for (int y = 0; y < b.ny; ++y) {
      bool covered = false;
      for (int z = b.nz - 1; z >= 0; --z) {
        // Once a blocker is met, everything below it in the column starts at 0, the blocker
        // included. Water counts too, so even the top water cell is lit only by the flood.
        covered = covered || blocker(x, y, z);
        full[(std::size_t(x) * b.ny + y) * b.nz + z] = covered ? 0.0f : 1.0f;
      }
      for (int z = 0; z < zmax; ++z) {
        box[(std::size_t(x) * b.ny + y) * zmax + z] = full[(std::size_t(x) * b.ny + y) * b.nz + z];
        ret[(std::size_t(x) * b.ny + y) * zmax + z] = direct_retention(b.at(x, y, z));
      }
    }
  direct_flood(box, ret, b.nx, b.ny, zmax);
  for (int x = 0; x < b.nx; ++x)
    for (int y = 0; y < b.ny; ++y)
      for (int z = 0; z < zmax; ++z)
        full[(std::size_t(x) * b.ny + y) * b.nz + z] = box[(std::size_t(x) * b.ny + y) * zmax + z];
  return full;
}

// Trailing RGB over the whole box, or absent.
std::optional<std::vector<float>> direct_block(const BlockView& b) {
  int zlo = b.nz, zhi = -1;
  for (int x = 0; x < b.nx; ++x)
    for (int y = 0; y < b.ny; ++y)
      for (int z = 0; z < b.nz; ++z)
        if (LIGHT()[b.at(x, y, z)]) zlo = std::min(zlo, z), zhi = std::max(zhi, z);
  if (zhi < 0) return std::nullopt;
  // z1 is exclusive, hence the + 1: a lone emitter at z 50 gets the pad's layers below, its own
  // layer and the pad's layers above, before clipping to the view.
  const int z0 = std::max(zlo - BLOCKLIGHT_PAD(), 0), z1 = std::min(zhi + BLOCKLIGHT_PAD() + 1, b.nz);
  const int S = z1 - z0;
  std::vector<float> full(std::size_t(b.nx) * b.ny * b.nz * 3, 0.0f);
  std::vector<float> ret(std::size_t(b.nx) * b.ny * S);
  for (int x = 0; x < b.nx; ++x)
    for (int y = 0; y < b.ny; ++y)
      for (int z = 0; z < S; ++z)
        ret[(std::size_t(x) * b.ny + y) * S + z] = direct_retention(b.at(x, y, z + z0));
  for (int c = 0; c < 3; ++c) {
    std::vector<float> L(ret.size(), 0.0f);
    for (int x = 0; x < b.nx; ++x)
      for (int y = 0; y < b.ny; ++y)
        for (int z = 0; z < S; ++z)
          L[(std::size_t(x) * b.ny + y) * S + z] = LIGHT_SEED()[b.at(x, y, z + z0)][c];
    direct_flood(L, ret, b.nx, b.ny, S);
    for (int x = 0; x < b.nx; ++x)
      for (int y = 0; y < b.ny; ++y)
        for (int z = 0; z < S; ++z)
          full[((std::size_t(x) * b.ny + y) * b.nz + z + z0) * 3 + c] =
              L[(std::size_t(x) * b.ny + y) * S + z];
  }
  return full;
}

// Differences are counted rather than expected one by one, so a broken flood gives one number
// instead of thousands of failures. The comparison is exact, so the mesher's arithmetic must round
// the same way as the reference.
void expect_same_as_direct(const ChunkRegion& region, const char* what) {
  SCOPED_TRACE(what);
  const BlockView b = view_of(region, mesh_height(region));
  const SkyLight sky = compute_light(b);
  const std::vector<float> want_sky = direct_sky(b);
  ASSERT_EQ(sky.values.size(), want_sky.size());
  std::size_t sky_diff = 0;
  for (std::size_t i = 0; i < want_sky.size(); ++i) sky_diff += sky.values[i] != want_sky[i];
  EXPECT_EQ(sky_diff, 0u);

  const auto bl = compute_blocklight(b);
  const auto want_bl = direct_block(b);
  ASSERT_EQ(bl.has_value(), want_bl.has_value());
  if (!bl) return;
  std::size_t bl_diff = 0;
  for (int x = 0; x < b.nx; ++x)
    for (int y = 0; y < b.ny; ++y)
      for (int z = 0; z < b.nz; ++z) {
        const Rgb got = bl->at(x, y, z);
        for (int c = 0; c < 3; ++c)
          bl_diff += got[c] != (*want_bl)[((std::size_t(x) * b.ny + y) * b.nz + z) * 3 + c];
      }
  EXPECT_EQ(bl_diff, 0u);
}

class LightFloodTerrain : public testing::WorldTest {};

TEST_F(LightFloodTerrain, optimised_floods_match_direct_transcription) {
  World world("w", 7);
  const Spawn spawn = world.gen().find_spawn();
  const int cx = int(spawn.wx >> 4), cy = int(spawn.wy >> 4);
  for (const auto& [dx, dy] : {std::pair{0, 0}, {3, -2}}) {
    obtain_square(world, cx + dx, cy + dy, 1);
    std::optional<ChunkRegion> region = world.region_for(cx + dx, cy + dy);
    ASSERT_TRUE(region);
    expect_same_as_direct(*region, "generated terrain");
    // Torches on the surface and one buried, inside the chunk and in its pad.
    const int g = region->pad;
    for (const auto& [x, y] : {std::pair{g + 3, g + 4}, {g + 12, g + 9}, {2, g + 1}}) {
      // Walks down from the top while the cell below is air, so the torch lands on the highest
      // block, which may be water or a plant, or at z 0 in an empty column.
      int z = WORLD_H - 1;
      while (z > 0 && region->at(x, y, z - 1) == AIR) --z;
      region->ids[region->index(x, y, z)] = block_id("torch");
    }
    region->ids[region->index(g + 8, g + 8, 20)] = block_id("glowstone");
    expect_same_as_direct(*region, "terrain with emitters");
  }
}

// Upper bounds are exclusive and later calls overwrite earlier ones, so the pit has to be cut
// after the stone is laid. Water fills z 10 to 15 and the pit starts at 16, which leaves open
// water under the torches at 17.
TEST(LightFlood, optimised_floods_match_direct_transcription_in_caves_and_water) {
  TestRegion t(14);
  t.fill_layers(0, 30, "stone");
  t.box(-10, -10, 10, 26, 26, 16, "water");
  t.box(0, 0, 16, 16, 16, 30, "air");  // a pit open to the sky
  t.box(-14, 4, 20, 8, 6, 23, "air");  // a tunnel from the pit to the region's edge
  t.box(3, 3, 25, 6, 6, 26, "glass");
  t.set(5, 7, 17, "torch");
  t.set(7, 5, 17, "torch");
  t.set(-12, 5, 21, "glowstone");
  expect_same_as_direct(t.region, "caves");
}

TEST(LightFlood, sky_light_open_floor_and_sideways_cave) {
  TestRegion t;
  t.fill_layers(0, 1, "stone");
  // A hill with a straight tunnel along +x, open at x = 10 toward the air at x = 9.
  t.box(10, -8, 1, 24, 24, 20, "stone");
  t.box(10, 8, 5, 24, 9, 6, "air");
  const SkyLight sky = compute_light(view_of(t.region, 22));
  const int g = t.region.pad;
  EXPECT_EQ(sky.at(g + 2, g + 2, 1), 1.0f);  // air above the floor
  EXPECT_EQ(sky.at(g + 2, g + 2, 12), 1.0f);
  EXPECT_EQ(sky.at(g + 2, g + 2, 0), 0.0f);  // the floor
  EXPECT_EQ(sky.at(g + 9, g + 8, 5), 1.0f);  // the last open cell
  // Cell 10 is one step from open air and cell 15 six steps, at about 0.225. Cell 16 would need a
  // seventh step and stays at exactly 0, which pins the number of iterations.
  EXPECT_FLOAT_EQ(sky.at(g + 10, g + 8, 5), 0.78f);
  EXPECT_FLOAT_EQ(sky.at(g + 15, g + 8, 5), std::pow(0.78f, 6));
  EXPECT_EQ(sky.at(g + 16, g + 8, 5), 0.0f);
  EXPECT_EQ(sky.at(g + 12, g + 8, 10), 0.0f);  // inside the rock
}

TEST(LightFlood, sky_light_under_water_falls_by_water_falloff) {
  TestRegion t;
  t.fill_layers(0, 1, "stone");
  t.fill_layers(1, 4, "water");
  const SkyLight sky = compute_light(view_of(t.region, 6));
  const int g = t.region.pad;
  // The top water cell, z 3, is one step below full sky and gets 0.6; each cell below multiplies
  // again, 0.6 * 0.6 = 0.36 and then 0.216. Neighbouring columns are the same, so no side path is
  // brighter.
  EXPECT_FLOAT_EQ(sky.at(g + 5, g + 5, 3), 0.6f);
  EXPECT_FLOAT_EQ(sky.at(g + 5, g + 5, 2), 0.36f);
  EXPECT_FLOAT_EQ(sky.at(g + 5, g + 5, 1), 0.216f);
  EXPECT_EQ(sky.at(g + 5, g + 5, 4), 1.0f);
}

TEST(LightFlood, block_light_of_a_torch_in_a_closed_room) {
  TestRegion t(14);
  t.box(-6, -6, 40, 22, 22, 62, "stone");
  t.box(-5, -5, 41, 21, 21, 61, "air");
  t.set(8, 8, 50, "torch");
  const auto bl = compute_blocklight(view_of(t.region, 64));
  ASSERT_TRUE(bl);
  const Rgb seed = LIGHT_SEED()[block_id("torch")];
  const int x = 8 + 14, y = 8 + 14, z = 50;
  for (const auto& [dx, dy, dz] :
       {std::array{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}})
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(bl->at(x + dx, y + dy, z + dz)[c], seed[c] * 0.78f);
  for (int c = 0; c < 3; ++c) {
    EXPECT_FLOAT_EQ(bl->at(x, y, z)[c], seed[c]);
    EXPECT_FLOAT_EQ(bl->at(x + 6, y, z)[c], seed[c] * std::pow(0.78f, 6));
    EXPECT_EQ(bl->at(x + 7, y, z)[c], 0.0f);
    // z 43 is still air inside the room, so the 0 comes from the flood's reach and not from a
    // wall.
    EXPECT_EQ(bl->at(x, y, z - 7)[c], 0.0f);
    EXPECT_EQ(bl->at(x - 14, y, z)[c], 0.0f);  // beyond the room's wall
  }
}

TEST(LightFlood, neighbouring_emitters_combine_by_maximum) {
  TestRegion t(14);
  t.fill_layers(0, 1, "stone");
  t.set(4, 4, 1, "torch");
  t.set(5, 4, 1, "torch");
  t.set(10, 10, 1, "glowstone");  // opaque, yet it lights the cells around it
  const auto bl = compute_blocklight(view_of(t.region, 3));
  ASSERT_TRUE(bl);
  const Rgb torch = LIGHT_SEED()[block_id("torch")];
  const Rgb glow = LIGHT_SEED()[block_id("glowstone")];
  const int g = 14;
  for (int c = 0; c < 3; ++c) {
    // The cell is one step from the first torch and two from the second: max(0.78, 0.6084) gives
    // 0.78 of the seed, where a sum would give about 1.39.
    EXPECT_FLOAT_EQ(bl->at(g + 4, g + 5, 1)[c], torch[c] * 0.78f);
    EXPECT_FLOAT_EQ(bl->at(g + 4, g + 4, 1)[c], torch[c]);
    EXPECT_FLOAT_EQ(bl->at(g + 10, g + 11, 1)[c], glow[c] * 0.78f);
    EXPECT_FLOAT_EQ(bl->at(g + 10, g + 10, 1)[c], glow[c]);
  }
}

TEST(LightFlood, no_emitter_means_no_block_light) {
  TestRegion t(14);
  t.fill_layers(0, 5, "stone");
  t.set(3, 3, 5, "glass");
  EXPECT_FALSE(compute_blocklight(view_of(t.region, 7)));
}

TEST(LightFlood, light_curve_spans_floor_to_full) {
  EXPECT_FLOAT_EQ(_light_curve(0.0f), 0.38f);
  EXPECT_FLOAT_EQ(_light_curve(1.0f), 1.0f);
  // Halfway, the power term is about 0.42, so the curve gives about 0.64.
  EXPECT_FLOAT_EQ(_light_curve(0.5f), 0.38f + 0.62f * std::pow(0.5f, 1.25f));
}

}  // namespace
}  // namespace qorvale
