// The horizon ring and the sun flare drawn by the real pipeline at 320 x 180, each compared
// with itself switched off.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "engine/scene/lens.h"
#include "game/env/farfield.h"
#include "game/env/lensflare.h"
#include "game/env/sky.h"
#include "game/world/config.h"
#include "game/worldgen/worldgen.h"
#include "tests/render/pipeline_fixture.h"

namespace qorvale {
namespace {

// Open sea all round with a ridge 900 m high from 1 km to 1.5 km north.
FarFieldBake ridge_bake(double cx, double cy) {
  // Snaps the centre down to the grid with floor, since integer division would round negative
  // centres toward zero.
  const std::int64_t scx = std::int64_t(std::floor(cx / FARFIELD_RES)) * FARFIELD_RES;
  const std::int64_t scy = std::int64_t(std::floor(cy / FARFIELD_RES)) * FARFIELD_RES;
  const int half = int(FARFIELD_RADIUS / FARFIELD_RES), n = 2 * half + 1;
  std::vector<std::int32_t> h(std::size_t(n) * n, 100);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      // The ridge is placed by world position and not by grid index, so it stays put wherever the
      // bake is centred. i runs along x and j along y.
      const std::int64_t x = scx + std::int64_t(i - half) * FARFIELD_RES;
      const std::int64_t y = scy + std::int64_t(j - half) * FARFIELD_RES;
      if (y >= 1000 && y <= 1500 && std::abs(x) < 2000) h[std::size_t(i) * n + j] = 1000;
    }
  std::vector<BiomeId> b(h.size(), PLAINS);
  // Snow and glacier lines at 5000 lie far above the 1000 m ridge, so neither colours it.
  std::vector<double> lines(h.size(), 5000.0);
  return assemble_bake(scx, scy, FARFIELD_RADIUS, FARFIELD_RES, {h, b, lines, lines});
}

// Wires the real sky, far field and flare to one pipeline. Only the terrain bake is replaced, and
// the two sky images are names that do not load.
class FarFieldGl : public qorlume::testing_support::PipelineGl {
 protected:
  void SetUp() override {
    PipelineGl::SetUp();
    open(320, 180);
    qorlume::PipelineSettings s;
    s.enable_atmosphere = true;
    s.atmo_scale_height = 55.0;
    s.atmo_base_height = SEA_LEVEL - 12;
    // The flare registers its query through this pipeline, and its occlusion value comes from
    // there.
    s.enable_visibility_query = true;
    qorlume::Pipeline& p = make(s);
    engine::camera_of(scene->camera)->lens_as<engine::PerspectiveLens>()->set_fov(75.0f);
    engine::camera_of(scene->camera)->lens_as<engine::PerspectiveLens>()->set_near_far(0.08f, 1400.0f);
    sky =
        std::make_unique<Sky>(scene->render, scene->camera, env_pipeline(p), "no_clouds.png", "no_moon.png");
    FarFieldPeers fp;
    fp.pipeline = env_pipeline(p);
    fp.camera = scene->camera;
    fp.haze_feed = [&p] { return p.haze_feed(); };
    // Built on the first call and kept for the whole run. The bake below ignores it, so its seed
    // has no effect on the picture.
    fp.generator = [] {
      static const auto gen = std::make_shared<const WorldGen>(1);
      return gen;
    };
    fp.bake = [](const WorldGen&, double cx, double cy) { return ridge_bake(cx, cy); };
    farfield = std::make_unique<FarField>(std::move(fp));
    farfield->adopt_clouds(*sky);
    sky->cloud_root.stash();  // the deck's texture is missing here; measure the terrain alone

    LensFlarePeers lp;
    lp.render2d = scene->render2d;
    lp.render = scene->render;
    lp.camera = scene->camera;
    lp.window_size = [this] { return glm::ivec2(out->width(), out->height()); };
    // Reads the farfield member at call time, so the far field must live as long as the flare
    // does.
    lp.flare_gate = [this](const glm::vec3& cam, const glm::vec3& sun) {
      return farfield->flare_gate(cam, sun);
    };
    lp.add_visibility_query = [&p](const engine::NodePath& np, double r) {
      return p.add_visibility_query(np, r);
    };
    lp.remove_visibility_query = [&p](const VisibilityQueryHandle& q) { p.remove_visibility_query(q); };
    lp.shaders_dir = std::filesystem::path(QORVALE_SOURCE_ROOT) / "assets" / "shaders";
    flare = std::make_unique<LensFlare>(std::move(lp));
    ASSERT_TRUE(flare->ready);
  }
  void TearDown() override {
    // Takes things down in reverse: the flare calls into the far field and removes its query from
    // the pipeline, and the far field has adopted the sky's clouds. The base class comes last
    // because the closures refer to its pipeline.
    flare.reset();
    farfield.reset();
    sky.reset();
    PipelineGl::TearDown();
  }
  // The conductor's frame at `hour`, then the drawing.
  void step(double hour) {
    // The sun serves as the light direction without any switch to the moon, so this suits daylight
    // hours only.
    const SkySample p = sample(hour);
    const glm::vec3 sun = sun_direction(hour);
    const glm::vec3 cam = scene->camera.get_pos(scene->render);
    pipeline->update_sun(sun, p.sun_rgb * p.sun_int);
    pipeline->set_hemisphere_ambient(p.hemi_sky, p.hemi_gnd);
    // Set before the far field updates, because its haze feed is read back from the pipeline.
    pipeline->set_atmosphere_params(p.haze, p.sun_haze, std::nullopt, p.dens);
    sky->update(0.0, sun, -sun, p, cam);
    farfield->update(0.0, p, sun, sun, p.sun_rgb * p.sun_int, cam);
    flare->update(1.0 / 30.0, sun, p);
    frame();
  }
  void settle(double hour) {
    // The first step starts the bake, the loop waits about 10 s at most, and the next step
    // attaches the result. Running out of time is not reported here, so a test that needs the ring
    // asserts on its mesh.
    step(hour);
    for (int i = 0; i < 10000 && farfield->bake_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    step(hour);
    step(hour);
  }
  // Mean over the three channels of a half-open rectangle: x1 and y1 are excluded, and an empty
  // rectangle would divide by zero.
  double display_mean(int x0, int y0, int x1, int y1) const {
    double sum = 0.0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) sum += display->at(x, y, 0) + display->at(x, y, 1) + display->at(x, y, 2);
    return sum / ((x1 - x0) * (y1 - y0) * 3.0);
  }
  glm::dvec3 display_rgb(int x0, int y0, int x1, int y1) const {
    glm::dvec3 sum(0.0);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        sum += glm::dvec3(display->at(x, y, 0), display->at(x, y, 1), display->at(x, y, 2));
    return sum / double((x1 - x0) * (y1 - y0));
  }

