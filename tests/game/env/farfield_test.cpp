/*
 * Tests the distant terrain ring without drawing it. The first part checks pure functions:
 * bake_arrays() and assemble_bake() turn columns into vertex rows, indices and meta, and
 * horizon_gate() reads that meta to tell how much of the sun clears the horizon. The second part
 * drives a FarField object, whose update() starts a bake on another thread and attaches the result
 * in a later update(). Tests therefore wait for the bake and then update once more before looking
 * at the mesh. The last test covers an owner and world that go away while a bake runs.
 */
#include "game/env/farfield.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <stdexcept>
#include <thread>

#include "engine/scene/camera.h"
#include "engine/scene/geom.h"
#include "engine/scene/lens.h"
#include "engine/scene/render_attribs.h"
#include "game/env/sky.h"
#include "game/world/config.h"
#include "game/world/world.h"
#include "game/worldgen/worldgen.h"
#include "tests/game/world/world_test_fixture.h"
#include "tests/support/console_capture.h"

namespace qorvale {
namespace {

// One generator for the whole run, built on first use and handed out as shared_ptr because the
// generator peer returns one.
const std::shared_ptr<const WorldGen>& shared_test_gen() {
  static const std::shared_ptr<const WorldGen> gen = std::make_shared<WorldGen>(1234);
  return gen;
}

// Both centres snap to (0, 0): 5.0 and 11.9 lie in the same 12 m cell, as do 7.0 and 0.5. Radius
// 120 gives 2 * 10 + 1 = 21 points a side and 20 * 20 cells of 6 indices.
TEST(FarFieldBake, centres_that_snap_alike_give_identical_bytes) {
  const WorldGen& gen = *shared_test_gen();
  const FarFieldBake a = bake_arrays(gen, 5.0, 7.0, 120.0, 12);
  const FarFieldBake b = bake_arrays(gen, 11.9, 0.5, 120.0, 12);
  ASSERT_EQ(a.meta.n, 21);
  ASSERT_EQ(a.rows.size(), 21u * 21u * FARFIELD_ROW_FLOATS);
  ASSERT_EQ(a.indices.size(), 20u * 20u * 6u);
  ASSERT_EQ(a.rows.size(), b.rows.size());
  // Compares raw bytes, which is stricter than comparing floats: 0.0 and -0.0 would count as
  // different.
  EXPECT_EQ(std::memcmp(a.rows.data(), b.rows.data(), a.rows.size() * sizeof(float)), 0);
  EXPECT_EQ(a.indices, b.indices);
  EXPECT_EQ(a.meta, b.meta);

  // The rows are the generator's columns: position on the grid, height (or the raised sea).
  const std::int64_t wx = 24, wy = -36;
  const ColumnInfo info = gen.column_info(std::span(&wx, 1), std::span(&wy, 1));
  // x0 and y0 are -120, so i = 144 / 12 = 12 and j = 84 / 12 = 7. The point is entry 12 * 21 + 7 =
  // 259, as x varies slowest.
  const std::size_t i = (24 - a.meta.x0) / 12, j = (-36 - a.meta.y0) / 12;
  const float* row = &a.rows[(i * 21 + j) * FARFIELD_ROW_FLOATS];
  EXPECT_EQ(row[0], 24.0f);
  EXPECT_EQ(row[1], -36.0f);
  // The meta keeps the generator's height, while the drawn row lifts water to one block above sea
  // level.
  EXPECT_EQ(a.meta.height[i * 21 + j], info.height[0]);
  EXPECT_EQ(row[2], info.height[0] < SEA_LEVEL - 1 ? float(SEA_LEVEL + 1) : float(info.height[0]));
}

TEST(FarFieldBake, centre_snaps_down_to_the_grid_below_zero_too) {
  // floor(-5 / 12) = -1 gives -12, where truncation would give 0. The corner then lies two cells
  // further out, at -12 - 24 = -36 and 0 - 24 = -24.
  const FarFieldBake b = bake_arrays(*shared_test_gen(), -5.0, 7.0, 24.0, 12);
  EXPECT_EQ(b.meta.cx, -12);
  EXPECT_EQ(b.meta.cy, 0);
  EXPECT_EQ(b.meta.n, 5);
  EXPECT_EQ(b.meta.x0, -36);
  EXPECT_EQ(b.meta.y0, -24);
  // Two triangles a cell, wound counter-clockwise seen from above.
  const std::vector<std::uint32_t> first{0, 5, 1, 1, 5, 6};
  EXPECT_EQ(std::vector<std::uint32_t>(b.indices.begin(), b.indices.begin() + 6), first);
}

// A 3 x 3 grid (radius 12 at 12 m) of one height, biome and lines, with the centre's row read.
struct Grid {
  // Entries are stored as i * 3 + j with i along x, so 4 is the centre, and 1 and 7 are its
  // neighbours along x.
  std::vector<std::int32_t> height = std::vector<std::int32_t>(9, 150);
  std::vector<BiomeId> biome = std::vector<BiomeId>(9, PLAINS);
  // Lines at 1000 lie above the heights used in these tests, which keeps snow and glacier out
  // unless a case lowers them.
  std::vector<double> snow = std::vector<double>(9, 1000.0), glacier = std::vector<double>(9, 1000.0);
  FarFieldBake bake() const { return assemble_bake(0, 0, 12.0, 12, {height, biome, snow, glacier}); }
};
// Vertex rows hold the position in floats 0 to 2, the normal in 3 to 5, the colour in 6 to 8 and
// the fade in 9.
glm::vec3 colour_of(const FarFieldBake& b, std::size_t k = 4) {
  const float* r = &b.rows[k * FARFIELD_ROW_FLOATS];
  return {r[6], r[7], r[8]};
}
glm::vec3 normal_of(const FarFieldBake& b, std::size_t k = 4) {
  const float* r = &b.rows[k * FARFIELD_ROW_FLOATS];
  return {r[3], r[4], r[5]};
}

// The cases pin down which rule wins. Water beats everything, a steep slope beats snow and
// glacier, glacier beats the snow cap, and otherwise the biome decides. Colours are compared
// exactly because one of them is chosen, not mixed.
TEST(FarFieldBake, albedo_rules_apply_in_order) {
  const glm::vec3 water(0.016f, 0.042f, 0.075f), grass(0.058f, 0.106f, 0.022f), forest(0.068f, 0.132f, 0.01f),
      snow(0.735f, 0.859f, 0.971f), cliff(0.278f, 0.221f, 0.178f), glacier(0.068f, 0.099f, 0.101f),
      sand(0.461f, 0.342f, 0.165f);
  struct Case {
    const char* what;
    std::int32_t height;
    BiomeId biome;
    double snow, glacier;
    bool steep;
    glm::vec3 colour;
  };
  const Case cases[] = {
      {"126 is water", 126, PLAINS, 1000, 1000, false, water},
      {"127 is land", 127, PLAINS, 1000, 1000, false, grass},
      {"forest", 150, FOREST, 1000, 1000, false, forest},
      {"beach sand", 150, BEACH, 1000, 1000, false, sand},
      {"snowy biome below its lines", 150, SNOWY, 1000, 1000, false, snow},
      {"snow cap on plains", 200, PLAINS, 50, 1000, false, snow},
      {"cliff above the snow line keeps the cliff", 250, SNOWY, 50, 1000, true, cliff},
      {"glacier over the snow cap", 300, SNOWY, 50, 100, false, glacier},
      {"a steep glacier is cliff", 300, SNOWY, 50, 100, true, cliff},
      {"water never takes snow", 120, PLAINS, -50, -50, false, water},
  };
  for (const Case& c : cases) {
    Grid g;
    std::fill(g.height.begin(), g.height.end(), c.height);
    std::fill(g.biome.begin(), g.biome.end(), c.biome);
    std::fill(g.snow.begin(), g.snow.end(), c.snow);
    std::fill(g.glacier.begin(), g.glacier.end(), c.glacier);
    if (c.steep) {  // 30 m over the two neighbours 24 m apart: slope 1.25
      // Only the neighbours along x move, so the centre keeps the height that the water, snow and
      // glacier rules look at.
      g.height[1] = c.height - 15;
      g.height[7] = c.height + 15;
    }
    const FarFieldBake b = g.bake();
    EXPECT_EQ(colour_of(b), c.colour) << c.what;
  }
}

TEST(FarFieldBake, water_stands_flat_one_block_above_the_sea) {
  Grid g;
  // The centre is water between land of 160 on one side and lower water on the other, so a normal
  // taken from the neighbours' heights would tilt.
  g.height = {100, 100, 100, 126, 126, 126, 160, 160, 160};
  const FarFieldBake b = g.bake();
  EXPECT_EQ(b.rows[4 * FARFIELD_ROW_FLOATS + 2], float(SEA_LEVEL + 1));
  EXPECT_EQ(normal_of(b), glm::vec3(0, 0, 1)) << "water is flat whatever its neighbours";
  EXPECT_EQ(b.meta.height[4], 126) << "the meta keeps the unraised height";
  Grid land = g;
  // 127 is the first height that counts as land. It keeps its own value and so lies below the
  // raised water surface at 129.
  land.height[4] = 127;
  EXPECT_EQ(land.bake().rows[4 * FARFIELD_ROW_FLOATS + 2], 127.0f);
}

// A border point has a neighbour on one side only, so the height difference is divided by 12 m
// there and by 24 m in the middle.
TEST(FarFieldBake, slopes_are_central_inside_and_one_sided_on_the_border) {
  Grid g;
  // Along x (the grid's i): 130, 142, 178.
  g.height = {130, 130, 130, 142, 142, 142, 178, 178, 178};
  const FarFieldBake b = g.bake();
  const auto expect_normal = [&](std::size_t k, double gx) {
    // The normal of a surface rising by gx along x is (-gx, 0, 1) normalised. For gx = 2 that is
    // about (-0.894, 0, 0.447).
    const glm::vec3 want = glm::vec3(glm::normalize(glm::dvec3(-gx, 0.0, 1.0)));
    const glm::vec3 got = normal_of(b, k);
    EXPECT_NEAR(got.x, want.x, 1e-6) << k;
    EXPECT_NEAR(got.y, 0.0, 1e-6) << k;
    EXPECT_NEAR(got.z, want.z, 1e-6) << k;
  };
  expect_normal(1, 12.0 / 12.0);  // first column: forward difference
  expect_normal(4, 48.0 / 24.0);  // centre: central
  expect_normal(7, 36.0 / 12.0);  // last column: backward difference
}

// One metre spacing and a radius of 100 make each offset a percentage of the radius.
TEST(FarFieldBake, fade_holds_to_86_percent_and_halves_by_93) {
  const int n = 201;
  std::vector<std::int32_t> h(n * n, 150);
  std::vector<BiomeId> bio(n * n, PLAINS);
  std::vector<double> lines(n * n, 1000.0);
  const FarFieldBake b = assemble_bake(0, 0, 100.0, 1, {h, bio, lines, lines});
  const auto fade = [&](int dx, int dy) {
    return b.rows[((100 + dx) * n + 100 + dy) * FARFIELD_ROW_FLOATS + 9];
  };
  EXPECT_EQ(fade(0, 0), 1.0f);
  EXPECT_EQ(fade(86, 0), 1.0f);
  EXPECT_EQ(fade(0, -86), 1.0f);
  // The larger of the two offsets decides, not the straight distance: (-20, 93) is 95.1 m out, yet
  // it fades by one half just like (93, 10).
  EXPECT_NEAR(fade(93, 10), 0.5f, 1e-5);
  EXPECT_NEAR(fade(-20, 93), 0.5f, 1e-5);
  EXPECT_EQ(fade(100, 0), 0.0f);
}

// A flat horizon at the camera's height, with a ridge 300 m above it 1 km to the east.
FarFieldMeta ridge_meta(bool ridge) {
  // Describes the grid a real bake would have: floor(2600 / 12) = 216 points each way, so n = 433
  // and the corner is at -216 * 12 = -2592.
  FarFieldMeta m;
  m.res = 12;
  m.radius = 2600.0;
  m.n = 433;
  m.x0 = m.y0 = -2592;
  m.height.assign(std::size_t(m.n) * m.n, 100);
  if (ridge)
    for (int i = 0; i < m.n; ++i) {
      const std::int64_t x = m.x0 + std::int64_t(i) * m.res;
      // Covers the four grid columns at 984, 996, 1008 and 1020, running the full width in y.
      if (x >= 984 && x <= 1020)
        for (int j = 0; j < m.n; ++j) m.height[std::size_t(i) * m.n + j] = 400;
    }
  return m;
}

TEST(FarFieldGate, a_far_ridge_hides_a_low_sun_and_a_high_one_is_never_sampled) {
  const glm::vec3 cam(0.0f, 0.0f, 100.0f);
  // A sun 2 degrees up has slope tan(2) = 0.035. That is far below the ridge's slope of about 0.3,
  // but above the 0.025 needed to clear the flat ground completely.
  const double e = glm::radians(2.0);
  const glm::vec3 low_east(float(std::cos(e)), 0.0f, float(std::sin(e)));
  EXPECT_EQ(horizon_gate(ridge_meta(true), cam, low_east), 0.0);
  EXPECT_EQ(horizon_gate(ridge_meta(false), cam, low_east), 1.0);
  // Negating the vector and then its z again flips only x, so the sun stands equally high in the
  // west.
  EXPECT_EQ(horizon_gate(ridge_meta(true), cam, -low_east * glm::vec3(1, 1, -1)), 1.0)
      << "the ridge is behind the camera, the sun to the west stands clear";
  // Straight up: no direction to sample along, whatever the heights say.
  FarFieldMeta empty;
  // The meta has no heights at all, so a gate that sampled them would read outside the array.
  EXPECT_EQ(horizon_gate(empty, cam, glm::vec3(0.0f, 0.0f, 1.0f)), 1.0);
  // Linear between 0.005 below and 0.025 above the ridge line.
  const double ridge_slope = 300.0 / 1005.0;
  // The gate is (0.01 + 0.005) / 0.03 = 0.5. The tolerance of 0.02 amounts to 0.0006 of slope, or
  // about 2 m of distance to the ridge, so a change in where horizon_gate samples can mean
  // adjusting the 1005.
  const double s = ridge_slope + 0.01;  // halfway
  const glm::vec3 half_sun = glm::normalize(glm::vec3(1.0f, 0.0f, float(s)));
  EXPECT_NEAR(horizon_gate(ridge_meta(true), cam, half_sun), 0.5, 0.02);
}

// The far field with a stand-in pipeline (a scene camera registration that only records) and
// a stand-in bake of a few columns that waits for the test when asked to.
class FarFieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto lens = std::make_unique<engine::PerspectiveLens>();
    lens->set_fov(75.0f);
    main_camera = engine::make_camera(render, "camera", std::move(lens));
  }
  // Builds peers that report to this fixture. With cameras = false the registration functions stay
  // empty, which stands for a pipeline that offers no scene cameras.
  FarFieldPeers peers(bool cameras = true) {
    FarFieldPeers out;
    out.camera = main_camera;
    if (cameras) {
      out.pipeline.register_scene_camera = [this](const EnvPipeline::CameraRequest& r) -> std::optional<int> {
        requests.push_back(r);
        if (refuse) return std::nullopt;
        return 7;
      };
      out.pipeline.unregister_scene_camera = [this](int id) { unregistered.push_back(id); };
    }
    out.haze_feed = [this] { return haze; };
    out.generator = [] { return shared_test_gen(); };
    // Runs on the bake's thread. heights and fail are atomic because tests change them between
    // bakes; radius and hold are plain, so they must be set before the first update.
    out.bake = [this](const WorldGen&, double cx, double cy) {
      ++bakes;
      if (hold.valid()) hold.wait();
      if (fail) throw std::runtime_error("no columns");
      // Must give the same count a side as assemble_bake works out from the radius: 3 for 12 m and
      // 41 for 240 m.
      const auto n = std::size_t(2 * std::floor(radius / 12.0) + 1);
      std::vector<std::int32_t> h(n * n, heights);
      std::vector<BiomeId> b(n * n, PLAINS);
      std::vector<double> l(n * n, 1000.0);
      return assemble_bake(std::int64_t(std::floor(cx / 12.0)) * 12, std::int64_t(std::floor(cy / 12.0)) * 12,
                           radius, 12, {h, b, l, l});
    };
    return out;
  }
  // Gives up after about 5 s. The fatal assertion ends this helper alone, so the calling test
  // carries on with the failure recorded.
  static void wait_idle(const FarField& ff) {
    for (int i = 0; i < 5000 && ff.bake_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(ff.bake_running());
  }
  // Waits for the running bake, then a frame that attaches it.
  void settle(FarField& ff, const glm::vec3& cam) {
    wait_idle(ff);
    ff.update(0.0, p, sun, sun, glm::vec3(1.0f), cam);
  }

  engine::NodePath render{"render"};
  engine::NodePath main_camera;
  std::vector<EnvPipeline::CameraRequest> requests;
  std::vector<int> unregistered;
  bool refuse = false;
  std::atomic<bool> fail{false};
  std::atomic<int> bakes{0};
  std::atomic<int> heights{150};
  double radius = 12.0;  // of the stand-in bake: a 3 x 3 grid
  // Left invalid, bakes run straight through. Once its promise is kept, later bakes pass without
  // waiting as well.
  std::shared_future<void> hold;
  qorlume::HazeFeed haze{{0.5f, 0.6f, 0.7f}, {0.9f, 0.8f, 0.6f}, 8.0f, 0.002f, 1.0f / 55.0f, 116.0f};
  SkySample p = sample(10.5);
  glm::vec3 sun = sun_direction(10.5);
};

TEST_F(FarFieldTest, registers_its_camera_behind_the_world_and_hands_it_back) {
  // The constructor alone does the registration and sets the shader inputs checked below; no
  // update has run.
  FarField ff(peers());
  ASSERT_TRUE(ff.enabled);
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.sort, -50);
  EXPECT_FALSE(r.clear_color.has_value()) << "the sky's colour stays";
  EXPECT_TRUE(r.clear_depth);
  EXPECT_EQ(r.follow, "pose");
  EXPECT_EQ(r.camera, ff.camera);
  EXPECT_EQ(ff.camera.get_name(), "farfield_cam");
  EXPECT_EQ(ff.root.get_name(), "farfield_scene");
  EXPECT_TRUE(ff.root.get_parent().is_empty()) << "outside the world scene";
  const auto* lens = engine::camera_of(ff.camera)->lens_as<engine::PerspectiveLens>();
  EXPECT_FLOAT_EQ(lens->get_near(), 45.0f);
  EXPECT_FLOAT_EQ(lens->get_far(), 6000.0f);
  // The field of view matches the main camera's 75 degrees while near and far are the ring's own,
  // so the two scenes line up on screen.
  EXPECT_FLOAT_EQ(lens->get_fov().x, 75.0f);
  EXPECT_EQ(std::get<glm::vec2>(*ff.root.get_shader_input("u_gain")), glm::vec2(0.85f, 1.0f));
  EXPECT_EQ(std::get<float>(*ff.root.get_shader_input("u_base_h")), 116.0f);
  ff.cleanup();
  EXPECT_EQ(unregistered, std::vector<int>{7});
  EXPECT_FALSE(ff.enabled);
  ff.cleanup();
  EXPECT_EQ(unregistered.size(), 1u) << "a second clean-up does nothing";
}

