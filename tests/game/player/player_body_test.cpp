#include <cmath>
#include <nlohmann/json.hpp>

#include "game/player/combat.h"
#include "game/world/config.h"
#include "game/world/config_player.h"
#include "player_test_fixture.h"

using namespace qorvale;
using qorvale::testing::PlayerWorldTest;

namespace {

using BodyTest = PlayerWorldTest;

TEST_F(BodyTest, resting_on_flat_ground_stays_on_ground_without_landing_again) {
  auto p = make_player();
  p->update(1.0 / 60.0);  // settles onto the floor: one soft landing
  ASSERT_TRUE(p->on_ground);
  const auto settled = landings.size();
  for (int i = 0; i < 120; ++i) {
    p->update(1.0 / 60.0);
    ASSERT_TRUE(p->on_ground) << "frame " << i;
  }
  EXPECT_EQ(landings.size(), settled);
  EXPECT_NEAR(p->pos.z, 1.0001, 1e-9);
  EXPECT_EQ(p->vel.z, 0.0);
}

TEST_F(BodyTest, walking_into_a_wall_stops_against_it) {
  fill(0, 12, 1, 15, 12, 3, "stone");
  auto p = make_player();
  window.held = {"w"};
  run(*p, 2.0);
  EXPECT_NEAR(p->pos.y, 12 - PLAYER_HALF_W - 0.0001, 1e-9);
  EXPECT_NEAR(p->pos.x, 8.5, 1e-12);
  EXPECT_NEAR(p->pos.z, 1.0001, 1e-9);
  EXPECT_FALSE(p->is_running);
  EXPECT_GT(p->walked_distance, 3.0);
}

TEST_F(BodyTest, half_block_ledges_are_climbed_and_full_blocks_block) {
  struct Case {
    const char* block;
    double end_z;
    bool passes;  // reaches the far side of the ledge cell
  };
  for (const Case c : {Case{"oak_slab", 1.5001, true}, Case{"stone", 1.0001, false}}) {
    SCOPED_TRACE(c.block);
    fill(0, 10, 1, 15, 14, 1, c.block);
    auto p = make_player();
    window.held = {"w"};
    run(*p, 1.0);
    EXPECT_NEAR(p->pos.z, c.end_z, 1e-9);
    EXPECT_EQ(p->pos.y > 11.0, c.passes) << p->pos.y;
    fill(0, 10, 1, 15, 14, 1, "air");
  }
}

TEST_F(BodyTest, a_stair_is_climbed_tread_then_riser_and_ground_block_is_the_stair) {
  put(8, 10, 1, "oak_stairs_n");
  fill(8, 11, 1, 8, 14, 2, "stone");  // a wall two blocks high behind the stair
  auto p = make_player();
  window.held = {"w"};
  double largest_lag = 0.0;
  for (int i = 0; i < 60; ++i) {
    p->update(1.0 / 60.0);
    largest_lag = std::max(largest_lag, p->pos.z + p->eye_height - window.camera_pos.z);
  }
  EXPECT_NEAR(p->pos.z, 2.0001, 1e-9);
  EXPECT_NEAR(p->pos.y, 11 - PLAYER_HALF_W - 0.0001, 1e-9);
  EXPECT_GT(largest_lag, 0.3) << "the camera trails the step";
  EXPECT_EQ(p->ground_block(), block_id("oak_stairs_n"));
}

TEST_F(BodyTest, in_water_no_step_up_happens) {
  fill(0, 0, 1, 15, 15, 3, "water");
  fill(0, 10, 1, 15, 14, 1, "oak_slab");
  auto p = make_player();
  window.held = {"w"};
  run(*p, 1.0);
  EXPECT_TRUE(p->in_water);
  EXPECT_LT(p->pos.y, 10.0);
}

TEST_F(BodyTest, a_jump_clears_one_block_but_not_a_fence) {
  struct Case {
    const char* block;
    bool clears;
  };
  for (const Case c : {Case{"stone", true}, Case{"fence_wood", false}}) {
    SCOPED_TRACE(c.block);
    fill(0, 10, 1, 15, 10, 1, c.block);
    auto p = make_player();
    window.held = {"w", "space"};
    run(*p, 3.0);
    EXPECT_EQ(p->pos.y > 11.3, c.clears) << p->pos.y;
    fill(0, 10, 1, 15, 10, 1, "air");
  }
}

TEST_F(BodyTest, a_crouching_player_does_not_walk_off_an_edge) {
  fill(0, 0, 1, 15, 10, 1, "stone");  // a raised floor ending at y = 11
  struct Case {
    std::set<std::string> keys;
    bool stays;
  };
  for (const Case& c : {Case{{"w", "control"}, true}, Case{{"w"}, false}}) {
    SCOPED_TRACE(c.stays);
    auto p = make_player({8.5, 8.5, 2.0});
    window.held = c.keys;
    run(*p, 2.0);
    EXPECT_EQ(p->pos.z > 1.9, c.stays) << p->pos.z;
    if (c.stays) {
      EXPECT_LT(p->pos.y, 11.0 + PLAYER_HALF_W);
      EXPECT_TRUE(p->is_crouched);
    }
  }
}

TEST_F(BodyTest, swimming_rises_while_jump_is_held_and_sinks_slowly_otherwise) {
  fill(0, 0, 1, 15, 15, 8, "water");
  auto p = make_player({8.5, 8.5, 4.0});
  window.held = {"space"};
  run(*p, 0.5);
  EXPECT_TRUE(p->in_water);
  EXPECT_GT(p->pos.z, 5.0);
  EXPECT_LE(p->vel.z, SWIM_UP_SPEED + 1e-9);
  window.held = {};
  run(*p, 2.0);
  EXPECT_GE(p->vel.z, -2.2);
  EXPECT_LT(p->vel.z, 0.0);
}

TEST_F(BodyTest, a_swimmer_hops_onto_a_one_block_bank_but_not_up_a_wall) {
  struct Case {
    int bank_top;  // highest stone layer of the bank
    bool climbs;
  };
  for (const Case c : {Case{3, true}, Case{4, false}}) {
    SCOPED_TRACE(c.bank_top);
    fill(0, 0, 1, 15, 9, 2, "water");
    fill(0, 10, 1, 15, 14, c.bank_top, "stone");
    auto p = make_player({8.5, 8.5, 2.0});
    window.held = {"w", "space"};
    double fastest_rise = 0.0;
    for (int i = 0; i < 72; ++i) {  // 1.2 s: still on the bank, hopping along it
      p->update(1.0 / 60.0);
      fastest_rise = std::max(fastest_rise, p->vel.z);
    }
    EXPECT_EQ(fastest_rise == SWIM_HOP_SPEED, c.climbs) << fastest_rise;
    EXPECT_EQ(p->pos.y > 10.3, c.climbs) << p->pos.y;
    if (c.climbs) {
      EXPECT_GT(p->pos.z, 4.0);
    }
    fill(0, 0, 1, 15, 14, 6, "air");
  }
}

TEST_F(BodyTest, flying_ignores_gravity_and_stops_at_the_streaming_edge) {
  auto p = make_player({8.5, 8.5, 40.0});
  p->mode = "fly";
  run(*p, 1.0);
  EXPECT_EQ(p->pos.z, 40.0);
  window.held = {"w"};
  run(*p, 0.5);
  EXPECT_NEAR(p->pos.y, 8.5 + 7.0, 1e-6);
  run(*p, 3.0);  // chunk row cy = 2 is not resident: a wall at every height
  EXPECT_NEAR(p->pos.y, 32 - PLAYER_HALF_W - 0.0001, 1e-9);
  EXPECT_EQ(p->pos.z, 40.0);
  EXPECT_FALSE(p->on_ground);
  EXPECT_TRUE(landings.empty());
}

TEST_F(BodyTest, collision_treats_unresident_columns_and_the_underworld_as_solid) {
  // Far above the ground, a flying body crosses the resident columns freely and stops at the
  // first unresident one (chunk column cx = 2 starts at x = 32), though it reads as air.
  EXPECT_EQ(world->block_at(40, 8, 200), 0);
  auto p = make_player({8.5, 8.5, 200.0});
  p->mode = "fly";
  window.held = {"d"};  // heading 0 faces north, so "d" strafes east
  run(*p, 3.0);
  EXPECT_NEAR(p->pos.x, 32 - PLAYER_HALF_W - 0.0001, 1e-9);
  EXPECT_EQ(p->pos.z, 200.0);
  window.held = {};
  put(8, 8, 0, "air");  // a hole in the floor: the world's bottom still holds
  put(8, 9, 0, "air");
  auto q = make_player({8.5, 8.7, 0.5});
  run(*q, 1.0);
  EXPECT_NEAR(q->pos.z, 0.0001, 1e-9);
  EXPECT_TRUE(q->on_ground);
  // A head exactly on a cell boundary does not meet the block above it: a body may grow to
  // touch a ceiling, but not a hair past it.
  put(8, 8, 3, "stone");
  const double tallest = PLAYER_HEIGHT_MAX_CM / 100.0;
  auto pressing = make_player({8.5, 8.5, 3.0 - tallest + 1e-6});
  EXPECT_EQ(pressing->set_height_cm(PLAYER_HEIGHT_MAX_CM), 180);
  auto touching = make_player({8.5, 8.5, 3.0 - tallest});
  EXPECT_EQ(touching->set_height_cm(PLAYER_HEIGHT_MAX_CM), PLAYER_HEIGHT_MAX_CM);
}

TEST_F(BodyTest, a_fence_reaches_half_a_block_into_the_layer_above) {
  put(8, 10, 1, "fence_wood");
  // Dropped onto the post, a body comes to rest on its top, half a block into layer 2.
  auto p = make_player({8.5, 10.5, 4.0});
  run(*p, 1.0);
  EXPECT_NEAR(p->pos.z, 2.5001, 1e-9);
  EXPECT_TRUE(p->on_ground);
  EXPECT_EQ(p->ground_block(), block_id("fence_wood"));
  // Feet inside that half block are buried and get lifted out; feet at its top are free.
  EXPECT_TRUE(make_player({8.5, 10.5, 2.2})->unstick());
  EXPECT_FALSE(make_player({8.5, 10.5, 2.5})->unstick());
}

TEST_F(BodyTest, fall_damage_follows_the_equivalent_fall_height) {
  struct Case {
    double impact, damage;
  };
  // A frame of 1/64 s is exact in binary, so the body touches down at exactly the case's speed.
  constexpr double dt = 1.0 / 64.0;
  for (const Case c : {Case{14.0, 0.0}, Case{20.0, 400.0 / 56.0 - 3.5}, Case{50.0, 2500.0 / 56.0 - 3.5}}) {
    SCOPED_TRACE(c.impact);
    auto p = make_player({8.5, 8.5, 1.05});
    PlayerCombat combat(*p);
    combat.max_hp = 100;
    combat.hp = 100;
    landings.clear();
    p->vel.z = -(c.impact - GRAVITY * dt);  // this frame's gravity brings it to the case's speed
    p->update(dt);
    ASSERT_TRUE(p->on_ground);
    EXPECT_NEAR(100 - combat.hp, c.damage, 1e-9);
    ASSERT_EQ(landings.size(), 1u);
    EXPECT_NEAR(landings[0].height, c.impact * c.impact / 56.0, 1e-9);
    EXPECT_NEAR(landings[0].damage, c.damage, 1e-9);
  }
  EXPECT_NEAR(400.0 / 56.0 - 3.5, 3.642857, 1e-6);
}

TEST_F(BodyTest, a_long_fall_hurts_once_and_a_flying_body_never_lands) {
  auto p = make_player({8.5, 8.5, 13.0});
  PlayerCombat combat(*p);
  run(*p, 2.0);
  ASSERT_EQ(landings.size(), 1u);
  EXPECT_NEAR(landings[0].height, 12.0, 0.6);
  EXPECT_NEAR(combat.hp, 20.0 - landings[0].damage, 1e-9);
  EXPECT_LT(combat.hp, 12.5);

  auto f = make_player({8.5, 8.5, 13.0});
  f->mode = "fly";
  window.held = {"control"};  // descend onto the floor
  run(*f, 2.0);
  EXPECT_NEAR(f->pos.z, 1.0001, 1e-9);
  EXPECT_EQ(landings.size(), 1u);
}

TEST_F(BodyTest, sprinting_or_jumping_clears_the_pad_crouch_latch) {
  auto p = make_player();
  p->update(1.0 / 60.0);
  p->toggle_crouch();
  window.held = {"lshift"};
  p->update(1.0 / 60.0);
  EXPECT_TRUE(p->is_crouched) << "sprint without moving keeps the latch";
  window.held = {"lshift", "w"};
  p->update(1.0 / 60.0);
  EXPECT_TRUE(p->is_running);
  window.held = {};
  p->update(1.0 / 60.0);
  EXPECT_FALSE(p->is_crouched) << "the sprint cleared the latch";
  p->toggle_crouch();
  window.held = {"space"};
  p->update(1.0 / 60.0);
  EXPECT_GT(p->vel.z, 0.0);
  window.held = {};
  p->update(1.0 / 60.0);
  EXPECT_FALSE(p->is_crouched) << "the jump cleared the latch";
}

TEST_F(BodyTest, height_is_clamped_rounded_and_refused_without_headroom) {
  struct Case {
    nlohmann::ordered_json stored;
    int cm;
  };
  for (const Case& c : {Case{180.5, 180}, Case{181.5, 182}, Case{500, 195}, Case{-3, 120}, Case{"170", 170},
                        Case{"tall", 180}, Case{nullptr, 180}, Case{std::nan(""), 180}}) {
    SCOPED_TRACE(c.stored.dump());
    world->set_meta("player_height_cm", c.stored);  // as a saved world hands it back
    EXPECT_EQ(make_player()->height_cm, c.cm);
  }

  world->set_meta("player_height_cm", 120);
  fill(0, 0, 3, 15, 15, 3, "stone");  // a ceiling 1.8 m above the feet
  auto p = make_player({8.5, 8.5, 1.2});
  EXPECT_EQ(p->height_cm, 120);
  EXPECT_EQ(p->set_height_cm(195), 120);
  EXPECT_EQ(flashes.back(), "no headroom to stand taller");
  EXPECT_EQ(p->set_height_cm(180), 180);
  EXPECT_EQ(flashes.back(), "height 180 cm");
  EXPECT_EQ(world->meta_value("player_height_cm"), nlohmann::ordered_json(180));
  EXPECT_EQ(p->adjust_height(-5), 175);
  EXPECT_DOUBLE_EQ(p->height, 1.75);
}

TEST_F(BodyTest, unstick_lifts_a_buried_body_to_the_first_free_layer) {
  fill(8, 8, 1, 8, 8, 6, "stone");
  auto p = make_player({8.5, 8.5, 3.5});
  // Hovering still, a buried body is pushed nowhere: a move of nothing meets nothing.
  p->mode = "fly";
  p->update(1.0 / 60.0);
  EXPECT_EQ(p->pos, glm::dvec3(8.5, 8.5, 3.5));
  EXPECT_TRUE(p->unstick());
  EXPECT_DOUBLE_EQ(p->pos.z, 7.02);
  EXPECT_DOUBLE_EQ(p->pos.x, 8.5);
  EXPECT_FALSE(p->unstick());
}

TEST_F(BodyTest, aabb_overlap_is_strict) {
  auto p = make_player({8.5, 8.5, 1.0});
  EXPECT_TRUE(p->aabb_overlaps_cell(8, 8, 1));
  EXPECT_TRUE(p->aabb_overlaps_cell(8, 8, 2));
  EXPECT_FALSE(p->aabb_overlaps_cell(8, 8, 0));  // the floor's top face only touches the feet
  EXPECT_FALSE(p->aabb_overlaps_cell(9, 8, 1));
  EXPECT_FALSE(p->aabb_overlaps_cell(8, 8, 3));
}

}  // namespace
