/*
 * Tests the ambient light, environment map and haze settings by reading back the shader inputs
 * they leave on scene nodes. A fake supplies the two things the tested class asks for, a root node
 * and a BRDF lookup texture, so the tests open no window. A test calls a setter and then reads the
 * input from the root or from a child. A child without its own value reads the one above it, which
 * is how per-node overrides and their clearing are checked. Refused calls must leave the earlier
 * values in place.
 */
#include "render/ambient.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "engine/gfx/texture.h"
#include "engine/scene/render_attribs.h"
#include "tests/support/shader_inputs.h"

namespace qorlume {
namespace {

using engine::NodePath;
using engine::Texture;

// Brings the underscore members into public scope so a test can trigger a push by hand. Both
// fields are public too: swapping lut in the middle of a test changes what the next setter sees.
struct FakeAmbient : AmbientAtmosphere {
  NodePath root{"render"};
  std::shared_ptr<Texture> lut = Texture::make_2d("brdf_lut", 8, 8, Texture::Format::rgb8);
  const NodePath& _scene_root() const override { return root; }
  std::shared_ptr<Texture> _brdf_lut_texture() const override { return lut; }
  using AmbientAtmosphere::_empty_env;
  using AmbientAtmosphere::_push_environment;
  using AmbientAtmosphere::_push_haze;
};

// Returns a copy of the array, so a result kept from before a call can be compared with one read
// after it. std::get throws if the input holds another type.
std::vector<glm::vec3> sh_of(const NodePath& np) {
  return *std::get<engine::Vec3Array>(*np.get_shader_input("sh_coeffs"));
}
float float_of(const NodePath& np, const std::string& name) {
  return testsupport::shader_input<float>(np, name);
}

TEST(Ambient, hemisphere_ambient_coefficients) {
  FakeAmbient a;
  a.set_hemisphere_ambient({1, 1, 1}, {0, 0, 0});
  auto sh = sh_of(a.root);
  // Stops the test here on a wrong size, because the indexing below would run past the end of a
  // shorter vector.
  ASSERT_EQ(sh.size(), 9u);
  EXPECT_NEAR(sh[0].r, 5.5683, 1e-3);
  EXPECT_NEAR(sh[0].b, 5.5683, 1e-3);
  // The default up direction puts the sky-to-ground difference in slot 2 alone, leaving slots 1
  // and 3 at zero.
  EXPECT_NEAR(sh[2].g, 2.1432, 1e-3);
  EXPECT_EQ(sh[1], glm::vec3(0.0f));
  EXPECT_EQ(sh[3], glm::vec3(0.0f));
  for (int i = 4; i < 9; ++i) EXPECT_EQ(sh[static_cast<size_t>(i)], glm::vec3(0.0f));

  // Equal sky and ground: no directional term. A tilted, unnormalised up spreads the linear
  // band over x (slot 1) and y (slot 3).
  a.set_hemisphere_ambient({0.4f, 0.5f, 0.6f}, {0.4f, 0.5f, 0.6f}, {0, 3, 0});
  sh = sh_of(a.root);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(sh[static_cast<size_t>(i)], glm::vec3(0.0f));
  a.set_hemisphere_ambient({1, 1, 1}, {0, 0, 0}, {0, 3, 0});
  sh = sh_of(a.root);
  // Up was (0, 3, 0), yet slot 3 holds the same 2.1432 that slot 2 held for the default up, so the
  // length of up does not scale the light.
  EXPECT_NEAR(sh[3].r, 2.1432, 1e-3);
  EXPECT_NEAR(sh[2].r, 0.0, 1e-6);
}

TEST(Ambient, wrong_coefficient_count_raises_and_keeps_the_ambient) {
  FakeAmbient a;
  a.set_hemisphere_ambient({1, 1, 1}, {0, 0, 0});
  const auto before = sh_of(a.root);
  const std::vector<glm::vec3> eight(8, glm::vec3(1.0f));
  try {
    a.set_ambient_sh(eight);
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "set_ambient_sh needs 9 coefficients, got 8");
  }
  // The refused call must leave both copies of the state alone: the shader input and the value
  // returned by ambient_sh.
  EXPECT_EQ(sh_of(a.root), before);
  ASSERT_TRUE(a.ambient_sh());
  EXPECT_NEAR((*a.ambient_sh())[0].r, 5.5683, 1e-3);
}

TEST(Ambient, node_ambient_overrides_the_subtree_and_clears_back_to_the_global) {
  FakeAmbient a;
  NodePath room = a.root.attach_new_node("room");
  a.set_hemisphere_ambient({1, 1, 1}, {0, 0, 0});
  a.set_hemisphere_ambient({0, 0, 0}, {0, 0, 0}, {0, 0, 1}, room);
  // Black on the room is a real override, not the absence of one: the room reads zero while the
  // root still reads 5.5683.
  EXPECT_EQ(sh_of(room)[0], glm::vec3(0.0f));
  EXPECT_NEAR(sh_of(a.root)[0].r, 5.5683, 1e-3);
  a.clear_ambient_sh(room);
  EXPECT_NEAR(sh_of(room)[0].r, 5.5683, 1e-3);

  a.clear_ambient_sh();
  EXPECT_FALSE(a.ambient_sh());
  // Clearing the global ambient leaves nine zero vectors bound instead of removing the input, so a
  // reader still finds an array of full length.
  EXPECT_EQ(sh_of(a.root), std::vector<glm::vec3>(9, glm::vec3(0.0f)));
}

TEST(Ambient, environment_push_keeps_the_set_ambient_and_map) {
  FakeAmbient a;
  a.set_hemisphere_ambient({1, 1, 1}, {0, 0, 0});
  auto cube = std::make_shared<Texture>("sky");
  cube->setup_cube(16, Texture::Format::rgb8);
  a.set_env_map(cube);
  a.set_env_intensity(0.5);
  // A recompile pushes again; what was set stays in effect.
  a.root.clear_shader_input("sh_coeffs");
  a._push_environment();
  EXPECT_NEAR(sh_of(a.root)[0].r, 5.5683, 1e-3);
  EXPECT_EQ(std::get<std::shared_ptr<Texture>>(*a.root.get_shader_input("filtered_env_map")), cube);
  // Without an explicit level the top one is log2 of the face size: a 16 pixel face gives 4.
  EXPECT_FLOAT_EQ(float_of(a.root, "max_reflection_lod"), 4.0f);
  EXPECT_FLOAT_EQ(float_of(a.root, "u_env_intensity"), 0.5f);
  EXPECT_EQ(std::get<std::shared_ptr<Texture>>(*a.root.get_shader_input("brdf_lut")), a.lut);
}

TEST(Ambient, env_map_level_filter_and_refusals) {
  FakeAmbient a;
  a._push_environment();
  EXPECT_EQ(std::get<std::shared_ptr<Texture>>(*a.root.get_shader_input("filtered_env_map")), a._empty_env);

  auto cube = std::make_shared<Texture>("sky");
  cube->setup_cube(256, Texture::Format::rgb8);
  a.set_env_map(cube);
  EXPECT_DOUBLE_EQ(a.env_map_lod(), 8.0);
  // The setter changes the caller's texture itself, since blending between mip levels needs a
  // trilinear minification filter.
  EXPECT_EQ(cube->min_filter, Texture::Filter::trilinear);
  a.set_env_map(cube, 3.0);
  EXPECT_FLOAT_EQ(float_of(a.root, "max_reflection_lod"), 3.0f);

  auto flat = Texture::make_2d("flat", 4, 4, Texture::Format::rgb8);
  EXPECT_THROW(a.set_env_map(flat), std::invalid_argument);
  a.lut = Texture::make_2d("brdf_lut_fallback", 1, 1, Texture::Format::rgb8);
  try {
    a.set_env_map(cube, 1.0);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("set_env_map needs the real BRDF LUT", 0), 0u) << e.what();
  }
  // Neither refusal may touch the level set earlier: the second one asked for 1 and the input
  // still says 3.
  EXPECT_FLOAT_EQ(float_of(a.root, "max_reflection_lod"), 3.0f);

