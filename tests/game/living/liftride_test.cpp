/*
 * Steps a lift ride by hand through its states (idle, out, hold, in, idle) and checks player, card
 * and callbacks on the way. The fixture's callbacks write into prefetched and plays and read dead,
 * so a test sees what the ride asked for and can kill the player in mid ride. A ride starts with
 * request, moves on through update, and is ended early by death or cleanup.
 */
#include "game/living/liftride.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/player/player.h"
#include "tests/game/player/player_test_fixture.h"

namespace qorvale::testing {
namespace {

class LiftRideTest : public PlayerWorldTest {
 protected:
  void SetUp() override {
    PlayerWorldTest::SetUp();
    // Heading 30 and pitch -20 are neither 0 nor the 90 a test asks for, so a kept view and a
    // replaced one can be told apart.
    player = make_player({8.5, 8.5, 1.0}, 30.0);
    player->pitch = -20.0;
    LiftRidePeers p;
    p.render2d = render2d;
    p.dead = [this] { return dead; };
    p.prefetch = [this](const LiftRide::Cell& c) { prefetched.push_back(c); };
    p.play = [this](const std::string& bank, double volume, std::array<double, 2> rate) {
      plays.push_back({bank, volume, rate});
    };
    ride = std::make_unique<LiftRide>(std::move(p), *world, *player);
  }
  void step(double seconds, double dt = 1.0 / 60.0) {
    // The 1e-9 absorbs the rounding of the summed dt: 0.4 s at 1/60 is 24 updates, and without it
    // a sum just under 0.4 could add one more.
    for (double t = 0.0; t < seconds - 1e-9; t += dt) ride->update(dt);
  }

