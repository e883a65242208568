/*
 * Renders small cards through a real pipeline and reads their pixels back to check hemisphere
 * ambient light, haze and environment reflection. Each test makes the pipeline first, then an
 * Environment that hands its scene root and lookup texture to the operations under test. A change
 * shows in the readings after the next frame(), so readings needed later are saved before the
 * scene is altered. Tolerances of 2 or 3 brightness steps absorb rounding.
 */
#include <gtest/gtest.h>

#include "render/ambient.h"
#include "tests/render/pipeline_fixture.h"

namespace qorlume {
namespace {

using engine::NodePath;
using testing_support::make_quad;
using testing_support::PipelineGl;

// The ambient and haze operations on a real pipeline's scene root.
struct Environment : AmbientAtmosphere {
  explicit Environment(const Pipeline& p) : root(p.settings().render_node) {}
  NodePath root;
  // Returns a reference, so the root is kept as a member that lives as long as the environment.
  const NodePath& _scene_root() const override { return root; }
  std::shared_ptr<engine::Texture> _brdf_lut_texture() const override { return lut; }
  std::shared_ptr<engine::Texture> lut = engine::Texture::load((textures_folder() / "brdf_lut.png").string());
};

// Full roughness suits the diffuse checks, and the metal tests override it. A black base with an
// emission makes a reference card whose colour does not come from diffuse light.
engine::Material matte(glm::vec4 base, glm::vec3 emission = glm::vec3(0.0f)) {
  engine::Material m;
  m.base_color = base;
  m.emission = glm::vec4(emission, 1.0f);
  m.roughness = 1.0f;
  return m;
}

// Pictures pass through the post chain's tonemap, so each lit card is compared with the
// same card showing the expected linear colour as emission.
TEST_F(PipelineGl, hemisphere_ambient_lights_by_the_normal_against_up) {
  Pipeline& p = make();
  Environment env(p);
  // Facing the camera (a normal at right angles to up), and tilted 60 degrees toward the sky.
  NodePath wall = make_quad("wall", 0.8f);
  NodePath tilted = make_quad("tilted", 0.8f);
  wall.reparent_to(p.settings().render_node);
  tilted.reparent_to(p.settings().render_node);
  wall.set_pos(-1.2f, 6, 0);
  tilted.set_pos(1.2f, 6, 0);
  // After the tilt the normal's upward part is sin 60 = 0.866, while the wall's is 0.
  tilted.set_p(-60.0f);
  for (const auto& np : {wall, tilted}) np.set_material(matte({1, 1, 1, 1}));
  // White above and black below give an average of 0.5 and a half difference of 0.5, the two
  // numbers in the formula below.
  env.set_hemisphere_ambient({1, 1, 1}, {0, 0, 0});
  frame();
  const double lit_wall = brightness_at({-1.2f, 6, 0});
  const double lit_tilted = brightness_at({1.2f, 6, 0});
  env.set_ambient_scale(wall, 0.5);
  frame();
  const double dim_wall = brightness_at({-1.2f, 6, 0});

  // avg + 2/3 half n.z: 0.5 for the wall, 0.5 + 0.333 * 0.866 for the tilted card.
  env.clear_ambient_sh();
  // The scale and the hemisphere light are both removed, so the reference frame shows emission
  // without ambient light added to it.
  env.clear_ambient_scale(wall);
  wall.set_material(matte({0, 0, 0, 1}, glm::vec3(0.5f)));
  tilted.set_material(matte({0, 0, 0, 1}, glm::vec3(0.5f + 0.866f / 3.0f)));
  frame();
  EXPECT_NEAR(lit_wall, brightness_at({-1.2f, 6, 0}), 3);
  EXPECT_NEAR(lit_tilted, brightness_at({1.2f, 6, 0}), 3);
  // Half of the wall's 0.5, matching its ambient scale. The halving is in linear colour, so the
  // expected pixel is rendered rather than computed from lit_wall.
  wall.set_material(matte({0, 0, 0, 1}, glm::vec3(0.25f)));
  frame();
  EXPECT_NEAR(dim_wall, brightness_at({-1.2f, 6, 0}), 3);
}

TEST_F(PipelineGl, haze_at_the_base_height_follows_density_times_distance) {
  PipelineSettings s;
  // Haze is switched on in the settings before the pipeline is made.
  s.enable_atmosphere = true;
  Pipeline& p = make(s);
  Environment env(p);
  NodePath hazed = make_quad("hazed", 0.8f);
  NodePath clear = make_quad("clear", 0.8f);
  hazed.reparent_to(p.settings().render_node);
  clear.reparent_to(p.settings().render_node);
  hazed.set_pos(-1.2f, 6, 0);
  clear.set_pos(1.2f, 6, 0);
  // The cards glow red and the haze is blue, so the red channel shows how much of the card
  // survives and the blue one how much haze was added.
  for (const auto& np : {hazed, clear}) np.set_material(matte({0, 0, 0, 1}, {0.5f, 0.0f, 0.0f}));
  env.set_atmosphere_scale(clear, 0.0);
  // Camera and fragments at the base height: tau = density x dist, T = exp(-tau).
  env.set_atmosphere_params(glm::vec3(0.0f, 0.0f, 1.0f), std::nullopt, 8.0, 0.2, 50.0, 0.0);
  frame();
  const glm::ivec2 at = screen_of({-1.2f, 6, 0});
  const glm::ivec2 off = screen_of({1.2f, 6, 0});
  const glm::ivec4 hazed_px = pixel(at.x, at.y);
  const glm::ivec4 clear_px = pixel(off.x, off.y);
  // A scale of zero must keep out the haze completely, as any trace would show in blue.
  EXPECT_EQ(clear_px.b, 0);

  // No density, no haze at all.
  env.set_atmosphere_params(std::nullopt, std::nullopt, std::nullopt, 0.0);
  frame();
  EXPECT_EQ(pixel(at.x, at.y), clear_px);

  // The distance is sqrt(1.44 + 36) = 6.12, so tau is 1.22 and t about 0.294. The reference card
  // is then red 0.147 and blue 0.706, drawn while the density is still zero so that it is not
  // hazed again.
  const double t = std::exp(-0.2 * glm::length(glm::vec3(-1.2f, 6, 0)));
  hazed.set_material(matte({0, 0, 0, 1}, {0.5f * t, 0.0f, 1.0f - t}));
  frame();
  const glm::ivec4 expected = pixel(at.x, at.y);
  EXPECT_NEAR(hazed_px.r, expected.r, 3);
  EXPECT_NEAR(hazed_px.b, expected.b, 3);
  // Guards against a match between two frames with hardly any haze.
  EXPECT_GT(hazed_px.b, 50);
}

TEST_F(PipelineGl, environment_reflection_follows_its_scales) {
  Pipeline& p = make();
  Environment env(p);
  ASSERT_TRUE(env.lut && env.lut->width() > 1);
  auto sky = std::make_shared<engine::Texture>("sky");
  sky->setup_cube(8, engine::Texture::Format::rgb8);
  // All six faces get the same grey, so the result does not depend on where the reflection points.
  for (int f = 0; f < 6; ++f)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) sky->write_texel(x, y, {0.4f, 0.4f, 0.4f, 1.0f}, f);
  NodePath left = make_quad("left", 0.8f);
  NodePath right = make_quad("right", 0.8f);
  // A full metal has no diffuse colour, so its brightness comes from what it reflects.
  engine::Material metal = matte({1, 1, 1, 1});
  metal.metallic = 1.0f;
  metal.roughness = 0.3f;
  // np is a copy of the handle, but it refers to the same node, so the changes reach left and
  // right.
  for (auto [np, x] : {std::pair{left, -1.2f}, std::pair{right, 1.2f}}) {
    np.reparent_to(p.settings().render_node);
    np.set_pos(x, 6, 0);
    np.set_material(metal);
  }
  frame();
  EXPECT_LT(brightness_at({1.2f, 6, 0}), 2);  // the black default map reflects nothing
  env.set_env_map(sky);
  frame();
  const double plain = brightness_at({1.2f, 6, 0});
  EXPECT_GT(plain, 20);
  env.set_env_scale(left, 0.0);
  // The ambient scale has to dim the reflection as well, not just diffuse light.
  env.set_ambient_scale(right, 0.5);
  frame();
  EXPECT_LT(brightness_at({-1.2f, 6, 0}), 2);
  const double half = brightness_at({1.2f, 6, 0});
  EXPECT_LT(half, plain - 10);
  // The global intensity doubles what the node's ambient scale halved.
  env.set_env_intensity(2.0);
  frame();
  // 2.0 * 0.5 = 1 brings the right card back to its first brightness, while the left card's zero
  // stays zero under any intensity.
  EXPECT_NEAR(brightness_at({1.2f, 6, 0}), plain, 2);
  EXPECT_LT(brightness_at({-1.2f, 6, 0}), 2);
}

TEST_F(PipelineGl, without_an_environment_map_metals_mirror_the_hemisphere_sky) {
  Pipeline& p = make();
  Environment env(p);
  NodePath card = make_quad("card", 0.8f);
  card.reparent_to(p.settings().render_node);
  card.set_pos(0, 6, 0);
  engine::Material metal = matte({0.9f, 0.9f, 0.9f, 1});
  metal.metallic = 1.0f;
  metal.roughness = 0.4f;
  card.set_material(metal);
  // Sky and ground are equal, so the card's angle does not matter. The later 0.15 is a quarter of
  // this light.
  env.set_hemisphere_ambient({0.6f, 0.6f, 0.6f}, {0.6f, 0.6f, 0.6f});
  frame();
  const double bright_sky = brightness_at({0, 6, 0});
  EXPECT_GT(bright_sky, 30) << "lit by the sky it reflects, not black";
  env.set_hemisphere_ambient({0.15f, 0.15f, 0.15f}, {0.15f, 0.15f, 0.15f});
  frame();
  const double dim_sky = brightness_at({0, 6, 0});
  EXPECT_GT(dim_sky, 2);
  EXPECT_LT(dim_sky, bright_sky - 10) << "a darker sky, as at night, a darker metal";

  // A map of its own replaces the sky for that node, and clearing it brings the sky back.
  auto black = std::make_shared<engine::Texture>("black");
  black->setup_cube(4, engine::Texture::Format::rgb8);
  for (int f = 0; f < 6; ++f)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) black->write_texel(x, y, {0.0f, 0.0f, 0.0f, 1.0f}, f);
  env.set_hemisphere_ambient({0.6f, 0.6f, 0.6f}, {0.6f, 0.6f, 0.6f});
  // The last argument limits the map to this card. The bright sky was restored just before, so a
  // dark card proves that the map took its place.
  env.set_env_map(black, std::nullopt, card);
  frame();
  EXPECT_LT(brightness_at({0, 6, 0}), 2);
  env.clear_env_map(card);
  frame();
  EXPECT_NEAR(brightness_at({0, 6, 0}), bright_sky, 2);
}

}  // namespace
}  // namespace qorlume
