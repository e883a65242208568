/*
 * Pins down the numbers that terrain is built from: the coordinate hash, the seeded random draws
 * and the gradient noise with its layered forms. The scalar noise calls are checked first for
 * basic properties such as range, continuity and repeatability. They then serve as the reference
 * for the faster paths that fill a column, scattered cells, shared heights or four columns at
 * once. Those paths must agree exactly, with no tolerance, so that choosing one never changes the
 * terrain.
 */
#include "game/worldgen/noise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>
#include <vector>

using namespace qorvale;

// Fixed results for fixed inputs, so any change to the mixing shows up here even if the hash stays
// just as well spread.
TEST(HashCoords, matches_the_documented_values) {
  EXPECT_EQ(hash_coords(0, 0), 3228456869u);
  EXPECT_EQ(hash_coords(1, 2, 3), 3571481638u);
  EXPECT_EQ(hash_coords(12345, -1, 7, 71), 2980402807u);
  EXPECT_EQ(hash_coords(42, -3, 5, 99), 3945176762u);
}

TEST(HashCoords, no_coordinates_is_the_seed_xor_golden) {
  EXPECT_EQ(hash_coords(0, {}), static_cast<std::uint32_t>(0x9E3779B97F4A7C15ull));
  // A seed of -1 is 64 one bits, so the xor flips every bit of the constant before the low 32 are
  // kept.
  EXPECT_EQ(hash_coords(-1, {}), static_cast<std::uint32_t>(~0x9E3779B97F4A7C15ull));
}

TEST(HashCoords, coordinates_fold_in_as_32_bit_patterns) {
  // -1 and 0xFFFFFFFF share their low 32 bits, so they hash alike.
  EXPECT_EQ(hash_coords(5, -1, 2), hash_coords(5, 0xFFFFFFFFll, 2));
  // The coordinates are folded in one after another, so swapping them gives another hash.
  EXPECT_NE(hash_coords(5, 1, 2), hash_coords(5, 2, 1));
}

TEST(TerrainRng, draws_stay_in_range_and_repeat_per_seed) {
  TerrainRng a(77), b(77), c(78);
  bool differs = false;
  std::set<std::int64_t> seen;
  for (int i = 0; i < 2000; ++i) {
    const double u = a.uniform();
    EXPECT_EQ(u, b.uniform());
    differs |= u != c.uniform();
    EXPECT_GE(u, 0.0);
    EXPECT_LT(u, 1.0);
    const std::int64_t k = a.integers(4, 7);
    EXPECT_EQ(k, b.integers(4, 7));
    // The result is not needed, but the draw keeps this generator in step with the other two, so
    // the uniform values compared come from the same position in each stream.
    c.integers(4, 7);
    seen.insert(k);
  }
  EXPECT_TRUE(differs);
  // The upper end is excluded: 4 and 7 yield 4, 5 and 6.
  EXPECT_EQ(seen, (std::set<std::int64_t>{4, 5, 6}));
}

// 256 distinct values from 0 to 255 must be each number exactly once. The second half repeats the
// first, so an index up to 511 needs no wrapping.
TEST(Noise, permutation_is_a_permutation_repeated_once) {
  Noise n(3);
  std::set<std::int64_t> values(n.perm().begin(), n.perm().begin() + 256);
  EXPECT_EQ(values.size(), 256u);
  EXPECT_EQ(*values.begin(), 0);
  EXPECT_EQ(*values.rbegin(), 255);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(n.perm()[i], n.perm()[i + 256]);
}

TEST(Noise, zero_at_lattice_points) {
  Noise n(11);
  for (int x = -3; x <= 3; ++x)
    for (int y = -3; y <= 3; ++y) {
      EXPECT_EQ(n.noise2(x, y), 0.0);
      EXPECT_EQ(n.noise3(x, y, x - y), 0.0);
    }
}

// Finding the lattice cell by truncation instead of rounding down would make the value jump at
// zero. Two points 2e-7 apart may differ by no more than 1e-5.
TEST(Noise, continuous_across_zero) {
  Noise n(5);
  const double eps = 1e-7;
  for (double y : {0.3, -0.7, 2.25}) {
    EXPECT_NEAR(n.noise2(-eps, y), n.noise2(eps, y), 1e-5);
    EXPECT_NEAR(n.noise3(-eps, y, 0.4), n.noise3(eps, y, 0.4), 1e-5);
    EXPECT_NEAR(n.noise3(0.4, y, -eps), n.noise3(0.4, y, eps), 1e-5);
  }
  // Keeps the test from passing on noise that is simply zero for negative input.
  EXPECT_NE(n.noise2(-0.5, 0.3), 0.0);
}