  // Per node, then cleared back; a null map clears the global one.
  NodePath shiny = a.root.attach_new_node("shiny");
  a.lut = Texture::make_2d("brdf_lut", 8, 8, Texture::Format::rgb8);
  auto small = std::make_shared<Texture>("small");
  small->setup_cube(4, Texture::Format::rgb8);
  a.set_env_map(small, std::nullopt, shiny);
  // A 4 pixel face gives level 2, which hides the global 3 until the node's own input is cleared.
  EXPECT_FLOAT_EQ(float_of(shiny, "max_reflection_lod"), 2.0f);
  a.clear_env_map(shiny);
  EXPECT_FLOAT_EQ(float_of(shiny, "max_reflection_lod"), 3.0f);
  a.set_env_map(nullptr);
  EXPECT_FALSE(a.env_map());
  EXPECT_FLOAT_EQ(float_of(a.root, "max_reflection_lod"), 0.0f);
  EXPECT_EQ(std::get<std::shared_ptr<Texture>>(*a.root.get_shader_input("filtered_env_map")), a._empty_env);
}

TEST(Ambient, env_rotation_and_node_scales) {
  FakeAmbient a;
  a.set_env_map_rotation(90.0);
  // The angle reaches the shader as a pair, not as degrees: 90 gives (0, -1), and the sign of the
  // second part fixes the direction of the turn.
  const auto yaw = std::get<glm::vec2>(*a.root.get_shader_input("u_env_yaw"));
  EXPECT_NEAR(yaw.x, 0.0, 1e-6);
  EXPECT_NEAR(yaw.y, -1.0, 1e-6);

  // Gives the root a base value by hand, so the last check has something to fall back to once both
  // nodes are cleared.
  a.root.set_shader_input("u_ambient_scale", 1.0f);
  NodePath cave = a.root.attach_new_node("cave");
  NodePath inner = cave.attach_new_node("inner");
  a.set_ambient_scale(cave, 0.25);
  a.set_ambient_scale(inner, 2.0);
  // The nearest setter wins; values replace rather than multiply.
  EXPECT_FLOAT_EQ(float_of(inner, "u_ambient_scale"), 2.0f);
  a.clear_ambient_scale(inner);
  EXPECT_FLOAT_EQ(float_of(inner, "u_ambient_scale"), 0.25f);
  a.clear_ambient_scale(cave);
  EXPECT_FLOAT_EQ(float_of(inner, "u_ambient_scale"), 1.0f);
}

