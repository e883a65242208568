/*
 * Checks the water surface against a live pipeline, first through the scene graph and then through
 * rendered pixels. The WaterSurfaceGl tests build a surface, call its setters and update, and read
 * the shader inputs back from its root node without drawing a frame. The WaterPictureGl tests
 * share one surface under a camera looking straight down: window makes a floor texture, show binds
 * and renders it, and mean reduces the picture to colours that is_water and is_empty judge. In
 * both groups make has to run first, because a surface is built from the pipeline it returns.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/scene/lens.h"
#include "render/water.h"
#include "tests/render/pipeline_fixture.h"

namespace qorlume {
namespace {

using engine::NodePath;
using engine::Texture;

// The fraction .875 is exact in binary, so float(WATER_Z) loses nothing and positions can be
// compared with EXPECT_EQ rather than a tolerance.
constexpr double WATER_Z = 128.875;

// The input must already be set on the node. std::get throws std::bad_variant_access if it holds
// another type, so a float input turned into a double or a vector fails the test too.
float f_in(const NodePath& np, const std::string& name) {
  return std::get<float>(*np.get_shader_input(name));
}
glm::vec3 v3_in(const NodePath& np, const std::string& name) {
  return std::get<glm::vec3>(*np.get_shader_input(name));
}
// The default tolerance absorbs rounding in derived colours; inputs that are stored unchanged
// would pass a far tighter one.
void expect_near(const glm::vec3& got, const glm::vec3& want, const std::string& what, float tol = 1e-4f) {
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], tol) << what << " channel " << c;
}

struct MeshCount {
  std::size_t vertices, triangles;
};
MeshCount count(const NodePath& np) {
  // Reads geom 0 alone, so it suits nodes that keep their whole mesh in one geom. Rows are stored
  // vertices, each counted once however many triangles share it, while num_vertices counts
  // triangle corners, hence the division by 3.
  const auto* gn = np.node()->payload_as<engine::GeomNode>();
  const auto& geom = gn->get_geom(0);
  return {geom->vertex_data()->num_rows(), geom->num_vertices() / 3};
}

// A single square 768 m across in 96 cells of 8 m, with no horizon annulus. The rim fade is on
// because nothing lies beyond the edge to hide it.
WaterGeometry game_grid() {
  WaterGeometry g;
  g.near_half_extent = 384.0f;
  g.near_resolution = 96;
  g.far_annulus.reset();
  g.rim_fade = true;
  return g;
}

using WaterSurfaceGl = testing_support::PipelineGl;

TEST_F(WaterSurfaceGl, construction_builds_the_grids_the_state_and_every_input) {
  Pipeline& p = make();
  WaterSurface sea(p, scene->render, WATER_Z);
  ASSERT_FALSE(sea.root.is_empty());
  EXPECT_EQ(sea.root.get_name(), "qorlume_water");
  EXPECT_EQ(sea.root.get_parent(), scene->render);
  EXPECT_EQ(sea.root.get_pos(), glm::vec3(0.0f, 0.0f, float(WATER_Z)));

  // The defaults: a 280-cell grid over 6400 m and the horizon annulus.
  const auto children = sea.root.get_children();
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0].get_name(), "water_near");
  // A grid of n cells a side needs n + 1 vertices a side and two triangles a cell, so 280 cells
  // give 281 x 281 vertices.
  EXPECT_EQ(count(children[0]).vertices, 281u * 281u);
  EXPECT_EQ(count(children[0]).triangles, 280u * 280u * 2u);
  EXPECT_EQ(children[1].get_name(), "water_far");
  // 24 rings of 96 segments: one more row closes the last ring, and one more column repeats the
  // seam instead of wrapping the indices.
  EXPECT_EQ(count(children[1]).vertices, 25u * 97u);
  EXPECT_EQ(count(children[1]).triangles, 24u * 96u * 2u);

  const auto* shader = sea.root.get_attrib_as<engine::ShaderAttrib>();
  ASSERT_TRUE(shader);
  EXPECT_EQ(shader->shader(), water_surface_shader());
  // The override belongs to the entry that get_attrib returns, not to the typed attribute, so
  // shader and light are looked up by kind here.
  EXPECT_EQ(sea.root.get_attrib(engine::AttribKind::shader)->override, 1);
  EXPECT_EQ(sea.root.get_attrib_as<engine::TransparencyAttrib>()->value, engine::TransparencyMode::alpha);
  EXPECT_EQ(sea.root.get_attrib_as<engine::BinAttrib>()->value, (engine::BinSetting{"transparent", 10}));
  EXPECT_FALSE(sea.root.get_attrib_as<engine::DepthWriteAttrib>()->value);
  EXPECT_EQ(sea.root.get_attrib_as<engine::CullFaceAttrib>()->value, engine::CullFaceMode::none);
  EXPECT_EQ(sea.root.get_attrib(engine::AttribKind::light)->override, 1);

  struct Scalar {
    const char* name;
    float value;
  };
  // Only the first entry names Scalar; it fixes the element type of the list, and the others can
  // be plain braces. u_rim_half is 0 because the default geometry has no rim fade, and
  // u_inv_scale_h holds a reciprocal, so a scale height of 1200 is stored as 1/1200.
  for (const Scalar& s : {Scalar{"u_time", 0.0f},
                          {"u_wave_amp", 1.0f},
                          {"u_swell_scale", 1.0f},
                          {"u_rim_half", 0.0f},
                          {"u_alpha_k", 0.32f},
                          {"u_foam_gain", 1.0f},
                          {"u_water_z", float(WATER_Z)},
                          {"u_uncovered_dz", -40.0f},
                          {"u_sun_power", 8.0f},
                          {"u_density", 0.0f},
                          {"u_inv_scale_h", 1.0f / 1200.0f},
                          {"u_base_h", 0.0f}})
    EXPECT_FLOAT_EQ(f_in(sea.root, s.name), s.value) << s.name;
  struct Colour {
    const char* name;
    glm::vec3 value;
  };
  // The shallow colour is derived from the deep one, for red 2.4 * 0.04 + 0.02 = 0.116. The size
  // of -1 in u_sf_origin_size means that no floor window has been placed yet.
  for (const Colour& c : {Colour{"u_shallow_color", {0.116f, 0.36f, 0.628f}},
                          {"u_deep_color", {0.04f, 0.1f, 0.22f}},
                          {"u_absorb", {0.22f, 0.072f, 0.045f}},
                          {"u_sf_origin_size", {0.0f, 0.0f, -1.0f}},
                          {"u_sun_dir_world", {0.0f, 0.0f, 1.0f}},
                          {"u_sun_color", {1.0f, 1.0f, 1.0f}},
                          {"u_sky_horizon", {0.12f, 0.16f, 0.22f}},
                          {"u_sky_zenith", {0.03f, 0.06f, 0.12f}},
                          {"u_haze_color", {0.0f, 0.0f, 0.0f}},
                          {"u_sun_haze_color", {0.0f, 0.0f, 0.0f}}})
    expect_near(v3_in(sea.root, c.name), c.value, c.name);
  EXPECT_EQ(std::get<glm::vec2>(*sea.root.get_shader_input("u_swell_fade")), glm::vec2(1200.0f, 2400.0f));
  EXPECT_EQ(std::get<glm::vec4>(*sea.root.get_shader_input("u_whitecap")),
            glm::vec4(0.006f, 0.42f, 0.78f, 0.6f));
  EXPECT_EQ(std::get<glm::vec2>(*sea.root.get_shader_input("u_capgate")), glm::vec2(0.62f, 0.85f));
  // A one-texel texture stands in until set_seafloor is called, so the sampler input is never
  // unset.
  const auto none = std::get<std::shared_ptr<Texture>>(*sea.root.get_shader_input("u_seafloor"));
  EXPECT_EQ(none->name(), "seafloor");
  EXPECT_EQ(none->format(), Texture::Format::r32f);
  EXPECT_EQ(none->width(), 1);

  sea.cleanup();
  EXPECT_TRUE(sea.root.is_empty());
  EXPECT_TRUE(scene->render.find("**/qorlume_water").is_empty());
  sea.set_wave_amp(2.0f);  // harmless once cleaned up
}

