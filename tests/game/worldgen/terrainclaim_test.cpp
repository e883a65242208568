/*
 * Covers terrain claims: rectangles with an apron around them whose stored heights, biomes and
 * rivers override the generator. A small well-formed file is built in memory, saved and loaded,
 * then damaged in one way at a time to see it refused. Later tests build claims directly and check
 * the weight that fades from 1 in the rectangle to 0 at the apron's end. The last two hand claims
 * to a generator and compare its columns with the snapshot or with the expected winner.
 */
#include "game/worldgen/terrainclaim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include "game/buildapi/claims.h"
#include "game/world/blocks.h"
#include "game/worldgen/worldgen.h"
#include "util/npz.h"
#include "util/pymath.h"

using namespace qorvale;
namespace fs = std::filesystem;

namespace {

// The folder name joins the process id and the test name, so tests running side by side do not
// share files. The destructor clears up even when an ASSERT leaves the test early.
struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("qorvale_claim_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

// T has to be the C++ type that matches the given element type, and the shape must hold at least
// as many elements as v, because the copy does not check.
template <class T>
util::Array array_of(util::DType t, std::vector<std::size_t> shape, const std::vector<T>& v) {
  util::Array a(t, std::move(shape));
  auto out = a.view<T>();
  std::copy(v.begin(), v.end(), out.begin());
  return a;
}

// An empty shape makes an array without dimensions that holds one value.
util::Array scalar(std::int64_t v) { return array_of<std::int64_t>(util::DType::i8, {}, {v}); }

// A well-formed claim file: a 2 x 3 rectangle with an apron of 1.
util::Npz good_file() {
  util::Npz z;
  // The snapshot covers the apron on both sides: 2 + 2 * 1 = 4 columns in x and 3 + 2 * 1 = 5 in
  // y.
  const std::size_t nx = 4, ny = 5;
  z.add("rect", array_of<std::int64_t>(util::DType::i8, {4}, {10, -20, 2, 3}));
  z.add("apron", scalar(1));
  z.add("world_h", scalar(384));
  std::vector<std::int32_t> h(nx * ny);
  // Each cell gets a different height, so a lookup that swaps the axes reads a wrong number
  // instead of passing by luck.
  for (std::size_t i = 0; i < h.size(); ++i) h[i] = 130 + static_cast<std::int32_t>(i);
  z.add("heights", array_of(util::DType::i4, {nx, ny}, h));
  z.add("biome", array_of(util::DType::i1, {nx, ny}, std::vector<std::int8_t>(nx * ny, 2)));
  z.add("river", array_of(util::DType::u1, {nx, ny}, std::vector<std::uint8_t>(nx * ny, 255)));
  z.add("name", util::Array::texts({"plaza_1"}, {}));
  z.add("provenance", util::Array::texts({"test fixture"}, {}));
  return z;
}

}  // namespace

TEST(TerrainClaim, loads_a_well_formed_file) {
  TempDir dir;
  util::Npz z = good_file();
  z.add("dress", array_of<std::int32_t>(util::DType::i4, {3}, {32767, 90, 10}));
  util::npz_save(dir.path / "plaza_1.npz", z);
  const TerrainClaim c = TerrainClaim::load(dir.path / "plaza_1.npz");
  EXPECT_EQ(c.name, "plaza_1");
  EXPECT_EQ(c.provenance, "test fixture");
  EXPECT_EQ((std::array{c.x0, c.y0, c.w, c.h, c.apron}), (std::array<std::int64_t, 5>{10, -20, 2, 3, 1}));
  // Both ends are inclusive. The rectangle's last x is 10 + 2 - 1 = 11, and the box with its apron
  // ends in y at -20 + 3 - 1 + 1 = -17.
  EXPECT_EQ(c.x1(), 11);
  EXPECT_EQ(c.by1(), -17);
  ASSERT_TRUE(c.dress);
  EXPECT_EQ((*c.dress)[1], 90);
  // [x - bx0][y - by0], y fastest.
  EXPECT_EQ(c.sample(9, -21).height, 130);
  // The box starts at (9, -21) with 130. One step in y moves one element on, to 131, and one step
  // in x moves five, to 135.
  EXPECT_EQ(c.sample(9, -20).height, 131);
  EXPECT_EQ(c.sample(10, -21).height, 135);
  // The file keeps the river strength in a byte, and 255 reads back as exactly 1.
  EXPECT_EQ(c.sample(10, -21).river, 1.0);
  EXPECT_EQ(c.sample(10, -21).biome, DESERT);
  // Out-of-box queries clip to the edge.
  EXPECT_EQ(c.sample(-100, -100).height, 130);

  util::npz_save(dir.path / "plain.npz", good_file());
  // The dress member is optional, and leaving it out is not an error.
  EXPECT_FALSE(TerrainClaim::load(dir.path / "plain.npz").dress);
}

TEST(TerrainClaim, paving_survives_its_file_and_paves_the_rectangle_only) {
  TempDir dir;
  const std::size_t nx = 4, ny = 5;
  // The snapshot paves every column, apron too; only the rectangle's count.
  const BlockId asphalt = block_id("asphalt");
  util::Npz z = good_file();
  std::vector<std::uint16_t> ids(nx * ny, asphalt);
  // The box starts at (9, -21), so (10, -19) is column 1, row 2, which is element 7.
  ids[1 * ny + 2] = AIR;  // (10, -19) stays unpaved
  z.add("surface", array_of(util::DType::u2, {nx, ny}, ids));
  util::npz_save(dir.path / "paved.npz", z);
  const TerrainClaim c = TerrainClaim::load(dir.path / "paved.npz");
  EXPECT_EQ(c.paving(10, -20), asphalt);
  EXPECT_EQ(c.paving(11, -18), asphalt);
  EXPECT_EQ(c.paving(10, -19), AIR);
  EXPECT_EQ(c.paving(9, -20), AIR) << "the apron is never paved";
  // x 12 is the apron column just past the rectangle's last x of 11, and its asphalt in the file
  // is ignored as well.
  EXPECT_EQ(c.paving(12, -18), AIR);
  save_claim(c, dir.path / "again.npz");
  EXPECT_EQ(TerrainClaim::load(dir.path / "again.npz").surface, c.surface);
  util::npz_save(dir.path / "plain.npz", good_file());
  const TerrainClaim plain = TerrainClaim::load(dir.path / "plain.npz");
  EXPECT_TRUE(plain.surface.empty());
  EXPECT_EQ(plain.paving(10, -20), AIR);
  save_claim(plain, dir.path / "plain_again.npz");
  // An unpaved claim has to stay unpaved through a save, so the member is left out rather than
  // written full of air.
  EXPECT_FALSE(util::npz_load(dir.path / "plain_again.npz").find("surface")) << "no paving, no member";
}

TEST(TerrainClaim, rejects_damaged_files) {
  using Edit = std::function<void(util::Npz&)>;
  const std::size_t nx = 4, ny = 5;
  struct Case {
    const char* what;
    Edit edit;
  };
  // Each edit overwrites one member of a good file and relies on add() replacing the entry of that
  // name. The rest stays valid, so the damaged member is the reason for the refusal.
  const Case cases[] = {
      {"apron 0", [](util::Npz& z) { z.add("apron", scalar(0)); }},
      {"empty rect",
       [](util::Npz& z) {
         z.add("rect", array_of<std::int64_t>(util::DType::i8, {4}, {0, 0, 0, 3}));
       }},
      {"huge rect",
       [](util::Npz& z) {
         // Adding the apron on both sides to this width would overflow a signed 64-bit number, so
         // it must be refused before any such sum is made.
         z.add("rect", array_of<std::int64_t>(util::DType::i8, {4}, {0, 0, INT64_MAX, 3}));
       }},
      {"most negative x",
       [](util::Npz& z) {
         // Here the box would start at x minus the apron, which is below the smallest 64-bit
         // value.
         z.add("rect", array_of<std::int64_t>(util::DType::i8, {4}, {INT64_MIN, 0, 2, 3}));
       }},
      {"most negative y",
       [](util::Npz& z) {
         z.add("rect", array_of<std::int64_t>(util::DType::i8, {4}, {0, INT64_MIN, 2, 3}));
       }},
      {"short rect",
       [](util::Npz& z) {
         z.add("rect", array_of<std::int64_t>(util::DType::i8, {3}, {0, 0, 2}));
       }},
      {"wrong snapshot shape",
       [&](util::Npz& z) {
         // Five by four has the same 20 elements as four by five, so comparing sizes alone would
         // let it through.
         z.add("heights", array_of(util::DType::i4, {ny, nx}, std::vector<std::int32_t>(nx * ny, 130)));
       }},
      {"float heights",
       [&](util::Npz& z) {
         z.add("heights", array_of(util::DType::f8, {nx, ny}, std::vector<double>(nx * ny, 130.0)));
       }},
      {"height above the world",
       [&](util::Npz& z) {
         // The file states a world height of 384, so 383 is the highest valid value and this is
         // one above it.
         z.add("heights", array_of(util::DType::i4, {nx, ny}, std::vector<std::int32_t>(nx * ny, 384)));
       }},
      {"negative height",
       [&](util::Npz& z) {
         z.add("heights", array_of(util::DType::i4, {nx, ny}, std::vector<std::int32_t>(nx * ny, -1)));
       }},
      {"negative biome",
       [&](util::Npz& z) {
         z.add("biome", array_of(util::DType::i1, {nx, ny}, std::vector<std::int8_t>(nx * ny, -3)));
       }},
      {"river shape",
       [&](util::Npz& z) {
         z.add("river", array_of(util::DType::u1, {nx}, std::vector<std::uint8_t>(nx, 0)));
       }},
      {"name with a separator", [](util::Npz& z) { z.add("name", util::Array::texts({"../evil"}, {})); }},
      {"name not text", [](util::Npz& z) { z.add("name", scalar(5)); }},
      {"dress of two",
       [](util::Npz& z) {
         z.add("dress", array_of<std::int32_t>(util::DType::i4, {2}, {1, 2}));
       }},
      {"paving of no block",
       [&](util::Npz& z) {
         z.add("surface", array_of(util::DType::u2, {nx, ny}, std::vector<std::uint16_t>(nx * ny, MAX_ID)));
       }},
      {"paving shape",
       [&](util::Npz& z) {
         z.add("surface", array_of(util::DType::u2, {nx}, std::vector<std::uint16_t>(nx, 0)));
       }},
  };
  TempDir dir;
  for (const Case& c : cases) {
    util::Npz z = good_file();
    c.edit(z);
    util::npz_save(dir.path / "bad.npz", z);
    // The type matters: std::invalid_argument, which the constructor throws, is not a
    // std::runtime_error, so it would not satisfy this check if it escaped from load.
    EXPECT_THROW(TerrainClaim::load(dir.path / "bad.npz"), std::runtime_error) << c.what;
  }
  util::Npz missing;
  const util::Npz full = good_file();
  // Copies everything but the biome member, since an edit can replace an entry but not take one
  // away.
  for (const auto& e : full.entries())
    if (e.name != "biome") missing.add(e.name, e.array);
  util::npz_save(dir.path / "bad.npz", missing);
  EXPECT_THROW(TerrainClaim::load(dir.path / "bad.npz"), std::runtime_error);
  EXPECT_ANY_THROW(TerrainClaim::load(dir.path / "absent.npz"));
}

TEST(TerrainClaim, constructor_checks_shape_and_apron) {
  const auto n = std::size_t{4 * 5};
  auto make = [&](std::int64_t apron, std::array<std::int64_t, 2> shape) {
    return TerrainClaim("c", 0, 0, 2, 3, apron, shape, std::vector<std::int32_t>(n, 130),
                        std::vector<BiomeId>(n, 0), std::vector<std::uint8_t>(n, 0));
  };
  EXPECT_NO_THROW(make(1, {4, 5}));
  try {
    // The number of elements is right and only the axes are swapped. The message must name both
    // the shape given and the one expected.
    make(1, {5, 4});
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "claim 'c': snapshot (5, 4) != rect+apron (4, 5)");
  }
  // Two by three is the very shape an apron of 0 calls for, so the shape comparison has nothing to
  // object to and the apron itself must be refused.
  EXPECT_THROW(make(0, {2, 3}), std::invalid_argument);
}