TEST_F(FarFieldTest, without_scene_cameras_there_is_no_ring_and_the_deck_stays) {
  // Covers two ways to have no ring: first a pipeline without the registration function, then one
  // that has it but returns no id.
  for (bool refused : {false, true}) {
    refuse = refused;
    Sky sky(render, main_camera, EnvPipeline{}, "missing_clouds.png", "missing_moon.png");
    FarField ff(peers(/*cameras=*/refused));
    EXPECT_FALSE(ff.enabled);
    EXPECT_TRUE(ff.root.is_empty());
    ff.adopt_clouds(sky);
    EXPECT_EQ(sky.cloud_root.get_parent(), render);
    ff.update(0.1, p, sun, sun, glm::vec3(1.0f), glm::vec3(0.0f));
    EXPECT_FALSE(ff.bake_running());
    EXPECT_EQ(bakes, 0);
    // With no ring the gate stays fully open, so the far field never dims the flare.
    EXPECT_EQ(ff.flare_gate(glm::vec3(0.0f), glm::vec3(1.0f, 0.0f, 0.0f)), 1.0);
  }
}

TEST_F(FarFieldTest, first_frame_bakes_at_the_camera_and_a_later_frame_attaches_it) {
  FarField ff(peers());
  std::promise<void> open;
  // Holds the bake back until open.set_value(), which makes the time before it lands testable
  // without depending on thread timing.
  hold = open.get_future().share();
  ff.update(0.0, p, sun, sun, glm::vec3(1.0f), glm::vec3(30.0f, -5.0f, 90.0f));
  EXPECT_TRUE(ff.bake_running());
  ff.update(0.0, p, sun, sun, glm::vec3(1.0f), glm::vec3(30.0f, -5.0f, 90.0f));
  EXPECT_TRUE(ff.mesh.is_empty()) << "nothing drawn before the bake lands";
  EXPECT_EQ(ff.flare_gate(glm::vec3(0.0f), glm::vec3(1.0f, 0.0f, 0.0f)), 1.0);
  open.set_value();
  settle(ff, glm::vec3(30.0f, -5.0f, 90.0f));
  EXPECT_EQ(bakes, 1) << "one bake at a time";
  ASSERT_FALSE(ff.mesh.is_empty());
  EXPECT_EQ(ff.mesh.get_parent(), ff.root);
  ASSERT_TRUE(ff.meta);
  // The camera at (30, -5) snaps down to the 12 m grid at (24, -12).
  EXPECT_EQ(ff.meta->cx, 24);
  EXPECT_EQ(ff.meta->cy, -12);
  const auto* geom = ff.mesh.node()->payload_as<engine::GeomNode>();
  ASSERT_EQ(geom->get_num_geoms(), 1);
  EXPECT_EQ(geom->get_geom(0)->vertex_data()->num_rows(), 9u);
  // A 3 x 3 grid has 4 cells of two triangles each: 4 * 6 = 24 indices.
  EXPECT_EQ(geom->get_geom(0)->indices32().size(), 24u);
  EXPECT_EQ(geom->get_geom(0)->vertex_data()->get_value("color", 4)->w, 1.0f);
  // This frame's light and haze reach the ring.
  EXPECT_EQ(std::get<glm::vec3>(*ff.root.get_shader_input("u_cam_pos")), glm::vec3(30.0f, -5.0f, 90.0f));
  EXPECT_EQ(std::get<glm::vec3>(*ff.root.get_shader_input("u_hemi_sky")), p.hemi_sky);
  EXPECT_EQ(std::get<glm::vec3>(*ff.root.get_shader_input("u_sun_haze_color")), haze.u_sun_haze_color);
}