TEST_F(WaterSurfaceGl, windowed_grid_of_384_by_96_stays_under_ten_thousand_vertices) {
  Pipeline& p = make();
  WaterParams dry;
  // The policy decides what floor is assumed where no window covers the water: "dry" puts it 100 m
  // above the surface, "deep" 40 m below.
  dry.uncovered = std::string("dry");
  const auto sea = p.build_water_surface(scene->render, WATER_Z, dry, game_grid());
  const auto children = sea->root.get_children();
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(count(children[0]).vertices, 9409u);
  EXPECT_EQ(count(children[0]).triangles, 18432u);
  // With the rim fade on, the input takes the near grid's half extent; the default surface keeps
  // it at 0.
  EXPECT_FLOAT_EQ(f_in(sea->root, "u_rim_half"), 384.0f);
  EXPECT_FLOAT_EQ(f_in(sea->root, "u_uncovered_dz"), 100.0f);
}

TEST_F(WaterSurfaceGl, unknown_uncovered_text_is_refused_before_anything_is_built) {
  Pipeline& p = make();
  WaterParams bad;
  bad.uncovered = std::string("shallow");
  // The policy is looked up before the root node is attached, so the throw leaves no half-built
  // water in the scene.
  EXPECT_THROW(WaterSurface(p, scene->render, WATER_Z, bad), std::out_of_range);
  EXPECT_TRUE(scene->render.find("**/qorlume_water").is_empty());
}

