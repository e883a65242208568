// Block faces whose normals and tangents are stored a byte per component reach the shader as
// the same floats, so they draw exactly what the float rows draw.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/gfx/scene_renderer.h"
#include "engine/gfx/shader.h"
#include "engine/scene/geom.h"
#include "game/stream/mesher_geom.h"
#include "tests/support/gl_fixture.h"

namespace qorvale {
namespace {

constexpr int OUTPUT_W = 64;
constexpr int OUTPUT_H = 48;

// The frame itself as the colour, so any change in what the shader reads shows.
std::shared_ptr<engine::Shader> frame_as_colour() {
  return engine::Shader::make("frame_as_colour", R"(#version 330
uniform mat4 p3d_ModelViewProjectionMatrix;
in vec4 p3d_Vertex;
in vec3 p3d_Normal;
in vec4 tangent;
out vec4 frame;
void main() {
  gl_Position = p3d_ModelViewProjectionMatrix * p3d_Vertex;
  frame = vec4(p3d_Normal.y + p3d_Normal.z, tangent.x + tangent.z, tangent.w, 1.0) * 0.5 + 0.5;
}
)",
                              R"(#version 330
in vec4 frame;
out vec4 o;
void main() { o = vec4(frame.rgb, 1.0); }
)");
}

// A quad across the view with a different frame at each corner.
MeshPart quad() {
  MeshPart p;
  p.width = ROW_PLAIN;
  const float corners[4][16] = {
      {-20, 0, -20, 0, 0, 1, 1, 1, 1, 1, 0, 0, 1, 0, 0, 1},
      {20, 0, -20, 0, -1, 0, 1, 1, 1, 1, 1, 0, -1, 0, 0, -1},
      {20, 0, 20, 0, 0, -1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1},
      {-20, 0, 20, 0, 1, 0, 1, 1, 1, 1, 0, 1, 0, 0, -1, -1},
  };
  for (const auto& c : corners) p.rows.insert(p.rows.end(), c, c + 16);
  p.indices = {0, 1, 2, 0, 2, 3};
  return p;
}

engine::NodePath float_node(const MeshPart& part) {
  using engine::ColumnContents;
  using engine::NumericType;
  auto format = engine::VertexFormat::make(
      {engine::VertexArrayFormat()
           .add_column("vertex", 3, NumericType::float32, ColumnContents::point)
           .add_column("normal", 3, NumericType::float32, ColumnContents::normal)
           .add_column("color", 4, NumericType::float32, ColumnContents::color)
           .add_column("texcoord", 2, NumericType::float32, ColumnContents::texcoord)
           .add_column("tangent", 4, NumericType::float32, ColumnContents::other)});
  auto data = std::make_shared<engine::VertexData>("float_rows", format);
  EXPECT_TRUE(data->set_array_bytes(0, std::as_bytes(std::span<const float>(part.rows))));
  auto geom = std::make_shared<engine::Geom>(data);
  geom->set_indices(std::vector<std::uint32_t>(part.indices));
  auto payload = std::make_unique<engine::GeomNode>();
  payload->add_geom(geom);
  engine::NodePath node("float_rows");
  node.node()->set_payload(std::move(payload));
  return node;
}

TEST(MeshGeomGl, packed_face_frames_draw_the_same_pixels_as_float_rows) {
  auto out = testsupport::open_offscreen(OUTPUT_W, OUTPUT_H);
  out->set_clear_color({0, 0, 0, 1});
  engine::SceneRenderer r(*out);
  const MeshPart part = quad();
  ASSERT_TRUE(geom_arrays(part).packed);
  std::optional<util::Image> shots[2];
  for (int packed = 0; packed < 2; ++packed) {
    engine::NodePath node = packed ? build_geomnode("opaque_0_0", part) : float_node(part);
    node.reparent_to(r.render);
    node.set_shader(frame_as_colour(), 1);
    node.set_pos(0, 10, 0);
    shots[packed] = testsupport::shoot(*out);
    ASSERT_TRUE(shots[packed]);
    node.remove_node();
  }
  // The corners' frames differ, so the quad is a gradient: a picture worth comparing.
  EXPECT_NE(testsupport::rgba_at(*shots[0], 8, 8),
            testsupport::rgba_at(*shots[0], OUTPUT_W - 8, OUTPUT_H - 8));
  EXPECT_NE(testsupport::rgba_at(*shots[0], OUTPUT_W / 2, OUTPUT_H / 2), glm::ivec4(0, 0, 0, 255));
  const auto a = shots[0]->samples8(), b = shots[1]->samples8();
  EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end()));
}

}  // namespace
}  // namespace qorvale
