/*
 * Checks the sky's colour, star and cloud functions by value, then a Sky object on a bare scene
 * graph, without drawing anything. A Sky is built from a render root, a camera and an EnvPipeline
 * of hooks; the region tests fill those hooks from a fake that logs the calls and answers them.
 * Whether the fake accepts the camera registration decides which of two layouts the Sky takes, and
 * update() then carries the main camera's state over.
 */
#include "game/env/sky.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/scene/camera.h"
#include "engine/scene/lens.h"

namespace qorvale {
namespace {

void expect_near(const glm::vec3& a, const glm::vec3& b, float eps = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

// The blend weight is (elevation / 90)^0.75, so the horizon colour gives way quickly: 4 degrees up
// the weight is already 0.097, where a linear one would be 0.044. Straight down, the horizon
// colour is scaled by 0.4375.
TEST(SkyDome, ring_colours_blend_from_horizon_to_zenith_and_darken_below) {
  const SkySample noon = sample(12.0);
  expect_near(ring_colour(90, noon), noon.zenith);
  const float w4 = std::pow(4.0f / 90.0f, 0.75f);
  EXPECT_NEAR(w4, 0.097f, 0.001f);
  expect_near(ring_colour(4, noon), noon.horizon + (noon.zenith - noon.horizon) * w4);
  expect_near(ring_colour(0, noon), noon.horizon);
  expect_near(ring_colour(-90, noon), noon.horizon * 0.4375f);
}

TEST(SkyStars, the_same_seed_gives_the_same_field_above_the_cut) {
  const auto a = make_stars(11), b = make_stars(11), c = make_stars(12);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_GT(a.size(), 400u);
  EXPECT_LT(a.size(), 900u);
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].pos, b[i].pos);
    // The stars lie on a sphere of radius 7.84, so z over the length is the sine of the elevation,
    // and -0.15 puts the cut about 8.6 degrees below the horizon.
    EXPECT_NEAR(glm::length(a[i].pos), 8.0f * 0.98f, 1e-4);
    EXPECT_GE(a[i].pos.z / glm::length(a[i].pos), -0.15f);
    EXPECT_GE(a[i].colour.r, 0.35f * 0.35f - 1e-6f);
    EXPECT_LE(a[i].colour.g, a[i].colour.r);
  }
  EXPECT_NE(a.front().pos, c.front().pos);
}

TEST(SkyClouds, pattern_stays_fixed_in_the_world_and_drifts_east) {
  const glm::vec2 o0 = cloud_offset({0, 0, 100}, 0.0), o1 = cloud_offset({850, 0, 100}, 0.0);
  EXPECT_FLOAT_EQ(o1.x - o0.x, 1.0f);
  EXPECT_FLOAT_EQ(o1.y, o0.y);
  engine::NodePath render("render");
  engine::NodePath cam = engine::make_camera(render, "camera");
  Sky sky(render, cam, EnvPipeline{}, "missing_clouds.png", "missing_moon.png");
  // 1000 steps of 0.1 s make 100 s, and 55 units of drift in that time is 0.55 a second.
  for (int i = 0; i < 1000; ++i)
    sky.update(0.1, sun_direction(12), -sun_direction(12), sample(12), {5, 6, 70});
  EXPECT_NEAR(sky.cloud_drift, 55.0, 1e-6);
  // The deck follows x and y alone; taking over the height of 70 as well would make the clouds
  // climb with the player.
  EXPECT_EQ(sky.cloud_root.get_pos(), glm::vec3(5, 6, 0));
  EXPECT_FLOAT_EQ(sky.cloud_plane.get_pos().z, 288.0f);
}

// The hooks capture this, so a FakeCameras has to outlive the Sky built from its ops(); the tests
// declare it before the Sky.
struct FakeCameras {
  std::vector<std::string> calls;
  std::vector<engine::NodePath> excluded;
  bool accept = true;
  EnvPipeline ops() {
    EnvPipeline p;
    p.exclude_from_shadows = [this](const engine::NodePath& n) { excluded.push_back(n); };
    p.register_scene_camera = [this](const EnvPipeline::CameraRequest& r) -> std::optional<int> {
      calls.push_back("register " + std::to_string(r.sort) + " " + r.follow);
      if (!accept) return std::nullopt;
      return 7;
    };
    p.unregister_scene_camera = [this](int id) { calls.push_back("unregister " + std::to_string(id)); };
    return p;
  }
};

TEST(SkyRegion, fallback_hangs_under_the_main_camera_and_stays_out_of_shadows) {
  engine::NodePath render("render");
  engine::NodePath cam = engine::make_camera(render, "camera");
  FakeCameras fake;
  fake.accept = false;  // a refused registration falls back
  Sky sky(render, cam, fake.ops(), "", "");
  EXPECT_FALSE(sky.own_region);
  EXPECT_EQ(sky.root.get_name(), "sky_root");
  EXPECT_TRUE(sky.root.get_parent() == cam);
  ASSERT_EQ(fake.excluded.size(), 2u);
  EXPECT_TRUE(fake.excluded[0] == sky.root);
  EXPECT_TRUE(fake.excluded[1] == sky.cloud_root);
  // The root keeps the world's orientation while the camera turns.
  cam.set_hpr(90, 20, 0);
  sky.update(0.0, sun_direction(12), -sun_direction(12), sample(12), {});
  expect_near(sky.root.get_hpr(render), glm::vec3(0.0f), 1e-3f);
  // No id was handed out, so cleanup has nothing to give back and the log keeps its single entry.
  sky.cleanup();
  EXPECT_TRUE(fake.calls == std::vector<std::string>{"register -100 hpr"});
}

TEST(SkyRegion, own_camera_follows_the_main_lens_and_unregisters_once) {
  engine::NodePath render("render");
  engine::NodePath cam = engine::make_camera(render, "camera");
  FakeCameras fake;
  auto sky = std::make_unique<Sky>(render, cam, fake.ops(), "", "");
  EXPECT_TRUE(sky->own_region);
  EXPECT_EQ(sky->root.get_name(), "sky_scene");
  EXPECT_FALSE(render.is_ancestor_of(sky->root));
  ASSERT_EQ(fake.excluded.size(), 1u);  // only the cloud deck, which stays in the world scene
  EXPECT_TRUE(fake.excluded[0] == sky->cloud_root);
  auto* lens = engine::camera_of(sky->camera)->lens_as<engine::PerspectiveLens>();
  EXPECT_FLOAT_EQ(lens->get_far(), 32.0f);
  engine::camera_of(cam)->lens_as<engine::PerspectiveLens>()->set_fov(75.0f);
  sky->update(0.0, sun_direction(0), -sun_direction(0), sample(0), {});
  EXPECT_FLOAT_EQ(lens->get_fov().x, 75.0f);
  // Midnight's moon: brightness over 1 in colour, alpha capped at 1.
  const glm::vec4 moon = sky->moon.get_color_scale();
  EXPECT_NEAR(moon.r, 1.35f, 1e-5);
  EXPECT_NEAR(moon.b, 1.4175f, 1e-5);
  EXPECT_FLOAT_EQ(moon.a, 1.0f);
  const engine::NodePath clouds = sky->cloud_root;
  sky->cleanup();
  // The second cleanup and the destructor after it must find the id already given back, or 7 would
  // be unregistered twice.
  sky->cleanup();
  EXPECT_TRUE(clouds.is_empty());
  sky.reset();
  EXPECT_TRUE((fake.calls == std::vector<std::string>{"register -100 hpr", "unregister 7"}));
}

}  // namespace
}  // namespace qorvale
