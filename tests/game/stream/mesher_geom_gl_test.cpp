// Block faces whose columns are narrowed (normals and tangents a byte per component, positions
// and texture coordinates in half floats, colours without their alpha) reach the shader as the
// same floats, so they draw exactly what the float rows draw.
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

// Every column in the colour, the texture coordinates magnified, so any change in what the
// shader reads shows: the colour's alpha is written as it arrives, and the normal's fourth
// component (1 when the rows have none) scales the tangent's handedness.
std::shared_ptr<engine::Shader> columns_as_colour() {
  return engine::Shader::make("columns_as_colour", R"(#version 330
uniform mat4 p3d_ModelViewProjectionMatrix;
in vec4 p3d_Vertex;
in vec4 p3d_Normal;
in vec4 tangent;
in vec2 p3d_MultiTexCoord0;
in vec4 p3d_Color;
out vec4 frame;
out vec2 uv;
out vec4 colour;
void main() {
  gl_Position = p3d_ModelViewProjectionMatrix * p3d_Vertex;
  frame = vec4(p3d_Normal.y + p3d_Normal.z, tangent.x + tangent.z, tangent.w * p3d_Normal.w, 1.0) * 0.5 + 0.5;
  uv = p3d_MultiTexCoord0;
  colour = p3d_Color;
}
)",
                              R"(#version 330
in vec4 frame;
in vec2 uv;
in vec4 colour;
out vec4 o;
void main() {
  vec2 fine = fract(uv * 4096.0 / 7.0);
  o = vec4(frame.r * 0.5 + fine.x * 0.5, frame.g * 0.5 + colour.g * 0.5, frame.b * 0.5 + fine.y * 0.25 + colour.r * 0.25,
           colour.a);
}
)");
}

// A quad across the view with a different frame, colour and atlas tile at each corner.
MeshPart quad() {
  MeshPart p;
  p.width = ROW_PLAIN;
  constexpr float A = 1.0f / 4096.0f;
  const float corners[4][16] = {
      {-20, 0, -20, 0, 0, 1, 0.72f, 0.1f, 0.3f, 1, 64 * A, 320 * A, 1, 0, 0, 1},
      {20, 0, -20, 0, -1, 0, 0.2f, 0.9f, 0.45f, 1, 1216 * A, 320 * A, -1, 0, 0, -1},
      {20, 0, 20, 0, 0, -1, 0.5f, 0.35f, 0.8f, 1, 1216 * A, 1472 * A, 0, 0, 1, 1},
      {-20, 0, 20, 0, 1, 0, 0.05f, 0.6f, 0.95f, 1, 64 * A, 1472 * A, 0, 0, -1, -1},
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

TEST(MeshGeomGl, narrowed_face_rows_draw_the_same_pixels_as_float_rows) {
  auto out = testsupport::open_offscreen(OUTPUT_W, OUTPUT_H);
  out->set_clear_color({0, 0, 0, 1});
  engine::SceneRenderer r(*out);
  const MeshPart part = quad();
  ASSERT_EQ(row_form(part), (RowForm{true, true, true, true}));
  std::optional<util::Image> shots[2];
  for (int packed = 0; packed < 2; ++packed) {
    engine::NodePath node = packed ? build_geomnode("opaque_0_0", part) : float_node(part);
    node.reparent_to(r.render);
    node.set_shader(columns_as_colour(), 1);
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
