#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "engine/gfx/filter_manager.h"
#include "engine/gfx/graphics.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/gfx/screenshot.h"
#include "engine/gfx/shader.h"
#include "engine/gfx/texture.h"
#include "engine/scene/camera.h"
#include "engine/scene/card_maker.h"
#include "engine/scene/geom.h"
#include "engine/scene/light.h"
#include "engine/scene/render_attribs.h"
#include "engine/scene/render_state.h"
#include "tests/support/gl_fixture.h"

namespace engine {
namespace {

using testsupport::expect_rgb;

constexpr int WINDOW_W = 64;
constexpr int WINDOW_H = 48;

class GraphicsGl : public testing::Test {
 protected:
  void SetUp() override {
    out = testsupport::open_offscreen(WINDOW_W, WINDOW_H);
    out->set_clear_color({0, 0, 0, 1});
    r = std::make_unique<SceneRenderer>(*out);
  }

  Graphics& gfx() { return r->graphics(); }

  static NodePath card(const NodePath& parent, float y, float half, glm::vec4 colour) {
    CardMaker cm("card");
    cm.set_frame(-half, half, -half, half);
    cm.set_color(colour);
    NodePath c = cm.generate();
    c.reparent_to(parent);
    c.set_pos(0, y, 0);
    return c;
  }

  // A camera of its own scene, looking at a full-view card of one colour.
  struct Stage {
    NodePath root;
    NodePath camera;
    NodePath card;
  };
  static Stage stage(glm::vec4 colour) {
    Stage s;
    s.root = NodePath("stage");
    s.camera = make_camera(s.root, "cam");
    camera_of(s.camera)->scene = s.root;
    s.card = card(s.root, 5, 100, colour);
    return s;
  }

  // Seen from straight above through an orthographic lens 20 units wide: world x maps
  // linearly to window columns (`column`), world y to rows (`row`, north at the top).
  void look_down() {
    camera_of(r->camera)->set_lens(std::make_unique<OrthographicLens>());
    auto* lens = camera_of(r->camera)->lens_as<OrthographicLens>();
    lens->set_film_size({20.0f, 20.0f});
    lens->set_near_far(1.0f, 100.0f);
    r->camera.set_pos(0, 0, 30);
    r->camera.set_hpr(0, -90, 0);
  }
  static int column(float x) { return static_cast<int>((x / 20.0f + 0.5f) * WINDOW_W); }
  static int row(float y) { return static_cast<int>((0.5f - y / 20.0f) * WINDOW_H); }

  // Lit where the first light's shadow map passes, dim where it does not.
  static std::shared_ptr<Shader> shadow_receiver() {
    return Shader::make("shadowed", R"(#version 330
struct Light { vec4 color; sampler2DShadow shadowMap; mat4 shadowViewMatrix; };
uniform Light p3d_LightSource[1];
uniform mat4 p3d_ModelViewProjectionMatrix;
uniform mat4 p3d_ModelViewMatrix;
in vec4 p3d_Vertex;
out vec4 shadow_coord;
void main() {
  gl_Position = p3d_ModelViewProjectionMatrix * p3d_Vertex;
  shadow_coord = p3d_LightSource[0].shadowViewMatrix * (p3d_ModelViewMatrix * p3d_Vertex);
}
)",
                        R"(#version 330
struct Light { vec4 color; sampler2DShadow shadowMap; mat4 shadowViewMatrix; };
uniform Light p3d_LightSource[1];
in vec4 shadow_coord;
out vec4 o;
void main() {
  vec3 p = shadow_coord.xyz / shadow_coord.w;
  float lit = texture(p3d_LightSource[0].shadowMap, vec3(p.xy, p.z - 0.002));
  o = vec4(vec3(0.2 + 0.8 * lit), 1.0);
}
)");
  }

  glm::ivec4 window_pixel(int x, int y) { return testsupport::rgba_at(*screenshot(*out), x, y); }

