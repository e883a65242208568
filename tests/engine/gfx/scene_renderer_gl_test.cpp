#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/gfx/gl_objects.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/gfx/screenshot.h"
#include "engine/gfx/shader.h"
#include "engine/gfx/texture.h"
#include "engine/scene/card_maker.h"
#include "engine/scene/geom.h"
#include "engine/scene/instanced_node.h"
#include "engine/scene/light.h"
#include "tests/support/gl_fixture.h"

namespace engine {
namespace {

using testsupport::expect_rgb;

constexpr int W = 64;
constexpr int H = 48;

class SceneGl : public testing::Test {
 protected:
  void SetUp() override {
    out = testsupport::open_offscreen(W, H);
    out->set_clear_color({0, 0, 0, 1});
    r = std::make_unique<SceneRenderer>(*out);
  }

  // A card of `half` size at distance y straight ahead, in a flat colour.
  NodePath card(const NodePath& parent, float y, float half, glm::vec4 colour) {
    CardMaker cm("card");
    cm.set_frame(-half, half, -half, half);
    cm.set_color(colour);
    NodePath c = cm.generate();
    c.reparent_to(parent);
    c.set_pos(0, y, 0);
    return c;
  }

  // Pixel (x from the left, y from the top) of the rendered frame.
  glm::ivec4 frame_pixel(int x, int y) {
    shot = testsupport::shoot(*out);
    return pixel(x, y);
  }
  glm::ivec4 pixel(int x, int y) const { return testsupport::rgba_at(*shot, x, y); }

  std::unique_ptr<MainOutput> out;
  std::unique_ptr<SceneRenderer> r;
  std::optional<util::Image> shot;
};

TEST_F(SceneGl, nearer_geometry_hides_farther_whatever_the_draw_order) {
  card(r->render, 5, 1, {1, 0, 0, 1});
  card(r->render, 10, 5, {0, 1, 0, 1});
  expect_rgb(frame_pixel(W / 2, H / 2), 255, 0, 0);
  expect_rgb(pixel(4, H / 2), 0, 255, 0);
  expect_rgb(pixel(0, 0), 0, 255, 0);
}

TEST_F(SceneGl, alpha_blend_binary_alpha_and_two_sided) {
  NodePath blended = card(r->render, 10, 1, {1, 0, 0, 0.5f});
  blended.set_transparency(TransparencyMode::alpha);
  expect_rgb(frame_pixel(W / 2, H / 2), 128, 0, 0, 4);

  blended.set_transparency(TransparencyMode::binary);
  expect_rgb(frame_pixel(W / 2, H / 2), 255, 0, 0);  // the test keeps alpha 0.5 and up, unblended
  blended.set_color({1, 0, 0, 0.4f});
  expect_rgb(frame_pixel(W / 2, H / 2), 0, 0, 0);
  blended.set_color({1, 0, 0, 0.6f});
  expect_rgb(frame_pixel(W / 2, H / 2), 255, 0, 0);

  blended.clear_transparency();
  blended.set_color({0, 0, 1, 1});
  blended.set_h(180);  // back face toward the camera
  expect_rgb(frame_pixel(W / 2, H / 2), 0, 0, 0);
  blended.set_two_sided(true);
  expect_rgb(frame_pixel(W / 2, H / 2), 0, 0, 255);
}

TEST_F(SceneGl, colour_scale_multiplies_down_the_tree) {
  NodePath parent = r->render.attach_new_node("p");
  parent.set_color_scale({0.5f, 1, 1, 1});
  NodePath c = card(parent, 10, 1, {1, 1, 1, 1});
  c.set_color_scale({1, 0.5f, 1, 1});
  expect_rgb(frame_pixel(W / 2, H / 2), 128, 128, 255, 4);
}

TEST_F(SceneGl, texture_rows_start_at_the_bottom_and_stage_offset_shifts_uvs) {
  // Bottom row red, top row blue: v = 0 is the bottom of the card.
  auto tex = Texture::make_2d("tall", 1, 2, Texture::Format::rgba8);
  tex->write_texel(0, 0, {1, 0, 0, 1});
  tex->write_texel(0, 1, {0, 0, 1, 1});
  tex->min_filter = tex->mag_filter = Texture::Filter::nearest;
  NodePath c = card(r->render, 5, 2, {1, 1, 1, 1});
  c.set_texture(tex);
  frame_pixel(W / 2, H / 2);
  expect_rgb(pixel(W / 2, H / 2 - 6), 0, 0, 255);
  expect_rgb(pixel(W / 2, H / 2 + 6), 255, 0, 0);

  // Left texel red, right texel green; an offset of half a width swaps the halves.
  auto wide = Texture::make_2d("wide", 2, 1, Texture::Format::rgba8);
  wide->write_texel(0, 0, {1, 0, 0, 1});
  wide->write_texel(1, 0, {0, 1, 0, 1});
  wide->min_filter = wide->mag_filter = Texture::Filter::nearest;
  c.set_texture(wide);
  frame_pixel(0, 0);
  expect_rgb(pixel(W / 2 - 6, H / 2), 255, 0, 0);
  expect_rgb(pixel(W / 2 + 6, H / 2), 0, 255, 0);
  c.set_tex_offset(TextureStage::default_stage(), {0.5f, 0});
  frame_pixel(0, 0);
  expect_rgb(pixel(W / 2 - 6, H / 2), 0, 255, 0);
  expect_rgb(pixel(W / 2 + 6, H / 2), 255, 0, 0);

  // The texture reads back in the same row order.
  ASSERT_TRUE(tex->extract_ram_image());
  EXPECT_EQ(tex->read_texel(0, 0)->r, 1.0f);
  EXPECT_EQ(tex->read_texel(0, 1)->b, 1.0f);
}

// A new image for a texture that frames already sample replaces the old one in the next frame,
// with the sampler settings and mipmaps the texture asks for, and the old image stays for the
// frame drawn before the change.
TEST_F(SceneGl, a_new_image_for_a_drawn_texture_shows_in_the_next_frame) {
  struct Case {
    Texture::Filter min;
    Texture::Wrap wrap;
  };
  for (const Case& k : {Case{Texture::Filter::nearest, Texture::Wrap::clamp},
                        Case{Texture::Filter::trilinear, Texture::Wrap::repeat}}) {
    auto tex = Texture::make_2d("canvas", 4, 4, Texture::Format::rgba8);
    tex->min_filter = k.min;
    tex->mag_filter = Texture::Filter::nearest;
    tex->set_wrap(k.wrap);
    const auto fill = [](std::uint8_t red, std::uint8_t g, std::uint8_t b) {
      std::vector<std::uint8_t> px;
      for (int i = 0; i < 16; ++i) px.insert(px.end(), {red, g, b, 255});
      return px;
    };
    ASSERT_TRUE(tex->set_ram_image(fill(255, 0, 0)));
    NodePath c = card(r->render, 5, 2, {1, 1, 1, 1});
    c.set_texture(tex);
    expect_rgb(frame_pixel(W / 2, H / 2), 255, 0, 0);
    for (int round = 0; round < 3; ++round) {
      const std::uint8_t g = round % 2 ? 0 : 255, b = round % 2 ? 255 : 0;
      ASSERT_TRUE(tex->set_ram_image(fill(0, g, b)));
      expect_rgb(frame_pixel(W / 2, H / 2), 0, g, b);
      expect_rgb(frame_pixel(W / 2, H / 2), 0, g, b);
    }
    ASSERT_TRUE(tex->extract_ram_image());
    EXPECT_EQ(tex->read_texel(1, 1)->g, 1.0f) << "reads back the image last sent (green)";
    c.remove_node();
  }
}

TEST_F(SceneGl, shader_off_draws_unlit_while_the_default_shader_lights) {
  NodePath c = card(r->render, 10, 1, {1, 1, 1, 1});
  NodePath sun = make_light(r->render, "sun", Light::Type::directional);
  light_of(sun)->color = {0.5f, 0.5f, 0.5f, 1};
  sun.set_hpr(0, 0, 0);  // shines along +Y, onto the card's front (-Y) face
  r->render.set_light(sun);
  expect_rgb(frame_pixel(W / 2, H / 2), 128, 128, 128, 4);
  c.set_shader_off();
  expect_rgb(frame_pixel(W / 2, H / 2), 255, 255, 255);
}

TEST_F(SceneGl, a_custom_shader_reads_inputs_and_custom_columns) {
  auto shader = Shader::make("tint", R"(#version 330
uniform mat4 p3d_ModelViewProjectionMatrix;
in vec4 p3d_Vertex;
void main() { gl_Position = p3d_ModelViewProjectionMatrix * p3d_Vertex; }
)",
                             R"(#version 330
uniform vec3 tint;
out vec4 o;
void main() { o = vec4(tint, 1.0); }
)");
  r->render.set_shader(shader);
  r->render.set_shader_input("tint", glm::vec3(0, 1, 0));
  NodePath c = card(r->render, 10, 1, {1, 1, 1, 1});
  expect_rgb(frame_pixel(W / 2, H / 2), 0, 255, 0);
  c.set_shader_input("tint", glm::vec3(1, 0, 0));
  expect_rgb(frame_pixel(W / 2, H / 2), 255, 0, 0);
  c.clear_shader_input("tint");
  expect_rgb(frame_pixel(W / 2, H / 2), 0, 255, 0);

