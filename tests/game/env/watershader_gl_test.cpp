/*
 * Draws a single water quad with the real water shader and compares the pixels with opacities
 * worked out on the CPU. The fixture keeps the shader inputs on a parent node, so make_quad() can
 * swap the quad, move the camera and leave the rest standing. measure() then renders the same view
 * twice and solves for colour and opacity. A test therefore calls make_quad() first, changes the
 * haze if it needs to, and measures last.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "engine/gfx/output.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/gfx/screenshot.h"
#include "engine/gfx/shader.h"
#include "engine/scene/camera.h"
#include "engine/scene/lens.h"
#include "game/env/watershader.h"
#include "game/mesh/mesher_cube.h"
#include "game/stream/mesher_geom.h"
#include "tests/support/gl_fixture.h"

namespace qorvale {
namespace {

// One water quad filling the view, drawn the way the chunk manager draws the water pass, over
// a black and then a white background: the two pictures give the colour the water adds and
// its opacity (white minus black is 1 - alpha).
class WaterShaderGl : public ::testing::Test {
 protected:
  static constexpr int W = 64, H = 64;

  struct Pixel {
    double r, g, b;  // 0..1, over black
    double alpha;
  };

  void SetUp() override {
    out = testsupport::open_offscreen(W, H);
    scene = std::make_unique<engine::SceneRenderer>(*out);
    engine::camera_of(scene->camera)->lens_as<engine::PerspectiveLens>()->set_fov(60.0f);
    env = scene->render.attach_new_node("water_env");
    env.set_shader_input("u_time", 0.0f);
    env.set_shader_input("u_shallow_color", glm::vec3(0.1f, 0.32f, 0.54f));
    env.set_shader_input("u_deep_color", glm::vec3(0.04f, 0.1f, 0.22f));
    env.set_shader_input("u_absorb", glm::vec3(0.44f, 0.144f, 0.09f));
    env.set_shader_input("u_alpha_k", 0.32f);
    // Off to the side, so neither the sun's mirror image nor a glint lands in the view.
    env.set_shader_input("u_sun_dir_world", glm::normalize(glm::vec3(0.6f, 0.0f, 0.8f)));
    env.set_shader_input("u_sun_color", glm::vec3(1.0f));
    env.set_shader_input("u_sky_horizon", glm::vec3(0.12f, 0.16f, 0.22f));
    env.set_shader_input("u_sky_zenith", glm::vec3(0.03f, 0.06f, 0.12f));
    set_haze(glm::vec3(0.6f, 0.71f, 0.85f), 0.0f);
    env.set_shader_input("u_sun_power", 8.0f);
    env.set_shader_input("u_inv_scale_h", 1.0f / 1200.0f);
    env.set_shader_input("u_base_h", 0.0f);
  }
  // The scene renderer was built on the output, so it goes first and the output last; the node
  // handles are dropped before either.
  void TearDown() override {
    quad = {};
    env = {};
    scene.reset();
    out.reset();
  }

  void set_haze(const glm::vec3& colour, float density) {
    env.set_shader_input("u_haze_color", colour);
    env.set_shader_input("u_sun_haze_color", colour);
    env.set_shader_input("u_density", density);
  }

  // A 4 x 4 quad at the origin, 3 blocks from the camera: a top face seen from above or a
  // water wall facing -y seen head-on. `light` is the baked vertex light.
  void make_quad(bool top, float depth, float light = 1.0f) {
    // A second translucent quad left in the scene would blend with the new one and raise the
    // measured opacity.
    if (!quad.is_empty()) quad.remove_node();
    MeshPart part;
    const float corners[4][2] = {{-2, -2}, {2, -2}, {2, 2}, {-2, 2}};
    for (const auto& c : corners) {
      const glm::vec3 pos = top ? glm::vec3(c[0], c[1], 0.0f) : glm::vec3(c[0], 0.0f, c[1]);
      const glm::vec3 normal = top ? glm::vec3(0, 0, 1) : glm::vec3(0, -1, 0);
      // The order is the vertex layout build_geomnode() expects: depth is the eleventh float and
      // the top-face flag the twelfth, so a change of layout has to be repeated here.
      const float row[ROW_PLAIN] = {pos.x, pos.y, pos.z, normal.x,          normal.y, normal.z, light, light,
                                    light, 1.0f,  depth, top ? 1.0f : 0.0f, 1.0f,     0.0f,     0.0f,  1.0f};
      part.rows.insert(part.rows.end(), row, row + ROW_PLAIN);
    }
    part.indices = {0, 1, 2, 0, 2, 3};
    quad = build_geomnode("water_0_0", part);
    quad.reparent_to(env);
    quad.set_shader(watershader::get_shader(), 1);
    quad.set_transparency(engine::TransparencyMode::alpha);
    quad.set_two_sided(true);
    quad.set_depth_write(false);
    // From 3 units away a 60 degree view reaches 3 × tan 30° = 1.73 to either side, inside the
    // quad's 2, so no background shows past its edges.
    if (top) {
      scene->camera.set_pos(0.0f, 0.0f, 3.0f);
      scene->camera.set_hpr(0.0f, -90.0f, 0.0f);
    } else {
      scene->camera.set_pos(0.0f, -3.0f, 0.0f);
      scene->camera.set_hpr(0.0f, 0.0f, 0.0f);
    }
    // The camera has just moved, so the shader's copy of its position must be set again.
    env.set_shader_input("u_camera_pos", scene->camera.get_pos(scene->render));
  }

  // The mean of the middle 16 x 16 pixels over each background.
  glm::dvec3 mean_over(const glm::vec4& background) {
    out->set_clear_color(background);
    const auto shot = testsupport::shoot(*out);
    EXPECT_TRUE(shot);
    glm::dvec3 sum(0.0);
    // EXPECT_TRUE does not leave the function, so an empty shot has to be turned away before it is
    // read.
    if (!shot) return sum;
    for (int y = H / 2 - 8; y < H / 2 + 8; ++y)
      for (int x = W / 2 - 8; x < W / 2 + 8; ++x)
        for (int c = 0; c < 3; ++c) sum[c] += shot->at(x, y, c);
    return sum / (256.0 * 255.0);
  }

  // If black gives 0.2 and white 0.7 in a channel, 0.5 of the background came through and the
  // opacity is 0.5. The three channels are averaged, which evens out 8-bit rounding.
  Pixel measure() {
    const glm::dvec3 black = mean_over({0, 0, 0, 1});
    const glm::dvec3 white = mean_over({1, 1, 1, 1});
    const glm::dvec3 see_through = white - black;
    return {black.r, black.g, black.b, 1.0 - (see_through.r + see_through.g + see_through.b) / 3.0};
  }

  std::unique_ptr<engine::MainOutput> out;
  std::unique_ptr<engine::SceneRenderer> scene;
  engine::NodePath env, quad;
};

TEST_F(WaterShaderGl, compiles) {
  make_quad(true, 1.0f);
  measure();
  EXPECT_FALSE(watershader::get_shader()->failed()) << watershader::get_shader()->error();
  EXPECT_EQ(watershader::get_shader(), watershader::get_shader()) << "one shader for every chunk";
}

// At depth 0.3 with edges 0.02 and 0.5, t is 0.583 and the result 0.624.
double smoothstep(double e0, double e1, double x) {
  const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

// Opacity from depth, seen straight on, where the Fresnel term stays at its floor of 0.03.
TEST_F(WaterShaderGl, opacity_follows_depth_fades_at_the_shore_and_holds_on_walls) {
  struct Case {
    const char* name;
    bool top;
    float depth;
    double alpha;
  };
  // The 0.32 is the u_alpha_k of SetUp, and the two must change together. For depth 0.6 body is
  // 0.175, and fresnel lifts it by 0.03 of what is missing to 0.98, giving 0.199.
  const auto body = [](double depth) { return 1.0 - std::exp(-depth * 0.32); };
  const auto fresnel = [](double a) { return a + 0.03 * (0.98 - a); };
  // Walls have a floor of 0.55 before the shore fade: at depth 0.6 the formula alone would give
  // 0.199. At depth 8 it gives 0.924, which is above the floor, so wall and top agree.
  const Case cases[] = {
      {"shore vertex, depth 0", true, 0.0f, 0.0},
      {"just under the shore fade", true, 0.02f, 0.0},
      {"shallow top, inside the fade", true, 0.3f, fresnel(body(0.3)) * smoothstep(0.02, 0.5, 0.3)},
      {"shallow top, past the fade", true, 0.6f, fresnel(body(0.6))},
      {"deep top", true, 8.0f, fresnel(body(8.0))},
      {"shallow wall, past the fade", false, 0.6f, 0.55},
      {"shallow wall, inside the fade", false, 0.3f, 0.55 * smoothstep(0.02, 0.5, 0.3)},
      {"deep wall", false, 8.0f, fresnel(body(8.0))},
  };
  for (const Case& c : cases) {
    make_quad(c.top, c.depth);
    const Pixel px = measure();
    EXPECT_NEAR(px.alpha, c.alpha, 0.02) << c.name;
    if (c.alpha == 0.0) {
      EXPECT_LT(std::max({px.r, px.g, px.b}), 0.5 / 255.0) << c.name << ": fully transparent adds no colour";
    }
  }
}

TEST_F(WaterShaderGl, density_zero_leaves_colour_and_opacity_unchanged) {
  make_quad(true, 2.0f);
  set_haze({0.6f, 0.71f, 0.85f}, 0.0f);
  const Pixel plain = measure();
  set_haze({1.0f, 0.0f, 0.0f}, 0.0f);
  const Pixel red_haze_off = measure();
  // Two draws of the same picture yield the same 8-bit levels, so a haze colour leaking in at
  // density 0 shows as soon as it moves the mean.
  EXPECT_DOUBLE_EQ(red_haze_off.r, plain.r);
  EXPECT_DOUBLE_EQ(red_haze_off.g, plain.g);
  EXPECT_DOUBLE_EQ(red_haze_off.b, plain.b);
  EXPECT_DOUBLE_EQ(red_haze_off.alpha, plain.alpha);

  set_haze({1.0f, 0.0f, 0.0f}, 0.1f);
  const Pixel red_haze_on = measure();
  EXPECT_GT(red_haze_on.r, plain.r + 0.05) << "a dense medium tints the water";
  EXPECT_GT(red_haze_on.alpha, plain.alpha + 0.05) << "and hides what lies behind it";
}

TEST_F(WaterShaderGl, unlit_pool_shows_only_haze) {
  make_quad(true, 3.0f, /*light=*/1.0f);
  const Pixel lit = measure();
  EXPECT_GT(lit.b, 0.02) << "a lit pool has body colour and reflection";

  // make_quad() leaves the haze inputs alone, so the density is still 0 here. Opacity at depth 3
  // is about 1 - exp(-0.96) = 0.62 before the small Fresnel share, which clears the bound of 0.5.
  make_quad(true, 3.0f, /*light=*/0.0f);
  const Pixel dark = measure();
  EXPECT_LT(std::max({dark.r, dark.g, dark.b}), 0.5 / 255.0) << "no body light, sky or glints without haze";
  EXPECT_GT(dark.alpha, 0.5) << "yet the water still hides what is behind it";

  set_haze({1.0f, 0.0f, 0.0f}, 0.3f);
  const Pixel hazed = measure();
  EXPECT_GT(hazed.r, 0.2);
  EXPECT_LT(std::max(hazed.g, hazed.b), 0.5 / 255.0) << "the haze's own colour and nothing else";
}

}  // namespace
}  // namespace qorvale
