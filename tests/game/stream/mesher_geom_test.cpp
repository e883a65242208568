#include "game/stream/mesher_geom.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "engine/scene/geom.h"
#include "game/mesh/mesher_cube.h"

namespace qorvale {
namespace {

MeshPart rows_of_width(int width, int count) {
  MeshPart p;
  p.width = width;
  for (int i = 0; i < count; ++i)
    for (int c = 0; c < width; ++c) p.rows.push_back(float(i * 100 + c));
  p.indices = {0, 1, 2, 0, 2, 3};
  return p;
}

TEST(MeshGeom, block_light_rows_split_into_two_arrays_of_equal_rows) {
  const engine::NodePath node = build_geomnode("opaque_3_-2", rows_of_width(ROW_BLOCKLIGHT, 4));
  EXPECT_EQ(node.get_name(), "opaque_3_-2");
  EXPECT_FALSE(node.get_parent());
  const auto* geoms = node.node()->payload_as<engine::GeomNode>();
  ASSERT_TRUE(geoms);
  ASSERT_EQ(geoms->get_num_geoms(), 1);
  const engine::Geom& geom = *geoms->get_geom(0);
  const engine::VertexData& data = *geom.vertex_data();
  EXPECT_EQ(data.name(), "opaque_3_-2");
  ASSERT_EQ(data.format()->arrays().size(), 2u);
  EXPECT_EQ(data.array_bytes(0).size(), 4 * 16 * sizeof(float));
  EXPECT_EQ(data.array_bytes(1).size(), 4 * 3 * sizeof(float));
  EXPECT_EQ(data.format()->find("blocklight")->array, 1);
  EXPECT_EQ(*data.get_value("blocklight", 2), glm::vec4(216, 217, 218, 1));
  EXPECT_EQ(data.get_value("tangent", 3)->w, 315.0f);
  EXPECT_EQ(data.get_value("texcoord", 1)->x, 110.0f);
  EXPECT_EQ(geom.index_type(), engine::IndexType::u32);
  EXPECT_EQ(geom.indices32(), (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
}

TEST(MeshGeom, plain_rows_make_one_array) {
  const engine::NodePath node = build_geomnode("water_0_0", rows_of_width(ROW_PLAIN, 4));
  const engine::VertexData& data = *node.node()->payload_as<engine::GeomNode>()->get_geom(0)->vertex_data();
  ASSERT_EQ(data.format()->arrays().size(), 1u);
  EXPECT_FALSE(data.has_column("blocklight"));
  EXPECT_EQ(data.num_rows(), 4u);
  EXPECT_EQ(*data.get_value("vertex", 3), glm::vec4(300, 301, 302, 1));
  EXPECT_EQ(*data.get_value("color", 0), glm::vec4(6, 7, 8, 9));
}

TEST(MeshGeom, handed_over_arrays_hold_the_rows_bytes_exactly) {
  for (const int width : {ROW_PLAIN, ROW_BLOCKLIGHT}) {
    MeshPart part = rows_of_width(width, 5);
    const std::vector<float> rows = part.rows;
    const engine::NodePath node = build_geomnode("opaque_0_0", geom_arrays(std::move(part)));
    const engine::Geom& geom = *node.node()->payload_as<engine::GeomNode>()->get_geom(0);
    const engine::VertexData& data = *geom.vertex_data();
    ASSERT_EQ(data.num_rows(), 5u) << width;
    std::vector<float> joined;
    for (std::size_t r = 0; r < 5; ++r) {
      for (int a = 0; a < int(data.format()->arrays().size()); ++a) {
        const auto bytes = data.array_bytes(a);
        const std::size_t stride = data.format()->arrays()[a].stride();
        std::vector<float> row(stride / sizeof(float));
        std::memcpy(row.data(), bytes.data() + r * stride, stride);
        joined.insert(joined.end(), row.begin(), row.end());
      }
    }
    EXPECT_EQ(joined, rows) << width;
    EXPECT_EQ(geom.indices32(), (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3})) << width;
  }
}

// Rows of block faces: every normal and tangent component -1, 0 or 1.
MeshPart face_rows(int width, int count) {
  MeshPart p = rows_of_width(width, count);
  for (int i = 0; i < count; ++i) {
    float* row = &p.rows[std::size_t(i) * width];
    const float n[3] = {0, 0, float(i % 2 ? -1 : 1)}, t[4] = {1, 0, 0, float(i % 3 ? 1 : -1)};
    std::memcpy(row + 3, n, sizeof n);
    std::memcpy(row + 12, t, sizeof t);
  }
  return p;
}

TEST(MeshGeom, axis_aligned_frames_pack_a_byte_per_component_and_read_back_the_same_values) {
  for (const int width : {ROW_PLAIN, ROW_BLOCKLIGHT}) {
    const MeshPart part = face_rows(width, 6);
    const GeomArrays arrays = geom_arrays(part);
    EXPECT_TRUE(arrays.packed) << width;
    EXPECT_EQ(arrays.arrays[0].size(), 6 * 44u) << width;
    const engine::NodePath node = build_geomnode("opaque_0_0", part);
    const engine::VertexData& data = *node.node()->payload_as<engine::GeomNode>()->get_geom(0)->vertex_data();
    ASSERT_EQ(data.num_rows(), 6u);
    EXPECT_EQ(data.format()->find("normal")->column->type, engine::NumericType::int8);
    const struct {
      const char* column;
      int at, components;
    } columns[] = {
        {"vertex", 0, 3}, {"normal", 3, 3}, {"color", 6, 4}, {"texcoord", 10, 2}, {"tangent", 12, 4}};
    for (std::size_t r = 0; r < 6; ++r)
      for (const auto& c : columns) {
        const glm::vec4 got = *data.get_value(c.column, r);
        for (int k = 0; k < c.components; ++k) {
          EXPECT_EQ(got[k], part.rows[r * width + c.at + k])
              << c.column << " row " << r << " width " << width;
        }
      }
    if (width == ROW_BLOCKLIGHT) {
      EXPECT_EQ(*data.get_value("blocklight", 4), glm::vec4(416, 417, 418, 1));
    }
  }
}

TEST(MeshGeom, a_single_off_axis_frame_keeps_the_float_rows) {
  // A plant's slanted normal, a model's tangent, a frame scaled past unit length.
  for (const auto& [at, value] : {std::pair{4, 0.70710678f}, std::pair{13, -0.5f}, std::pair{5, 2.0f}}) {
    MeshPart part = face_rows(ROW_PLAIN, 5);
    part.rows[3 * ROW_PLAIN + at] = value;
    const GeomArrays arrays = geom_arrays(part);
    EXPECT_FALSE(arrays.packed) << at;
    EXPECT_EQ(arrays.arrays[0].size(), 5 * 16 * sizeof(float)) << at;
  }
}

}  // namespace
}  // namespace qorvale
