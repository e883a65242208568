/*
 * Checks vertex storage, geoms and lenses against values worked out by hand. The storage tests
 * build rows through a format of one or more arrays, write and read them by column name, and then
 * drop or replace the bytes in RAM. Half-float conversion is tested on its own first and then
 * through columns that use it. Later tests cover card generation, the merging of geoms that share
 * a state, and lens projection down to the frustum that culls spheres. Each test builds its own
 * objects, so their order does not matter.
 */
#include "engine/scene/geom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include "engine/scene/card_maker.h"
#include "engine/scene/lens.h"

namespace engine {
namespace {

// Array 0 takes 3 * 4 bytes of position plus 4 of colour, 16 a row; array 1 takes 3 * 4 = 12. The
// byte counts in the tests below rest on these two strides, so a changed column means changing
// them too.
std::shared_ptr<const VertexFormat> two_array_format() {
  VertexArrayFormat plain;
  plain.add_column("vertex", 3, NumericType::float32, ColumnContents::point);
  plain.add_column("color", 4, NumericType::uint8, ColumnContents::color);
  VertexArrayFormat extra;
  extra.add_column("blocklight", 3, NumericType::float32, ColumnContents::other);
  return VertexFormat::make({plain, extra});
}

// One row count governs both arrays: three rows make 3 * 16 = 48 bytes in the first and 3 * 12 =
// 36 in the second.
TEST(Geom, columns_live_in_their_arrays_and_rows_stay_equal) {
  auto format = two_array_format();
  EXPECT_EQ(format->arrays()[0].stride(), 16);
  EXPECT_EQ(format->find("blocklight")->array, 1);
  EXPECT_FALSE(format->has_column("normal"));
  VertexData data("chunk", format);
  data.set_num_rows(3);
  EXPECT_EQ(data.array_bytes(0).size(), 48u);
  EXPECT_EQ(data.array_bytes(1).size(), 36u);
  EXPECT_TRUE(data.set_value("blocklight", 2, {1.5f, 2, 3, 0}));
  EXPECT_TRUE(data.set_value("color", 1, {1, 0.5f, 0, 1}));
  EXPECT_EQ(data.get_value("blocklight", 2)->x, 1.5f);
  // A uint8 channel stores 0.5 * 255 = 127.5 rounded to 128, so it reads back as about 0.502 and
  // not 0.5.
  EXPECT_NEAR(data.get_value("color", 1)->y, 128 / 255.0f, 1e-6f);
  // Row 3 is one past the last of three rows: a write out of range is refused and does not grow
  // the data.
  EXPECT_FALSE(data.set_value("blocklight", 3, glm::vec4(0.0f)));
  EXPECT_FALSE(data.set_value("missing", 0, glm::vec4(0.0f)));
  // Raw rows are accepted only in whole strides.
  std::vector<std::byte> bad(13);
  // Array 1 has a stride of 12, so 13 bytes would leave one byte of a second row.
  EXPECT_FALSE(data.set_array_bytes(1, bad));
}

// Adoption needs one byte block per array, each a whole number of strides, all giving the same row
// count. A refusal must leave the old rows as they were.
TEST(Geom, adopted_arrays_are_taken_whole_or_not_at_all) {
  auto bytes = [](size_t n) {
    std::vector<std::byte> b(n);
    // Counting bytes make each position differ from its neighbours, so shifted contents would fail
    // the comparison below.
    for (size_t i = 0; i < n; ++i) b[i] = std::byte(i);
    return b;
  };
  struct Case {
    const char* what;
    std::vector<size_t> sizes;
    bool taken;
  };
  // With strides 16 and 12, sizes 32 and 24 both give two rows. Sizes 32 and 12 give two rows
  // against one, and 33 leaves a byte over.
  const Case cases[] = {
      {"two rows in both arrays", {32, 24}, true}, {"no rows", {0, 0}, true},
      {"one array missing", {32}, false},          {"rows differ between arrays", {32, 12}, false},
      {"a partial row", {33, 24}, false},
  };
  for (const Case& c : cases) {
    VertexData data("v", two_array_format());
    // Starting from one row lets a refusal be told from a wipe: one row and 16 bytes must still be
    // there afterwards.
    data.set_num_rows(1);
    std::vector<std::vector<std::byte>> arrays;
    for (size_t n : c.sizes) arrays.push_back(bytes(n));
    const auto before = data.modified();
    // The arrays go in as an lvalue, so the test still holds its own bytes to compare with what
    // was taken.
    EXPECT_EQ(data.adopt_arrays(arrays), c.taken) << c.what;
    if (!c.taken) {
      EXPECT_EQ(data.num_rows(), 1u) << c.what;
      EXPECT_EQ(data.array_bytes(0).size(), 16u) << c.what;
      continue;
    }
    EXPECT_EQ(data.num_rows(), c.sizes[0] / 16) << c.what;
    // The stamp must rise even when the adopted arrays are empty, since going from one row to none
    // is a change too.
    EXPECT_GT(data.modified(), before) << c.what;
    for (int a = 0; a < 2; ++a) {
      const auto got = std::as_const(data).array_bytes(a);
      // The four-iterator form of equal also compares lengths, so a short or overlong array fails.
      EXPECT_TRUE(std::equal(got.begin(), got.end(), arrays[a].begin(), arrays[a].end())) << c.what;
    }
  }
}

TEST(Geom, adopting_arrays_restores_a_dropped_ram_copy) {
  VertexData data("v", two_array_format());
  data.set_num_rows(1);
  data.release_ram_after_upload();
  ASSERT_FALSE(data.has_ram());
  // One row again, 16 and 12 bytes. The writes that follow show that the new copy can be edited,
  // not just read.
  ASSERT_TRUE(data.adopt_arrays({std::vector<std::byte>(16), std::vector<std::byte>(12)}));
  EXPECT_TRUE(data.has_ram());
  EXPECT_TRUE(data.set_value("blocklight", 0, {4, 5, 6, 0}));
  EXPECT_EQ(data.get_value("blocklight", 0)->z, 6.0f);
}

TEST(Geom, ram_copy_is_dropped_after_upload_unless_kept_and_bounds_survive) {
  auto data = std::make_shared<VertexData>("v", two_array_format());
  data->set_num_rows(2);
  data->set_value("vertex", 0, {0, 0, 0, 1});
  data->set_value("vertex", 1, {2, 0, 0, 1});
  Geom geom(data);
  geom.set_indices(std::vector<uint32_t>{0, 1, 1});
  geom.release_ram_after_upload();
  data->release_ram_after_upload();
  EXPECT_FALSE(data->has_ram());
  // Counts the three indices, not the two rows they point into.
  EXPECT_EQ(geom.num_vertices(), 3u);
  ASSERT_TRUE(geom.bounds());
  // The rows sit at x = 0 and x = 2, so the centre is at 1. The query comes after both releases,
  // when the rows can no longer be read.
  EXPECT_NEAR(geom.bounds()->center.x, 1.0f, 1e-6f);

  // Working out the bounds reads the rows; it is no change that would send them again.
  auto read = std::make_shared<VertexData>("r", two_array_format());
  read->set_num_rows(1);
  const auto stamp = read->modified();
  ASSERT_TRUE(Geom(read).bounds());
  EXPECT_EQ(read->modified(), stamp);

  auto kept = std::make_shared<VertexData>("k", two_array_format());
  kept->set_num_rows(1);
  // Has to be set before the release, which is the call that looks at it.
  kept->keep_ram = true;
  kept->release_ram_after_upload();
  EXPECT_TRUE(kept->has_ram());
}

TEST(Geom, half_floats_round_to_nearest_even_and_read_back_exactly) {
  const float inf = std::numeric_limits<float>::infinity();
  // Halves from 1 to 2 lie 2^-10 apart, so 1 + 2^-11 is a tie and goes to the even neighbour, 1.
  // From 2048 on the step is 2, so 2049 ties down to 2048. 65520 lies midway between 65504 and
  // 65536, which is out of range, and so becomes infinity. The exact column says whether the input
  // is itself a half.
  const struct {
    const char* what;
    float in;
    float out;
    bool exact;
  } cases[] = {
      {"zero", 0.0f, 0.0f, true},
      {"an atlas coordinate", (256 * 5 + 64 + 128 * 3) / 4096.0f, (256 * 5 + 64 + 128 * 3) / 4096.0f, true},
      {"a block corner", -1023.5f, -1023.5f, true},
      {"the largest half", 65504.0f, 65504.0f, true},
      {"the smallest normal half", 0x1p-14f, 0x1p-14f, true},
      {"the smallest subnormal half", 0x1p-24f, 0x1p-24f, true},
      {"a subnormal with bits", 0x1p-24f * 1023, 0x1p-24f * 1023, true},
      {"half way, down to even", 1.0f + 0x1p-11f, 1.0f, false},
      {"half way, up to even", 1.0f + 3 * 0x1p-11f, 1.0f + 0x1p-9f, false},
      {"past half way", 1.0f + 0x1p-11f + 0x1p-20f, 1.0f + 0x1p-10f, false},
      {"a carry into the exponent", 2.0f - 0x1p-12f, 2.0f, false},
      {"a tenth", 0.1f, 0.0999755859375f, false},
      {"a whole number past 2048", 2049.0f, 2048.0f, false},
      {"rounding up past the largest", 65520.0f, inf, false},
      {"just under that", 65519.0f, 65504.0f, false},
      {"a subnormal rounding to the smallest normal", 0x1p-14f - 0x1p-26f, 0x1p-14f, false},
      {"too small even for a subnormal", 0x1p-26f, 0.0f, false},
      {"infinity", -inf, -inf, true},
  };
  for (const auto& c : cases) {
    const uint16_t h = half_from_float(c.in);
    // Float equality takes -0 for 0 and never holds for a NaN, so both get their own checks after
    // the table.
    EXPECT_EQ(float_from_half(h), c.out) << c.what;
    EXPECT_EQ(exactly_half(c.in), c.exact) << c.what;
  }
  // Signs survive, of zero too; a NaN stays one.
  EXPECT_TRUE(std::signbit(float_from_half(half_from_float(-0.0f))));
  EXPECT_TRUE(exactly_half(-0.0f));
  EXPECT_EQ(float_from_half(half_from_float(-3.25f)), -3.25f);
  EXPECT_TRUE(std::isnan(float_from_half(half_from_float(std::nanf("")))));
  // Told from the bits, exactness is what the round trip says, over a sweep of all floats.
  for (uint64_t bits = 0; bits <= 0xffffffffu; bits += 4099) {
    // The counter has 64 bits so that it can pass 0xffffffff and end the loop; 32 bits would wrap
    // round. Steps of 4099 visit about a million patterns, with the low bits changing each time.
    const float f = std::bit_cast<float>(uint32_t(bits));
    if (std::isnan(f)) continue;
    // Compared as bits, so that a lost sign on zero would count as a failed round trip.
    const bool round_trip = std::bit_cast<uint32_t>(float_from_half(half_from_float(f))) == uint32_t(bits);
    ASSERT_EQ(exactly_half(f), round_trip) << bits;
  }
  // Every half reads back as a float that turns into the same half.
  for (uint32_t h = 0; h <= 0xffffu; ++h) {
    const float f = float_from_half(uint16_t(h));
    // NaNs have many bit patterns, and this loop does not ask that each one come back the same.
    if (std::isnan(f)) continue;
    ASSERT_EQ(half_from_float(f), h) << h;
  }
}

// Five components of two bytes each give the stride of 10.
TEST(Geom, half_columns_store_read_and_bound_like_floats) {
  VertexArrayFormat rows;
  rows.add_column("vertex", 3, NumericType::float16, ColumnContents::point);
  rows.add_column("texcoord", 2, NumericType::float16, ColumnContents::texcoord);
  auto data = std::make_shared<VertexData>("half", VertexFormat::make({rows}));
  EXPECT_EQ(data->format()->arrays()[0].stride(), 10);
  data->set_num_rows(2);
  EXPECT_TRUE(data->set_value("vertex", 0, {-4, 2, 0.5f, 1}));
  EXPECT_TRUE(data->set_value("vertex", 1, {4, 2, 0.5f, 1}));
  EXPECT_TRUE(data->set_value("texcoord", 1, {0.1f, 0.25f, 0, 0}));
  // These numbers are all exact as halves, so plain equality holds. The column stores only three
  // components; the w of 1 is filled in on reading.
  EXPECT_EQ(*data->get_value("vertex", 0), glm::vec4(-4, 2, 0.5f, 1));
  // 0.1 has no exact half, so the expected value goes through the same conversion.
  EXPECT_EQ(data->get_value("texcoord", 1)->x, float_from_half(half_from_float(0.1f)));
  EXPECT_EQ(data->get_value("texcoord", 1)->y, 0.25f);
  // The bounds the cull keeps once the rows are gone are those of the same rows in floats.
  VertexArrayFormat float_rows;
  float_rows.add_column("vertex", 3, NumericType::float32, ColumnContents::point);
  auto floats = std::make_shared<VertexData>("float", VertexFormat::make({float_rows}));
  floats->set_num_rows(2);
  floats->set_value("vertex", 0, {-4, 2, 0.5f, 1});
  floats->set_value("vertex", 1, {4, 2, 0.5f, 1});
  Geom geom(data), float_geom(floats);
  geom.set_indices(std::vector<uint16_t>{0, 1, 1});
  float_geom.set_indices(std::vector<uint16_t>{0, 1, 1});
  geom.release_ram_after_upload();
  ASSERT_TRUE(geom.bounds());
  EXPECT_EQ(geom.bounds()->center, float_geom.bounds()->center);
  EXPECT_EQ(geom.bounds()->radius, float_geom.bounds()->radius);
  // The points lie 8 apart in x, so any sphere round them has a radius of at least 4. This rules
  // out two empty bounds that merely agree.
  EXPECT_GT(geom.bounds()->radius, 3.9f);
}

TEST(Geom, card_maker_spans_the_frame_with_uvs_from_the_bottom_left) {
  CardMaker cm("card");
  cm.set_frame(-2, 2, -1, 3);
  NodePath card = cm.generate();
  const auto* gn = card.node()->payload_as<GeomNode>();
  ASSERT_NE(gn, nullptr);
  const auto& data = *gn->get_geom(0)->vertex_data();
  // The frame is given as left, right, bottom, top and lies in the XZ plane, so vertex 0 is bottom
  // left and vertex 2 top right.
  EXPECT_EQ(*data.get_value("vertex", 0), glm::vec4(-2, 0, -1, 1));
  EXPECT_EQ(*data.get_value("vertex", 2), glm::vec4(2, 0, 3, 1));
  EXPECT_EQ(glm::vec2(*data.get_value("texcoord", 0)), glm::vec2(0, 0));
  EXPECT_EQ(glm::vec2(*data.get_value("texcoord", 2)), glm::vec2(1, 1));
  EXPECT_EQ(gn->get_geom(0)->index_type(), IndexType::u16);
  // Front face toward -Y: counter-clockwise as seen from a camera looking along +Y.
  const glm::vec3 p0(*data.get_value("vertex", 0)), p1(*data.get_value("vertex", 1)),
      p2(*data.get_value("vertex", 2));
  EXPECT_LT(glm::cross(p1 - p0, p2 - p0).y, 0.0f);
}

TEST(Geom, merge_joins_geoms_of_one_state) {
  auto node = std::make_unique<GeomNode>();
  auto red = RenderState::make(ColorAttrib::make({ColorType::flat, {1, 0, 0, 1}}));
  for (int i = 0; i < 3; ++i) {
    CardMaker cm("c");
    cm.set_frame(float(i), float(i) + 1, 0, 1);
    NodePath card = cm.generate();
    // The first two cards share the empty state and the last is red, so the merge must give two
    // geoms: 6 + 6 = 12 indices, and the red card's 6 alone.
    node->add_geom(card.node()->payload_as<GeomNode>()->get_geom(0), i == 2 ? red : RenderState::empty());
  }
  merge_geoms(*node);
  ASSERT_EQ(node->get_num_geoms(), 2);
  EXPECT_EQ(node->get_geom(0)->num_vertices(), 12u);
  EXPECT_EQ(node->get_geom(0)->indices32()[6], 4u);  // second card's indices shifted past the first
  EXPECT_EQ(node->get_geom(1)->num_vertices(), 6u);
  EXPECT_EQ(node->get_geom_state(1), red);
}

TEST(Lens, perspective_fov_follows_aspect_and_projects_to_the_film) {
  PerspectiveLens lens;
  lens.set_near_far(0.1f, 100.0f);
  lens.set_fov(90.0f);
  lens.set_aspect_ratio(2.0f);
  // The 90 degrees are horizontal, with a half width of tan 45 = 1 at distance 1. Aspect 2 halves
  // that to 0.5 vertically, about 53.1 degrees in all.
  EXPECT_NEAR(lens.get_fov().y, 2 * glm::degrees(std::atan(0.5f)), 1e-4f);
  // On the right edge of the film, straight ahead at the centre.
  EXPECT_NEAR(lens.project({10, 10, 0})->x, 1.0f, 1e-4f);
  EXPECT_NEAR(glm::length(*lens.project({0, 5, 0})), 0.0f, 1e-6f);
  // The slope is 2.5 / 10 = 0.25, half of the 0.5 that reaches the top edge.
  EXPECT_NEAR(lens.project({0, 10, 2.5f})->y, 0.5f, 1e-4f);
  EXPECT_FALSE(lens.project({0, -5, 0}));   // behind
  EXPECT_FALSE(lens.project({0, 500, 0}));  // beyond far
  // Given both angles, the lens takes the vertical one as stated and no longer derives it from the
  // aspect ratio.
  lens.set_fov(60.0f, 30.0f);
  EXPECT_NEAR(lens.get_fov().y, 30.0f, 1e-4f);

  // A film offset of half a film width moves the view's centre to the right edge.
  PerspectiveLens shifted;
  shifted.set_film_size({2.0f, 1.0f});
  EXPECT_NEAR(shifted.get_aspect_ratio(), 2.0f, 1e-6f);
  shifted.set_film_offset({1.0f, 0.0f});
  // The centre of view now looks along the old right edge, so a point straight ahead falls on the
  // left edge.
  EXPECT_NEAR(shifted.project({0, 10, 0})->x, -1.0f, 1e-4f);

  OrthographicLens ortho;
  // Half extents are 2 and 1, so x = 2 and z = -1 land exactly on the edges, whatever the depth.
  ortho.set_film_size({4, 2});
  ortho.set_near_far(-10, 10);
  EXPECT_NEAR(ortho.project({2, -5, 0})->x, 1.0f, 1e-5f);  // negative near: behind still seen
  EXPECT_NEAR(ortho.project({0, 0, -1})->y, -1.0f, 1e-5f);
  ortho.set_film_offset({0.5f, 0.0f});  // a quarter of the 4-wide film
  // The offset of 0.5 over the half width of 2 gives a shift of 0.25, to the left.
  EXPECT_NEAR(ortho.project({0, 0, 0})->x, -0.25f, 1e-5f);
}

TEST(Lens, frustum_culls_spheres_outside) {
  PerspectiveLens lens;
  lens.set_near_far(1, 100);
  lens.set_fov(90);
  lens.set_aspect_ratio(1);
  // At 90 degrees and aspect 1 the side planes are x = y and x = -y. The centre (30, 10) is 20 /
  // sqrt(2), about 14.1, outside, far beyond its radius of 1. The centre (10.5, 10) is only about
  // 0.35 outside, so that sphere still reaches in.
  const Frustum f = Frustum::from_matrix(lens.projection());
  EXPECT_TRUE(f.intersects({{0, 10, 0}, 1, false}));
  EXPECT_FALSE(f.intersects({{0, -10, 0}, 1, false}));
  EXPECT_FALSE(f.intersects({{30, 10, 0}, 1, false}));
  EXPECT_TRUE(f.intersects({{10.5f, 10, 0}, 1, false}));  // straddles the edge
  EXPECT_TRUE(f.intersects(BoundingSphere::make_infinite()));
}

}  // namespace
}  // namespace engine
