/*
 * Renders shipped animal models offscreen and judges them by their pixels: an idle body must fill
 * the middle of the picture, and a walking one must change over time. A test calls show() to load
 * and frame a model, starts a clip on the actor, and takes pictures with frame(). Time stands
 * still unless a test moves now, which the clock reads at the tick before each picture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/clock.h"
#include "engine/gfx/output.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/model/actor.h"
#include "engine/scene/camera.h"
#include "engine/scene/lens.h"
#include "game/living/animal.h"
#include "game/world/config.h"
#include "tests/support/gl_fixture.h"

namespace qorvale {
namespace {

namespace fs = std::filesystem;

// A shipped animal alone on grey (dark coats show against it), seen from its left side at a distance that
// frames it.
class AnimalGl : public ::testing::Test {
 protected:
  static constexpr int W = 96, H = 96;
  void SetUp() override {
    out = testsupport::open_offscreen(W, H);
    out->set_clear_color({0.5f, 0.5f, 0.5f, 1.0f});
    scene = std::make_unique<engine::SceneRenderer>(*out);
    engine::camera_of(scene->camera)->lens_as<engine::PerspectiveLens>()->set_fov(50.0f);
  }
  // Taken down in the reverse order of building: the actor hangs in the scene, and the scene was
  // built on the output. The actor may already be gone, as the idle test releases its own.
  void TearDown() override {
    if (actor) actor->cleanup();
    actor.reset();
    scene.reset();
    out.reset();
  }
  // Loads the model facing +y (as an animal's heading 0 has it) and frames it.
  void show(const std::string& rel, float size) {
    actor = std::make_unique<engine::Actor>(fs::path(ASSETS) / rel, clock, ASSETS);
    ASSERT_FALSE(actor->is_empty()) << rel;
    actor->reparent_to(scene->render);
    actor->set_h(180.0f);
    // Far enough for the lens's near plane, the field of view narrowed to the size.
    const float dist = std::max(4.0f, size * 2.2f);
    // The view reaches 0.9 * size above and below the aim. A cow of size 2 is seen from 4.4 at
    // about 44 degrees, a chick of 0.2 from the least distance of 4 at about 5.
    engine::camera_of(scene->camera)
        ->lens_as<engine::PerspectiveLens>()
        ->set_fov(2.0f * std::atan(size * 0.9f / dist) * 180.0f / 3.14159265f);
    scene->camera.set_pos(dist, 0.0f, size * 0.5f);
    scene->camera.look_at(glm::vec3(0.0f, 0.0f, size * 0.45f), glm::vec3(0, 0, 1));
  }
  util::Image frame() {
    clock.tick();
    auto shot = testsupport::shoot(*out);
    EXPECT_TRUE(shot);
    // A failed shot still returns an image of full size, so the callers can read its pixels after
    // the failure is noted.
    return shot ? *shot : util::Image(W, H, 4);
  }
  // Pixels the model covers.
  static int covered_pixels(const util::Image& img, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        // One channel serves for all three because the background is grey. The corner must stay
        // free of the model, or the count is taken against the coat.
        const int bg = static_cast<int>(img.at(0, 0, 0));  // the corner shows the clear colour
        bool covered = false;
        for (int c = 0; c < 3; ++c) covered |= std::abs(static_cast<int>(img.at(x, y, c)) - bg) > 12;
        n += covered;
      }
    return n;
  }

  double now = 0.0;
  engine::Clock clock{[this] { return now; }};
  std::unique_ptr<engine::MainOutput> out;
  std::unique_ptr<engine::SceneRenderer> scene;
  std::unique_ptr<engine::Actor> actor;
};

TEST_F(AnimalGl, an_idle_animal_stands_in_the_middle_on_its_feet) {
  struct Case {
    const char* rel;
    float size;
  };
  for (const Case& c :
       {Case{"animals/Farm/Cow_01.glb", 2.0f}, Case{"animals/Savanna/Elephant_01.glb", 4.0f},
        Case{"animals/Farm/Chick_01.glb", 0.2f}, Case{"animals/Arctic/Pinguin_Adelie_01.glb", 0.7f}}) {
    show(c.rel, c.size);
    actor->loop(species_of(fs::path(c.rel).stem().string()) + "_Idle");
    const auto img = frame();
    // The middle half of the picture has 48 * 48 = 2304 pixels, and more than 288 of them, one
    // eighth, must be covered.
    EXPECT_GT(covered_pixels(img, W / 4, H / 4, 3 * W / 4, 3 * H / 4), W * H / 32)
        << c.rel << ": the body fills the middle";
    EXPECT_EQ(covered_pixels(img, 0, 0, W, H / 8), 0) << c.rel << ": nothing far above it";
    actor->cleanup();
    // Released before the next round, so that each model stands alone in the picture.
    actor.reset();
  }
}

TEST_F(AnimalGl, two_walk_frames_differ) {
  show("animals/Farm/Horse_01.glb", 2.2f);
  actor->loop("Horse_Walk");
  // This is a quarter of the clip's length; a whole length would bring the loop back to the same
  // pose.
  const float half = actor->get_duration("Horse_Walk") / 4.0f;
  ASSERT_GT(half, 0.0f);
  const auto a = frame();
  now += half;
  const auto b = frame();
  int differ = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) differ += a.at(x, y, 0) != b.at(x, y, 0) || a.at(x, y, 1) != b.at(x, y, 1);
  EXPECT_GT(differ, 40) << "the legs swing";
}

}  // namespace
}  // namespace qorvale