TEST_F(FarFieldTest, moving_past_the_recentre_distance_rebakes_and_a_late_bake_stays_hidden) {
  Sky sky(render, main_camera, EnvPipeline{}, "missing_clouds.png", "missing_moon.png");
  FarField ff(peers());
  ff.adopt_clouds(sky);
  EXPECT_EQ(sky.cloud_root.get_parent(), ff.root);
  ff.update(0.0, p, sun, sun, glm::vec3(1.0f), glm::vec3(0.0f));
  settle(ff, glm::vec3(0.0f));
  // Keeps a second handle to the first ring, to see later that the node itself was removed and not
  // merely replaced in ff.mesh.
  const engine::NodePath first = ff.mesh;
  ASSERT_FALSE(first.is_empty());

  // The distance is checked per axis: (799, -799) is about 1130 m away in a straight line and
  // still starts no bake.
  ff.update(0.0, p, sun, sun, glm::vec3(1.0f), glm::vec3(799.0f, -799.0f, 0.0f));
  EXPECT_FALSE(ff.bake_running()) << "still within 800 m on both axes";

  ff.set_visible(false);
  EXPECT_TRUE(first.is_hidden());
  ff.update(0.0, p, sun, sun, glm::vec3(1.0f), glm::vec3(0.0f, 801.0f, 0.0f));
  EXPECT_TRUE(ff.bake_running() || bakes == 2);
  settle(ff, glm::vec3(0.0f, 801.0f, 0.0f));
  EXPECT_EQ(bakes, 2);
  ASSERT_FALSE(ff.mesh.is_empty());
  EXPECT_NE(ff.mesh, first);
  EXPECT_TRUE(first.is_empty()) << "the old ring is removed";
  EXPECT_TRUE(ff.mesh.is_hidden()) << "a bake landing while the knob is off stays hidden";
  EXPECT_FALSE(sky.cloud_root.is_hidden()) << "the deck is not the knob's";
  ff.set_visible(true);
  EXPECT_FALSE(ff.mesh.is_hidden());

  // The sky's clean-up after the far field's finds its deck gone with the ring.
  ff.cleanup();
  EXPECT_TRUE(sky.cloud_root.is_empty());
  sky.cleanup();
}