TEST_F(WaterSurfaceGl, setters_write_their_inputs_without_compounding) {
  Pipeline& p = make();
  WaterParams params;
  params.shallow_color = glm::vec3(0.5f, 0.5f, 0.5f);
  params.sun_knee = 0.5f;
  WaterSurface sea(p, scene->render, WATER_Z, params, game_grid());
  expect_near(v3_in(sea.root, "u_shallow_color"), {0.5f, 0.5f, 0.5f}, "a fixed shallow colour wins");

  auto tex = Texture::make_2d("floor", 4, 4, Texture::Format::r32f);
  sea.set_seafloor(tex);
  // The texture alone is bound but stays unused: the size remains -1 until an origin and a size
  // come with it.
  expect_near(v3_in(sea.root, "u_sf_origin_size"), {0.0f, 0.0f, -1.0f}, "no placement: not ready");
  EXPECT_EQ(std::get<std::shared_ptr<Texture>>(*sea.root.get_shader_input("u_seafloor")), tex);
  sea.set_seafloor(tex, glm::vec2(-513.0f, 20.5f), 1026.0);
  expect_near(v3_in(sea.root, "u_sf_origin_size"), {-513.0f, 20.5f, 1026.0f}, "placement");

  // The same call twice must give 2 * 0.22 = 0.44 for red. Scaling the current input instead of
  // the construction value would give 0.88.
  sea.set_absorb_scale(2.0f);
  sea.set_absorb_scale(2.0f);
  expect_near(v3_in(sea.root, "u_absorb"), {0.44f, 0.144f, 0.09f}, "twice the construction value");

  // Setting a gain drops the fixed shallow colour and derives it from the deep one again: 2 * 0.04
  // + 0.02 = 0.1 for red.
  sea.set_shallow_gain(2.0f);
  expect_near(v3_in(sea.root, "u_shallow_color"), {0.1f, 0.32f, 0.54f}, "derived once the gain is set");
  // The gain of 2 is remembered, so a new deep colour also moves the shallow one: 2 * 0.1 + 0.02 =
  // 0.22 for red.
  sea.set_deep_color({0.1f, 0.2f, 0.3f});
  expect_near(v3_in(sea.root, "u_deep_color"), {0.1f, 0.2f, 0.3f}, "deep");
  expect_near(v3_in(sea.root, "u_shallow_color"), {0.22f, 0.52f, 0.7f}, "shallow follows the deep colour");
  const auto [deep, shallow] = sea.body_colours();
  expect_near(deep, {0.1f, 0.2f, 0.3f}, "body deep");
  expect_near(shallow, {0.22f, 0.52f, 0.7f}, "body shallow");

  sea.set_wave_amp(0.3f);
  sea.set_alpha_k(0.1f);
  sea.set_foam_gain(0.0f);
  EXPECT_FLOAT_EQ(f_in(sea.root, "u_wave_amp"), 0.3f);
  EXPECT_FLOAT_EQ(f_in(sea.root, "u_alpha_k"), 0.1f);
  EXPECT_FLOAT_EQ(f_in(sea.root, "u_foam_gain"), 0.0f);

  sea.set_environment({0.0f, 0.6f, 0.8f}, {2.0f, 1.0f, 0.5f}, glm::vec3(0.5f), std::nullopt);
  expect_near(v3_in(sea.root, "u_sun_dir_world"), {0.0f, 0.6f, 0.8f}, "sun direction");
  // The surface must use the knee of 0.5 from its params, not the default of 0.25. The largest
  // channel is 2, so the divisor is 1 + 0.5 * 2 = 2 and the colour becomes 1, 0.5, 0.25.
  expect_near(v3_in(sea.root, "u_sun_color"), water_sun({2.0f, 1.0f, 0.5f}, 0.5f), "sun through the knee");
  expect_near(v3_in(sea.root, "u_sky_horizon"), glm::vec3(0.5f), "horizon");
  expect_near(v3_in(sea.root, "u_sky_zenith"), {0.03f, 0.06f, 0.12f}, "an absent tint is unchanged");
}

