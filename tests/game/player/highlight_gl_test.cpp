/*
 * Draws the target frame offscreen and judges it by pixel brightness. Each test takes one
 * screenshot per state and reads only its middle row, where the cell's two vertical edges cross as
 * bright peaks. The scene is black apart from the frame, so any light found in the row belongs to
 * it or to a wall the test adds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "engine/gfx/output.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/gfx/screenshot.h"
#include "engine/scene/camera.h"
#include "engine/scene/card_maker.h"
#include "engine/scene/lens.h"
#include "game/player/highlight.h"
#include "game/world/blocks.h"
#include "tests/support/gl_fixture.h"

namespace qorvale {
namespace {

// The frame alone on black, seen square-on from 2.5 m in front of the cell's south face.
class HighlightGl : public ::testing::Test {
 protected:
  static constexpr int W = 96, H = 64;
  void SetUp() override {
    out = testsupport::open_offscreen(W, H);
    out->set_clear_color({0, 0, 0, 1});
    scene = std::make_unique<engine::SceneRenderer>(*out);
    // From 2.5 m the face's edges lie at 0.5 / (2.5 * tan 30°) = 0.35 of the half width, about 17
    // pixels either side of column 48.
    engine::camera_of(scene->camera)->lens_as<engine::PerspectiveLens>()->set_fov(60.0f);
    scene->camera.set_pos(0.5f, -2.5f, 0.5f);
    hl = std::make_unique<TargetHighlight>(scene->render);
    hl->set_target({0, 0, 0}, {0, -1, 0}, block_id("stone"));
  }
  void TearDown() override {
    // Taken down in reverse order of creation: the frame hangs in the scene, and the scene draws
    // to the output.
    hl.reset();
    scene.reset();
    out.reset();
  }
  // Sum of the three channels along the middle row.
  std::vector<int> middle_row() {
    const auto shot = testsupport::shoot(*out);
    EXPECT_TRUE(shot);
    std::vector<int> row(W, 0);
    // A failed shot has already failed the test; the zeros only keep the callers' indexing valid.
    if (!shot) return row;
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < 3; ++c) row[x] += int(shot->at(x, H / 2, c));
    return row;
  }
  // The range is half open, [x0, x1), and must not be empty.
  static int peak(const std::vector<int>& row, int x0, int x1) {
    return *std::max_element(row.begin() + x0, row.begin() + x1);
  }

  std::unique_ptr<engine::MainOutput> out;
  std::unique_ptr<engine::SceneRenderer> scene;
  std::unique_ptr<TargetHighlight> hl;
};

TEST_F(HighlightGl, edges_glow_and_the_ghost_shows_them_through_a_wall) {
  // The cell's vertical edges fall near x = 31 and x = 65.
  const auto open = middle_row();
  EXPECT_GT(peak(open, 24, 38), 300) << "left edge";
  EXPECT_GT(peak(open, 58, 72), 300) << "right edge";
  // The limits are sums of three channels, so full white would be 765.
  EXPECT_LT(peak(open, 42, 54), 120) << "the face itself stays dark but for its faint wash";

  engine::CardMaker maker("wall");
  maker.set_frame(-3, 3, -3, 3);
  auto wall = maker.generate();
  wall.reparent_to(scene->render);
  // The wall stands at y = -1, between the camera at -2.5 and the face at 0, and covers the whole
  // frame.
  wall.set_pos(0.5f, -1.0f, 0.5f);
  wall.set_shader_off();
  wall.set_color({0.1f, 0.1f, 0.1f, 1.0f});
  const auto behind = middle_row();
  // Measured between the edges, this is the wall's own brightness, the base from which the ghost's
  // gain is counted.
  const int wall_only = peak(behind, 42, 54);
  EXPECT_GT(peak(behind, 24, 38), wall_only + 60) << "the dim ghost draws over the wall";
  EXPECT_LT(peak(behind, 24, 38), peak(open, 24, 38)) << "but dimmer than the visible core";
}

TEST_F(HighlightGl, stashed_frame_is_not_drawn) {
  hl->stash();
  const auto row = middle_row();
  EXPECT_EQ(peak(row, 0, W), 0);
}

}  // namespace
}  // namespace qorvale