  std::unique_ptr<MainOutput> out;
  std::unique_ptr<SceneRenderer> r;
};

void expect_rgb(const glm::vec4& got, glm::vec3 want, float tol = 0.02f) {
  EXPECT_NEAR(got.r, want.r, tol);
  EXPECT_NEAR(got.g, want.g, tol);
  EXPECT_NEAR(got.b, want.b, tol);
}

TEST_F(GraphicsGl, scene_drawn_into_a_buffer_shows_on_the_window_quad_under_the_2d_layers) {
  card(r->render, 10, 1, {1, 0, 0, 1});
  FilterManager fm(*r);
  auto colour = std::make_shared<Texture>("scene");
  auto depth = std::make_shared<Texture>("depth");
  NodePath quad = fm.render_scene_into(colour, depth);
  ASSERT_FALSE(quad.is_empty());
  ASSERT_EQ(fm.buffers.size(), 1u);
  EXPECT_EQ(fm.buffers[0]->sort(), -9);
  EXPECT_EQ(fm.nextsort, -8);
  EXPECT_EQ(colour->width(), WINDOW_W);
  EXPECT_EQ(depth->format(), Texture::Format::depth24);
  fm.buffers[0]->set_clear_color({0, 0, 1, 1});
  // A 2-D marker in the top-left corner of the window.
  CardMaker cm("marker");
  cm.set_frame(-1, -0.8f, 0.8f, 1);
  cm.set_color({0, 1, 0, 1});
  cm.generate().reparent_to(r->render2d);

  out->render_frame();
  expect_rgb(window_pixel(WINDOW_W / 2, WINDOW_H / 2), 255, 0, 0);
  expect_rgb(window_pixel(WINDOW_W - 2, WINDOW_H - 2), 0, 0, 255);  // the buffer's clear
  expect_rgb(window_pixel(1, 1), 0, 255, 0);
  // The camera now draws only into the buffer.
  EXPECT_EQ(r->main_region()->camera, quad.get_parent().find("**/filter-base_camera"));

  fm.cleanup();
  EXPECT_TRUE(fm.buffers.empty());
  EXPECT_EQ(r->main_region()->camera, r->camera);
  EXPECT_TRUE(gfx().buffers().empty());
  out->render_frame();
  expect_rgb(window_pixel(WINDOW_W / 2, WINDOW_H / 2), 255, 0, 0);
  expect_rgb(window_pixel(WINDOW_W - 2, WINDOW_H - 2), 0, 0, 0);  // the window's own clear again
}

TEST_F(GraphicsGl, two_pass_post_effect_reaches_the_window_and_sorts_rise_per_buffer) {
  card(r->render, 10, 2, {1, 0, 0, 1});
  FilterManager fm(*r);
  auto scene = std::make_shared<Texture>("scene");
  NodePath final_quad = fm.render_scene_into(scene, nullptr, {true, true, 0});
  auto half = std::make_shared<Texture>("half");
  NodePath pass = fm.render_quad_into(half, 2);
  ASSERT_FALSE(pass.is_empty());
  // Pass one: a box blur of the scene at half size; pass two (the window quad) inverts it.
  pass.set_shader(Shader::make("blur", R"(#version 330
in vec4 p3d_Vertex;
in vec2 p3d_MultiTexCoord0;
uniform mat4 p3d_ModelViewProjectionMatrix;
out vec2 uv;
void main() { gl_Position = p3d_ModelViewProjectionMatrix * p3d_Vertex; uv = p3d_MultiTexCoord0; }
)",
                               R"(#version 330
uniform sampler2D src;
in vec2 uv;
out vec4 o;
void main() {
  vec4 sum = vec4(0.0);
  for (int i = -2; i <= 2; ++i) sum += texture(src, uv + vec2(float(i) / 16.0, 0.0));
  o = sum / 5.0;
}
)"));
  pass.set_shader_input("src", scene);
  final_quad.set_shader(Shader::make("invert", R"(#version 330
in vec4 p3d_Vertex;
in vec2 p3d_MultiTexCoord0;
uniform mat4 p3d_ModelViewProjectionMatrix;
out vec2 uv;
void main() { gl_Position = p3d_ModelViewProjectionMatrix * p3d_Vertex; uv = p3d_MultiTexCoord0; }
)",
                                     R"(#version 330
uniform sampler2D src;
in vec2 uv;
out vec4 o;
void main() { o = vec4(1.0 - texture(src, uv).rgb, 1.0); }
)"));
  final_quad.set_shader_input("src", half);

  ASSERT_EQ(fm.buffers.size(), 2u);
  EXPECT_EQ(fm.buffers[1]->sort(), -8);
  EXPECT_EQ(fm.nextsort, -7);
  EXPECT_EQ(half->width(), WINDOW_W / 2);
  EXPECT_EQ(half->height(), WINDOW_H / 2);
  EXPECT_EQ(fm.buffers[1]->size_divisor(), 2);
  EXPECT_EQ(scene->format(), Texture::Format::rgba16f);

  out->render_frame();
  // Far from the red card: black inverted. Its centre: red blurred with red, inverted.
  expect_rgb(window_pixel(2, 2), 255, 255, 255);
  expect_rgb(window_pixel(WINDOW_W / 2, WINDOW_H / 2), 0, 255, 255, 6);
  // At the card's edge the blur mixes red with black.
  bool blended = false;
  for (int x = 0; x < WINDOW_W; ++x) {
    const int red_left = 255 - window_pixel(x, WINDOW_H / 2).r;
    blended = blended || (red_left > 30 && red_left < 225);
  }
  EXPECT_TRUE(blended);
}

TEST_F(GraphicsGl, a_rebuilt_chain_owns_the_window_region_whatever_order_the_old_one_goes) {
  auto first = std::make_unique<FilterManager>(*r);
  ASSERT_FALSE(first->render_scene_into(std::make_shared<Texture>("a")).is_empty());
  first->cleanup();
  FilterManager second(*r);
  NodePath quad = second.render_scene_into(std::make_shared<Texture>("b"));
  ASSERT_FALSE(quad.is_empty());
  EXPECT_EQ(second.buffers[0]->sort(), -9);
  const NodePath wrapped = r->main_region()->camera;
  EXPECT_NE(wrapped, r->camera);
  first.reset();  // its clean-up ran already and must not take the region back
  EXPECT_EQ(r->main_region()->camera, wrapped);
  EXPECT_EQ(gfx().buffers().size(), 1u);
  // A manager made while another still wraps the window still hands back the real camera.
  FilterManager third(*r);
  second.cleanup();
  ASSERT_FALSE(third.render_scene_into(std::make_shared<Texture>("c")).is_empty());
  third.cleanup();
  EXPECT_EQ(r->main_region()->camera, r->camera);
  EXPECT_TRUE(gfx().buffers().empty());
}

TEST_F(GraphicsGl, buffer_sampled_by_a_lower_sort_shows_last_frame_by_a_higher_this_frame) {
  // Buffer "source" clears to a colour that changes every frame; "reader" shows its texture
  // on a card and copies what it drew to RAM.
  auto source_tex = std::make_shared<Texture>("source");
  auto source = gfx().make_buffer("source", 8, 8, {}, -3);
  ASSERT_TRUE(source);
  ASSERT_TRUE(source->add_render_texture(source_tex, RenderTexturePlane::color));

  Stage reader_stage = stage({1, 1, 1, 1});
  reader_stage.card.set_texture(source_tex);
  reader_stage.card.set_shader_off();
  auto seen = std::make_shared<Texture>("seen");
  auto reader = gfx().make_buffer("reader", 8, 8, {}, -5);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->add_render_texture(seen, RenderTexturePlane::color, RenderTextureMode::copy_ram));
  reader->make_display_region(reader_stage.camera);