TEST_F(WaterSurfaceGl, update_slides_unsnapped_and_copies_the_haze_only_with_the_atmosphere) {
  PipelineSettings s;
  s.enable_atmosphere = true;
  s.atmo_scale_height = 55.0;
  s.atmo_base_height = 116.0;
  Pipeline& p = make(s);
  const auto sea = p.build_water_surface(scene->render, WATER_Z, WaterParams{}, game_grid());
  p.set_atmosphere_params(glm::vec3(0.7f, 0.6f, 0.5f), std::nullopt, 4.0, 0.01);
  // The centre of the grid and the eye are separate arguments. Snapping to the 8 m cells would
  // move the root to 8, -8; the exact values expected below rule that out.
  sea->update(10.3, -7.7, {1.0f, 2.0f, 150.0f}, 12.5);
  EXPECT_EQ(sea->root.get_pos(), glm::vec3(10.3f, -7.7f, float(WATER_Z)));
  EXPECT_FLOAT_EQ(f_in(sea->root, "u_time"), 12.5f);
  expect_near(v3_in(sea->root, "u_camera_pos"), {1.0f, 2.0f, 150.0f}, "eye");
  expect_near(v3_in(sea->root, "u_haze_color"), {0.7f, 0.6f, 0.5f}, "haze");
  expect_near(v3_in(sea->root, "u_sun_haze_color"), {0.7f, 0.6f, 0.5f}, "sun haze falls back to the haze");
  EXPECT_FLOAT_EQ(f_in(sea->root, "u_sun_power"), 4.0f);
  EXPECT_FLOAT_EQ(f_in(sea->root, "u_density"), 0.01f);
  EXPECT_FLOAT_EQ(f_in(sea->root, "u_inv_scale_h"), float(1.0 / 55.0));
  EXPECT_FLOAT_EQ(f_in(sea->root, "u_base_h"), 116.0f);

  clock.tick();
  // Without a time argument, update takes the engine clock, which is ticked first so that there is
  // a fresh frame time to compare with.
  sea->update(0.0, 0.0, glm::vec3(0.0f));
  EXPECT_FLOAT_EQ(f_in(sea->root, "u_time"), float(clock.frame_time())) << "the engine's frame time";

  // With the atmosphere off, update writes a density of 0 and copies nothing else. The new haze
  // and the power of 2 are set only to show that they do not arrive.
  p.set_enable_atmosphere(false);
  p.set_atmosphere_params(glm::vec3(0.1f), std::nullopt, 2.0, 0.05);
  sea->update(0.0, 0.0, glm::vec3(0.0f));
  EXPECT_FLOAT_EQ(f_in(sea->root, "u_density"), 0.0f);
  expect_near(v3_in(sea->root, "u_haze_color"), {0.7f, 0.6f, 0.5f}, "the last haze stays");
  EXPECT_FLOAT_EQ(f_in(sea->root, "u_sun_power"), 4.0f);
}

TEST_F(WaterSurfaceGl, stays_out_of_the_sun_shadow_map_when_the_pipeline_has_a_caster_mask) {
  PipelineSettings s;
  // The setting is a bit index, not a mask: 15 hides the root from cameras using bit 15, while bit
  // 0 must still see it.
  s.shadow_caster_mask = 15;
  Pipeline& p = make(s);
  const auto sea = p.build_water_surface(scene->render, WATER_Z, WaterParams{}, game_grid());
  EXPECT_TRUE(sea->root.is_hidden(1u << 15));
  EXPECT_FALSE(sea->root.is_hidden(1u));
}

