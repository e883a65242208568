#include "game/stream/mesher_geom.h"

#include <gtest/gtest.h>

#include <cstring>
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

}  // namespace
}  // namespace qorvale