  source->set_clear_color({1, 0, 0, 1});
  out->render_frame();
  source->set_clear_color({0, 1, 0, 1});
  out->render_frame();
  expect_rgb(*seen->read_texel(4, 4), {1, 0, 0});  // the reader ran first: last frame's red

  source->set_sort(-7);
  source->set_clear_color({0, 0, 1, 1});
  out->render_frame();
  expect_rgb(*seen->read_texel(4, 4), {0, 0, 1});

  // An inactive buffer keeps its last picture.
  source->set_active(false);
  source->set_clear_color({1, 1, 0, 1});
  out->render_frame();
  expect_rgb(*seen->read_texel(4, 4), {0, 0, 1});

  // Clears can be switched off: the card is drawn over what the last render left.
  reader_stage.card.hide();
  reader->clear_color_active = false;
  reader->set_clear_color({1, 0, 1, 1});
  out->render_frame();
  expect_rgb(*seen->read_texel(4, 4), {0, 0, 1});
  reader->clear_color_active = true;
  out->render_frame();
  expect_rgb(*seen->read_texel(4, 4), {1, 0, 1});
}

TEST_F(GraphicsGl, multisampled_buffer_resolves_colour_and_depth_and_refusals_are_detectable) {
  Stage s = stage({0, 1, 0, 1});
  auto colour = std::make_shared<Texture>("msaa-colour");
  auto depth = std::make_shared<Texture>("msaa-depth");
  auto buffer = gfx().make_buffer("msaa", 16, 16, {true, true, 4}, 1);
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer->multisamples(), 4);
  ASSERT_TRUE(buffer->add_render_texture(colour, RenderTexturePlane::color, RenderTextureMode::copy_ram));
  ASSERT_TRUE(buffer->add_render_texture(depth, RenderTexturePlane::depth, RenderTextureMode::copy_ram));
  buffer->make_display_region(s.camera);
  out->render_frame();
  EXPECT_EQ(colour->format(), Texture::Format::rgba16f);
  expect_rgb(*colour->read_texel(8, 8), {0, 1, 0});
  // The card's depth, not the cleared 1.0.
  const float d = depth->read_texel(8, 8)->r;
  EXPECT_GT(d, 0.0f);
  EXPECT_LT(d, 0.999f);
  // A diagonal edge in the multisampled picture resolves to in-between values.
  s.card.set_r(45.0f);
  s.card.set_scale(0.02f);
  out->render_frame();
  bool partial = false;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const float g = colour->read_texel(x, y)->g;
      partial = partial || (g > 0.1f && g < 0.9f);
    }
  EXPECT_TRUE(partial);

  // Without a texture the resolve lands in the buffer's own storage, which readbacks use.
  auto plain = gfx().make_buffer("msaa-plain", 8, 8, {false, true, 4}, 2);
  ASSERT_TRUE(plain);
  plain->set_clear_color({1, 0, 1, 1});
  out->render_frame();
  const auto shot = gfx().screenshot(*plain);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->at(4, 4, 0), 255u);
  EXPECT_EQ(shot->at(4, 4, 1), 0u);

  EXPECT_EQ(gfx().make_buffer("too-many", 16, 16, {false, true, 4096}, 0), nullptr);
  EXPECT_EQ(gfx().buffers().size(), 2u);
}