// With a single octave the 2.0 and 0.5 have nothing to act on, and only the frequency matters.
TEST(Noise, one_octave_fbm_is_plain_noise) {
  Noise n(9);
  for (double x : {-13.7, 0.25, 401.5}) {
    EXPECT_EQ(n.fbm2(x, 2.5 * x, 1, 2.0, 0.5, 1.0 / 34), n.noise2(x / 34, 2.5 * x / 34));
    EXPECT_EQ(n.fbm2(x, 3.0, 1, 2.0, 0.5, 0.1), n.noise2(x * 0.1, 3.0 * 0.1));
  }
}

TEST(Noise, same_seed_same_values_next_seed_unrelated) {
  Noise a(100), b(100), c(101);
  int equal_to_next = 0;
  for (int i = 0; i < 200; ++i) {
    const double x = i * 0.37 - 20, y = i * 0.11 + 3;
    EXPECT_EQ(a.fbm2(x, y), b.fbm2(x, y));
    EXPECT_EQ(a.fbm3(x, y, 0.5 * x), b.fbm3(x, y, 0.5 * x));
    equal_to_next += a.noise2(x, y) == c.noise2(x, y);
  }
  // Two seeds may agree at a point by chance, so a few equal values in 200 are allowed.
  EXPECT_LT(equal_to_next, 5);
}

TEST(Noise, ranges_are_roughly_nominal) {
  Noise n(21);
  for (int i = 0; i < 5000; ++i) {
    const double x = i * 0.731, y = i * 0.377;
    EXPECT_LE(std::fabs(n.noise2(x, y)), 1.1);
    EXPECT_LE(std::fabs(n.noise3(x, y, i * 0.113)), 1.1);
    const double r = n.ridged2(x, y);
    EXPECT_GE(r, -0.1);
    EXPECT_LE(r, 1.0);
  }
}

// The output starts at z0 and stops before z1, and each height is shifted by off before it is
// scaled. At z 2 with an offset of 150 and a scale of 1.35 the noise is sampled at 152 * 1.35.
TEST(Noise, column_evaluation_matches_scalar_bit_for_bit) {
  Noise n(1234);
  struct Case {
    double x, y, off, scale, freq;
    int octaves, z0, z1;
  };
  const Case cases[] = {
      {-17, 33, 0.0, 1.6, 1.0 / 46, 3, 2, 200},
      {100015, -99983, 0.0, 2.2, 1.0 / 60, 2, 2, 140},
      {-1000000000.0, 3, 150.0, 1.35, 1.0 / 7.5, 1, 2, 64},
      // Longer than one block of cells, with runs of equal lattice z crossing the seam.
      {-5, -9, 0.0, 1.6, 1.0 / 46, 3, 0, 384},
      {7, 1, 50.0, 1.35, 1.0 / 7.5, 1, 3, 4},
      {3, -4, 0.0, 1.6, 1.0 / 46, 3, -40, 30},  // heights below the world floor
  };
  for (const Case& c : cases) {
    std::vector<double> out(c.z1 - c.z0);
    n.fbm3_column(c.x, c.y, c.off, c.scale, c.z0, c.z1, c.octaves, c.freq, out.data());
    for (int z = c.z0; z < c.z1; ++z)
      ASSERT_EQ(out[z - c.z0], n.fbm3(c.x, c.y, (z + c.off) * c.scale, c.octaves, 2.0, 0.5, c.freq))
          << "z=" << z;
  }
}

TEST(Noise, scattered_cells_match_scalar_bit_for_bit) {
  Noise n(99);
  // Gaps, a repeat and a step back down: every cell still gets its own value.
  const std::vector<int> zs = {2, 3, 9, 10, 11, 40, 41, 41, 200, 17, 16, 383};
  std::vector<double> out(zs.size());
  n.fbm3_cells(-31, 64, 0.0, 2.2, zs, 2, 1.0 / 60, out.data());
  for (std::size_t q = 0; q < zs.size(); ++q)
    EXPECT_EQ(out[q], n.fbm3(-31, 64, 2.2 * zs[q], 2, 2.0, 0.5, 1.0 / 60)) << "z=" << zs[q];
  // An empty list must be accepted together with a null output pointer.
  n.fbm3_cells(-31, 64, 0.0, 2.2, {}, 2, 1.0 / 60, nullptr);  // nothing to write
}

