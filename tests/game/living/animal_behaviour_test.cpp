/*
 * Drives animals through scripted situations and checks the state, timers and targets they end up
 * with: reactions to the player, disturbances, hunting, wounds, taming and wandering. Every test
 * calls open() before its first spawn, forces fields such as state or react_cool into a known
 * starting point, then calls one step method directly or plays frames of update(). The host is
 * both input and record: tests set its flying, night and banner values and read back the calls,
 * hurts, deaths, disturbances and flashes it collected. Those values persist within a test, so
 * later blocks depend on the flags and records left by earlier ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "game/living/animal.h"
#include "tests/game/living/animal_fixture.h"

namespace qorvale {
namespace {

using testing::AnimalTest;
using testing::FakeHost;

// Runs the step `seconds` long in frames of dt, stopping early when `until` holds.
void run(Animal& a, const Point2& ppos, double seconds, const std::function<bool()>& until = {},
         double dt = 0.02) {
  // The player stays at ppos for the whole run, and `until` is tested after each update, so one
  // frame is played even if it already holds. Summing dt rounds, which can add a frame: 0.2 s may
  // take 10 or 11 updates, and callers leave a margin for that.
  for (double t = 0.0; t < seconds; t += dt) {
    a.update(dt, ppos);
    if (until && until()) return;
  }
}

TEST_F(AnimalTest, PlayerReactionsByClassDistanceAndState) {
  struct Case {
    const char* name;
    std::string cls;
    Animal::State from;
    double d;  // player distance along +x
    bool slow;
    double react_cool;
    bool tamed;
    Animal::State to;
  };
  // Rows sit on both sides of the limits. Prey flees at 5.9 but not at 6.0, and a cute animal
  // follows at 2.6 but not at 2.5 or 9.0, so the limits themselves count as outside. Distances
  // such as 6.0 and 2.5 stay exact after adding and subtracting 0.5, so rounding can't tip those
  // rows.
  const std::vector<Case> cases{
      {"prey flees inside 6 m", "prey", Animal::WALK, 5.9, false, 0.0, false, Animal::FLEE},
      {"prey stays at 6 m", "prey", Animal::WALK, 6.0, false, 0.0, false, Animal::WALK},
      {"prey cooling down", "prey", Animal::IDLE, 3.0, false, 0.5, false, Animal::IDLE},
      {"bold holds inside 7 m", "bold", Animal::WALK, 6.9, false, 0.0, false, Animal::HOLD},
      {"predator holds during a lunge", "predator", Animal::ATTACK, 1.0, false, 0.0, false, Animal::HOLD},
      {"predator holds during a retreat", "predator", Animal::RETREAT, 5.0, false, 0.0, false, Animal::HOLD},
      {"hunting predator keeps hunting", "predator", Animal::HUNT, 5.0, false, 0.0, false, Animal::HUNT},
      {"cute follows a calm player", "cute", Animal::IDLE, 2.6, true, 0.0, false, Animal::FOLLOW},
      {"cute, player too close", "cute", Animal::IDLE, 2.5, true, 0.0, false, Animal::IDLE},
      {"cute, player too far", "cute", Animal::FLAVOR, 9.0, true, 0.0, false, Animal::FLAVOR},
      {"cute, player running", "cute", Animal::IDLE, 5.0, false, 0.0, false, Animal::IDLE},
      {"cute, walking itself", "cute", Animal::WALK, 5.0, true, 0.0, false, Animal::WALK},
      {"neutral ignores the player", "neutral", Animal::IDLE, 1.0, true, 0.0, false, Animal::IDLE},
      {"tamed prey stays", "prey", Animal::IDLE, 1.0, false, 0.0, true, Animal::IDLE},
  };
  open();
  for (const auto& c : cases) {
    // The model is the same sheep in every row, so only the class passed here can account for the
    // different reactions. A fresh animal per row keeps cooldowns from leaking into the next.
    auto a = spawn("Sheep_01", {0.5, 0.5}, c.cls);
    ASSERT_TRUE(a);
    a->state = c.from;
    a->react_cool = c.react_cool;
    a->tamed = c.tamed;
    // The check is called without update(), so no timer runs down and react_cool can be compared
    // exactly below.
    a->_check_player({0.5 + c.d, 0.5}, c.slow);
    EXPECT_EQ(a->state, c.to) << c.name;
    if (c.to == Animal::HOLD) {
      EXPECT_DOUBLE_EQ(a->react_cool, 3.0) << c.name;
      // The hold time varies from spawn to spawn, so only its range of 5 to 9 s is checked.
      EXPECT_GE(a->state_time, 5.0) << c.name;
      EXPECT_LE(a->state_time, 9.0) << c.name;
    }
    if (c.to == Animal::FOLLOW) {
      EXPECT_DOUBLE_EQ(a->react_cool, 5.0) << c.name;
    }
  }
  // Nobody reacts to a flying player.
  host_ptr->flying = true;
  auto prey = spawn("Sheep_01", {0.5, 0.5}, "prey");
  prey->_check_player({1.5, 0.5}, false);
  EXPECT_EQ(prey->state, Animal::IDLE);
}

TEST_F(AnimalTest, DisturbancesByClassAndCooldown) {
  struct Case {
    std::string cls;
    Animal::State from;
    Animal::State to;
  };
  // Prey and cute animals flee, neutral ones walk off, bold ones and predators carry on. The rows
  // starting in RETREAT, HUNT or DYING show that these states withstand a disturbance even in
  // classes that would otherwise react.
  const std::vector<Case> cases{
      {"prey", Animal::IDLE, Animal::FLEE},     {"cute", Animal::FOLLOW, Animal::FLEE},
      {"neutral", Animal::HOLD, Animal::WALK},  {"bold", Animal::IDLE, Animal::IDLE},
      {"predator", Animal::WALK, Animal::WALK}, {"prey", Animal::RETREAT, Animal::RETREAT},
      {"neutral", Animal::HUNT, Animal::HUNT},  {"prey", Animal::DYING, Animal::DYING},
  };
  open();
  for (const auto& c : cases) {
    auto a = spawn("Sheep_01", {0.5, 0.5}, c.cls);
    a->state = c.from;
    a->disturb({-1.5, 0.5});
    EXPECT_EQ(a->state, c.to) << c.cls << " from " << c.from;
  }
  // A neutral animal reacts once per 4 s.
  auto n = spawn("Sheep_01", {0.5, 0.5}, "neutral");
  n->disturb({-1.5, 0.5});
  ASSERT_EQ(n->state, Animal::WALK);
  EXPECT_DOUBLE_EQ(n->state_time, 8.0);
  EXPECT_DOUBLE_EQ(n->speed, 1.3 * 0.8);
  // Back to idle, so that a second reaction would show as a change of state. The 10 s outlast the
  // 4.1 s played below, so the animal can't start walking of its own accord.
  n->_enter_idle(10.0);
  run(*n, {14.0, 14.0}, 3.9);
  n->disturb({-1.5, 0.5});
  EXPECT_EQ(n->state, Animal::IDLE) << "still cooling down";
  run(*n, {14.0, 14.0}, 0.2);
  n->disturb({-1.5, 0.5});
  EXPECT_EQ(n->state, Animal::WALK);
  // The flight runs away from the source.
  auto p = spawn("Sheep_01", {0.5, 0.5}, "prey");
  p->disturb({-1.5, 0.5});
  ASSERT_EQ(p->state, Animal::FLEE);
  // The source lies straight along -x, so the flight heads for +x. A flight of 6 m turned by 0.9
  // rad still gains 6 * cos(0.9), about 3.73 m, which puts the lowest accepted x near 4.23.
  EXPECT_GT((*p->target)[0], 0.5 + 6.0 * std::cos(0.9) - 1e-9);
  EXPECT_DOUBLE_EQ(p->react_cool, 2.0);
}

TEST_F(AnimalTest, PredatorsNoticeFartherAtNight) {
  auto& host = open();
  for (bool night : {false, true}) {
    host.night = night;
    auto wolf = spawn("Wolf_01", {-10.5, 0.5}, "predator");
    wolf->_enter_idle(100.0);
    // Runs out within the single 0.02 s frame below, so exactly that update scans. The long idle
    // before it rules out any other change of state.
    wolf->_scan_cool = 0.01;
    wolf->update(0.02, {10.0, 0.5});  // 20.5 m away
    EXPECT_EQ(wolf->state, night ? Animal::HUNT : Animal::IDLE) << "night " << night;
    if (night) {
      EXPECT_TRUE(wolf->hunt_target.player);
      EXPECT_DOUBLE_EQ(wolf->react_cool, 1.0);
      EXPECT_DOUBLE_EQ(wolf->speed, 3.0 * 1.4);
    }
  }
}

TEST_F(AnimalTest, PreyTakesTheNearestCandidateAndTheFlyingPlayerIsIgnored) {
  auto& host = open();
  auto wolf = spawn("Wolf_01", {0.5, 0.5}, "predator");
  auto other_wolf = spawn("Wolf_01", {1.5, 0.5}, "predator");
  auto sheep = spawn("Sheep_01", {5.5, 0.5}, "neutral");
  // From the wolf, the other wolf is 1 m away, the sheep 5 m and the player 8 m. Plain nearest
  // would give the wolf; nearest among valid prey gives the sheep.
  wolf->_scan_for_prey({8.5, 0.5});
  ASSERT_EQ(wolf->state, Animal::HUNT);
  EXPECT_FALSE(wolf->hunt_target.player);
  EXPECT_EQ(wolf->hunt_target.animal.lock(), sheep) << "predators are never prey";
  host.flying = true;
  auto wolf2 = spawn("Wolf_01", {0.5, 0.5}, "predator");
  sheep->state = Animal::DYING;
  wolf2->_scan_for_prey({2.5, 0.5});
  EXPECT_EQ(wolf2->state, Animal::IDLE) << "neither a flying player nor a dying sheep";
  // A victim reaped while hunted ends the hunt at the next step.
  host.flying = false;
  auto hen = spawn("Chicken_01", {3.5, 0.5}, "cute");
  auto wolf3 = spawn("Wolf_01", {0.5, 0.5}, "predator");
  wolf3->_start_hunt(HuntTarget{false, hen});
  // Both the host's entry and the local pointer must go. The hunt refers to its victim through
  // lock(), which would still find the hen while either one kept it alive.
  host.list.erase(std::find(host.list.begin(), host.list.end(), hen));
  hen->cleanup();
  hen.reset();
  wolf3->update(0.02, {-14.0, -14.0});
  EXPECT_EQ(wolf3->state, Animal::IDLE);
  EXPECT_TRUE(wolf3->hunt_target.empty());
}

TEST_F(AnimalTest, AKillingBiteRestsAndAHuntSpreadsPanic) {
  auto& host = open();
  auto wolf = spawn("Wolf_01", {0.5, 0.5}, "predator");
  auto chick = spawn("Chick_01", {3.5, 0.5}, "cute");
  auto hen = spawn("Chicken_01", {7.5, 0.5}, "cute");
  wolf->_start_hunt(HuntTarget{false, chick});
  chick->_enter_idle(100.0);
  // The hunter disturbs everything within 10 m: the victim at 3 m and the hen at 7 m both flee.
  wolf->update(0.02, {-14.0, -14.0});
  ASSERT_EQ(host.disturbs.size(), 1u) << "the first hunting step spreads panic";
  EXPECT_DOUBLE_EQ(host.disturbs[0].second, 10.0);
  EXPECT_EQ(hen->state, Animal::FLEE) << "within 10 m of the hunter";
  EXPECT_EQ(chick->state, Animal::FLEE);
  chick->state = Animal::IDLE;  // hold the victim still
  chick->state_time = 100.0;
  // Without this cooldown the chick could bolt again while the wolf closes in, and the lunge might
  // not come within the 5 s allowed.
  chick->react_cool = 100.0;
  run(*wolf, {-14.0, -14.0}, 5.0, [&] { return wolf->state == Animal::ATTACK; });
  ASSERT_EQ(wolf->state, Animal::ATTACK);
  const auto calls = host.calls.size();
  EXPECT_EQ(std::get<1>(host.calls.back()), 1.15);
  run(*wolf, {-14.0, -14.0}, 1.0, [&] { return wolf->state != Animal::ATTACK; });
  EXPECT_EQ(chick->state, Animal::DYING) << "3 bite against 2 hit points";
  EXPECT_EQ(host.deaths.size(), 1u);
  // Counted from the start of the lunge, the bite and the death together add a single call.
  EXPECT_EQ(host.calls.size(), calls + 1);
  EXPECT_EQ(wolf->state, Animal::IDLE);
  EXPECT_GE(wolf->state_time, 12.0);
  EXPECT_LE(wolf->state_time, 20.0);
  EXPECT_TRUE(wolf->hunt_target.empty());
}

TEST_F(AnimalTest, HuntsLastTwentyFiveSecondsAndLungesLeaveFive) {
  auto& host = open();
  // A hunt in which no lunge begins runs out.
  auto wolf = spawn("Wolf_01", {0.5, 0.5}, "predator");
  wolf->_start_hunt(HuntTarget{true, {}});
  EXPECT_DOUBLE_EQ(wolf->state_time, 25.0);
  // Cuts the 25 s to about three frames. The player is 10 m off, too far for the wolf to get near
  // enough to lunge in that time.
  wolf->state_time = 0.05;
  run(*wolf, {10.5, 0.5}, 1.0, [&] { return wolf->state != Animal::HUNT; });
  EXPECT_EQ(wolf->state, Animal::IDLE) << "time out";
  EXPECT_TRUE(wolf->hunt_target.empty());
  // A lunge that begins with 2 s of hunt left comes back to at least 5 s.
  wolf->_start_hunt(HuntTarget{true, {}});
  wolf->pos = {0.5, 0.5};
  // Must follow _start_hunt, which sets the clock to 25 s. After the lunge less than 2 s would
  // remain, so the result of exactly 5.0 shows the lower limit at work.
  wolf->state_time = 2.0;
  wolf->update(0.02, {1.5, 0.5});
  ASSERT_EQ(wolf->state, Animal::ATTACK);
  run(*wolf, {1.5, 0.5}, 1.0, [&] { return wolf->state != Animal::ATTACK; });
  EXPECT_EQ(wolf->state, Animal::HUNT);
  EXPECT_DOUBLE_EQ(wolf->state_time, 5.0);
  ASSERT_EQ(host.hurts.size(), 1u);
  EXPECT_EQ(host.hurts[0], (std::pair<double, std::string>{3.0, "Wolf"}));
  EXPECT_DOUBLE_EQ(wolf->attack_cool, 1.2);
  // A player who takes off ends the hunt at the next step.
  host.flying = true;
  wolf->update(0.02, {1.5, 0.5});
  EXPECT_EQ(wolf->state, Animal::IDLE);
  // A victim beyond 30 m ends it too.
  host.flying = false;
  wolf->_start_hunt(HuntTarget{true, {}});
  // Measured from the wolf's current position, since it may have moved during the lunge.
  wolf->update(0.02, {wolf->pos[0] + 30.5, wolf->pos[1]});
  EXPECT_EQ(wolf->state, Animal::IDLE);
}

TEST_F(AnimalTest, HoldDuringALungeThenAFreshHunt) {
  open();
  auto wolf = spawn("Wolf_01", {0.5, 0.5}, "predator");
  const Point2 player{1.5, 0.5};
  wolf->_start_hunt(HuntTarget{true, {}});
  wolf->update(0.02, player);
  ASSERT_EQ(wolf->state, Animal::ATTACK);
  wolf->_check_player(player, false);
  EXPECT_EQ(wolf->state, Animal::ATTACK) << "react_cool 1.0 from the hunt's start still runs";
  // Clearing the cooldown is what lets the same check break off the lunge and put the wolf in
  // HOLD.
  wolf->react_cool = 0.0;
  wolf->_check_player(player, false);
  ASSERT_EQ(wolf->state, Animal::HOLD);
  // The HOLD predator searches again within a second and hunts anew; the lunge that begins
  // within the fresh second of react_cool runs to its bite, the player check going on.
  wolf->_scan_cool = 1.0;
  // A hold lasts at least 5 s, so leaving it within 1.05 s can only come from the new scan and not
  // from the hold timing out.
  run(*wolf, player, 1.05, [&] { return wolf->state != Animal::HOLD; });
  ASSERT_NE(wolf->state, Animal::HOLD);
  EXPECT_TRUE(wolf->state == Animal::HUNT || wolf->state == Animal::ATTACK);
  EXPECT_DOUBLE_EQ(wolf->react_cool, 1.0);
  // Checks the player before each frame for up to 1 s, and stops at the first bite. The final
  // count of one also shows that the interrupted first lunge never landed.
  for (int i = 0; i < 50 && host_ptr->hurts.empty(); ++i) {
    wolf->_check_player(player, false);
    ASSERT_NE(wolf->state, Animal::HOLD);
    wolf->update(0.02, player);
  }
  EXPECT_EQ(host_ptr->hurts.size(), 1u);
}

TEST_F(AnimalTest, WoundedPredatorsRetreatOrFleeAndOthersFlee) {
  auto& host = open();
  auto wolf = spawn("Wolf_01", {0.5, 0.5}, "predator");  // 14 hit points
  // Hit points go 14, 10, 9, 3 over the three hits. The first two leave the wolf above 0.3 * 14 =
  // 4.2, where it hunts or, with the player in flight, flees; the third drops it below and makes
  // it retreat.
  EXPECT_FALSE(wolf->apply_damage(4.0, {-2.5, 0.5}));
  EXPECT_EQ(wolf->state, Animal::HUNT);
  EXPECT_TRUE(wolf->hunt_target.player);
  EXPECT_EQ(std::get<2>(host.calls.back()), 1.18);
  host.flying = true;
  wolf->_enter_idle(10.0);
  wolf->apply_damage(1.0, {-2.5, 0.5});
  EXPECT_EQ(wolf->state, Animal::FLEE) << "no player to hunt while it flies";
  host.flying = false;
  wolf->apply_damage(6.0, {-2.5, 0.5});  // 3 left, below 0.3 of 14
  ASSERT_EQ(wolf->state, Animal::RETREAT);
  EXPECT_TRUE(wolf->hunt_target.empty());
  run(*wolf, {-14.0, -14.0}, 13.0, [&] { return wolf->state != Animal::RETREAT; });
  EXPECT_EQ(wolf->state, Animal::IDLE);
  EXPECT_DOUBLE_EQ(wolf->hp, 7.0) << "half its hit points back";

  auto sheep = spawn("Sheep_01", {8.5, 8.5}, "neutral");
  EXPECT_FALSE(sheep->apply_damage(1.0, {6.5, 8.5}));
  EXPECT_EQ(sheep->state, Animal::FLEE);
  // The return value is true only for the hit that kills: the earlier wound and the later hit on
  // the dying sheep both give false.
  EXPECT_TRUE(sheep->apply_damage(100.0, {6.5, 8.5}));
  EXPECT_EQ(sheep->state, Animal::DYING);
  EXPECT_EQ(std::get<1>(host.calls.back()), 1.1);
  EXPECT_EQ(std::get<2>(host.calls.back()), 0.82);
  EXPECT_FALSE(sheep->apply_damage(1.0, {6.5, 8.5})) << "a dying animal ignores hits";
  // The corpse tips over and is reaped only once hidden after 2.5 s.
  run(*sheep, {8.5, 8.5}, 3.0);
  EXPECT_NEAR(sheep->root.get_hpr().z, 90.0f, 1e-3);
  EXPECT_FALSE(sheep->dead);
  sheep->hidden = true;
  sheep->update(0.02, {8.5, 8.5});
  EXPECT_TRUE(sheep->dead);
}

TEST_F(AnimalTest, TamedAnimalsFollowJumpAndFindAHome) {
  auto& host = open();
  auto sheep = spawn("Sheep_01", {-14.5, -14.5}, "neutral");
  sheep->tame();
  EXPECT_EQ(sheep->state, Animal::FLAVOR) << "an Eat clip";
  EXPECT_EQ(sheep->anim, "Eat");
  EXPECT_DOUBLE_EQ(sheep->state_time, 2.2);
  // Stops on the first frame after eating. The sheep is about 41 m from the player, past the 30 m
  // limit, yet its x is still negative: the jump belongs to a following step, not to the eating.
  run(*sheep, {14.5, 14.5}, 2.3, [&] { return sheep->state != Animal::FLAVOR; });
  ASSERT_EQ(sheep->state, Animal::FOLLOW);
  EXPECT_LT(sheep->pos[0], 0.0);
  // More than 30 m behind: it reappears within 2.5 m of the player on each axis.
  sheep->update(0.02, {14.5, 14.5});
  EXPECT_LE(std::abs(sheep->pos[0] - 14.5), 2.5);
  EXPECT_LE(std::abs(sheep->pos[1] - 14.5), 2.5);
  EXPECT_EQ(sheep->state, Animal::FOLLOW);
  EXPECT_DOUBLE_EQ(sheep->state_time, 5.0) << "a tamed follower never times out";
  host.flying = true;
  sheep->update(0.02, {14.5, 14.5});
  EXPECT_EQ(sheep->state, Animal::FOLLOW) << "tamed animals follow a flying player too";
  host.flying = false;
  // A banner in reach homes it.
  host.banner = Point2{0.5, 0.5};
  sheep->update(0.02, {14.5, 14.5});
  EXPECT_EQ(sheep->state, Animal::IDLE);
  ASSERT_TRUE(sheep->home);
  EXPECT_EQ(*sheep->home, (Point2{0.5, 0.5}));
  // The home is stored in the plan as well as on the animal, and both must agree.
  EXPECT_EQ(sheep->plan->home, (Point2{0.5, 0.5}));
  EXPECT_EQ(host.flashes, std::vector<std::string>{"sheep is home \u2014 saved!"});
  // Homed, it wanders around the banner instead of following.
  for (int i = 0; i < 20; ++i) {
    // An expired timer forces a new choice on each pass, giving twenty chances to fall back into
    // following.
    sheep->state_time = 0.0;
    sheep->update(0.02, {14.5, 14.5});
    EXPECT_NE(sheep->state, Animal::FOLLOW);
    if (sheep->state == Animal::WALK) {
      EXPECT_LE(std::hypot((*sheep->target)[0] - 0.5, (*sheep->target)[1] - 0.5), 12.0);
    }
  }
  // Without an eat clip, taming idles a second.
  auto cow = spawn("Cow_01", {0.5, 0.5}, "neutral", {"Idle", "Walk"});
  cow->tame();
  EXPECT_EQ(cow->state, Animal::IDLE);
  EXPECT_DOUBLE_EQ(cow->state_time, 1.0);
}

TEST_F(AnimalTest, UntamedFollowersStopBeyondFourteenMetresOrForAFlyer) {
  auto& host = open();
  auto cat = spawn("Cat_01", {0.5, 0.5}, "cute");
  cat->_check_player({5.5, 0.5}, true);
  ASSERT_EQ(cat->state, Animal::FOLLOW);
  cat->update(0.1, {5.5, 0.5});
  EXPECT_EQ(cat->state, Animal::FOLLOW);
  EXPECT_GT(cat->pos[0], 0.5) << "walks toward the player";
  // The cat has taken only one short step, so the player, 14.5 m from its starting point, is still
  // more than 14 m away.
  cat->update(0.1, {0.5 + 14.5, 0.5});
  EXPECT_EQ(cat->state, Animal::IDLE);
  // Set by hand because the earlier follow left react_cool near 5 s, which would block another
  // _check_player.
  cat->state = Animal::FOLLOW;
  cat->state_time = 10.0;
  host.flying = true;
  cat->update(0.1, {5.5, 0.5});
  EXPECT_EQ(cat->state, Animal::IDLE);
}

TEST_F(AnimalTest, WanderingPicksTargetsAroundThePlanHome) {
  open();
  auto a = spawn("Sheep_01", {0.5, 0.5}, "neutral", {"Idle", "Walk"});
  // Moved away from the animal's own position, so distances measured from the wrong centre would
  // break the 2 to 12 m range.
  a->plan->home = {-4.5, -4.5};
  int walks = 0;
  for (int i = 0; i < 40; ++i) {
    a->_enter_idle(0.0);
    a->_choose_next();
    if (a->state != Animal::WALK) continue;
    ++walks;
    const double d = std::hypot((*a->target)[0] + 4.5, (*a->target)[1] + 4.5);
    EXPECT_GE(d, 2.0);
    EXPECT_LE(d, 12.0);
    EXPECT_DOUBLE_EQ(a->state_time, 30.0);
  }
  // About 34 walks are expected from 40 choices, so a limit of 20 leaves ample room for chance.
  EXPECT_GT(walks, 20) << "no flavour clips: 0.85 of choices walk";
  // A walk ends within 0.7 of its target.
  a->state = Animal::WALK;
  a->target = Point2{3.5, 0.5};
  a->state_time = 30.0;
  run(*a, {-14.0, 14.0}, 10.0, [&] { return a->state != Animal::WALK; });
  EXPECT_EQ(a->state, Animal::IDLE);
  // The target differs from the start only in x, so the x gap alone is the remaining distance.
  EXPECT_LT(std::abs(a->pos[0] - 3.5), 0.7 + 1e-9);
}

}  // namespace
}  // namespace qorvale
