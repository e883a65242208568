/*
 * Checks the glow and trail textures texel by texel, then runs WeaponFx over the fixture's small
 * world. Bolts are spawned and stepped with update until they hit something or their life ends; a
 * lob reports its end through a callback, a tracer only by leaving the bolt list. Timing
 * expectations rest on the number of fixed steps taken, so the step length matters to them.
 */
#include "game/player/weapon_fx.h"

#include <gtest/gtest.h>

#include "engine/gfx/texture.h"
#include "engine/scene/light.h"
#include "player_test_fixture.h"

namespace {

TEST(RadialGlow, falls_from_centre_to_rim_and_is_cached) {
  auto tex = qorvale::radial_glow_tex(64, 2.0f);
  ASSERT_EQ(tex->width(), 64);
  ASSERT_EQ(tex->height(), 64);
  // Size and power together pick the cached texture: the same pair returns the same object,
  // another power a different one.
  EXPECT_EQ(qorvale::radial_glow_tex(64, 2.0f), tex);
  EXPECT_NE(qorvale::radial_glow_tex(64, 1.5f), tex);

  const auto centre = *tex->read_texel(32, 32);
  // The colour is full at the centre, and the falloff is read from alpha.
  EXPECT_FLOAT_EQ(centre.r, 1.0f);
  EXPECT_GT(centre.a, 0.98f);
  // Half way out: 1 - 0.5^2 = 0.75, within the dither's 1 %.
  EXPECT_NEAR(tex->read_texel(48, 32)->a, 0.75f, 0.015f);
  // A corner lies about 1.41 radii out, where 1 - r^2 would be negative, so alpha has to be held
  // at 0.
  EXPECT_EQ(tex->read_texel(0, 0)->a, 0.0f);
  EXPECT_EQ(tex->read_texel(32, 0)->a, 0.0f);
  // A steeper power keeps more light toward the rim.
  EXPECT_GT(qorvale::radial_glow_tex(64, 4.0f)->read_texel(48, 32)->a, 0.9f);
}

}  // namespace

namespace {

using namespace qorvale;

// Members of this class are destroyed before those of its base, so fx is gone before the world it
// was given.
class WeaponFxTest : public qorvale::testing::PlayerWorldTest {
 protected:
  void SetUp() override {
    PlayerWorldTest::SetUp();
    WeaponFxPeers p;
    p.scene_root = render;
    p.camera = render.attach_new_node("camera");
    p.camera.set_pos(-5.0f, 0.0f, 3.0f);
    fx = std::make_unique<WeaponFx>(p, *world, render.attach_new_node("viewmodel_root"));
  }
  // Takes whole steps and rounds up: run(0.12) makes 8 steps, about 0.133 s. The 1e-9 keeps
  // rounding in the sum from adding one more. It hides the inherited run, which steps a Player.
  void run(double seconds, double dt = 1.0 / 60.0) {
    for (double t = 0.0; t < seconds - 1e-9; t += dt) fx->update(dt);
  }
  glm::dvec3 bolt_pos(size_t i = 0) const { return glm::dvec3(fx->bolts.at(i).root.get_pos(render)); }