// One set of lattice heights serves many columns, over any prefix of it, and a mask of
// blocks of four leaves the others out without moving the values of the flagged ones.
TEST(Noise, shared_heights_prefixes_and_blocks_match_scalar_bit_for_bit) {
  Noise n(4321);
  // The range excludes its end, so heights 2 to 299 make 298 cells, and cell q stands for z = q +
  // 2.
  const Fbm3Heights heights = Fbm3Heights::range(2, 300, 0.0, 1.6, 3, 1.0 / 46);
  std::vector<double> out(heights.padded_size());
  std::vector<std::uint8_t> blocks(heights.padded_size() / 4);
  // There is one mask byte per four cells. Blocks 1, 4, 7 and so on are left out, which skips
  // cells 4 to 7, 16 to 19 and onwards.
  for (std::size_t b = 0; b < blocks.size(); ++b) blocks[b] = b % 3 != 1;
  for (auto [x, y, cells] :
       {std::tuple{-17.0, 33.0, 298}, {500.0, -2.0, 131}, {9.0, 9.0, 7}, {1.0, 2.0, 1}}) {
    // None of the cell counts 298, 131, 7 and 1 divides by four, so every prefix ends inside a
    // block.
    n.fbm3_heights(x, y, heights, cells, out.data());
    for (int q = 0; q < cells; ++q)
      ASSERT_EQ(out[q], n.fbm3(x, y, (q + 2) * 1.6, 3, 2.0, 0.5, 1.0 / 46)) << "z=" << q + 2;
    n.fbm3_heights(x, y, heights, cells, out.data(), blocks.data());
    for (int q = 0; q < cells; ++q)
      if (blocks[q / 4]) {
        ASSERT_EQ(out[q], n.fbm3(x, y, (q + 2) * 1.6, 3, 2.0, 0.5, 1.0 / 46)) << "z=" << q + 2;
      }
  }
}

// The bound the cave pass leaves octaves out by: a dense sweep, lattice cells with every
// gradient combination among them, stays inside it.
TEST(Noise, noise3_stays_inside_its_bound) {
  double most = 0.0;
  for (std::uint64_t seed = 0; seed < 8; ++seed) {
    Noise n(seed);
    for (int i = 0; i < 40000; ++i) {
      const double x = i * 0.1379, y = i * 0.0713 + seed, z = i * 0.0311;
      most = std::max(most, std::fabs(n.noise3(x, y, z)));
    }
  }
  EXPECT_LE(most, NOISE3_BOUND);
  // The upper limit alone would also hold for a sweep that only met small values, so the peak has
  // to be substantial too.
  EXPECT_GT(most, 0.6) << "the sweep should come near the peak";
}

// Four columns in the lanes of one pass, each with its own lattice cell and fades, give each
// column's own scalar values.
TEST(Noise, four_columns_at_once_match_scalar_bit_for_bit) {
  Noise n(77);
  const double x[4] = {-31, 100015, 3.5, -1000000000.0}, y[4] = {64, -99983, 3.5, 7};
  for (auto [off, scale, octaves, freq] :
       {std::tuple{150.0, 1.35, 1, 1.0 / 7.5}, {0.0, 1.6, 3, 1.0 / 46}, {0.0, 2.2, 2, 1.0 / 60}}) {
    const Fbm3Heights heights = Fbm3Heights::range(2, 238, off, scale, octaves, freq);
    std::vector<double> out(4 * heights.size());
    // The output is interleaved: the four columns of one height lie side by side, so column c of
    // height q is at 4 * q + c. Stopping five heights short exercises a prefix here as well.
    n.fbm3_heights4(x, y, heights, heights.size() - 5, out.data());
    for (std::size_t q = 0; q + 5 < heights.size(); ++q)
      for (int c = 0; c < 4; ++c)
        ASSERT_EQ(out[4 * q + c], n.fbm3(x[c], y[c], (q + 2 + off) * scale, octaves, 2.0, 0.5, freq))
            << "column " << c << " z=" << q + 2;
  }
}