TEST(Ambient, atmosphere_params_clamp_and_feed_the_copying_shaders) {
  FakeAmbient a;
  a.set_atmosphere_params(std::nullopt, std::nullopt, std::nullopt, -1.0, 0.0);
  EXPECT_EQ(a.atmo_density, 0.0);
  // A scale height of 0 is raised to 1e-6 so that its inverse stays finite, here 1e6. The density
  // of -1 is cut to 0.
  EXPECT_EQ(a.atmo_scale_height, 1e-6);
  EXPECT_FLOAT_EQ(float_of(a.root, "u_atmo_density"), 0.0f);
  EXPECT_FLOAT_EQ(float_of(a.root, "u_atmo_inv_scale_height"), 1e6f);

  a.set_atmosphere_params(glm::vec3(0.1f, 0.2f, 0.3f), std::nullopt, 4.0, 0.01, 55.0, 116.0);
  // Without a sun haze colour the sunward colour follows the haze colour.
  HazeFeed f = a.haze_feed();
  EXPECT_EQ(f.u_sun_haze_color, glm::vec3(0.1f, 0.2f, 0.3f));
  EXPECT_FLOAT_EQ(f.u_inv_scale_h, static_cast<float>(1.0 / 55.0));
  EXPECT_FLOAT_EQ(f.u_base_h, 116.0f);

  a.set_atmosphere_params(std::nullopt, glm::vec3(1.0f, 0.9f, 0.7f));
  a.set_atmosphere_params(glm::vec3(0.5f));
  // Once given, the sun haze colour no longer follows the haze colour, and arguments left out keep
  // their earlier values, such as the density of 0.01.
  EXPECT_EQ(*a.atmo_sun_haze_color, glm::vec3(1.0f, 0.9f, 0.7f));
  EXPECT_EQ(std::get<glm::vec3>(*a.root.get_shader_input("u_atmo_sun_haze_color")),
            glm::vec3(1.0f, 0.9f, 0.7f));
  EXPECT_EQ(a.atmo_density, 0.01);

  // This node is not under the root, so the inputs read from it below must have been copied and
  // cannot be inherited.
  NodePath water("water");
  a.copy_haze_feed(water);
  EXPECT_EQ(std::get<glm::vec3>(*water.get_shader_input("u_haze_color")), glm::vec3(0.5f));
  EXPECT_EQ(std::get<glm::vec3>(*water.get_shader_input("u_sun_haze_color")), glm::vec3(1.0f, 0.9f, 0.7f));
  EXPECT_FLOAT_EQ(float_of(water, "u_sun_power"), 4.0f);
  EXPECT_FLOAT_EQ(float_of(water, "u_density"), 0.01f);
  EXPECT_FLOAT_EQ(float_of(water, "u_inv_scale_h"), static_cast<float>(1.0 / 55.0));
  EXPECT_FLOAT_EQ(float_of(water, "u_base_h"), 116.0f);
}

}  // namespace
}  // namespace qorlume