  auto broken =
      Shader::make("broken", "#version 330\nvoid main() { nonsense }", "#version 330\nvoid main(){}");
  c.set_shader(broken);
  expect_rgb(frame_pixel(W / 2, H / 2), 0, 0, 0);  // skipped, and no crash
  EXPECT_TRUE(broken->failed());
}

// Instanced nodes keep their uploaded lists between frames: a list changed since, or more
// lists than are kept at once, must still draw where their instances are now.
TEST_F(SceneGl, instance_lists_draw_where_they_are_after_changes_and_evictions) {
  auto shader = Shader::make("placed", R"(#version 330
uniform mat4 p3d_ModelViewProjectionMatrix;
in vec4 p3d_Vertex;
in mat4 p3d_InstanceMatrix;
void main() { gl_Position = p3d_ModelViewProjectionMatrix * p3d_InstanceMatrix * p3d_Vertex; }
)",
                             R"(#version 330
out vec4 o;
void main() { o = vec4(1.0); }
)");
  r->render.set_shader(shader);
  r->render.set_shader_flag(ShaderAttrib::F_hardware_instancing, true);
  constexpr int NODES = 6;  // more than the lists kept uploaded
  std::vector<InstancedNode*> lists;
  for (int n = 0; n < NODES; ++n) {
    NodePath node = r->render.attach_new_node(std::make_unique<InstancedNode>(), "field");
    node.set_pos(0, 10, 0);
    card(node, 0, 0.15f, {1, 1, 1, 1});
    lists.push_back(node.node()->payload_as<InstancedNode>());
  }
  const CullResult seen = cull_camera(r->camera, static_cast<float>(W) / H);
  const auto column_of = [&](float x) {
    const glm::vec4 clip = seen.projection * seen.view * glm::vec4(x, 10, 0, 1);
    return static_cast<int>((clip.x / clip.w + 1.0f) * 0.5f * W);
  };
  const auto place = [&](int n, float x) {
    lists[n]->set_instances({{{x, 0, 0}, glm::quat(1, 0, 0, 0), 1.0f}});
  };
  const auto slot_x = [](int slot) { return -2.5f + static_cast<float>(slot); };
  for (int n = 0; n < NODES; ++n) place(n, slot_x(n));
  for (int frame = 0; frame < 3; ++frame) {
    // Every frame one list moves into the slot the one before it left: nodes 0 and 1 swap
    // places, then 2 and 3.
    if (frame == 1) place(0, slot_x(1)), place(1, slot_x(0));
    if (frame == 2) lists[2]->add_instance({{slot_x(3), 0, 0}, glm::quat(1, 0, 0, 0), 1.0f}), place(3, 9.0f);
    shot = testsupport::shoot(*out);
    for (int slot = 0; slot < NODES; ++slot) expect_rgb(pixel(column_of(slot_x(slot)), H / 2), 255, 255, 255);
    for (int slot = 0; slot + 1 < NODES; ++slot)
      expect_rgb(pixel(column_of(slot_x(slot) + 0.5f), H / 2), 0, 0, 0);
  }
}