// Looking straight down on a 64 m window: world x runs to the right of the picture, y up.
class WaterPictureGl : public testing_support::PipelineGl {
 protected:
  static constexpr int N = 64;

  void SetUp() override {
    PipelineGl::SetUp();
    Pipeline& p = make();
    WaterParams params;
    params.uncovered = std::string("dry");
    sea = p.build_water_surface(scene->render, WATER_Z, params, game_grid());
    // The sun colour of 2 passes through the knee, giving 2 / 1.5 = 1.33 a channel; the sky tints
    // are left out and keep their defaults.
    sea->set_environment(glm::normalize(glm::vec3(0.3f, 0.2f, 0.9f)), glm::vec3(2.0f));
    auto* lens = engine::camera_of(scene->camera)->lens_as<engine::PerspectiveLens>();
    lens->set_fov(60.0f);
    lens->set_near_far(1.0f, 500.0f);
    // From 40 m up, a 60 degree lens sees 40 * tan(30) = 23 m to either side, well inside the 32 m
    // half-width of the floor window.
    scene->camera.set_pos(0.0f, 0.0f, float(WATER_Z) + 40.0f);
    scene->camera.set_hpr(0.0f, -90.0f, 0.0f);
    sea->update(0.0, 0.0, scene->camera.get_pos(scene->render), 0.0);
  }
  void TearDown() override {
    // The surface is released before the base class tears down; left to the destructor, it would
    // go only afterwards.
    sea.reset();
    PipelineGl::TearDown();
  }

  // Texels of the sea `sea_depth` deep where `is_sea(row, place)`, dry elsewhere.
  std::shared_ptr<Texture> window(bool (*is_sea)(int row, int place), float sea_depth = 12.0f) {
    // The row index i runs along world x and the column j along world y. With the origin show
    // uses, texel i covers x from i - 32 to i - 31, so row 32 is the metre from 0 to 1. The
    // predicate is a plain function pointer, so its lambdas cannot capture.
    auto tex = Texture::make_2d("seafloor", N, N, Texture::Format::r32f);
    std::vector<float> floors(std::size_t(N) * N);
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j)
        floors[std::size_t(i) * N + j] = is_sea(i, j) ? float(WATER_Z) - sea_depth : float(WATER_Z) + 100.0f;
    std::memcpy(tex->modify_ram_image().data(), floors.data(), floors.size() * sizeof(float));
    return tex;
  }
  void show(const std::shared_ptr<Texture>& tex) {
    sea->set_seafloor(tex, glm::vec2(-N / 2.0f, -N / 2.0f), double(N));
    frame();
  }
  // Mean colour of the picture's rectangle [x0, x1) x [y0, y1), y from the top.
  glm::dvec3 mean(int x0, int y0, int x1, int y1) const {
    // The rectangle must hold at least one pixel, or the division is by zero.
    glm::dvec3 sum(0.0);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        sum += glm::dvec3(display->at(x, y, 0), display->at(x, y, 1), display->at(x, y, 2));
    return sum / double((x1 - x0) * (y1 - y0));
  }
  // Blue has to lead red clearly, so a grey or white glint does not count as water; a colour can
  // fail both this test and is_empty.
  bool is_water(const glm::dvec3& c) const { return c.b > c.r + 10.0 && c.b > 15.0; }
  bool is_empty(const glm::dvec3& c) const { return c.r + c.g + c.b < 3.0; }

  std::unique_ptr<WaterSurface> sea;
};

TEST_F(WaterPictureGl, dry_policy_draws_nothing_before_the_first_window) {
  frame();
  // Checked along with the picture, because a shader that failed to build could leave it just as
  // empty.
  EXPECT_FALSE(water_surface_shader()->failed()) << water_surface_shader()->error();
  EXPECT_TRUE(is_empty(mean(0, 0, W, H)));
}