  std::unique_ptr<Sky> sky;
  std::unique_ptr<FarField> farfield;
  std::unique_ptr<LensFlare> flare;
};

TEST_F(FarFieldGl, the_ridge_stands_dark_against_the_sky_and_goes_with_the_knob) {
  // With the flare off, the two pictures differ by the ring alone.
  flare->set_enabled(false);
  scene->camera.set_pos(0, 0, 140);
  scene->camera.set_hpr(0, 8, 0);  // north, toward the ridge
  settle(10.5);
  ASSERT_FALSE(farfield->mesh.is_empty());
  // The ridge's face: 860 m above the eye, 1 km out, so well above the horizon line.
  const glm::dvec3 ridge = display_rgb(120, 40, 200, 70);
  farfield->set_visible(false);
  step(10.5);
  const glm::dvec3 open_sky = display_rgb(120, 40, 200, 70);
  EXPECT_GT(open_sky.b - ridge.b, 20.0) << "ring on " << ridge.b << ", off " << open_sky.b;
  EXPECT_GT(ridge.r + ridge.g + ridge.b, 30.0) << "lit and hazed, not black";

  // The world scene draws over the ring wherever it has something, however far.
  farfield->set_visible(true);
  auto wall = qorlume::testing_support::make_quad("wall", 40.0f);
  wall.reparent_to(scene->render);
  // The wall is 300 m behind the ridge's near face at 1000 m yet inside the 1400 m far plane. It
  // would be hidden if both scenes shared one depth buffer.
  wall.set_pos(0, 1300, 300);
  wall.set_shader_off(10);
  wall.set_color({1, 0, 0, 1});
  step(10.5);
  const glm::ivec4 px = testsupport::rgba_at(*display, 160, screen_of({0, 1300, 300}).y);
  EXPECT_GT(px.r, px.b + 60) << "the ring never writes the world's depth";
}

TEST_F(FarFieldGl, facing_the_sun_the_flare_brightens_the_picture_and_the_key_takes_it_away) {
  // Hides the ring so that the brightness difference comes from the flare.
  farfield->set_visible(false);
  const double hour = 9.0;
  const glm::vec3 sun = sun_direction(hour);
  scene->camera.set_pos(0, 0, 140);
  // Heading 0 looks along +y and turns toward -x, so atan2(-x, y) faces the sun. The extra 10
  // degrees put it off centre but still in view.
  scene->camera.set_hpr(glm::degrees(std::atan2(-sun.x, sun.y)) + 10.0f, glm::degrees(std::asin(sun.z)), 0);
  settle(hour);
  ASSERT_FALSE(flare->quad.is_hidden());
  // The query reads the depth of a finished frame, so the flare sees it a frame or two late.
  for (int i = 0; i < 3; ++i) step(hour);
  ASSERT_LT(flare->occlusion, 0.1) << "nothing in the world scene hides the sun";
  const double on = display_mean(0, 0, 320, 180);
  flare->toggle();
  // The toggle reaches the displayed picture with the next drawn frame, so a step must come before
  // measuring.
  step(hour);
  EXPECT_TRUE(flare->quad.is_hidden());
  const double off = display_mean(0, 0, 320, 180);
  EXPECT_GT(on, off + 3.0) << "on " << on << ", off " << off;
}

}  // namespace
}  // namespace qorvale