// Small static geoms keep their rows and indices in shared buffers. Each must still draw its
// own after others are removed, rewritten in place, grown or shrunk, and made anew in the
// room that removals left.
TEST_F(SceneGl, small_geoms_in_shared_buffers_draw_their_own_rows_through_every_change) {
  // A column-wide bar at slot x, `rows` rows (a strip of quads) in one colour, drawn unlit.
  const auto bar_rows = [](int quads, glm::vec4 colour) {
    std::vector<float> rows;
    for (int q = 0; q <= quads; ++q)
      for (float x : {-0.2f, 0.2f}) {
        const float z = -1.0f + 2.0f * static_cast<float>(q) / static_cast<float>(quads);
        rows.insert(rows.end(), {x, 0.0f, z, colour.r, colour.g, colour.b, colour.a});
      }
    return rows;
  };
  const auto bar_indices = [](int quads) {
    std::vector<uint16_t> indices;
    for (int q = 0; q < quads; ++q) {
      const auto a = static_cast<uint16_t>(2 * q);
      indices.insert(indices.end(), {a, static_cast<uint16_t>(a + 1), static_cast<uint16_t>(a + 3), a,
                                     static_cast<uint16_t>(a + 3), static_cast<uint16_t>(a + 2)});
    }
    return indices;
  };
  struct Bar {
    std::shared_ptr<VertexData> data;
    std::shared_ptr<Geom> geom;
    NodePath node;
  };
  const auto set_bar = [&](Bar& b, int quads, glm::vec4 colour) {
    const auto rows = bar_rows(quads, colour);
    b.data->set_num_rows(static_cast<size_t>(2 * (quads + 1)));
    ASSERT_TRUE(b.data->set_array_bytes(0, std::as_bytes(std::span<const float>(rows))));
    b.geom->set_indices(bar_indices(quads));
  };
  const auto make_bar = [&](float x, int quads, glm::vec4 colour) {
    Bar b;
    b.data = std::make_shared<VertexData>("bar", testsupport::point_colour_format());
    b.data->keep_ram = true;
    b.geom = std::make_shared<Geom>(b.data);
    set_bar(b, quads, colour);
    auto payload = std::make_unique<GeomNode>();
    payload->add_geom(b.geom);
    b.node = r->render.attach_new_node(std::move(payload), "bar");
    b.node.set_shader_off(1);
    b.node.set_pos(x, 10, 0);
    return b;
  };
  const CullResult seen = cull_camera(r->camera, static_cast<float>(W) / H);
  const auto column_of = [&](float x) {
    const glm::vec4 clip = seen.projection * seen.view * glm::vec4(x, 10, 0, 1);
    return static_cast<int>((clip.x / clip.w + 1.0f) * 0.5f * W);
  };
  glm::vec4 colours[] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}, {0, 1, 1, 1}, {1, 0, 1, 1}};
  const float slots[] = {-2.5f, -1.5f, -0.5f, 0.5f, 1.5f, 2.5f};
  std::vector<Bar> bars;
  for (int i = 0; i < 6; ++i) bars.push_back(make_bar(slots[i], 1 + i, colours[i]));
  const auto expect_bars = [&](const char* when) {
    SCOPED_TRACE(when);
    shot = testsupport::shoot(*out);
    for (int i = 0; i < 6; ++i) {
      const glm::ivec4 want(colours[i] * 255.0f);
      expect_rgb(pixel(column_of(slots[i]), H / 2), want.r, want.g, want.b);
    }
  };
  expect_bars("made");
  // The second goes, and a bar made after it takes its room; the fourth is rewritten in place
  // in a new colour; the fifth grows and the sixth shrinks.
  bars[1].node.remove_node();
  bars[1] = {};
  (void)testsupport::shoot(*out);
  colours[1] = {1, 1, 1, 1};
  bars[1] = make_bar(slots[1], 2, colours[1]);
  colours[3] = {1, 0, 0, 1};
  set_bar(bars[3], 4, colours[3]);
  colours[4] = {1, 1, 1, 1};
  set_bar(bars[4], 40, colours[4]);
  colours[5] = {0, 1, 0, 1};
  set_bar(bars[5], 1, colours[5]);
  expect_bars("changed");
}

TEST_F(SceneGl, regions_draw_in_sort_order_and_depth_range_puts_a_view_in_front) {
  card(r->render, 5, 1, {0, 1, 0, 1});
  NodePath held_root("held");
  NodePath held_cam = make_camera(held_root, "held_cam");
  camera_of(held_cam)->scene = held_root;
  card(held_root, 50, 10, {0, 0, 1, 1});
  auto held = r->make_display_region(held_cam, 10);
  held->set_depth_range(0.0f, 0.05f);
  expect_rgb(frame_pixel(W / 2, H / 2), 0, 0, 255);

  held->set_depth_range(0.05f, 1.0f);
  expect_rgb(frame_pixel(W / 2, H / 2), 0, 255, 0);

  // Clears: the region with the higher sort clears over the lower one.
  auto a = r->make_display_region(held_cam, 20);
  a->set_clear_color({1, 0, 0, 1});
  a->camera = NodePath();  // clears only
  held->active = false;
  expect_rgb(frame_pixel(1, 1), 0, 0, 0);  // a region without a camera draws and clears nothing
  a->camera = make_camera(NodePath("empty"), "c");
  expect_rgb(frame_pixel(1, 1), 255, 0, 0);
  a->sort = -5;
  expect_rgb(frame_pixel(W / 2, H / 2), 0, 255, 0);
}