TEST_F(WaterPictureGl, texture_v_runs_along_world_x_and_u_along_world_y) {
  // Sea where the row (x sample) lies west of the centre: the picture's left half.
  show(window([](int row, int) { return row < N / 2; }));
  EXPECT_FALSE(water_surface_shader()->failed()) << water_surface_shader()->error();
  // The samples keep 8 pixels, about 4 m, away from the centre line, so that the shoreline itself
  // does not colour either mean.
  const glm::dvec3 west = mean(4, 8, W / 2 - 8, H - 8), east = mean(W / 2 + 8, 8, W - 4, H - 8);
  EXPECT_TRUE(is_water(west)) << west.r << " " << west.g << " " << west.b;
  EXPECT_TRUE(is_empty(east)) << east.r << " " << east.g << " " << east.b;

  // Sea where the place (y sample) lies south of the centre: the picture's lower half.
  show(window([](int, int place) { return place < N / 2; }));
  const glm::dvec3 south = mean(8, H / 2 + 6, W - 8, H - 2), north = mean(8, 2, W - 8, H / 2 - 6);
  EXPECT_TRUE(is_water(south)) << south.r << " " << south.g << " " << south.b;
  EXPECT_TRUE(is_empty(north)) << north.r << " " << north.g << " " << north.b;
}

// A sea texel among texels the plane must leave alone is a column mined out of a deck: seen
// from straight above, the water covers it to its walls and its corners and stops there. A
// cut of three columns is covered along its whole length.
TEST_F(WaterPictureGl, a_sea_texel_among_dry_ones_is_covered_to_its_edges) {
  constexpr float EYE = 6.0f;  // metres above the water: about 14 pixels a metre
  // The camera is centred on the middle texel. The update after the move is needed to pass the new
  // eye position to the shader.
  scene->camera.set_pos(0.5f, 0.5f, float(WATER_Z) + EYE);
  sea->update(0.0, 0.0, scene->camera.get_pos(scene->render), 0.0);
  // Half the picture's width spans 6 * tan(30) = 3.46 m on the water, and the same scale serves
  // both axes.
  const double px_per_m = (W / 2.0) / (EYE * std::tan(glm::radians(30.0)));
  // The picture's pixel over a world point on the water.
  const auto pixel = [&](double wx, double wy) {
    return glm::ivec2(int(std::floor(W / 2.0 + (wx - 0.5) * px_per_m)),
                      int(std::floor(H / 2.0 - (wy - 0.5) * px_per_m)));
  };
  struct Case {
    const char* what;
    bool (*is_sea)(int row, int place);
    double x0, x1;  // the covered columns along x; along y it is [0, 1)
  };
  const Case cases[] = {
      {"one column", [](int row, int place) { return row == N / 2 && place == N / 2; }, 0.0, 1.0},
      {"a 1 x 3 cut",
       [](int row, int place) { return row >= N / 2 - 1 && row <= N / 2 + 1 && place == N / 2; }, -1.0, 2.0},
  };
  // About 0.11 m and 0.18 m. Plain interpolation from a floor 12 m under the water to one 100 m
  // over it reaches the water level 12/112 = 0.11 of the way, which would leave just a small spot
  // round the texel's centre; samples this near the walls catch that.
  const double in = 1.5 / px_per_m, beyond = 2.5 / px_per_m;  // a pixel and a half inside, two and a half out
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    show(window(c.is_sea));
    ASSERT_FALSE(water_surface_shader()->failed()) << water_surface_shader()->error();
    const auto colour = [&](double wx, double wy) {
      const glm::ivec2 p = pixel(wx, wy);
      return mean(p.x, p.y, p.x + 1, p.y + 1);
    };
    const double xs[] = {c.x0 + in, (c.x0 + c.x1) / 2.0, c.x1 - in};
    for (double x : xs)
      for (double y : {in, 0.5, 1.0 - in}) {
        // Drawn to the edge; a glint of the sun may whiten a pixel, the middle is plainly water.
        const glm::dvec3 got = colour(x, y);
        EXPECT_FALSE(is_empty(got)) << "inside at " << x << " " << y;
        if (x == xs[1] && y == 0.5) {
          EXPECT_TRUE(is_water(got)) << got.r << " " << got.g << " " << got.b;
        }
      }
    // One point beyond each of the four walls, level with the middle of the cut.
    for (const glm::dvec2 q :
         {glm::dvec2(c.x0 - beyond, 0.5), glm::dvec2(c.x1 + beyond, 0.5),
          glm::dvec2((c.x0 + c.x1) / 2.0, -beyond), glm::dvec2((c.x0 + c.x1) / 2.0, 1.0 + beyond)}) {
      const glm::dvec3 got = colour(q.x, q.y);
      EXPECT_TRUE(is_empty(got)) << "outside at " << q.x << " " << q.y << ": " << got.r << " " << got.g << " "
                                 << got.b;
    }
  }
}

}  // namespace
}  // namespace qorlume