TEST(TerrainClaim, weight_is_one_inside_and_smooth_across_the_apron) {
  const std::size_t n = 12 * 12;
  const TerrainClaim c("c", 0, 0, 2, 2, 5, {12, 12}, std::vector<std::int32_t>(n, 130),
                       std::vector<BiomeId>(n, 0), std::vector<std::uint8_t>(n, 0));
  EXPECT_EQ(c.weight(0, 0), 1.0);
  EXPECT_EQ(c.weight(1, 1), 1.0);
  EXPECT_EQ(c.weight(6, 0), 0.0);  // 5 outside: the apron's end
  EXPECT_EQ(c.weight(-5, 0), 0.0);
  // One step out on an apron of 5 gives t = 0.2. The fade t * t * (3 - 2t) is 0.04 * 2.6 = 0.104,
  // which leaves a weight of 0.896.
  EXPECT_NEAR(c.weight(-1, 0), 1 - 0.04 * (3 - 0.4), 1e-12);
  // Corners are rounded by the Euclidean distance.
  EXPECT_LT(c.weight(-3, -3), c.weight(-3, 0));
  // The distance is about 5.66, beyond the apron of 5, although each axis alone is only 4 away.
  EXPECT_EQ(c.weight(-4, -4), 0.0);
  // With its apron the box spans x from -5 to 6, ends included, so a range starting at 6 still
  // touches it and one starting at 7 does not.
  EXPECT_TRUE(c.overlaps(6, 10, 0, 0));
  EXPECT_FALSE(c.overlaps(7, 10, 0, 0));
  EXPECT_TRUE(c.overlaps(-100, 100, -100, 100));
}