TEST_F(GraphicsGl, window_buffers_follow_the_window_size_divided) {
  auto buffer = gfx().make_window_buffer("half", 3, {}, 0);
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer->width(), WINDOW_W / 3);
  EXPECT_EQ(buffer->height(), WINDOW_H / 3);
  auto tiny = gfx().make_window_buffer("tiny", 1000, {}, 0);
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->width(), 1);
  EXPECT_EQ(tiny->height(), 1);
}

TEST_F(GraphicsGl, outputs_enumerate_in_sort_order_with_their_drawing_regions_and_cameras) {
  Stage s = stage({1, 1, 1, 1});
  auto late = gfx().make_buffer("late", 4, 4, {}, 8000);
  auto early = gfx().make_buffer("early", 4, 4, {}, -20);
  auto region = early->make_display_region(s.camera, 3);
  auto idle = early->make_display_region(s.camera, 1);
  idle->active = false;
  Stage off = stage({1, 1, 1, 1});
  camera_of(off.camera)->active = false;
  early->make_display_region(off.camera, 2);

  const auto outputs = gfx().outputs();
  ASSERT_EQ(outputs.size(), 3u);
  EXPECT_EQ(outputs[0]->name(), "early");
  EXPECT_EQ(outputs[1]->name(), "window");
  EXPECT_EQ(outputs[2]->name(), "late");
  const auto drawing = outputs[0]->active_display_regions();
  ASSERT_EQ(drawing.size(), 1u);
  EXPECT_EQ(drawing[0], region);
  EXPECT_EQ(drawing[0]->camera, s.camera);
  ASSERT_EQ(outputs[1]->active_display_regions().size(), 1u);
  EXPECT_EQ(outputs[1]->active_display_regions()[0]->camera, r->camera);

  gfx().remove_buffer(late);
  gfx().remove_buffer(late);  // harmless
  EXPECT_FALSE(late->is_valid());
  EXPECT_EQ(gfx().outputs().size(), 2u);
}

