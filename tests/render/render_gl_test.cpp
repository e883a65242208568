#include <gtest/gtest.h>

#include <filesystem>

#include "engine/gfx/screenshot.h"
#include "engine/gfx/texture.h"
#include "engine/scene/light.h"
#include "render/pipeline.h"
#include "tests/render/pipeline_fixture.h"

namespace qorlume {
namespace {

using engine::NodePath;
using testing_support::make_cube;
using testing_support::make_quad;
using testing_support::PipelineGl;
using testing_support::QuadColumns;

engine::Material material(glm::vec4 base, glm::vec3 emission = glm::vec3(0.0f), float roughness = 0.6f) {
  engine::Material m;
  m.base_color = base;
  m.emission = glm::vec4(emission, 1.0f);
  m.roughness = roughness;
  return m;
}

class Render : public PipelineGl {
 protected:
  // Mean brightness of the frame's left-centre and right-centre patches.
  std::pair<double, double> left_right() const {
    return {brightness(W / 2 - 16, H / 2 - 4, W / 2 - 6, H / 2 + 4),
            brightness(W / 2 + 6, H / 2 - 4, W / 2 + 16, H / 2 + 4)};
  }
};

TEST_F(Render, lit_cube_is_brighter_on_its_sun_side) {
  for (const char* mode : {"uniforms", "directional"}) {
    PipelineSettings s;
    s.sun_light_mode = mode;
    Pipeline& p = make(s);
    NodePath cube = make_cube("cube");
    cube.reparent_to(p.settings().render_node);
    cube.set_pos(0, 4, 0);
    cube.set_h(45);
    cube.set_material(material({0.8f, 0.8f, 0.8f, 1.0f}));
    // The sun stands to the camera's right: the right-hand face turns toward it.
    p.update_sun(glm::normalize(glm::vec3(1.0f, -1.0f, 0.3f)), {3.0f, 3.0f, 3.0f});
    frame();
    const auto [left, right] = left_right();
    EXPECT_GT(right, left + 40.0) << mode;
    EXPECT_GT(right, 60.0) << mode;
    cube.remove_node();
  }
}

TEST_F(Render, chunk_root_sun_inputs_do_not_change_shading_in_directional_mode) {
  PipelineSettings s;
  s.sun_light_mode = "directional";
  Pipeline& p = make(s);
  NodePath chunks = p.settings().render_node.attach_new_node("chunks");
  NodePath cube = make_cube("cube");
  cube.reparent_to(chunks);
  cube.set_pos(0, 4, 0);
  cube.set_h(45);
  p.update_sun(glm::normalize(glm::vec3(1.0f, -1.0f, 0.3f)), {3.0f, 3.0f, 3.0f});
  frame();
  const auto plain = left_right();
  // The water shading's knee-compressed sun rides on the chunk root.
  chunks.set_shader_input("u_sun_dir_world", glm::vec3(-1, 0, 0));
  chunks.set_shader_input("u_sun_color", glm::vec3(0.1f));
  frame();
  const auto shadowed = left_right();
  EXPECT_NEAR(shadowed.first, plain.first, 0.5);
  EXPECT_NEAR(shadowed.second, plain.second, 0.5);
}

TEST_F(Render, alpha_masked_card_cuts_out) {
  Pipeline& p = make();
  NodePath model = p.settings().render_node.attach_new_node("plant");
  NodePath card = make_quad("card", 1.0f);
  card.reparent_to(model);
  card.set_pos(0, 3, 0);
  // Left half transparent, right half opaque.
  auto tex = engine::Texture::make_2d("leaf", 2, 1, engine::Texture::Format::rgba8);
  tex->write_texel(0, 0, {1, 1, 1, 0});
  tex->write_texel(1, 0, {1, 1, 1, 1});
  tex->min_filter = tex->mag_filter = engine::Texture::Filter::nearest;
  card.set_texture(tex);
  card.set_material(material({1, 1, 1, 1}, {0.9f, 0.6f, 0.3f}));
  card.set_transparency(engine::TransparencyMode::binary);
  frame();
  const auto [left_plain, right_plain] = left_right();
  EXPECT_GT(left_plain, 100.0);  // the plain material shader does not test alpha
  ASSERT_EQ(p.apply_alpha_masks(model), 1);
  frame();
  const auto [left, right] = left_right();
  EXPECT_LT(left, 2.0);
  EXPECT_NEAR(right, right_plain, 1.0);
}

TEST_F(Render, glass_blends_premultiplied_over_what_lies_behind) {
  Pipeline& p = make();
  engine::make_light(p.settings().render_node, "ambient", engine::Light::Type::ambient);
  NodePath amb = p.settings().render_node.find("ambient");
  engine::light_of(amb)->color = {1, 0, 0, 1};
  p.settings().render_node.set_light(amb);
  NodePath back = make_quad("back", 4.0f);
  back.reparent_to(p.settings().render_node);
  back.set_pos(0, 8, 0);
  back.set_material(material({0, 0, 0, 1}, {0, 1, 0}));
  NodePath pane = make_quad("pane", 2.0f);
  pane.reparent_to(p.settings().render_node);
  pane.set_pos(0, 4, 0);
  pane.set_material(material({1, 1, 1, 0.3f}));
  frame();
  EXPECT_LT(pixel(W / 2, H / 2).g, 3);  // opaque: the pane hides the green card
  p.set_glass(pane);
  frame();
  const auto c = pixel(W / 2, H / 2);
  EXPECT_NEAR(c.g, 0.7 * 255, 4);  // the card behind, thinned by the pane's alpha
  EXPECT_NEAR(c.r, 0.3 * 255, 6);  // the pane's ambient light, weakened by its alpha
  p.set_glass(pane, false);
  frame();
  EXPECT_LT(pixel(W / 2, H / 2).g, 3);
}

TEST_F(Render, vertex_irradiance_adds_baked_light_under_its_scale) {
  Pipeline& p = make();
  NodePath chunks = p.settings().render_node.attach_new_node("chunks");
  NodePath quad = make_quad("quad", 2.0f, QuadColumns{false, true});
  quad.reparent_to(chunks);
  quad.set_pos(0, 3, 0);
  frame();
  EXPECT_LT(brightness(W / 2 - 4, H / 2 - 4, W / 2 + 4, H / 2 + 4), 1.0);
  ASSERT_EQ(p.set_vertex_irradiance(quad), 1);
  frame();
  // White albedo: E (1 - F0) / pi.
  EXPECT_NEAR(brightness(W / 2 - 4, H / 2 - 4, W / 2 + 4, H / 2 + 4), 0.96 / 3.14159265 * 255, 3.0);
  p.set_irradiance_scale(chunks, 0.0f);
  frame();
  EXPECT_LT(brightness(W / 2 - 4, H / 2 - 4, W / 2 + 4, H / 2 + 4), 1.0);
  p.clear_irradiance_scale(chunks);
  p.set_node_irradiance(chunks, glm::vec3(0.0f));  // the neutral push shades like none
  frame();
  EXPECT_NEAR(brightness(W / 2 - 4, H / 2 - 4, W / 2 + 4, H / 2 + 4), 0.96 / 3.14159265 * 255, 3.0);
}

// Irradiance pushed onto a node is dimmed by the node's colour scale as its albedo is: the
// animals and rooms that push block light also darken their colour by the sky light, and count
// on the push being darkened with it.
TEST_F(Render, node_irradiance_is_dimmed_by_the_colour_scale_and_vertex_irradiance_is_not) {
  Pipeline& p = make();
  NodePath model = p.settings().render_node.attach_new_node("model");
  NodePath quad = make_quad("quad", 2.0f, QuadColumns{false, true});
  quad.reparent_to(model);
  quad.set_pos(0, 3, 0);
  const auto middle = [&] { return brightness(W / 2 - 4, H / 2 - 4, W / 2 + 4, H / 2 + 4); };
  constexpr double WHITE = 0.96 / 3.14159265 * 255;  // E (1 - F0) / pi on a white albedo, E = 1
  p.set_node_irradiance(model, glm::vec3(1.0f));
  frame();
  EXPECT_NEAR(middle(), WHITE, 3.0);
  model.set_color_scale({0.5f, 0.5f, 0.5f, 1.0f});
  frame();
  EXPECT_NEAR(middle(), WHITE / 2.0, 3.0);

  p.set_node_irradiance(model, glm::vec3(0.0f));
  ASSERT_EQ(p.set_vertex_irradiance(quad), 1);
  frame();
  EXPECT_NEAR(middle(), WHITE, 3.0) << "the baked column is not scaled";
}

// A cube above a ground plane under a low sun from +X.
struct ShadowScene {
  NodePath ground, cube;
};

ShadowScene shadow_scene(Pipeline& p) {
  ShadowScene s{make_quad("ground", 6.0f), make_cube("cube")};
  s.ground.reparent_to(p.settings().render_node);
  s.ground.set_p(-90);
  s.ground.set_material(material({0.8f, 0.8f, 0.8f, 1.0f}));
  s.cube.reparent_to(p.settings().render_node);
  s.cube.set_pos(0, 0, 1.0f);
  s.cube.set_material(material({0.8f, 0.8f, 0.8f, 1.0f}));
  p.settings().camera_node.set_pos(0, -7, 6);
  p.settings().camera_node.look_at({0, 0, 0});
  p.update_sun(glm::normalize(glm::vec3(1.0f, 0.0f, 1.0f)), {3.0f, 3.0f, 3.0f});
  p.set_shadow_extent(5.0f, 30.0f, glm::vec3(0.0f));
  return s;
}

TEST_F(Render, plane_is_darker_in_the_cube_shadow_than_beside_it) {
  PipelineSettings s;
  s.sun_light_mode = "directional";
  s.enable_shadows = true;
  s.shadow_map_size = 1024;
  s.shadow_caster_mask = 15;
  Pipeline& p = make(s);
  const ShadowScene shadow = shadow_scene(p);
  p.set_shadow_filter_size(3);
  p.set_shadow_bias(0.05, true);
  frame();
  // The sun at 45 degrees throws the cube's shadow one to two units toward -X.
  const glm::vec3 in_shadow(-1.5f, 0.0f, 0.0f), beside(1.8f, 0.0f, 0.0f), behind_side(-1.5f, 2.0f, 0.0f);
  EXPECT_LT(brightness_at(in_shadow), 0.3 * brightness_at(beside));
  EXPECT_GT(brightness_at(behind_side), 0.8 * brightness_at(beside));

  // Kept out of the map, the cube casts nothing.
  p.exclude_from_shadows(shadow.cube);
  frame();
  EXPECT_NEAR(brightness_at(in_shadow), brightness_at(beside), 3.0);
  p.include_in_shadows(shadow.cube);
  p.set_enable_shadows(false);
  frame();
  EXPECT_NEAR(brightness_at(in_shadow), brightness_at(beside), 3.0);
}

// A few textured cubes on a checkered ground under the sun, written as a picture.
TEST_F(Render, demo_scene_renders_textured_pbr_materials_with_shadows) {
  open(320, 200);
  PipelineSettings s;
  s.sun_light_mode = "directional";
  s.enable_shadows = true;
  s.shadow_map_size = 2048;
  s.shadow_filter_size = 3;
  s.shadow_texel_snap = true;
  s.max_lights = 16;
  s.enable_atmosphere = true;
  s.atmo_base_height = -10.0;
  s.srgb_inputs = true;
  Pipeline& p = make(s);
  auto atlas = engine::Texture::make_2d("atlas", 8, 8, engine::Texture::Format::rgba8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      atlas->write_texel(x, y,
                         (x + y) % 2 ? glm::vec4(0.35f, 0.6f, 0.25f, 1) : glm::vec4(0.55f, 0.45f, 0.3f, 1));
  atlas->min_filter = atlas->mag_filter = engine::Texture::Filter::nearest;
  NodePath ground = make_quad("ground", 6.0f);
  ground.reparent_to(p.settings().render_node);
  ground.set_p(-90);  // face up
  ground.set_pos(0, 8, -1);
  ground.set_texture(atlas);
  const glm::vec4 tints[3] = {{0.9f, 0.3f, 0.2f, 1}, {0.3f, 0.5f, 0.9f, 1}, {0.9f, 0.9f, 0.85f, 1}};
  for (int i = 0; i < 3; ++i) {
    NodePath cube = make_cube("cube" + std::to_string(i));
    cube.reparent_to(p.settings().render_node);
    cube.set_pos(-2.0f + 2.0f * i, 7.0f, -0.5f);
    cube.set_h(30.0f * i);
    cube.set_texture(atlas);
    cube.set_material(material(tints[i], glm::vec3(0.0f), 0.35f + 0.3f * i));
  }
  p.set_srgb_inputs(true);
  p.settings().camera_node.set_pos(0, -2, 2);
  p.settings().camera_node.look_at({0, 8, -0.5f});
  engine::make_light(p.settings().render_node, "sky", engine::Light::Type::ambient);
  NodePath sky = p.settings().render_node.find("sky");
  engine::light_of(sky)->color = {0.25f, 0.3f, 0.4f, 1.0f};
  p.settings().render_node.set_light(sky);
  p.set_shadow_bias(0.05, true);
  p.set_shadow_normal_bias(0.05);
  p.set_shadow_extent(8.0f, 40.0f, glm::vec3(0, 7, 0));
  p.update_sun(glm::normalize(glm::vec3(-0.5f, -0.3f, 0.6f)), {4.0f, 3.8f, 3.5f});
  frame();
  const auto path = std::filesystem::path(::testing::TempDir()) / "qorlume_demo.png";
  ASSERT_TRUE(engine::save_screenshot(*out, path));
  std::cout << "demo picture: " << path.string() << std::endl;
  // The sky stays the clear colour; the ground shows its checker; each cube throws its
  // shadow away from the sun.
  EXPECT_LT(brightness(0, 0, out->width(), 3), 1.0);
  EXPECT_LT(brightness_at({2.0f + 1.0f, 7.0f + 0.6f, -1.0f}, 2),
            0.6 * brightness_at({2.0f - 1.2f, 7.0f - 0.7f, -1.0f}, 2));
  double lo = 255, hi = 0;
  for (int x = 4; x < out->width() - 4; ++x) {
    const auto c = pixel(x, out->height() - 3);
    lo = std::min<double>(lo, c.g);
    hi = std::max<double>(hi, c.g);
  }
  EXPECT_GT(hi - lo, 8.0);
}

}  // namespace
}  // namespace qorlume
