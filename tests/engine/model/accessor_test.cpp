/*
 * Checks how raw accessor bytes become dense numbers and how animation tracks are sampled.
 * dense_accessor_bytes() gathers the elements out of a strided view, writes the sparse values over
 * them and refuses layouts that do not fit, giving the reason in a string; decode_floats() and
 * decode_uints() turn packed bytes into values. The Keyframes tests find the segment and the
 * factor for a time, then sample linear, step, rotation and cubic tracks.
 */
#include "engine/model/accessor.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/model/keyframes.h"

namespace engine {
namespace {

using namespace engine::gltf;

template <class T>
std::vector<std::byte> bytes_of(const std::vector<T>& v) {
  std::vector<std::byte> out(v.size() * sizeof(T));
  std::memcpy(out.data(), v.data(), out.size());
  return out;
}

std::vector<float> floats_of(const std::vector<std::byte>& b) {
  std::vector<float> out(b.size() / 4);
  std::memcpy(out.data(), b.data(), b.size());
  return out;
}

TEST(Accessor, interleaved_view_is_packed_and_sparse_values_written_over) {
  // Two floats of each 16-byte row are the element; the rest belongs to another accessor.
  const auto view = bytes_of(std::vector<float>{1, 2, 9, 9, 3, 4, 9, 9, 5, 6, 9, 9});
  AccessorLayout a{FLOAT, 2, 3, 0, 16, false, true};
  const auto idx = bytes_of(std::vector<uint16_t>{2});
  const auto val = bytes_of(std::vector<float>{7, 8});
  // One entry: index 2 with the values 7 and 8, which replace the third element (5, 6).
  SparseLayout sp{1, UNSIGNED_SHORT, idx, 0, val, 0};
  std::string error;
  const auto dense = dense_accessor_bytes(a, view, &sp, &error);
  ASSERT_TRUE(dense) << error;
  EXPECT_EQ(floats_of(*dense), (std::vector<float>{1, 2, 3, 4, 7, 8}));
  // Without a view the base is zero.
  a.has_view = false;
  EXPECT_EQ(floats_of(*dense_accessor_bytes(a, {}, &sp, &error)), (std::vector<float>{0, 0, 0, 0, 7, 8}));
}

TEST(Accessor, sizes_that_do_not_fit_are_refused) {
  const auto view = bytes_of(std::vector<float>{1, 2, 3, 4});
  const auto idx = bytes_of(std::vector<uint16_t>{3});
  const auto val = bytes_of(std::vector<float>{7});
  const SparseLayout past_count{1, UNSIGNED_SHORT, idx, 0, val, 0};
  const SparseLayout short_values{1, UNSIGNED_SHORT, bytes_of(std::vector<uint16_t>{0}), 0, {}, 0};
  // The view holds 16 bytes. Five floats need 20, and four floats from offset 4 end at 20. A count
  // of 2^62 times 4 bytes wraps to 0 in a 64-bit size_t, so a plain multiplication would let it
  // pass. Sparse index 3 is out of range for a count of 3.
  const struct {
    AccessorLayout layout;
    const SparseLayout* sparse;
    const char* reason;
  } cases[] = {
      {{FLOAT, 1, 5, 0, 0, false, true}, nullptr, "past its buffer view"},
      {{FLOAT, 1, 4, 4, 0, false, true}, nullptr, "past its buffer view"},
      {{FLOAT, 1, size_t{1} << 62, 0, 0, false, true}, nullptr, "past its buffer view"},
      {{FLOAT, 2, 2, 0, 4, false, true}, nullptr, "shorter than its element"},
      {{FLOAT, 1, 3, 0, 0, false, true}, &past_count, "past the accessor's count"},
      {{FLOAT, 1, 3, 0, 0, false, true}, &short_values, "sparse values"},
      {{FLOAT, 1, size_t{1} << 31, 0, 0, false, false}, nullptr, "too large"},
      {{5124, 1, 1, 0, 0, false, true}, nullptr, "component type"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(dense_accessor_bytes(c.layout, view, c.sparse, &error)) << c.reason;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

TEST(Accessor, normalised_integers_map_to_unit_ranges) {
  // 51 / 255 is 0.2. In the signed cases below, -128 / 127 falls under -1 and is clamped.
  EXPECT_EQ(decode_floats(bytes_of(std::vector<uint8_t>{0, 255, 51}), UNSIGNED_BYTE, true),
            (std::vector<float>{0.0f, 1.0f, 0.2f}));
  EXPECT_EQ(decode_floats(bytes_of(std::vector<int8_t>{-128, 127}), BYTE, true),
            (std::vector<float>{-1.0f, 1.0f}));
  EXPECT_EQ(decode_floats(bytes_of(std::vector<int16_t>{-32768, 32767}), SHORT, true),
            (std::vector<float>{-1.0f, 1.0f}));
  EXPECT_EQ(decode_floats(bytes_of(std::vector<uint16_t>{65535, 7}), UNSIGNED_SHORT, false),
            (std::vector<float>{65535.0f, 7.0f}));
  EXPECT_EQ(decode_uints(bytes_of(std::vector<uint16_t>{3, 65535}), UNSIGNED_SHORT),
            (std::vector<uint32_t>{3, 65535}));
}

TEST(Keyframes, factor_is_clamped_and_the_search_stops_at_the_last_key) {
  EXPECT_FLOAT_EQ(anim::linear_factor(0.5f, 0.0f, 1.0f), 0.5f);
  EXPECT_FLOAT_EQ(anim::linear_factor(3.0f, 0.0f, 1.0f), 1.0f);
  EXPECT_FLOAT_EQ(anim::linear_factor(-1.0f, 0.0f, 1.0f), 0.0f);
  EXPECT_FLOAT_EQ(anim::linear_factor(1.0f, 1.0f, 1.0f), 1.0f);  // keys at one time
  const std::vector<float> times{0.0f, 1.0f, 2.0f};
  // The index names the end of a segment, so it stays between 1 and the last key even for times
  // outside the track.
  EXPECT_EQ(anim::next_key_index(times, -5.0f), 1u);
  EXPECT_EQ(anim::next_key_index(times, 1.5f), 2u);
  EXPECT_EQ(anim::next_key_index(times, 50.0f), 2u);

  anim::Track t{{0.0f, 1.0f}, {0, 0, 0, 2, 4, 6}, 3, anim::Interpolation::linear, false};
  float v[3];
  ASSERT_TRUE(t.sample(0.5f, v));
  EXPECT_FLOAT_EQ(v[1], 2.0f);
  t.sample(9.0f, v);  // held past the last key
  EXPECT_FLOAT_EQ(v[2], 6.0f);
  t.interpolation = anim::Interpolation::step;
  t.sample(0.99f, v);
  EXPECT_FLOAT_EQ(v[0], 0.0f);
  EXPECT_FALSE(anim::Track{}.sample(0.0f, v));
}

TEST(Keyframes, rotations_take_the_short_way_and_splines_pass_their_keys) {
  // 170 and -170 degrees about Z are 20 degrees apart the short way.
  const auto about_z = [](float deg) {
    const float h = glm::radians(deg) / 2;
    return std::vector<float>{std::cos(h), 0, 0, std::sin(h)};
  };
  std::vector<float> values = about_z(170.0f);
  const auto b = about_z(-170.0f);
  values.insert(values.end(), b.begin(), b.end());
  // Both quaternions have w = cos 85° = 0.087, with z = 0.996 and -0.996. Blended as they are they
  // would give 0 degrees; one has to be negated first, which leaves z alone and, at unit length,
  // 180 degrees. The checks take absolute values because q and -q are the same rotation.
  anim::Track r{{0.0f, 1.0f}, values, 4, anim::Interpolation::linear, true};
  float q[4];
  r.sample(0.5f, q);
  EXPECT_NEAR(std::abs(q[0]), 0.0f, 1e-5f);  // 180 degrees
  EXPECT_NEAR(std::abs(q[3]), 1.0f, 1e-5f);

  // Cubic: zero tangents ease in and out, and the keys themselves are exact.
  anim::Track c{{0.0f, 2.0f}, {0, 1, 0, 0, 3, 0}, 1, anim::Interpolation::cubic_spline, false};
  // Each key stores in-tangent, value and out-tangent, so the keys are 1 at time 0 and 3 at time
  // 2.
  float v;
  c.sample(0.0f, &v);
  EXPECT_FLOAT_EQ(v, 1.0f);
  c.sample(1.0f, &v);
  EXPECT_FLOAT_EQ(v, 2.0f);
  // Time 0.5 in a segment of length 2 is u = 0.25: 3u^2 - 2u^3 = 0.1875 - 0.03125 = 0.15625, so v
  // is 1.3125.
  c.sample(0.5f, &v);
  EXPECT_FLOAT_EQ(v, 1.0f + 2.0f * 0.15625f);  // h01(0.25) = 0.15625
}

}  // namespace
}  // namespace engine