TEST_F(GraphicsGl, plane_in_a_directional_lights_shadow_is_darker_than_outside_it) {
  look_down();

  auto shader = shadow_receiver();
  r->render.set_shader(shader);
  r->render.set_two_sided(true);
  NodePath plane = card(r->render, 0, 8, {1, 1, 1, 1});
  plane.set_hpr(0, -90, 0);
  NodePath block = card(r->render, 0, 2, {1, 1, 1, 1});
  block.set_pos(-3, 0, 5);
  block.set_hpr(0, -90, 0);

  // Travelling down at 45 degrees toward +x: the block's shadow falls 5 units east of it.
  NodePath sun = make_light(r->render, "sun", Light::Type::directional);
  sun.set_hpr(-90, -45, 0);
  r->render.set_light(sun);
  NodePath sun_cam = light_camera(sun);
  ASSERT_FALSE(sun_cam.is_empty());
  EXPECT_EQ(light_camera(sun), sun_cam);  // made once
  auto* sun_lens = camera_of(sun_cam)->lens_as<OrthographicLens>();
  ASSERT_NE(sun_lens, nullptr);
  sun_lens->set_film_size({24.0f, 24.0f});
  sun_lens->set_near_far(-50.0f, 50.0f);
  ASSERT_TRUE(gfx().set_shadow_caster(sun, true, 256));
  EXPECT_TRUE(gfx().is_shadow_caster(sun));
  auto shadow = gfx().shadow_buffer(sun);
  ASSERT_TRUE(shadow);
  EXPECT_EQ(shadow->width(), 256);
  EXPECT_LT(shadow->sort(), -9);
  EXPECT_EQ(light_of(sun)->shadow_map, shadow->texture(RenderTexturePlane::depth));

  out->render_frame();
  const int shaded = window_pixel(column(2), WINDOW_H / 2).r;
  const int open = window_pixel(column(6), WINDOW_H / 2).r;
  const int open_west = window_pixel(column(-6.5f), WINDOW_H / 2).r;
  EXPECT_LT(shaded, 80);
  EXPECT_GT(open, 200);
  EXPECT_GT(open_west, 200);

  // The shadow camera follows the light: turned to fall westward, the shadow moves there.
  sun.set_hpr(90, -45, 0);
  out->render_frame();
  EXPECT_GT(window_pixel(column(2), WINDOW_H / 2).r, 200);
  EXPECT_LT(window_pixel(column(-8 + 0.5f), WINDOW_H / 2).r, 80);

  // Casters draw through the shadow camera's initial state: one whose shader writes no
  // depth leaves nothing in shadow.
  camera_of(sun_cam)->set_initial_state(RenderState::make(
      ShaderAttrib::make(Shader::make("no-caster", R"(#version 330
uniform mat4 p3d_ModelViewProjectionMatrix;
in vec4 p3d_Vertex;
void main() { gl_Position = p3d_ModelViewProjectionMatrix * p3d_Vertex; }
)",
                                      "#version 330\nout vec4 o;\nvoid main() { discard; }\n")),
      1));
  out->render_frame();
  EXPECT_GT(window_pixel(column(-8 + 0.5f), WINDOW_H / 2).r, 200);

  ASSERT_TRUE(gfx().set_shadow_caster(sun, false));
  EXPECT_EQ(light_of(sun)->shadow_map, nullptr);
  EXPECT_FALSE(shadow->is_valid());
  EXPECT_FALSE(gfx().set_shadow_caster(make_light(r->render, "bulb", Light::Type::point), true, 64));
}

TEST_F(GraphicsGl, removed_light_drops_its_shadow_buffer) {
  NodePath sun = make_light(r->render, "sun", Light::Type::directional);
  ASSERT_TRUE(gfx().set_shadow_caster(sun, true, 32));
  auto shadow = gfx().shadow_buffer(sun);
  sun.remove_node();
  out->render_frame();
  EXPECT_FALSE(shadow->is_valid());
  EXPECT_TRUE(gfx().buffers().empty());
}

