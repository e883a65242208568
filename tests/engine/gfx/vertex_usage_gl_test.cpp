// Vertex data rewritten every frame is stored with the dynamic usage hint and its rewrites
// reach the screen; other data keeps the static hint.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <vector>

#include "engine/gfx/gl_objects.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/scene/geom.h"
#include "tests/support/gl_fixture.h"

namespace engine {
namespace {

constexpr int W = 32;
constexpr int H = 24;

// A square filling the view at 10 m, four rows of point + float colour.
std::vector<float> square(const glm::vec4& colour) {
  const glm::vec3 corners[4] = {{-20, 0, -20}, {20, 0, -20}, {20, 0, 20}, {-20, 0, 20}};
  std::vector<float> rows;
  for (const auto& c : corners)
    rows.insert(rows.end(), {c.x, c.y, c.z, colour.r, colour.g, colour.b, colour.a});
  return rows;
}

GLint usage_of(const VertexData& data) {
  const auto* gl = static_cast<const GlBuffers*>(data.gpu.get());
  if (gl == nullptr || gl->arrays.empty()) return 0;
  GLint usage = 0;
  glBindBuffer(GL_ARRAY_BUFFER, gl->arrays[0]);
  glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_USAGE, &usage);
  return usage;
}

TEST(VertexUsageGl, rows_rewritten_each_frame_use_the_dynamic_hint_and_every_rewrite_shows) {
  auto out = testsupport::open_offscreen(W, H);
  out->set_clear_color({0, 0, 0, 1});
  SceneRenderer r(*out);
  const auto format = testsupport::point_colour_format();

  struct Case {
    UsageHint usage;
    GLint want;
  };
  for (const Case c :
       {Case{UsageHint::dynamic_draw, GL_DYNAMIC_DRAW}, Case{UsageHint::static_draw, GL_STATIC_DRAW}}) {
    auto data = std::make_shared<VertexData>("rows", format);
    data->usage = c.usage;
    data->keep_ram = true;
    const auto red = square({1, 0, 0, 1});
    ASSERT_TRUE(data->set_array_bytes(0, std::as_bytes(std::span<const float>(red))));
    auto geom = std::make_shared<Geom>(data);
    geom->set_indices(std::vector<uint16_t>{0, 1, 2, 0, 2, 3});
    auto payload = std::make_unique<GeomNode>();
    payload->add_geom(geom);
    NodePath np = r.render.attach_new_node(std::move(payload), "rows");
    np.set_shader_off(1);
    np.set_pos(0, 10, 0);

    auto shot = testsupport::shoot(*out);
    ASSERT_TRUE(shot);
    EXPECT_EQ(testsupport::rgba_at(*shot, W / 2, H / 2), glm::ivec4(255, 0, 0, 255));
    EXPECT_EQ(usage_of(*data), c.want);
    // Two more rewrites of the same size: each is drawn in its frame.
    for (const glm::vec4 colour : {glm::vec4(0, 1, 0, 1), glm::vec4(0, 0, 1, 1)}) {
      const auto rows = square(colour);
      ASSERT_TRUE(data->set_array_bytes(0, std::as_bytes(std::span<const float>(rows))));
      shot = testsupport::shoot(*out);
      ASSERT_TRUE(shot);
      EXPECT_EQ(testsupport::rgba_at(*shot, W / 2, H / 2), glm::ivec4(glm::vec4(colour) * 255.0f));
    }
    EXPECT_EQ(usage_of(*data), c.want);
    np.remove_node();
  }
}

}  // namespace
}  // namespace engine