TEST_F(SceneGl, fixed_bin_draws_in_sort_order_and_masks_hide_per_camera) {
  NodePath red = card(r->render, 10, 1, {1, 0, 0, 1});
  NodePath green = card(r->render, 10, 1, {0, 1, 0, 1});
  for (NodePath* c : {&red, &green}) c->set_depth_test(false);
  red.set_bin("fixed", 2);
  green.set_bin("fixed", 1);
  expect_rgb(frame_pixel(W / 2, H / 2), 255, 0, 0);
  red.set_bin("fixed", 0);
  expect_rgb(frame_pixel(W / 2, H / 2), 0, 255, 0);

  camera_of(r->camera)->camera_mask = 1u << 4;
  green.hide(1u << 4);
  expect_rgb(frame_pixel(W / 2, H / 2), 255, 0, 0);
  green.show();
  green.stash();
  expect_rgb(frame_pixel(W / 2, H / 2), 255, 0, 0);
}

TEST_F(SceneGl, two_d_layers_draw_over_the_scene_with_corner_anchors) {
  card(r->render, 5, 5, {0, 1, 0, 1});
  CardMaker cm("hud");
  cm.set_frame(0, 0.2f, 0, 0.2f);
  cm.set_color({1, 0, 0, 1});
  NodePath hud = cm.generate();
  hud.reparent_to(r->anchor("a2dBottomLeft"));
  frame_pixel(0, 0);
  expect_rgb(pixel(1, H - 2), 255, 0, 0);  // bottom-left corner
  expect_rgb(pixel(W / 2, H / 2), 0, 255, 0);

  CardMaker px("px");
  px.set_frame(0, 4, -4, 0);  // 4 x 4 pixels from the top-left, z down
  px.set_color({0, 0, 1, 1});
  px.generate().reparent_to(r->pixel2d);
  frame_pixel(0, 0);
  expect_rgb(pixel(1, 1), 0, 0, 255);
  expect_rgb(pixel(5, 5), 0, 255, 0);
}

TEST_F(SceneGl, a_bounded_draw_backlog_draws_the_same_bytes_as_an_unbounded_one) {
  // Interleaved cards at depths that cross, half of them blended, and a 2-D layer on top:
  // every draw call a fence, one pending, against no bound at all.
  for (int i = 0; i < 40; ++i) {
    NodePath c = card(r->render, 6.0f + float((i * 7) % 13), 0.4f + 0.1f * float(i % 9),
                      {float(i % 3) / 2, float(i % 5) / 4, float(i % 7) / 6, i % 2 ? 1.0f : 0.6f});
    c.set_pos(-2.0f + 0.1f * float(i), 6.0f + float((i * 7) % 13), 1.5f - 0.08f * float(i));
    c.set_hpr(float(i * 11), float(i * 5), 0);
    if (i % 2 == 0) c.set_transparency(TransparencyMode::alpha);
  }
  for (int i = 0; i < 6; ++i) {
    CardMaker cm("hud");
    cm.set_frame(0, 0.1f + 0.05f * float(i), 0, 0.1f);
    cm.set_color({1, float(i) / 6, 0, 0.7f});
    NodePath hud = cm.generate();
    hud.reparent_to(r->anchor("a2dBottomLeft"));
    hud.set_transparency(TransparencyMode::alpha);
  }
  std::optional<util::Image> shots[2];
  r->bound_draw_backlog(0, 0);
  shots[0] = testsupport::shoot(*out);
  r->bound_draw_backlog(1, 1);
  shots[1] = testsupport::shoot(*out);
  ASSERT_TRUE(shots[0] && shots[1]);
  EXPECT_NE(testsupport::rgba_at(*shots[0], W / 2, H / 2), glm::ivec4(0, 0, 0, 255));
  const auto a = shots[0]->samples8(), b = shots[1]->samples8();
  EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end()));
}

TEST_F(SceneGl, draws_never_run_more_than_the_pending_fences_ahead) {
  DrawBacklog bounded(10, 2);
  size_t most = 0;
  for (int i = 0; i < 100; ++i) {
    bounded.drew(4);
    most = std::max(most, bounded.pending());
    ASSERT_LE(bounded.pending(), 2u) << i;
  }
  EXPECT_EQ(most, 2u);  // a fence every ten vertices, so the bound was reached
  DrawBacklog unbounded(0, 2);
  for (int i = 0; i < 100; ++i) unbounded.drew(1000);
  EXPECT_EQ(unbounded.pending(), 0u);
}

TEST_F(SceneGl, a_bounded_backlog_has_rasterised_all_but_its_newest_fences_work) {
  // Frames slow to rasterise (a long loop for every fragment), each inside a query and each a
  // fence's worth to a backlog of two fences: once `drew` returns, every frame before its two
  // newest fences is rasterised, so that frame's query answers without being waited for.
  NodePath slow = card(r->render, 5, 4, {1, 1, 1, 1});
  slow.set_shader(Shader::make("slow", R"(#version 330
uniform mat4 p3d_ModelViewProjectionMatrix;
in vec4 p3d_Vertex;
void main() { gl_Position = p3d_ModelViewProjectionMatrix * p3d_Vertex; }
)",
                               R"(#version 330
out vec4 o;
void main() {
  float a = 0.0;
  for (int i = 0; i < 3000; ++i) a += sin(float(i) * gl_FragCoord.x + gl_FragCoord.y);
  o = vec4(fract(a), 0.5, 0.5, 1.0);
}
)"),
                  1);
  DrawBacklog backlog(1, 2);
  std::vector<GLuint> queries(10);
  glGenQueries(GLsizei(queries.size()), queries.data());
  for (size_t i = 0; i < queries.size(); ++i) {
    glBeginQuery(GL_SAMPLES_PASSED, queries[i]);
    out->render_frame();
    glEndQuery(GL_SAMPLES_PASSED);
    backlog.drew(1);
    ASSERT_LE(backlog.pending(), 2u) << i;
    for (size_t done = 0; done + 2 <= i; ++done) {
      GLint available = GL_FALSE;
      glGetQueryObjectiv(queries[done], GL_QUERY_RESULT_AVAILABLE, &available);
      EXPECT_EQ(available, GL_TRUE) << "frame " << done << " after the fence of frame " << i;
    }
  }
  GLuint samples = 0;
  glGetQueryObjectuiv(queries.back(), GL_QUERY_RESULT, &samples);
  EXPECT_GT(samples, 0u);  // the frames drew the card
  glDeleteQueries(GLsizei(queries.size()), queries.data());
}