  struct Play {
    std::string bank;
    double volume;
    std::array<double, 2> rate;
  };
  engine::NodePath render2d{"render2d"};
  std::unique_ptr<Player> player;
  std::unique_ptr<LiftRide> ride;
  bool dead = false;
  std::vector<LiftRide::Cell> prefetched;
  std::vector<Play> plays;
};

TEST_F(LiftRideTest, a_ride_fades_moves_holds_dings_and_fades_back) {
  const LiftRide::Cell dest{3, 20, 5};
  fill(2, 19, 4, 4, 21, 4, "stone");  // the upper floor
  ASSERT_TRUE(ride->request(dest, 90.0));
  EXPECT_TRUE(player->input_locked);
  EXPECT_EQ(prefetched, std::vector<LiftRide::Cell>{dest});
  // Refused while the screen fades.
  EXPECT_FALSE(ride->request({8, 8, 1}));

  // Half of the fade out, which 0.175 s more would finish; the next step of 0.2 s runs past its
  // end.
  ride->update(0.175);
  EXPECT_EQ(ride->state(), "out");
  EXPECT_NEAR(ride->opacity(), 0.5, 1e-6);
  EXPECT_FALSE(ride->card.is_hidden());
  EXPECT_DOUBLE_EQ(player->pos.x, 8.5);  // not moved before full black

  ride->update(0.2);
  EXPECT_EQ(ride->state(), "hold");
  EXPECT_FLOAT_EQ(ride->opacity(), 1.0f);
  // The cell's corner plus half a block puts the player in its middle, 3 to 3.5 and 20 to 20.5,
  // with the feet 0.02 above the cell's floor.
  EXPECT_DOUBLE_EQ(player->pos.x, 3.5);
  EXPECT_DOUBLE_EQ(player->pos.y, 20.5);
  EXPECT_DOUBLE_EQ(player->pos.z, 5.02);
  EXPECT_EQ(player->vel, glm::dvec3(0.0));
  EXPECT_DOUBLE_EQ(player->heading, 90.0);
  // A given heading also levels the view; without one the pitch stays too.
  EXPECT_DOUBLE_EQ(player->pitch, 0.0);
  EXPECT_TRUE(plays.empty());

  // Leaving hold plays the ding, once: the list is empty before this step and still has one entry
  // when the ride is idle.
  ride->update(0.25);
  EXPECT_EQ(ride->state(), "in");
  ASSERT_EQ(plays.size(), 1u);
  EXPECT_EQ(plays[0].bank, "interact/lift_ding");
  EXPECT_DOUBLE_EQ(plays[0].volume, 0.9);
  EXPECT_EQ(plays[0].rate, (std::array<double, 2>{1.0, 1.0}));

  ride->update(0.25);
  EXPECT_NEAR(ride->opacity(), 0.5, 1e-6);
  ride->update(0.25);
  EXPECT_EQ(ride->state(), "idle");
  EXPECT_TRUE(ride->card.is_hidden());
  EXPECT_FALSE(player->input_locked);
  EXPECT_EQ(plays.size(), 1u);
}

TEST_F(LiftRideTest, destination_cells_are_tested_as_the_world_reads_them_now) {
  struct Case {
    const char* feet;
    const char* head;
    bool accepted;
  };
  const Case cases[] = {
      {"air", "stone", false},  // built over since registration
      {"stone", "air", false},
      {"tall_grass", "air", true},      // a plant is no obstacle
      {"door_wood_open", "air", true},  // nor an open door
      {"air", "air", true},
  };
  for (const Case& c : cases) {
    put(12, 12, 1, c.feet);
    put(12, 12, 2, c.head);
    EXPECT_EQ(ride->request({12, 12, 1}), c.accepted) << c.feet << " / " << c.head;
    // The ride goes first, while its player still exists, since SetUp replaces the player and
    // builds a new ride on it.
    ride->cleanup();
    ride = nullptr;
    SetUp();
  }
  // A chunk that is not resident reads as air.
  EXPECT_TRUE(ride->request({400, 400, 70}));
}

TEST_F(LiftRideTest, refused_while_dead_frozen_or_locked) {
  dead = true;
  EXPECT_FALSE(ride->request({8, 8, 1}));
  dead = false;
  player->frozen = true;
  EXPECT_FALSE(ride->request({8, 8, 1}));
  player->frozen = false;
  player->input_locked = true;  // the pause menu's lock stays its own
  EXPECT_FALSE(ride->request({8, 8, 1}));
  // No ride is running, so cleanup must leave a lock it did not set.
  ride->cleanup();
  EXPECT_TRUE(player->input_locked);
  EXPECT_TRUE(prefetched.empty());
}

TEST_F(LiftRideTest, no_heading_keeps_the_view_and_a_long_frame_drops_its_overshoot) {
  ASSERT_TRUE(ride->request({6, 6, 1}));
  ride->update(0.5);  // one long frame during the fade out
  EXPECT_EQ(ride->state(), "hold");
  EXPECT_DOUBLE_EQ(player->pos.x, 6.5);
  EXPECT_DOUBLE_EQ(player->heading, 30.0);
  EXPECT_DOUBLE_EQ(player->pitch, -20.0);
  // "hold" started at 0, not at 0.15: 0.2 s more is still inside it.
  ride->update(0.2);
  EXPECT_EQ(ride->state(), "hold");
}

TEST_F(LiftRideTest, death_and_cleanup_end_a_ride_and_unlock) {
  ASSERT_TRUE(ride->request({6, 6, 1}));
  step(0.4);  // moved
  dead = true;
  ride->update(1.0 / 60.0);
  EXPECT_EQ(ride->state(), "idle");
  EXPECT_FALSE(player->input_locked);
  EXPECT_TRUE(ride->card.is_hidden());
  EXPECT_DOUBLE_EQ(player->pos.x, 6.5);  // stays where it was put

  dead = false;
  ASSERT_TRUE(ride->request({9, 9, 1}));
  step(0.1);
  ride->cleanup();
  EXPECT_FALSE(player->input_locked);
  EXPECT_TRUE(ride->card.is_empty());
  EXPECT_DOUBLE_EQ(player->pos.x, 6.5);  // not moved: the fade had not finished
}

}  // namespace
}  // namespace qorvale::testing