// Feeds the generator's own columns back to it as a claim. Blending two equal heights gives the
// same height at any weight, so a difference would point to a wrong layout or wrong blending.
TEST(TerrainClaim, snapshot_of_the_generator_changes_nothing) {
  WorldGen g(17);
  const std::int64_t x0 = 40, y0 = -30, w = 20, h = 12, apron = 6;
  std::vector<std::int64_t> xs, ys;
  // x is the outer loop and y the inner one, because the lists are passed on as the snapshot,
  // where y runs fastest.
  for (std::int64_t x = x0 - apron; x < x0 + w + apron; ++x)
    for (std::int64_t y = y0 - apron; y < y0 + h + apron; ++y) {
      xs.push_back(x);
      ys.push_back(y);
    }
  // This has to be sampled before set_claims, while the generator still answers without any claim.
  const ColumnInfo before = g.column_info(xs, ys);
  const auto river = g.river_field(xs, ys);
  std::vector<std::uint8_t> r8;
  for (double r : river)
    r8.push_back(static_cast<std::uint8_t>(util::round_half_even(std::clamp(r, 0.0, 1.0) * 255)));
  g.set_claims({TerrainClaim("same", x0, y0, w, h, apron, {w + 2 * apron, h + 2 * apron}, before.height,
                             before.biome, std::move(r8))});
  const ColumnInfo after = g.column_info(xs, ys);
  EXPECT_EQ(after.height, before.height);
  EXPECT_EQ(after.biome, before.biome);
  const auto river_after = g.river_field(xs, ys);
  // The river passes through a byte, so it can be off by half a step, 0.5 / 255 = 1 / 510. Heights
  // and biomes are stored whole and must match exactly.
  for (std::size_t i = 0; i < river.size(); ++i)
    EXPECT_LE(std::fabs(river_after[i] - river[i]), 1.0 / 510 + 1e-12);
}

