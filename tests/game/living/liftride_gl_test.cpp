/*
 * Draws the lift ride's card into an offscreen window over a white clear colour and reads the
 * pixels back, so coverage is judged by the picture and not by the opacity the ride reports. Each
 * window shape goes through black, half faded and cleaned up.
 */
#include <gtest/gtest.h>

#include <memory>

#include "engine/gfx/output.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/scene/card_maker.h"
#include "game/living/liftride.h"
#include "tests/game/player/player_test_fixture.h"
#include "tests/support/gl_fixture.h"

namespace qorvale::testing {
namespace {

class LiftRideGl : public PlayerWorldTest {};

// At full black the card hides everything behind it, whatever the window's shape.
TEST_F(LiftRideGl, the_card_at_full_black_covers_the_whole_frame_at_any_aspect) {
  for (const auto& [w, h] : {std::pair{160, 90}, std::pair{320, 90}}) {
    auto out = testsupport::open_offscreen(w, h);
    out->set_clear_color({1, 1, 1, 1});
    auto scene = std::make_unique<engine::SceneRenderer>(*out);
    auto player = make_player();
    LiftRidePeers p;
    p.render2d = scene->render2d;
    LiftRide ride(std::move(p), *world, *player);
    ASSERT_TRUE(ride.request({6, 6, 1}));
    ride.update(0.4);
    ASSERT_EQ(ride.state(), "hold");
    const auto shot = testsupport::shoot(*out);
    ASSERT_TRUE(shot);
    // The maximum over all pixels and channels, so a single uncovered white pixel would lift it to
    // 255.
    int brightest = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) brightest = std::max(brightest, int(shot->at(x, y, c)));
    EXPECT_EQ(brightest, 0) << w << "x" << h;

    ride.update(0.25);
    ride.update(0.25);  // half way back in
    const auto half = testsupport::shoot(*out);
    ASSERT_TRUE(half);
    // 255 * 0.5 is 127.5; the 3 leaves room for rounding.
    EXPECT_NEAR(int(half->at(w / 2, h / 2, 0)), 128, 3) << "half the white shows through";
    ride.cleanup();
    const auto after = testsupport::shoot(*out);
    EXPECT_EQ(int(after->at(0, 0, 0)), 255);
  }
}

}  // namespace
}  // namespace qorvale::testing