  engine::NodePath render{"render"};
  std::unique_ptr<WeaponFx> fx;
};

TEST_F(WeaponFxTest, a_tracer_stops_exactly_at_its_hit_then_fades_in_the_impact_time) {
  const WeaponSpec& pistol = SPECS().at("pistol");
  // From y = -10 with a stop 30 ahead the bolt has to rest at y = 20, even when a step would carry
  // it past.
  fx->spawn_tracer(pistol, {0.5, -10.0, 1.5}, {0.0, 1.0, 0.0}, 30.0);
  run(0.12);
  ASSERT_EQ(fx->bolts.size(), 1u);
  EXPECT_GT(fx->bolts[0].impact, 0.0);
  EXPECT_NEAR(bolt_pos().y, 20.0, 1e-4);
  EXPECT_TRUE(fx->bolts[0].core.is_hidden());
  EXPECT_GT(fx->bolts[0].corona.get_scale().x, 1.0f);  // swelling
  run(0.17);
  EXPECT_TRUE(fx->bolts.empty());
  EXPECT_EQ(render.find("**/bolt"), engine::NodePath());
}

TEST_F(WeaponFxTest, a_tracer_without_a_stop_in_reach_ends_with_its_life) {
  // The stop is too far to reach, so impact stays 0 and the bolt goes when its life ends, between
  // 0.65 and 0.75 s.
  fx->spawn_tracer(SPECS().at("pistol"), {0.5, 0.5, 5.0}, {0.0, 0.0, 1.0}, 1000.0);
  run(0.65);
  ASSERT_EQ(fx->bolts.size(), 1u);
  EXPECT_EQ(fx->bolts[0].impact, 0.0);
  run(0.1);
  EXPECT_TRUE(fx->bolts.empty());
}

TEST_F(WeaponFxTest, a_lob_detonates_at_the_last_free_point_with_the_struck_face) {
  std::vector<std::pair<glm::dvec3, std::optional<Cell>>> blasts;
  std::optional<Cell> face;
  fx->spawn_lob(SPECS().at("launcher"), {4.5, 4.5, 1.6}, glm::normalize(glm::dvec3(0.0, 1.0, -0.8)),
                [&](const glm::dvec3& p, std::optional<Cell> c, std::optional<Cell> f) {
                  blasts.push_back({p, c});
                  face = f;
                });
  run(1.0);
  ASSERT_EQ(blasts.size(), 1u);
  ASSERT_TRUE(blasts[0].second.has_value());
  EXPECT_EQ((*blasts[0].second)[2], 0);  // the floor
  // The struck face points up. The floor block's top is at z = 1, so a blast at 1.0 or a little
  // above lies in free air, not inside the block.
  EXPECT_EQ(face, (Cell{0, 0, 1}));
  EXPECT_GE(blasts[0].first.z, 1.0);
  EXPECT_LT(blasts[0].first.z, 1.4);
  run(1.0);
  EXPECT_EQ(blasts.size(), 1u);  // once only
}

TEST_F(WeaponFxTest, a_lob_that_hits_nothing_bursts_in_the_air_after_its_life) {
  int calls = 0;
  bool in_air = false;
  WeaponSpec s = SPECS().at("launcher");
  // Without gravity the lob keeps climbing and meets nothing. Its life ends between 4.9 and 5.1 s,
  // and the callback then gets neither cell nor face.
  s.gravity = 0.0;
  fx->spawn_lob(s, {4.5, 4.5, 3.0}, {0.0, 0.0, 1.0},
                [&](const glm::dvec3&, std::optional<Cell> c, std::optional<Cell> f) {
                  ++calls;
                  in_air = !c && !f;
                });
  run(4.9);
  EXPECT_EQ(calls, 0);
  run(0.2);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(in_air);
}

TEST_F(WeaponFxTest, the_97th_bolt_is_refused_and_a_refused_lob_never_detonates) {
  // No update runs in between, so all 96 bolts are still alive when the lob is spawned. Aimed
  // straight down from z = 2, it would strike the floor if it were accepted.
  for (int i = 0; i < 96; ++i)
    fx->spawn_tracer(SPECS().at("gatling"), {0.5, 0.5, 5.0}, {0.0, 0.0, 1.0}, 50.0);
  int calls = 0;
  fx->spawn_lob(SPECS().at("launcher"), {0.5, 0.5, 2.0}, {0.0, 0.0, -1.0},
                [&](const glm::dvec3&, std::optional<Cell>, std::optional<Cell>) { ++calls; });
  EXPECT_EQ(fx->bolts.size(), 96u);
  run(1.0);
  EXPECT_EQ(calls, 0);
}

TEST_F(WeaponFxTest, the_flash_lights_and_fades_and_the_lights_stay_on_the_scene) {
  // A flash of size 0 must leave the cards hidden.
  fx->flash(0.0);
  EXPECT_TRUE(fx->flash_cards[0].is_hidden());
  fx->flash(1.2);
  EXPECT_FALSE(fx->flash_cards[0].is_hidden());
  EXPECT_FLOAT_EQ(fx->flash_np.get_scale().x, 1.2f);
  fx->update(0.02);
  const float lit = engine::light_of(fx->muzzle_light)->color.r;
  // The light fades linearly over 0.055 s: after 0.02 s, 0.035 is left, giving 7 * 0.636 = 4.45.
  // The flash size of 1.2 scales the cards' node but not the light.
  EXPECT_NEAR(lit, 7.0 * (0.035 / 0.055), 1e-3);
  fx->update(0.05);
  EXPECT_EQ(engine::light_of(fx->muzzle_light)->color.r, 0.0f);
  EXPECT_TRUE(fx->flash_cards[2].is_hidden());
  fx->cleanup();
  EXPECT_EQ(render.find("**/weapon_bolts"), engine::NodePath());
  EXPECT_EQ(render.find("**/weapon_muzzle_flash"), engine::NodePath());
}

TEST(WeaponFxTextures, the_trail_is_bright_at_the_top_and_gone_at_the_bottom) {
  auto tex = qorvale::trail_tex();
  ASSERT_EQ(tex->width(), 32);
  ASSERT_EQ(tex->height(), 64);
  EXPECT_GT(tex->read_texel(16, 63)->a, 0.97f);  // v = 1: the image's top row
  EXPECT_LT(tex->read_texel(16, 0)->a, 0.03f);
  // The sides fade as well, so even the bright top row is almost gone in column 0.
  EXPECT_LT(tex->read_texel(0, 63)->a, 0.1f);
}

}  // namespace
