// Indices whose largest fits 16 bits are stored in 16 bits on the GPU and draw exactly what
// the 32-bit indices they replace draw.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "engine/gfx/gl_objects.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/scene/geom.h"
#include "tests/support/gl_fixture.h"

namespace engine {
namespace {

constexpr int OUTPUT_W = 64;
constexpr int OUTPUT_H = 48;

TEST(IndexNarrowingGl, indices_narrow_to_16_bits_only_while_the_largest_fits) {
  auto out = testsupport::open_offscreen(OUTPUT_W, OUTPUT_H);
  out->set_clear_color({0, 0, 0, 1});
  SceneRenderer r(*out);
  const auto format = testsupport::point_colour_format();
  struct Case {
    uint32_t last;  // the index of the triangle's third corner
    IndexType stored;
  };
  for (const Case c : {Case{65535u, IndexType::u16}, Case{65536u, IndexType::u32}}) {
    // Rows up to `last`, all off to the side but the three the triangle uses.
    std::vector<float> rows((c.last + 1) * 7, 0.0f);
    auto put = [&rows](uint32_t row, float x, float z) {
      const float values[7] = {x, 0.0f, z, 0.0f, 1.0f, 0.0f, 1.0f};
      std::memcpy(&rows[row * 7], values, sizeof values);
    };
    for (uint32_t i = 0; i <= c.last; ++i) put(i, -100.0f, -100.0f);
    put(0, -20.0f, -20.0f);
    put(1, 20.0f, -20.0f);
    put(c.last, 0.0f, 20.0f);
    auto data = std::make_shared<VertexData>("far", format);
    ASSERT_TRUE(data->set_array_bytes(0, std::as_bytes(std::span<const float>(rows))));
    auto geom = std::make_shared<Geom>(data);
    geom->set_indices(std::vector<uint32_t>{0, 1, c.last});
    auto payload = std::make_unique<GeomNode>();
    payload->add_geom(geom);
    NodePath np = r.render.attach_new_node(std::move(payload), "far");
    np.set_shader_off(1);
    np.set_pos(0, 10, 0);
    const auto shot = testsupport::shoot(*out);
    ASSERT_TRUE(shot);
    EXPECT_EQ(testsupport::rgba_at(*shot, OUTPUT_W / 2, OUTPUT_H / 2), glm::ivec4(0, 255, 0, 255)) << c.last;
    EXPECT_EQ(static_cast<const GlGeom*>(geom->gpu.get())->index_type, c.stored) << c.last;
    np.remove_node();
  }
}

}  // namespace
}  // namespace engine
