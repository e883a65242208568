#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "engine/gfx/output.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/gfx/screenshot.h"
#include "engine/scene/camera.h"
#include "engine/scene/lens.h"
#include "game/art/textures.h"
#include "game/env/sky.h"
#include "tests/support/gl_fixture.h"
#include "util/image.h"

namespace qorvale {
namespace {

struct Mean {
  double r = 0, g = 0, b = 0;
  double sum() const { return r + g + b; }
};

// The sky alone over an empty scene, on an offscreen output.
class SkyGl : public ::testing::Test {
 protected:
  static constexpr int W = 96, H = 64;
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("qor_sky_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    util::png_save(dir / "clouds.png", _clouds());
    util::png_save(dir / "moon.png", _moon());
    out = testsupport::open_offscreen(W, H);
    out->set_clear_color({1, 0, 1, 1});  // anything the sky leaves uncovered shows magenta
    scene = std::make_unique<engine::SceneRenderer>(*out);
    engine::camera_of(scene->camera)->lens_as<engine::PerspectiveLens>()->set_fov(60.0f);
    sky = std::make_unique<Sky>(scene->render, scene->camera, EnvPipeline{}, dir / "clouds.png",
                                dir / "moon.png");
    // The dome's colours are measured without the cloud deck in front of them.
    sky->cloud_root.stash();
  }
  void TearDown() override {
    sky.reset();
    scene.reset();
    out.reset();
    std::filesystem::remove_all(dir);
  }
  // Looks east (away from the evening sun) at this pitch and renders the hour.
  void shoot(double hour, float pitch) {
    scene->camera.set_pos(0, 0, 70);
    scene->camera.set_hpr(-90.0f, pitch, 0.0f);
    sky->update(0.0, sun_direction(hour), -sun_direction(hour), sample(hour), scene->camera.get_pos());
    shot = testsupport::shoot(*out);
    ASSERT_TRUE(shot);
  }
  Mean mean(int y0, int y1, int x0 = 0, int x1 = W) const {
    Mean m;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        m.r += shot->at(x, y, 0);
        m.g += shot->at(x, y, 1);
        m.b += shot->at(x, y, 2);
      }
    const double n = (y1 - y0) * (x1 - x0);
    return {m.r / n, m.g / n, m.b / n};
  }
  int bright_pixels() const {
    int n = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        if (shot->at(x, y, 0) + shot->at(x, y, 1) + shot->at(x, y, 2) > 150) ++n;
    return n;
  }

  std::filesystem::path dir;
  std::unique_ptr<engine::MainOutput> out;
  std::unique_ptr<engine::SceneRenderer> scene;
  std::unique_ptr<Sky> sky;
  std::optional<util::Image> shot;
};

TEST_F(SkyGl, noon_zenith_is_blue) {
  shoot(12.0, 89.0f);
  const Mean m = mean(0, H);
  EXPECT_GT(m.b, 120);
  EXPECT_GT(m.b, m.g + 40);
  EXPECT_GT(m.g, m.r);

  // The cloud deck overhead adds blocky white cells.
  sky->cloud_root.unstash();
  shoot(12.0, 89.0f);
  int white = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (shot->at(x, y, 0) > 200 && shot->at(x, y, 1) > 200 && shot->at(x, y, 2) > 200) ++white;
  EXPECT_GT(white, W * H / 20);
}

TEST_F(SkyGl, midnight_is_dark_with_stars) {
  shoot(0.0, 60.0f);
  const Mean m = mean(0, H);
  EXPECT_LT(m.sum(), 40.0);
  EXPECT_GT(bright_pixels(), 5);
  // By day the same view has no stars standing out of the sky.
  shoot(12.0, 60.0f);
  EXPECT_GT(mean(0, H).sum(), 150.0);
}

TEST_F(SkyGl, dusk_horizon_is_warmer_than_its_zenith) {
  shoot(19.2, 89.0f);
  const Mean zenith = mean(H / 2 - 8, H / 2 + 8, W / 2 - 8, W / 2 + 8);  // straight up
  shoot(19.2, 0.0f);
  const Mean horizon = mean(H / 2 - 8, H / 2);  // just above the horizon line
  EXPECT_GT(horizon.r - horizon.b, 60.0);
  EXPECT_LT(zenith.r - zenith.b, 0.0);
  EXPECT_GT(horizon.r - horizon.b, zenith.r - zenith.b + 60.0);
  // Nothing is left uncovered: the dome is drawn below the horizon too.
  const Mean below = mean(H - 8, H);
  EXPECT_LT(below.b, 120.0);
}

}  // namespace
}  // namespace qorvale