TEST_F(FarFieldTest, a_failed_bake_stores_nothing_and_the_next_frame_asks_again) {
  testsupport::ConsoleCapture console;
  fail = true;
  FarField ff(peers());
  ff.update(0.0, p, sun, sun, glm::vec3(1.0f), glm::vec3(0.0f));
  wait_idle(ff);
  EXPECT_EQ(console.count("no columns"), 1);
  // Changed only after wait_idle(), so the failing bake cannot see the new value and succeed.
  fail = false;
  // This update finds no result and starts the second bake. Its result can only be attached by the
  // update inside settle().
  ff.update(0.0, p, sun, sun, glm::vec3(1.0f), glm::vec3(0.0f));
  EXPECT_TRUE(ff.mesh.is_empty()) << "the failed bake left nothing to attach";
  settle(ff, glm::vec3(0.0f));
  EXPECT_EQ(bakes, 2) << "the frame after the failure asked again";
  EXPECT_FALSE(ff.mesh.is_empty());
  EXPECT_EQ(console.count("no columns"), 1);
}

TEST_F(FarFieldTest, each_new_bake_clears_the_gate_cache) {
  // Set before the first update so that the 41 x 41 grid gives the gate terrain to sample out to
  // 240 m.
  radius = 240.0;
  FarField ff(peers());
  heights = 2000;  // far above a camera at 100: every low sun is hidden
  ff.update(0.0, p, sun, sun, glm::vec3(1.0f), glm::vec3(0.0f));
  settle(ff, glm::vec3(0.0f));
  const glm::vec3 cam(0.0f, 0.0f, 100.0f), low(0.99f, 0.0f, 0.14f);
  EXPECT_EQ(ff.flare_gate(cam, low), 0.0);
  heights = 0;
  // Moves 900 m, past the 800 m limit, to force a new bake. The gate is then asked with the old
  // camera and sun, so a cached 0.0 would be returned if the cache survived.
  ff.update(0.0, p, sun, sun, glm::vec3(1.0f), glm::vec3(900.0f, 0.0f, 100.0f));
  settle(ff, glm::vec3(900.0f, 0.0f, 100.0f));
  EXPECT_EQ(ff.flare_gate(cam, low), 1.0) << "same cell and sun, but a new bake";
}