TEST_F(SceneGl, camera_tag_state_replaces_state_for_tagged_nodes) {
  NodePath c = card(r->render, 10, 1, {1, 1, 1, 1});
  c.set_tag("mode", "dark");
  Camera* cam = camera_of(r->camera);
  cam->tag_state_key = "mode";
  cam->set_tag_state("dark", RenderState::make(ColorScaleAttrib::make({0, 0, 1, 1}), 5));
  expect_rgb(frame_pixel(W / 2, H / 2), 0, 0, 255);
  cam->tag_state_key.clear();
  expect_rgb(frame_pixel(W / 2, H / 2), 255, 255, 255);
  cam->set_initial_state(RenderState::make(ColorScaleAttrib::make({1, 0, 0, 1}), 1));
  expect_rgb(frame_pixel(W / 2, H / 2), 255, 0, 0);
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

TEST_F(SceneGl, cube_and_array_textures_reach_shaders_as_inputs) {
  auto cube = std::make_shared<Texture>("cube");
  cube->setup_cube(1, Texture::Format::rgba8);
  for (int face = 0; face < 6; ++face)
    cube->write_texel(0, 0, face == 2 ? glm::vec4(0, 1, 0, 1) : glm::vec4(0, 0, 0, 1), face);
  auto layers = std::make_shared<Texture>("layers");
  layers->setup_2d_array(1, 1, 3, Texture::Format::rgba8);
  layers->write_texel(0, 0, {1, 0, 0, 1}, 1);
  auto shader = Shader::make("sample", R"(#version 330
uniform mat4 p3d_ModelViewProjectionMatrix;
in vec4 p3d_Vertex;
void main() { gl_Position = p3d_ModelViewProjectionMatrix * p3d_Vertex; }
)",
                             R"(#version 330
uniform samplerCube env;
uniform sampler2DArray stack;
uniform float layer;
out vec4 o;
void main() { o = texture(env, vec3(0.0, 1.0, 0.0)) + texture(stack, vec3(0.5, 0.5, layer)); }
)");
  NodePath c = card(r->render, 10, 1, {1, 1, 1, 1});
  c.set_shader(shader);
  c.set_shader_input("env", cube);
  c.set_shader_input("stack", layers);
  c.set_shader_input("layer", 1.0f);
  expect_rgb(frame_pixel(W / 2, H / 2), 255, 255, 0);  // +Y face green, layer 1 red
  c.set_shader_input("layer", 0.0f);
  expect_rgb(frame_pixel(W / 2, H / 2), 0, 255, 0);
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

constexpr const char* PASS_VERTEX = R"(#version 330
uniform mat4 p3d_ModelViewProjectionMatrix;
in vec4 p3d_Vertex;
void main() { gl_Position = p3d_ModelViewProjectionMatrix * p3d_Vertex; }
)";

TEST_F(SceneGl, matrix_arrays_fill_a_uniform_block_of_their_name) {
  auto shader = Shader::make("palette", R"(#version 330
uniform mat4 p3d_ModelViewProjectionMatrix;
layout(std140) uniform palette { mat4 joints[240]; };
in vec4 p3d_Vertex;
void main() { gl_Position = p3d_ModelViewProjectionMatrix * joints[200] * p3d_Vertex; }
)",
                             "#version 330\nout vec4 o;\nvoid main() { o = vec4(1.0); }\n");
  NodePath c = card(r->render, 10, 1, {1, 1, 1, 1});
  c.set_shader(shader);
  auto joints = std::make_shared<std::vector<glm::mat4>>(240, glm::mat4(1.0f));
  c.set_shader_input("palette", joints);
  expect_rgb(frame_pixel(W / 2, H / 2), 255, 255, 255);
  // Writing the shared array moves the card at the next frame: off to the right.
  (*joints)[200][3] = glm::vec4(2.5f, 0, 0, 1);
  expect_rgb(frame_pixel(W / 2, H / 2), 0, 0, 0);
  expect_rgb(pixel(W - 8, H / 2), 255, 255, 255);
}

// Blocks share one buffer that is refilled only when its rows change: each draw must still
// read its own matrices, in any interleaving, with a short input's tail as identity.
TEST_F(SceneGl, interleaved_matrix_blocks_each_read_their_own_rows) {
  auto shader = Shader::make("rows", PASS_VERTEX, R"(#version 330
layout(std140) uniform palette { mat4 joints[4]; };
out vec4 o;
void main() { o = vec4(joints[0][0].rg, joints[3][0].x, 1.0); }
)");
  auto red = std::make_shared<std::vector<glm::mat4>>(4, glm::mat4(0.0f));
  (*red)[0][0] = {1, 0, 0, 0};
  auto green = std::make_shared<std::vector<glm::mat4>>(1, glm::mat4(0.0f));
  (*green)[0][0] = {0, 1, 0, 0};  // rows 1 to 3 read as identity: blue from row 3
  const struct {
    float x;
    const Mat4Array* rows;
  } cards[] = {{-2.5f, &red}, {0.0f, &green}, {2.5f, &red}};
  for (int i = 0; i < 3; ++i) {
    NodePath c = card(r->render, 10, 0.5f, {1, 1, 1, 1});
    c.set_pos(cards[i].x, 10, 0);
    c.set_shader(shader);
    c.set_shader_input("palette", *cards[i].rows);
    c.set_bin("fixed", i);  // red, green, red again
  }
  expect_rgb(frame_pixel(10, H / 2), 255, 0, 0);
  expect_rgb(pixel(W / 2, H / 2), 0, 255, 255);
  expect_rgb(pixel(W - 11, H / 2), 255, 0, 0);
  // Changed in place, the rows reach the next frame.
  (*red)[0][0] = {0, 0, 0, 0};
  expect_rgb(frame_pixel(10, H / 2), 0, 0, 0);
  expect_rgb(pixel(W / 2, H / 2), 0, 255, 255);
  expect_rgb(pixel(W - 11, H / 2), 0, 0, 0);
}