TEST_F(GraphicsGl, shadow_map_kept_or_layered_is_the_map_a_whole_draw_makes) {
  look_down();
  r->render.set_shader(shadow_receiver());
  r->render.set_two_sided(true);
  NodePath plane = card(r->render, 0, 8, {1, 1, 1, 1});
  plane.set_hpr(0, -90, 0);
  // Casters 5 units up; the sun travels down at 45 degrees toward +x, so each shadow falls
  // 5 units east of its caster.
  auto caster = [&](float x, float y) {
    NodePath c = card(r->render, 0, 1, {1, 1, 1, 1});
    c.set_pos(x, y, 5);
    c.set_hpr(0, -90, 0);
    return c;
  };
  NodePath still = caster(2, 5);
  NodePath sun = make_light(r->render, "sun", Light::Type::directional);
  sun.set_hpr(-90, -45, 0);
  r->render.set_light(sun);
  // Casters draw with a program that reads nothing but their matrices, as a pipeline's depth
  // pass does; a map drawn with anything else is drawn whole every frame.
  camera_of(light_camera(sun))
      ->set_initial_state(
          RenderState::make(ShaderAttrib::make(Shader::make("depth", R"(#version 330
uniform mat4 p3d_ModelViewProjectionMatrix;
in vec4 p3d_Vertex;
void main() { gl_Position = p3d_ModelViewProjectionMatrix * p3d_Vertex; }
)",
                                                            "#version 330\nvoid main() {}\n")),
                            1));
  auto* sun_lens = camera_of(light_camera(sun))->lens_as<OrthographicLens>();
  sun_lens->set_film_size({24.0f, 24.0f});
  sun_lens->set_near_far(-50.0f, 50.0f);
  ASSERT_TRUE(gfx().set_shadow_caster(sun, true, 128));
  auto map = gfx().shadow_buffer(sun);
  using Draw = OffscreenBuffer::DepthDraw;
  const auto shaded = [&](float x, float y) { return window_pixel(column(x), row(y)).r < 80; };

  // While the sun turns no frame could copy a still layer in, so none is made (it would be a
  // second map as big as this one).
  for (int i = 1; i <= 3; ++i) {
    sun.set_hpr(-90, -45 + 0.5f * static_cast<float>(i), 0);
    out->render_frame();
    EXPECT_EQ(map->last_depth_draw(), Draw::whole);
    EXPECT_FALSE(map->has_still_layer()) << "frame " << i;
  }
  sun.set_hpr(-90, -45, 0);

  struct Case {
    const char* what;
    // Changes the moving caster (made at (-4, -5)); returns where its shadow falls now, if anywhere.
    std::function<std::optional<glm::vec2>(NodePath&)> change;
  };
  const Case cases[] = {
      {"moved north",
       [](NodePath& c) {
         c.set_pos(-4, -1, 5);
         return std::optional<glm::vec2>({1, -1});
       }},
      {"rows rewritten in place",
       [](NodePath& c) {
         auto data = c.node()->payload_as<GeomNode>()->get_geom(0)->vertex_data();
         for (size_t i = 0; i < data->num_rows(); ++i) {
           const glm::vec4 v = *data->get_value("vertex", i);
           data->set_value("vertex", i, v + glm::vec4(0, 0, 4, 0));  // the card's z is world y
         }
         return std::optional<glm::vec2>({1, -1});
       }},
      {"hidden",
       [](NodePath& c) {
         c.hide();
         return std::optional<glm::vec2>();
       }},
      {"removed",
       [](NodePath& c) {
         c.remove_node();
         return std::optional<glm::vec2>();
       }},
  };
  for (const Case& c : cases) {
    NodePath moving = caster(-4, -5);
    moving.node()->payload_as<GeomNode>()->get_geom(0)->vertex_data()->keep_ram = true;
    out->render_frame();
    out->render_frame();
    out->render_frame();
    EXPECT_EQ(map->last_depth_draw(), Draw::kept) << c.what;
    EXPECT_TRUE(shaded(1, -5)) << c.what;

    // A changed frame draws anew (over a still layer of the rest once there is one); moved
    // again, only the moving caster is drawn over that layer. Each shows every shadow.
    const auto at = c.change(moving);
    out->render_frame();
    EXPECT_NE(map->last_depth_draw(), Draw::kept) << c.what;
    if (at) {
      moving.set_pos(moving.get_pos() + glm::vec3(1, 0, 0));
      out->render_frame();
      EXPECT_EQ(map->last_depth_draw(), Draw::layered) << c.what;
      EXPECT_TRUE(map->has_still_layer()) << c.what;
      EXPECT_TRUE(shaded(at->x + 1.0f, at->y)) << c.what;
    }
    EXPECT_FALSE(shaded(1, -5)) << c.what;
    EXPECT_TRUE(shaded(7, 5)) << c.what << ": the still caster's shadow";
    EXPECT_FALSE(shaded(6, 0)) << c.what;
    if (!moving.is_empty()) moving.remove_node();
  }

  // Casters that come and go while one moves leave the layer of those that stay in use.
  NodePath walker = caster(-4, -5);
  for (int i = 0; i < 3; ++i) out->render_frame();
  walker.set_pos(-4, -1, 5);
  out->render_frame();
  walker.set_pos(-3, -1, 5);
  NodePath newcomer = caster(-4, -5);
  out->render_frame();
  EXPECT_EQ(map->last_depth_draw(), Draw::layered);
  EXPECT_TRUE(shaded(2, -1));
  EXPECT_TRUE(shaded(1, -5));
  EXPECT_TRUE(shaded(7, 5));
  EXPECT_FALSE(shaded(6, 0));
  walker.remove_node();
  newcomer.remove_node();

  // A caster program that reads more than its matrices could change its depth with any
  // input: such a map is drawn whole every frame.
  still.set_shader(shadow_receiver(), 2);
  out->render_frame();
  out->render_frame();
  EXPECT_EQ(map->last_depth_draw(), Draw::whole);
  EXPECT_TRUE(shaded(7, 5));
  still.clear_shader();

  // A new lens or light direction is a new picture.
  out->render_frame();
  sun_lens->set_film_size({30.0f, 30.0f});
  out->render_frame();
  EXPECT_NE(map->last_depth_draw(), Draw::kept);
  EXPECT_TRUE(shaded(7, 5));
  sun.set_hpr(90, -45, 0);
  out->render_frame();
  EXPECT_NE(map->last_depth_draw(), Draw::kept);
  EXPECT_TRUE(shaded(-3, 5));
  EXPECT_FALSE(shaded(7, 5));
}