class FarFieldWorldTest : public testing::WorldTest {};

TEST_F(FarFieldWorldTest, a_bake_running_at_teardown_keeps_the_generator_and_is_dropped) {
  auto world = std::make_unique<World>("w", 7);
  // A weak pointer watches the generator without keeping it alive, so expired() tells whether
  // anyone else still holds it.
  const std::weak_ptr<const WorldGen> gen = world->shared_gen();
  std::promise<void> open;
  std::shared_future<void> hold = open.get_future().share();
  std::atomic<int> bakes{0};
  FarFieldPeers peers;
  peers.camera = engine::make_camera(engine::NodePath("render"), "camera");
  peers.pipeline.register_scene_camera = [](const EnvPipeline::CameraRequest&) {
    return std::optional<int>(1);
  };
  peers.generator = [w = world.get()] { return w->shared_gen(); };
  // Captures the test's locals by reference, so the bake must have ended before the test returns;
  // join_orphaned_bakes() sees to that.
  peers.bake = [&](const WorldGen& g, double cx, double cy) {
    ++bakes;
    hold.wait();
    return bake_arrays(g, cx, cy, 24.0, 12);
  };
  auto ff = std::make_unique<FarField>(std::move(peers));
  ff->update(0.0, sample(10.0), sun_direction(10.0), sun_direction(10.0), glm::vec3(1.0f), glm::vec3(0.0f));
  ASSERT_TRUE(ff->bake_running());

  // Neither the clean-up nor the destructor may wait for the bake, as it cannot end before
  // open.set_value() below. No unregister function was supplied either, and the clean-up has to
  // accept that.
  ff->cleanup();
  ff.reset();
  world.reset();
  EXPECT_FALSE(gen.expired()) << "the running bake holds the generator it reads";
  // Must come before the join, which would otherwise wait forever on the held bake.
  open.set_value();
  join_orphaned_bakes();
  EXPECT_TRUE(gen.expired()) << "and lets it go when it ends";
  EXPECT_EQ(bakes, 1);
}

}  // namespace
}  // namespace qorvale