// A vertex stage reading all four per-item matrices, declared as plain uniforms or as members
// of the item transforms block; its colour depends on each of them.
std::string item_matrices_vertex(bool block) {
  const std::string decl = R"(mat4 p3d_ModelViewProjectionMatrix;
mat4 p3d_ModelViewMatrix;
mat4 p3d_ModelMatrix;
mat3 p3d_NormalMatrix;
)";
  std::string uniforms;
  if (block) {
    uniforms = "layout(std140) uniform p3d_ItemTransforms {\n" + decl + "};\n";
  } else {
    for (size_t start = 0, end; (end = decl.find('\n', start)) != std::string::npos; start = end + 1)
      uniforms += "uniform " + decl.substr(start, end - start + 1);
  }
  return "#version 330\n" + uniforms + R"(in vec4 p3d_Vertex;
in vec3 p3d_Normal;
out vec3 v_colour;
void main() {
  gl_Position = p3d_ModelViewProjectionMatrix * p3d_Vertex;
  vec3 eye = (p3d_ModelViewMatrix * p3d_Vertex).xyz;
  vec3 world = (p3d_ModelMatrix * p3d_Vertex).xyz;
  v_colour = vec3(fract(world.x * 0.3), fract(-eye.z * 0.05), 0.5 + 0.5 * normalize(p3d_NormalMatrix * p3d_Normal).x);
}
)";
}

constexpr const char* ITEM_COLOUR_FRAGMENT = R"(#version 330
in vec3 v_colour;
out vec4 o;
void main() { o = vec4(v_colour, 1.0); }
)";

// Each item reads its own record of the block, whatever programs and blocks come between:
// the picture is the one plain uniforms give, pixel for pixel.
TEST_F(SceneGl, item_transforms_block_reads_what_plain_uniforms_read) {
  auto plain = Shader::make("plain", item_matrices_vertex(false), ITEM_COLOUR_FRAGMENT);
  auto block = Shader::make("block", item_matrices_vertex(true), ITEM_COLOUR_FRAGMENT);
  struct Placed {
    glm::vec3 pos, hpr;
    float scale;
  };
  const Placed placed[] = {{{-2.5f, 10, 1}, {30, 0, 0}, 1.0f},
                           {{0, 12, -1}, {0, 40, 10}, 0.7f},
                           {{2.5f, 9, 0.5f}, {-60, -20, 0}, 1.3f},
                           {{1, 14, 1.8f}, {0, 0, 45}, 0.5f}};
  std::vector<NodePath> cards;
  for (size_t i = 0; i < std::size(placed); ++i) {
    NodePath c = card(r->render, 0, 1, {1, 1, 1, 1});
    c.set_pos(placed[i].pos);
    c.set_hpr(placed[i].hpr);
    c.set_scale(placed[i].scale);
    c.set_bin("fixed", static_cast<int>(i));
    cards.push_back(c);
  }
  // A second geom under the last card: the same model matrix, the same record.
  NodePath twin = card(cards.back(), 0, 0.5f, {1, 1, 1, 1});
  twin.set_pos(0, -0.1f, 0);
  for (auto& c : cards) c.set_shader(plain);
  const util::Image expected = *testsupport::shoot(*out);
  const struct {
    const char* name;
    std::vector<bool> block;  // per card
  } cases[] = {{"all from the block", {true, true, true, true}},
               {"programs alternating", {true, false, true, false}},
               {"block after plain", {false, true, false, true}}};
  for (const auto& c : cases) {
    for (size_t i = 0; i < cards.size(); ++i) cards[i].set_shader(c.block[i] ? block : plain);
    const util::Image got = *testsupport::shoot(*out);
    int differing = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        for (int ch = 0; ch < 3; ++ch) differing += got.at(x, y, ch) != expected.at(x, y, ch);
    EXPECT_EQ(differing, 0) << c.name;
  }
}

// A block binding that last held an item's record, of the same size, is bound again for a
// block that reads identity rows.
TEST_F(SceneGl, a_block_after_an_item_record_reads_its_own_rows) {
  auto placed = Shader::make("placed", R"(#version 330
layout(std140) uniform p3d_ItemTransforms { mat4 p3d_ModelViewProjectionMatrix; };
in vec4 p3d_Vertex;
void main() { gl_Position = p3d_ModelViewProjectionMatrix * p3d_Vertex; }
)",
                             "#version 330\nout vec4 o;\nvoid main() { o = vec4(1.0, 0.0, 0.0, 1.0); }\n");
  auto palette = Shader::make("palette", R"(#version 330
uniform mat4 p3d_ModelViewProjectionMatrix;
layout(std140) uniform palette { mat4 joints[1]; };
in vec4 p3d_Vertex;
void main() { gl_Position = p3d_ModelViewProjectionMatrix * joints[0] * p3d_Vertex; }
)",
                              "#version 330\nout vec4 o;\nvoid main() { o = vec4(1.0); }\n");
  NodePath first = card(r->render, 10, 1, {1, 1, 1, 1});
  first.set_pos(-2.5f, 10, 0);
  first.set_shader(placed);
  first.set_bin("fixed", 0);
  NodePath second = card(r->render, 10, 1, {1, 1, 1, 1});
  second.set_shader(palette);  // no input: identity joints
  second.set_bin("fixed", 1);
  expect_rgb(frame_pixel(W / 2 - 22, H / 2), 255, 0, 0);
  expect_rgb(pixel(W / 2, H / 2), 255, 255, 255);
}