TEST_F(GraphicsGl, scene_depth_reads_as_plain_depth_when_comparison_is_off) {
  card(r->render, 10, 1, {1, 1, 1, 1});
  camera_of(r->camera)->lens().set_near_far(1.0f, 20.0f);
  FilterManager fm(*r);
  auto depth = std::make_shared<Texture>("depth");
  depth->depth_compare = false;
  depth->min_filter = depth->mag_filter = Texture::Filter::nearest;
  NodePath quad = fm.render_scene_into(std::make_shared<Texture>("colour"), depth);
  quad.set_shader(Shader::make("show-depth", R"(#version 330
in vec4 p3d_Vertex;
in vec2 p3d_MultiTexCoord0;
uniform mat4 p3d_ModelViewProjectionMatrix;
out vec2 uv;
void main() { gl_Position = p3d_ModelViewProjectionMatrix * p3d_Vertex; uv = p3d_MultiTexCoord0; }
)",
                               R"(#version 330
uniform sampler2D depth_tex;
in vec2 uv;
out vec4 o;
void main() { o = vec4(vec3(texture(depth_tex, uv).r), 1.0); }
)"));
  quad.set_shader_input("depth_tex", depth);
  out->render_frame();
  expect_rgb(window_pixel(1, 1), 255, 255, 255);  // cleared: the far plane
  const int card_depth = window_pixel(WINDOW_W / 2, WINDOW_H / 2).r;
  EXPECT_GT(card_depth, 100);  // halfway out in a 1..20 perspective depth range
  EXPECT_LT(card_depth, 250);
}

// BGRA of the pixel at (x, y) counted from the bottom row.
glm::ivec4 bgra_at(const FramePixels& p, int x, int y) {
  const size_t at = (static_cast<size_t>(y) * p.width + x) * 4;
  return {p.bytes[at], p.bytes[at + 1], p.bytes[at + 2], p.bytes[at + 3]};
}

TEST_F(GraphicsGl, async_readbacks_complete_in_order_with_each_requested_frame) {
  auto buffer = gfx().make_buffer("capture", 8, 4, {}, -1);
  ASSERT_TRUE(buffer);
  const glm::vec4 colours[] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}, {0, 1, 1, 1}};
  std::vector<std::shared_ptr<AsyncReadback>> buffer_reqs;
  std::vector<std::shared_ptr<AsyncReadback>> window_reqs;
  for (const glm::vec4& c : colours) {
    auto req = gfx().get_async_screenshot(*buffer);
    EXPECT_EQ(gfx().get_async_screenshot(*buffer), req);  // one request per output per frame
    EXPECT_FALSE(req->is_done());
    buffer_reqs.push_back(req);
    window_reqs.push_back(gfx().get_async_screenshot(gfx().window()));
    buffer->set_clear_color(c);
    out->set_clear_color(c);
    out->render_frame();
    EXPECT_FALSE(req->is_done());  // not within the frame that renders it
  }
  for (int i = 0; i < 4; ++i) out->render_frame();
  for (size_t i = 0; i < buffer_reqs.size(); ++i) {
    ASSERT_TRUE(buffer_reqs[i]->is_done());
    ASSERT_TRUE(buffer_reqs[i]->result());
    const FramePixels& p = *buffer_reqs[i]->result();
    EXPECT_EQ(p.width, 8);
    EXPECT_EQ(p.height, 4);
    ASSERT_EQ(p.bytes.size(), 8u * 4u * 4u);
    const glm::vec4 c = colours[i] * 255.0f;
    EXPECT_EQ(bgra_at(p, 7, 3), glm::ivec4(c.b, c.g, c.r, c.a));
  }
  // The window gives the frame it showed when the next one started: the one before.
  for (size_t i = 1; i < window_reqs.size(); ++i) {
    ASSERT_TRUE(window_reqs[i]->result());
    const FramePixels& p = *window_reqs[i]->result();
    EXPECT_EQ(p.width, WINDOW_W);
    const glm::vec4 c = colours[i - 1] * 255.0f;
    EXPECT_EQ(bgra_at(p, 0, 0), glm::ivec4(c.b, c.g, c.r, c.a));
  }
}