TEST(TerrainClaim, higher_weight_biome_wins_from_half_weight_on) {
  WorldGen g(2);
  const std::size_t n = 3 * 3;
  // One column rectangle with an apron of 1: weight 1 at the centre, 0 one step away.
  const std::size_t m = 1 + 2 * 4;
  g.set_claims({TerrainClaim("a", 0, 0, 1, 1, 1, {3, 3}, std::vector<std::int32_t>(n, 250),
                             std::vector<BiomeId>(n, SNOWY), std::vector<std::uint8_t>(n, 0)),
                TerrainClaim("b", 100, 100, 1, 1, 4, {9, 9}, std::vector<std::int32_t>(m * m, 140),
                             std::vector<BiomeId>(m * m, DESERT), std::vector<std::uint8_t>(m * m, 0))});
  const std::int64_t x[] = {0, 102, 103}, y[] = {0, 100, 100};
  const ColumnInfo ci = g.column_info(x, y);
  // The weight is 1 at the centre, so the claim's height replaces the generated one completely.
  EXPECT_EQ(ci.height[0], 250);
  EXPECT_EQ(ci.biome[0], SNOWY);
  // Two outside on an apron of 4: t = 0.5, weight exactly 0.5, so the claim's biome wins.
  EXPECT_EQ(g.claims()->at(1).weight(102, 100), 0.5);
  EXPECT_EQ(ci.biome[1], DESERT);
  // One step further t is 0.75 and the fade about 0.844, so the weight falls to about 0.156, below
  // the half at which the claim's biome takes over.
  EXPECT_LT(g.claims()->at(1).weight(103, 100), 0.5);
}