// A square of half size 1 in the X-Z plane from two arrays, positions in one and colours in
// the other, with these 32-bit indices: a layout of its own beside the cards'.
NodePath two_array_square(const NodePath& parent, glm::vec4 colour, std::vector<uint32_t> indices) {
  VertexArrayFormat positions;
  positions.add_column("vertex", 3, NumericType::float32, ColumnContents::point);
  VertexArrayFormat colours;
  colours.add_column("color", 4, NumericType::float32, ColumnContents::color);
  auto data = std::make_shared<VertexData>("square", VertexFormat::make({positions, colours}));
  data->set_num_rows(4);
  const glm::vec2 corners[] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (int i = 0; i < 4; ++i) {
    data->set_value("vertex", i, glm::vec4(corners[i].x, 0, corners[i].y, 1));
    data->set_value("color", i, colour);
  }
  auto geom = std::make_shared<Geom>(data);
  geom->set_indices(std::move(indices));
  auto payload = std::make_unique<GeomNode>();
  payload->add_geom(geom);
  return parent.attach_new_node(std::move(payload), "square");
}

// Geoms of one layout draw through one vertex array with their buffers swapped in: each must
// still read its own rows and indices, with geoms of another layout drawn between them.
TEST_F(SceneGl, geoms_sharing_a_layout_each_read_their_own_buffers) {
  r->render.set_shader_off();
  const struct {
    float x;
    glm::vec4 colour;
    bool two_arrays;
  } placed[] = {{-3.0f, {1, 0, 0, 1}, false},
                {-1.5f, {0, 1, 0, 1}, false},
                {0.0f, {0, 0, 1, 1}, true},
                {1.5f, {1, 1, 0, 1}, true},
                {3.0f, {1, 0, 1, 1}, false}};
  for (size_t i = 0; i < std::size(placed); ++i) {
    const auto& p = placed[i];
    // The yellow square keeps only its upper left half: the blue one's first triangle is the
    // other half.
    std::vector<uint32_t> indices{0, 2, 3};
    if (p.colour.b > 0) indices = {0, 1, 2, 0, 2, 3};
    NodePath n =
        p.two_arrays ? two_array_square(r->render, p.colour, indices) : card(r->render, 0, 1, p.colour);
    n.set_pos(p.x, 12, 0);
    n.set_scale(0.5f);
    n.set_bin("fixed", static_cast<int>(i));
  }
  frame_pixel(0, 0);
  const float px_per_unit = 22.0f / 2.5f * 10.0f / 12.0f;  // 40-degree lens at distance 12
  for (const auto& p : placed) {
    const int x = W / 2 + static_cast<int>(std::lround(p.x * px_per_unit));
    expect_rgb(pixel(x - 2, H / 2 - 2), static_cast<int>(p.colour.r * 255),
               static_cast<int>(p.colour.g * 255), static_cast<int>(p.colour.b * 255));
  }
  const int yellow_x = W / 2 + static_cast<int>(std::lround(1.5f * px_per_unit));
  expect_rgb(pixel(yellow_x + 2, H / 2 + 2), 0, 0, 0);
}

TEST_F(SceneGl, a_lights_shadow_map_is_compared_on_sampling) {
  auto shader = Shader::make("shadowed", PASS_VERTEX, R"(#version 330
struct Light { vec4 color; sampler2DShadow shadowMap; mat4 shadowViewMatrix; };
uniform Light p3d_LightSource[2];
out vec4 o;
void main() { o = vec4(vec3(texture(p3d_LightSource[0].shadowMap, vec3(0.5, 0.5, 0.5))), 1.0); }
)");
  NodePath sun = make_light(r->render, "sun", Light::Type::directional);
  r->render.set_light(sun);
  NodePath c = card(r->render, 10, 1, {1, 1, 1, 1});
  c.set_shader(shader);
  expect_rgb(frame_pixel(W / 2, H / 2), 255, 255, 255);  // no map: nothing is in shadow
  auto map = Texture::make_2d("map", 1, 1, Texture::Format::depth24);
  map->write_texel(0, 0, glm::vec4(0.25f));  // an occluder nearer than the sampled depth
  light_of(sun)->shadow_map = map;
  expect_rgb(frame_pixel(W / 2, H / 2), 0, 0, 0);
}

// What the renderer skips as already sent must still follow every change: values changed
// between frames, arrays changed in place, and texture units another program used meanwhile.
TEST_F(SceneGl, inputs_changed_between_frames_reach_the_draw) {
  auto shader = Shader::make("pick", PASS_VERTEX, R"(#version 330
uniform vec4 tints[2];
out vec4 o;
void main() { o = tints[1]; }
)");
  NodePath c = card(r->render, 10, 1, {1, 1, 1, 1});
  c.set_shader(shader);
  auto tints = std::make_shared<std::vector<glm::vec4>>(2, glm::vec4(0, 0, 0, 1));
  (*tints)[1] = {0, 1, 0, 1};
  c.set_shader_input("tints", tints);
  expect_rgb(frame_pixel(W / 2, H / 2), 0, 255, 0);
  (*tints)[1] = {1, 0, 0, 1};
  expect_rgb(frame_pixel(W / 2, H / 2), 255, 0, 0);

  // A light's colour, read again each frame.
  NodePath lit = card(r->render, 5, 0.3f, {1, 1, 1, 1});
  lit.set_pos(-1.2f, 5, 0);
  NodePath sun = make_light(r->render, "sun", Light::Type::directional);
  light_of(sun)->color = {0.5f, 0.5f, 0.5f, 1};
  lit.set_light(sun);
  frame_pixel(0, 0);
  const int x = 11;  // 1.2 units left at distance 5 on the 40-degree lens
  expect_rgb(pixel(x, H / 2), 128, 128, 128, 4);
  light_of(sun)->color = {1, 0.25f, 0, 1};
  frame_pixel(0, 0);
  expect_rgb(pixel(x, H / 2), 255, 64, 0, 4);
}