TEST_F(GraphicsGl, async_readback_rows_run_bottom_up) {
  auto buffer = gfx().make_buffer("rows", 4, 4, {}, -1);
  Stage s = stage({1, 1, 1, 1});
  // The card fills only the upper half of the view.
  s.card.set_pos(0, 5, 50);
  s.card.set_scale(1, 1, 0.5f);
  buffer->make_display_region(s.camera);
  auto req = gfx().get_async_screenshot(*buffer);
  for (int i = 0; i < 3; ++i) out->render_frame();
  ASSERT_TRUE(req->result());
  EXPECT_EQ(bgra_at(*req->result(), 1, 0).g, 0);
  EXPECT_EQ(bgra_at(*req->result(), 1, 3).g, 255);
}

TEST_F(GraphicsGl, requests_on_a_removed_buffer_end_without_pixels) {
  auto buffer = gfx().make_buffer("gone", 4, 4, {}, -1);
  auto req = gfx().get_async_screenshot(*buffer);
  gfx().remove_buffer(buffer);
  EXPECT_TRUE(req->is_done());
  EXPECT_EQ(req->result(), nullptr);
  auto late = gfx().get_async_screenshot(*buffer);
  EXPECT_TRUE(late->is_done());
  EXPECT_EQ(late->result(), nullptr);
  EXPECT_FALSE(gfx().screenshot(*buffer).has_value());
  out->render_frame();  // nothing left dangling
}

TEST_F(GraphicsGl, ram_copies_hold_each_frames_image_until_removed) {
  auto copy = std::make_shared<Texture>("window-copy");
  gfx().window().add_ram_copy(copy);
  auto buffer = gfx().make_buffer("buf", 4, 4, {}, 5);
  auto buffer_copy = std::make_shared<Texture>("buffer-copy");
  buffer->add_ram_copy(buffer_copy);
  for (const glm::vec4& c : {glm::vec4(1, 0, 0, 1), glm::vec4(0, 0, 1, 1)}) {
    out->set_clear_color(c);
    buffer->set_clear_color(c);
    out->render_frame();
    ASSERT_EQ(copy->width(), WINDOW_W);
    expect_rgb(*copy->read_texel(WINDOW_W - 1, WINDOW_H - 1), glm::vec3(c));
    expect_rgb(*buffer_copy->read_texel(3, 3), glm::vec3(c));
  }
  gfx().window().remove_ram_copy(copy);
  out->set_clear_color({0, 1, 0, 1});
  out->render_frame();
  expect_rgb(*copy->read_texel(0, 0), {0, 0, 1});
}

TEST_F(GraphicsGl, inactive_window_keeps_its_picture_while_buffers_render) {
  auto buffer = gfx().make_buffer("shot", 4, 4, {}, 8000);
  out->set_clear_color({1, 0, 0, 1});
  out->render_frame();
  gfx().window().set_active(false);
  EXPECT_FALSE(out->is_active());
  out->set_clear_color({0, 1, 0, 1});
  buffer->set_clear_color({0, 0, 1, 1});
  out->render_frame();
  expect_rgb(window_pixel(0, 0), 255, 0, 0);
  const auto shot = gfx().screenshot(*buffer);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->at(0, 0, 2), 255u);
  EXPECT_TRUE(gfx().save_screenshot(*buffer, testing::TempDir() + "/graphics_shot.png"));
  EXPECT_FALSE(gfx().save_screenshot(*buffer, testing::TempDir() + "/no/such/folder/shot.png"));
}

}  // namespace
}  // namespace engine
