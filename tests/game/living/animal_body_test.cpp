/*
 * Exercises Animal inside a small stone-floored world, from clip names and ground heights to
 * blasts, light, cross-fades and a failed model load. A case on the fixture sets its cells first,
 * then calls open(), which writes the chunks and makes the host, and then spawn(), which writes a
 * model with the wanted clips and builds the animal on that host. Many checks then set fields by
 * hand and call a single internal step with a chosen time, so that the results follow from plain
 * arithmetic. What the animal asks of its manager is read back from the host's recorded lists.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "game/living/animal.h"
#include "game/mesh/mesher_light.h"
#include "game/world/blocklookup.h"
#include "tests/game/living/animal_fixture.h"
#include "tests/support/console_capture.h"

namespace qorvale {
namespace {

using testing::AnimalTest;

// Number parts come off the end for as long as a name remains: Deer_2_01 loses two,
// Polar_Bear_Cub_01 loses one, and 01 stays whole because nothing would be left.
TEST(AnimalNames, SpeciesOfDropsTrailingNumbers) {
  const std::vector<std::pair<std::string, std::string>> cases{{"Cow_01", "Cow"},
                                                               {"Polar_Bear_Cub_01", "Polar_Bear_Cub"},
                                                               {"Pinguin_Adelie_02", "Pinguin_Adelie"},
                                                               {"Kangoroo", "Kangoroo"},
                                                               {"Deer_2_01", "Deer"},
                                                               {"01", "01"},
                                                               {"Lion_Female", "Lion_Female"}};
  for (const auto& [stem, key] : cases) EXPECT_EQ(species_of(stem), key) << stem;
}

TEST(AnimalNames, ResolveAnimsPicksRolesAndFlavours) {
  struct Case {
    std::vector<std::string> clips;
    std::vector<std::pair<std::string, std::string>> core;
    std::vector<std::string> flavor;
  };
  // A role goes to a clip named by the role alone or by species and role: Duck_Idle takes Idle
  // although Duck_Swim_Idle comes first, and A_Idle_Long is passed over for B_Idle. Eat, Howl and
  // Sit become flavours, while the attack, roar, walk-back, jump and death clips land in neither
  // list.
  const std::vector<Case> cases{
      {{"Duck_Swim_Idle", "Duck_Idle", "Duck_Walk", "Duck_Swim", "Duck_Eat", "Duck_Fly"},
       {{"Fly", "Duck_Fly"},
        {"Idle", "Duck_Idle"},
        {"Swim", "Duck_Swim"},
        {"Swim_Idle", "Duck_Swim_Idle"},
        {"Walk", "Duck_Walk"}},
       {"Duck_Eat"}},
      {{"Idle", "Wolf_Run", "Wolf_Atk_Bite", "Wolf_Roaring", "Wolf_Howl", "Wolf_Walkback", "Wolf_Jump_Up",
        "Wolf_Dies", "Wolf_Sit"},
       {{"Idle", "Idle"}, {"Run", "Wolf_Run"}},
       {"Wolf_Howl", "Wolf_Sit"}},
      {{"A_Idle_Long", "B_Idle"}, {{"Idle", "B_Idle"}}, {}},
      {{}, {}, {}},
  };
  for (const auto& c : cases) {
    const auto r = resolve_anims(c.clips);
    // Copied into a vector of pairs, so the order of the roles counts too; the cases list them
    // alphabetically.
    const std::vector<std::pair<std::string, std::string>> core(r.core.begin(), r.core.end());
    EXPECT_EQ(core, c.core);
    EXPECT_EQ(r.flavor, c.flavor);
  }
}

TEST_F(AnimalTest, GroundStandsOnWaterAndRefusesLowLedges) {
  set(2, 2, 1, "water");     // a wet column
  set(3, 3, 2, "oak_log");   // a trunk two cells over the floor: solid, not ground
  set(4, 4, 1, "stone");     // ground at 2.0
  set(5, 5, 4, "stone");     // ground at 5.0
  cells->at(6, 6, 0) = AIR;  // no ground at all
  ASSERT_TRUE(SOLID()[block_id("oak_log")] && !GROUND()[block_id("oak_log")]);
  // The cells are written out to the chunks here, so a block set after this line would not reach
  // the world.
  open();
  auto a = spawn("Cow_01", {8.5, 8.5}, "neutral", {"Idle", "Walk"});
  ASSERT_TRUE(a);
  EXPECT_DOUBLE_EQ(a->z, 1.0);
  const auto wet = a->_ground(2.5, 2.5);
  ASSERT_TRUE(wet);
  // The wet column reports 128.875 although its water cell sits at z 1, and _landing_z has to
  // agree with it.
  EXPECT_DOUBLE_EQ(wet->z, 128.875);
  EXPECT_TRUE(wet->wet);
  EXPECT_FALSE(a->_step_ok(2.5, 2.5)) << "no Swim clip: water refused";
  EXPECT_FALSE(a->_target_ok(2.5, 2.5));
  EXPECT_FALSE(a->_ground(3.5, 3.5)) << "solid two cells above the top";
  EXPECT_DOUBLE_EQ(a->_landing_z(), 1.0);
  // _ground refuses this column, yet a falling body still needs a floor, so _landing_z must answer
  // where _ground gives nothing.
  a->pos = {3.5, 3.5};
  EXPECT_DOUBLE_EQ(a->_landing_z(), 1.0) << "a thrown body comes down beneath the trunk";
  a->pos = {2.5, 2.5};
  EXPECT_DOUBLE_EQ(a->_landing_z(), 128.875);
  a->pos = {8.5, 8.5};
  EXPECT_FALSE(a->_ground(6.5, 6.5));
  EXPECT_FALSE(a->_ground(100.0, 100.0)) << "outside the resident chunks";
  EXPECT_DOUBLE_EQ(a->_ground(4.99, 4.01)->z, 2.0) << "floored columns";

  auto swimmer = spawn("Duck_01", {8.5, 9.5}, "prey", {"Idle", "Walk", "Swim"});
  ASSERT_TRUE(swimmer);
  EXPECT_TRUE(swimmer->_target_ok(2.5, 2.5));

  // Steps: 1.3 up is taken, 1.31 refused (heights chosen so the differences are exact).
  a->z = 0.7;
  EXPECT_TRUE(a->_step_ok(4.5, 4.5));
  a->z = 0.69;
  EXPECT_FALSE(a->_step_ok(4.5, 4.5));

  // Placement snaps beyond 2.5 and eases within it.
  a->pos = {5.5, 5.5};
  // The ground is 5.0 here. From 2.4 the gap is 2.6 and the height jumps; from 2.6 the gap is 2.4
  // and 0.1 s brings a rise of 1.4. Going down from 3.0 to 1.0, the same 0.1 s brings 0.5, so this
  // drop is eased more slowly than the rise.
  a->z = 2.4;
  a->_place(false, 0.1);
  EXPECT_DOUBLE_EQ(a->z, 5.0);
  a->z = 2.6;
  a->_place(false, 0.1);
  EXPECT_NEAR(a->z, 2.6 + 1.4, 1e-12);
  a->pos = {8.5, 8.5};
  a->z = 3.0;
  a->_place(false, 0.1);
  EXPECT_NEAR(a->z, 2.5, 1e-12);
  EXPECT_NEAR(a->root.get_pos().z, 2.5f, 1e-6);
}

TEST_F(AnimalTest, SteeringTurnsAtItsRateAndRefusesBlockedSteps) {
  // Two blocks put the wall's top at 3.0, which is 2.0 above the floor and more than the 1.3 a
  // step may climb. A single block would be a step of 1.0.
  for (int y = 0; y < 16; ++y) set(12, y, 1, "stone");
  for (int y = 0; y < 16; ++y) set(12, y, 2, "stone");  // a wall two blocks high at x = 12
  open();
  auto a = spawn("Cow_01", {8.5, 8.5});
  ASSERT_TRUE(a);
  a->heading = 0.0;
  a->target = Point2{8.5, 18.5};  // straight ahead (+y)
  // The return value is the distance before the move: 18.5 - 8.5 = 10, although the body then
  // advances by 1.0 * 0.5 to y 9.0.
  EXPECT_NEAR(a->_steer_step(0.5, 1.0, 140.0), 10.0, 1e-9);
  EXPECT_NEAR(a->pos[1], 9.0, 1e-9);
  a->target = Point2{0.5, 9.0};  // due west: heading 90, turned by at most 140 * 0.25
  a->_steer_step(0.25, 1.0, 140.0);
  EXPECT_NEAR(a->heading, 35.0, 1e-9);
  EXPECT_NEAR(a->pos[0], 8.25, 1e-9) << "the step follows the target, not the heading";
  a->pos = {11.5, 8.5};
  a->target = Point2{14.5, 8.5};
  const Point2 before = a->pos;
  // -1 marks a refused step and leaves the position alone, while the 0 below means the target is
  // already reached, so a caller can tell the two apart.
  EXPECT_EQ(a->_steer_step(0.1, 1.0, 140.0), -1.0) << "the body's radius would enter the wall";
  EXPECT_EQ(a->pos, before);
  a->target = a->pos;
  EXPECT_EQ(a->_steer_step(0.1, 1.0, 140.0), 0.0);
}

TEST_F(AnimalTest, BlastsThrowByHitPointsAndBodiesLand) {
  open();
  struct Case {
    const char* stem;
    double k;  // expected impulse; 0 when it stays
  };
  // The upward speed falls as hit points rise, down to the elephant, which is not launched at all.
  // The blast is two units west at the same y, so the push goes along +x and the y part holds
  // nothing but the random spread.
  for (const Case& c : {Case{"Chick_01", 8.92}, Case{"Bison_01", 1.72}, Case{"Elephant_01", 0.0}}) {
    auto a = spawn(c.stem, {8.5, 8.5});
    ASSERT_TRUE(a);
    a->launch_from({6.5, 8.5}, 0.3);
    EXPECT_EQ(a->launched, c.k > 0.0) << c.stem;
    if (c.k > 0.0) {
      EXPECT_NEAR(a->launch_vel[2], c.k, 0.01) << c.stem;
      EXPECT_NEAR(a->launch_vel[0], c.k * 0.55, 0.61) << c.stem;  // away from the blast, +-0.6
      EXPECT_NEAR(a->launch_vel[1], 0.0, 0.61) << c.stem;
    }
  }
  // A living body lands on its feet and flees; a corpse lands on its side.
  auto live = spawn("Chick_01", {4.5, 4.5}, "prey");
  auto corpse = spawn("Chick_01", {10.5, 4.5}, "prey");
  ASSERT_TRUE(live && corpse);
  // 100 is far beyond a chick's 2 hit points, so this body is already dying when the blast comes.
  corpse->apply_damage(100.0, {0.0, 0.0});
  ASSERT_EQ(corpse->state, Animal::DYING);
  live->launch_from({4.5, 4.6}, 0.3);  // centred on it: a random direction
  corpse->launch_from({10.5, 4.4}, 0.3);
  // At most 200 steps of 0.02 s, 4 s in all, so a body that never lands fails the checks below
  // instead of hanging the test.
  for (int i = 0; i < 200 && (live->launched || corpse->launched); ++i) {
    live->update(0.02, {40.0, 40.0});
    corpse->update(0.02, {40.0, 40.0});
  }
  EXPECT_FALSE(live->launched);
  EXPECT_FALSE(corpse->launched);
  EXPECT_DOUBLE_EQ(live->z, 1.0);
  EXPECT_NEAR(live->root.get_hpr().z, 0.0f, 1e-4);
  EXPECT_EQ(live->state, Animal::FLEE);
  EXPECT_NEAR(corpse->root.get_hpr().z, 90.0f, 1e-3);
  EXPECT_EQ(corpse->state, Animal::DYING);
}

TEST_F(AnimalTest, ALaunchedBodyStopsAtAWall) {
  for (int z = 1; z < 6; ++z) set(9, 8, z, "stone");  // a pillar east of the animal
  open();
  auto a = spawn("Chick_01", {8.5, 8.5});
  ASSERT_TRUE(a);
  // The flight is set by hand, since launch_from adds a random spread that would rule out exact
  // numbers.
  a->launched = true;
  a->launch_vel = {10.0, 0.0, 10.0};
  a->launch_spin = {0.0, 0.0};
  a->_update_launch(0.1);  // would reach x = 9.5, inside the pillar
  EXPECT_DOUBLE_EQ(a->pos[0], 8.5);
  // The blocked axis keeps a fifth of its speed and its sign. The fall takes 2.8 off the upward
  // speed in 0.1 s, so z still gains 0.72 and reaches 1.72.
  EXPECT_DOUBLE_EQ(a->launch_vel[0], 2.0);
  EXPECT_NEAR(a->z, 1.0 + (10.0 - 2.8) * 0.1, 1e-12) << "the height moves on";
  EXPECT_TRUE(a->launched);
}

TEST_F(AnimalTest, LightEasesTowardTheSampledSkyLight) {
  const BlockId log = block_id("oak_log");
  // The logs must dim the sky without counting as ground, or the animal would be placed on top of
  // them instead of beneath.
  ASSERT_TRUE(OPAQUE()[log] && !GROUND()[log]);
  for (int z = 10; z < 13; ++z) set(8, 8, z, "oak_log");
  open();
  auto a = spawn("Cow_01", {8.5, 8.5});
  ASSERT_TRUE(a);
  // Each of the three opaque cells passes 0.78 of the light, which leaves 0.475; the curve lifts
  // that to about 0.625, and 0.6 of it is 0.375.
  const double expected = 0.6 * _light_curve(static_cast<float>(std::pow(0.78, 3)));
  EXPECT_NEAR(expected, 0.375, 0.001);
  EXPECT_NEAR(*a->_light_scale, expected, 1e-6) << "built in place: taken at once";
  a->pos = {4.5, 4.5};  // open sky: 0.6
  // A spent cooldown makes the next update take a new sample, and that update sets it back to 0.5.
  a->_light_cool = 0.0;
  a->_update_light(0.1);
  EXPECT_NEAR(a->_light_target, 0.6, 1e-6);
  // 0.1 s covers 0.3 of the gap: 0.375 + 0.225 * 0.3 = 0.4425.
  EXPECT_NEAR(*a->_light_scale, expected + (0.6 - expected) * 0.3, 1e-6) << "eased, not jumped";
  EXPECT_NEAR(a->root.get_color_scale().x, *a->_light_scale, 1e-6);
  EXPECT_NEAR(a->_light_cool, 0.5, 1e-12);
}

TEST_F(AnimalTest, BlockLightIsPushedOnlyOnVisibleChanges) {
  auto& host = open();
  // Switched on before spawn, because the first push is made while the animal is being built.
  host.push = true;
  auto a = spawn("Cow_01", {8.5, 8.5});
  ASSERT_TRUE(a);
  ASSERT_EQ(host.pushes.size(), 1u) << "first push at once";
  // No light registry: the target stays black, the colour stays, nothing more is sent.
  for (int i = 0; i < 10; ++i) a->_update_light(0.1);
  EXPECT_EQ(host.pushes.size(), 1u);
  a->_light_cool = 10.0;  // no new sample in between
  a->_blk_target = {0.5, 0.0, 0.0};
  a->_update_light(0.001);  // eases by 0.0015, below 1.5/255
  EXPECT_EQ(host.pushes.size(), 1u);
  // This step adds about 0.015 to the red part, well over the threshold of 0.0059, so a push
  // follows.
  a->_update_light(0.01);
  EXPECT_EQ(host.pushes.size(), 2u);
}

TEST_F(AnimalTest, CrossFadeWeighsClipsAndCutsAThirdOne) {
  open();
  auto a = spawn("Cow_01", {8.5, 8.5});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->anim, "Idle");
  EXPECT_TRUE(a->actor.is_playing("Idle"));
  a->set_anim("Idle", 2.0);
  EXPECT_FLOAT_EQ(a->actor.get_play_rate("Idle"), 2.0f);
  EXPECT_FALSE(a->prev_anim) << "the same clip only changes its rate";
  a->set_anim("Walk");
  // A fade lasts 0.3 s, so 0.15 s leaves both clips at one half.
  a->_update_fade(0.15);
  EXPECT_FLOAT_EQ(a->actor.get_control_effect("Walk"), 0.5f);
  EXPECT_FLOAT_EQ(a->actor.get_control_effect("Idle"), 0.5f);
  // No more than two clips blend: Walk becomes the outgoing one, so Idle has to stop although it
  // still had half the weight.
  a->set_anim("Run");
  EXPECT_FALSE(a->actor.is_playing("Idle")) << "the fading clip is cut";
  EXPECT_EQ(a->prev_anim, "Walk");
  a->_update_fade(0.3);
  EXPECT_FALSE(a->prev_anim);
  EXPECT_FALSE(a->actor.is_playing("Walk"));
  EXPECT_FLOAT_EQ(a->actor.get_control_effect("Run"), 1.0f);
}

TEST_F(AnimalTest, AnimatingOffFreezesThePoseAndLeavesTheShadows) {
  auto& host = open();
  auto a = spawn("Cow_01", {8.5, 8.5});
  ASSERT_TRUE(a);
  a->set_animating(false);
  // The repeated call must not reach the host again, so a single false is recorded.
  a->set_animating(false);
  EXPECT_EQ(host.shadow, std::vector<bool>{false});
  EXPECT_FALSE(a->actor.is_playing("Idle"));
  // The request is remembered while nothing plays, and set_animating(true) then starts Walk, not
  // the earlier Idle.
  a->set_anim("Walk");
  EXPECT_FALSE(a->actor.is_playing("Walk")) << "a frozen animal starts no clip";
  a->set_animating(true);
  EXPECT_EQ(host.shadow, (std::vector<bool>{false, true}));
  EXPECT_TRUE(a->actor.is_playing("Walk"));
}

TEST_F(AnimalTest, MissingClipsChangeNothingAndBadModelsGiveNoAnimal) {
  open();
  auto bare = spawn("Koala_01", {8.5, 8.5}, "cute", {"Koala_Sleep"});
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->anim) << "no Idle clip: none at construction";
  bare->_choose_next();
  EXPECT_NE(bare->state, Animal::WALK) << "no Walk clip: it never walks";
  // Fleeing is a state of its own and is entered even when there is no clip to show it.
  bare->_start_flee({7.5, 8.5});
  EXPECT_EQ(bare->state, Animal::FLEE);
  EXPECT_FALSE(bare->_move_clip(true));

  const auto bad = root / "models" / "Cow_02.glb";
  std::filesystem::create_directories(bad.parent_path());
  const auto good = model("Cow_01");
  std::ifstream in(good, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // Half of a valid file keeps a proper beginning, but its data breaks off early.
  std::ofstream(bad, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  testsupport::ConsoleCapture console;
  auto plan = std::make_shared<HerdPlan>();
  EXPECT_FALSE(Animal::build(*host_ptr, bad, {8.5, 8.5, 1.0}, 0.0, plan));
  const auto lines = console.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[animals] could not load " + bad.string() + ": ", 0), 0u) << lines[0];
  // The one child is the koala; the failed build must not add another.
  EXPECT_EQ(host_ptr->root.get_num_children(), 1) << "no node left behind";
}

TEST_F(AnimalTest, BuiltFieldsFollowTheTables) {
  open();
  auto a = spawn("Polar_Bear_Cub_01", {8.5, 8.5}, "predator");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->species, "Polar_Bear_Cub");
  EXPECT_EQ(a->root.get_name(), "animal_Polar_Bear_Cub_01");
  EXPECT_EQ(a->max_hp, 12);
  // With 12 hit points the radius is 0.35 + 0.144 = 0.494.
  EXPECT_DOUBLE_EQ(a->body_r, 0.35 + 0.012 * 12);
  EXPECT_EQ(a->bite, 4);
  EXPECT_DOUBLE_EQ(a->walk_speed, 0.8);
  EXPECT_FALSE(a->can_swim);
  EXPECT_GE(a->state_time, 1.0);
  EXPECT_LE(a->state_time, 5.0);
  // The model is turned half round to face heading 0; 180 and -180 are the same turn, hence the
  // absolute value.
  EXPECT_NEAR(std::abs(a->actor.get_hpr().x), 180.0f, 1e-3);
  auto odd = spawn("Dragon_01", {9.5, 8.5});
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->max_hp, 10);
  EXPECT_DOUBLE_EQ(odd->walk_speed, 1.0);
}

}  // namespace
}  // namespace qorvale