TEST_F(SceneGl, texture_units_follow_the_program_drawing) {
  // Two programs whose samplers share unit 0, drawn A, B, A in one pass with A's inputs
  // unchanged: A's second card must not keep B's texture.
  auto red = Texture::make_2d("red", 1, 1, Texture::Format::rgba8);
  red->write_texel(0, 0, {1, 0, 0, 1});
  auto green = Texture::make_2d("green", 1, 1, Texture::Format::rgba8);
  green->write_texel(0, 0, {0, 1, 0, 1});
  auto sampled = Shader::make("sampled", PASS_VERTEX, R"(#version 330
uniform sampler2D tex_a;
out vec4 o;
void main() { o = texture(tex_a, vec2(0.5)); }
)");
  NodePath a_group = r->render.attach_new_node("a");
  a_group.set_shader(sampled);
  a_group.set_shader_input("tex_a", red);
  NodePath first = card(a_group, 10, 1, {1, 1, 1, 1});
  first.set_pos(-2.5f, 10, 0);
  first.set_bin("fixed", 0);
  NodePath middle = card(r->render, 10, 1, {1, 1, 1, 1});
  middle.set_shader_off();
  middle.set_texture(green);
  middle.set_bin("fixed", 1);
  NodePath last = card(a_group, 10, 1, {1, 1, 1, 1});
  last.set_pos(2.5f, 10, 0);
  last.set_bin("fixed", 2);
  frame_pixel(0, 0);
  const int step = 22;  // 2.5 units at distance 10 on the 40-degree lens
  expect_rgb(pixel(W / 2 - step, H / 2), 255, 0, 0);
  expect_rgb(pixel(W / 2, H / 2), 0, 255, 0);
  expect_rgb(pixel(W / 2 + step, H / 2), 255, 0, 0);
}

// One point at the given place under `parent`.
NodePath point_at(const NodePath& parent, glm::vec3 pos) {
  VertexArrayFormat a;
  a.add_column("vertex", 3, NumericType::float32, ColumnContents::point);
  auto data = std::make_shared<VertexData>("point", VertexFormat::make({a}));
  data->set_num_rows(1);
  data->set_value("vertex", 0, glm::vec4(pos, 1.0f));
  auto payload = std::make_unique<GeomNode>();
  payload->add_geom(std::make_shared<Geom>(data, PrimitiveType::points));
  NodePath np = parent.attach_new_node(std::move(payload), "point");
  np.set_light_off();
  return np;
}

TEST_F(SceneGl, points_draw_at_their_point_size) {
  // One unit per pixel: a point on a pixel's corner, sized 2, covers 2 x 2 pixels; one on a
  // pixel's centre, sized 1 or 3, covers 1 or 3 x 3.
  auto lens = std::make_unique<OrthographicLens>();
  lens->set_film_size({static_cast<float>(W), static_cast<float>(H)});
  lens->set_near_far(-100.0f, 100.0f);
  NodePath cam = make_camera(r->render, "pixels", std::move(lens));
  camera_of(cam)->scene = r->render;
  r->main_region()->camera = cam;
  auto plain =
      Shader::make("plain", PASS_VERTEX, "#version 330\nout vec4 o;\nvoid main() { o = vec4(1.0); }\n");
  const struct {
    const char* what;
    std::shared_ptr<Shader> shader;  // null: shader off; plain: one that does not write gl_PointSize
    bool shader_off;
    float size;  // 0: no attribute
    float offset;
    int covered;
  } cases[] = {
      {"unlit, 2 px", nullptr, true, 2.0f, 0.0f, 4},
      {"unlit, no size", nullptr, true, 0.0f, 0.5f, 1},
      {"unlit, 3 px", nullptr, true, 3.0f, 0.5f, 9},
      {"default shader, 2 px", nullptr, false, 2.0f, 0.0f, 4},
      {"own shader, 2 px", plain, false, 2.0f, 0.0f, 4},
  };
  for (const auto& c : cases) {
    NodePath p = point_at(r->render, {c.offset, 0.0f, c.offset});
    if (c.shader_off) p.set_shader_off();
    if (c.shader) p.set_shader(c.shader);
    if (c.size > 0.0f) p.set_point_size(c.size);
    shot = testsupport::shoot(*out);
    ASSERT_TRUE(shot);
    int lit = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) lit += pixel(x, y).r > 128 ? 1 : 0;
    EXPECT_EQ(lit, c.covered) << c.what;
    p.remove_node();
  }
}

}  // namespace
}  // namespace engine

#include <thread>

namespace engine {
namespace {

TEST_F(SceneGl, vertex_data_built_on_a_worker_uploads_at_first_draw) {
  std::shared_ptr<Geom> geom;
  std::thread worker([&] {
    VertexArrayFormat a;
    a.add_column("vertex", 3, NumericType::float32, ColumnContents::point);
    a.add_column("color", 4, NumericType::uint8, ColumnContents::color);
    auto data = std::make_shared<VertexData>("worker", VertexFormat::make({a}));
    data->set_num_rows(4);
    const glm::vec3 corners[4] = {{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}};
    for (int i = 0; i < 4; ++i) {
      data->set_value("vertex", i, glm::vec4(corners[i], 1));
      data->set_value("color", i, {1, 0, 1, 1});
    }
    geom = std::make_shared<Geom>(data);
    geom->set_indices(std::vector<uint32_t>{0, 1, 2, 0, 2, 3});
  });
  worker.join();
  auto payload = std::make_unique<GeomNode>();
  payload->add_geom(geom);
  NodePath np = r->render.attach_new_node(std::move(payload), "from-worker");
  np.set_pos(0, 10, 0);
  EXPECT_TRUE(geom->vertex_data()->has_ram());
  expect_rgb(frame_pixel(W / 2, H / 2), 255, 0, 255);
  EXPECT_FALSE(geom->vertex_data()->has_ram());        // dropped after the upload
  expect_rgb(frame_pixel(W / 2, H / 2), 255, 0, 255);  // and still drawn
}

}  // namespace
}  // namespace engine
