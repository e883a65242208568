/*
 * Checks how a player takes damage, dies, respawns and heals. The fixture pairs a fresh player
 * with a PlayerCombat whose peer callbacks only count or record, so a test can read both the
 * public fields and what reached the screen and sound hooks. Time passes through update(dt) alone,
 * and steps of 0.125 s are exact in binary, which lets burn times be compared with EXPECT_EQ.
 */
#include "game/player/combat.h"

#include <nlohmann/json.hpp>

#include "player_test_fixture.h"

using namespace qorvale;
using qorvale::testing::PlayerWorldTest;

namespace {

class CombatTest : public PlayerWorldTest {
 protected:
  void SetUp() override {
    PlayerWorldTest::SetUp();
    player = make_player();
    combat = std::make_unique<PlayerCombat>(*player, peers_for_combat());
  }
  CombatPeers peers_for_combat() {
    CombatPeers c;
    c.hurt_flash = [this] { ++hurt_flashes; };
    c.death_show = [this](const std::string& msg, double alpha, const std::string& stats) {
      shown.push_back({msg, alpha, stats});
    };
    c.death_hide = [this] { ++hides; };
    c.player_hurt = [this](double amount) { hurt_sounds.push_back(amount); };
    c.player_die = [this] { ++die_sounds; };
    return c;
  }
  struct Shown {
    std::string message;
    double alpha;
    std::string stats;
  };
  std::unique_ptr<Player> player;
  std::unique_ptr<PlayerCombat> combat;
  int hurt_flashes = 0, hides = 0, die_sounds = 0;
  std::vector<double> hurt_sounds;
  std::vector<Shown> shown;
};

TEST_F(CombatTest, a_lethal_hit_stops_at_zero_and_later_hits_are_ignored) {
  combat->hurt(25.0, std::array<double, 3>{1.0, 2.0, 3.0}, std::string("Wolf"));
  EXPECT_EQ(combat->hp, 0.0);
  EXPECT_TRUE(combat->dead);
  EXPECT_EQ(combat->deaths, 1);
  EXPECT_EQ(die_sounds, 1);
  EXPECT_EQ(combat->death_message(), "Eaten by a wolf");
  // The fixture sets none of the count hooks, and unset ones read as 0.
  EXPECT_EQ(combat->death_stats(), "saved 0    lost 0    brindlefray kills 0");
  combat->hurt(5.0);
  // The sound hook got the full 25, not the 20 points that were left, and the hit after death
  // reached neither hook.
  EXPECT_EQ(hurt_flashes, 1);
  EXPECT_EQ(hurt_sounds, std::vector<double>{25.0});
  EXPECT_EQ(combat->deaths, 1);
}

TEST_F(CombatTest, flying_takes_no_damage_and_bad_amounts_change_nothing) {
  player->mode = "fly";
  player->in_lava = true;
  combat->hurt(5.0);
  // Forty steps make 5 s; a walking player would be dead after 3.5 s of lava.
  for (int i = 0; i < 40; ++i) combat->update(0.125);
  EXPECT_EQ(combat->hp, 20.0);
  EXPECT_EQ(combat->lava_timer(), 0.0);
  player->mode = "walk";
  player->in_lava = false;
  combat->hurt(-4.0);
  // An ordered comparison with NaN is false, so a plain amount <= 0 test would let it through into
  // hp.
  combat->hurt(std::nan(""));
  EXPECT_EQ(combat->hp, 20.0);
  EXPECT_EQ(hurt_flashes, 0);
}

TEST_F(CombatTest, death_messages_name_the_killer) {
  struct Case {
    std::optional<std::string> killer;
    const char* message;
  };
  for (const Case& c :
       {Case{"Wolf", "Eaten by a wolf"}, Case{"Polar_Bear", "Eaten by a polar bear"},
        Case{"Lion_Female", "Eaten by a lion"}, Case{"Hippopotamus", "Eaten by a hippopotamus"},
        Case{"Deer", "You died"}, Case{std::nullopt, "You died"}, Case{"fall", "Fell from a great height"},
        Case{"lava", "Tried to swim in lava"}}) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(death_message_for(c.killer), c.message);
  }
}

TEST_F(CombatTest, standing_in_lava_burns_every_half_second_and_the_seventh_burn_kills) {
  player->in_lava = true;
  std::vector<double> burns;
  double t = 0.0;
  // A burn costs 3 points, so six leave 20 - 18 = 2 and the seventh kills at 3.5 s. The 10 s limit
  // ends the loop if burns stop coming.
  while (!combat->dead && t < 10.0) {
    const double before = combat->hp;
    combat->update(0.125);
    t += 0.125;
    if (combat->hp < before) burns.push_back(t);
  }
  EXPECT_EQ(burns, (std::vector<double>{0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5}));
  EXPECT_EQ(combat->death_message(), "Tried to swim in lava");

  // A frame step that does not divide the period stretches it: the timer resets to 0.
  auto other = make_player();
  PlayerCombat slow(*other);
  other->in_lava = true;
  for (int i = 0; i < 3; ++i) slow.update(0.3);  // burns at 0.6, not again before 1.2
  EXPECT_EQ(slow.hp, 17.0);
}

TEST_F(CombatTest, short_dips_into_lava_never_burn) {
  for (int dip = 0; dip < 5; ++dip) {
    player->head_in_lava = true;
    for (int i = 0; i < 3; ++i) combat->update(0.125);  // 0.375 s
    player->head_in_lava = false;
    // This step outside resets the timer. Were it kept, five dips of 0.375 s would add up to 1.875
    // s, enough for three burns.
    combat->update(0.125);
  }
  EXPECT_EQ(combat->hp, 20.0);
}

TEST_F(CombatTest, death_fades_respawns_at_the_spawn_and_fades_back) {
  player->pos = {20.5, 20.5, 1.0};
  combat->hurt(30.0);
  double t = 0.0;
  bool respawned_at = false;
  while (combat->dead && t < 5.0) {
    combat->update(0.1);
    t += 0.1;
    const bool at_spawn = player->pos == glm::dvec3(4.5, 4.5, 1.0);
    if (t < 1.2) {
      ASSERT_FALSE(at_spawn) << t;
      ASSERT_NEAR(shown.back().alpha, t / 1.2, 1e-9);
    } else if (!respawned_at) {
      respawned_at = true;
      ASSERT_TRUE(at_spawn) << "respawn on the first frame at or past 1.2 s";
      EXPECT_EQ(shown.back().alpha, 1.0);
      // Position and hit points come back under the full overlay while dead is still set, so the
      // loop runs on through the fade-in.
      EXPECT_TRUE(player->frozen);
      EXPECT_FALSE(player->arrive_exact);
      EXPECT_EQ(combat->hp, 20.0);
    }
  }
  EXPECT_FALSE(combat->dead);
  // The end is seen up to one 0.1 s step late, hence the tolerance.
  EXPECT_NEAR(t, 3.4, 0.11);
  EXPECT_EQ(hides, 1);
  EXPECT_EQ(shown.back().message, "You died");
}

TEST_F(CombatTest, respawn_uses_a_standing_home_beacon) {
  put(3, 5, 1, "home_beacon");
  world->set_meta("home", nlohmann::ordered_json::array({3, 5, 1}));
  combat->hurt(30.0);
  combat->update(1.0);
  EXPECT_EQ(player->pos, glm::dvec3(8.5, 8.5, 1.0));
  combat->update(0.3);
  // The beacon cell's top is at z 2: the player lands on the centre of its column, 0.02 above
  // that.
  EXPECT_EQ(player->pos, glm::dvec3(3.5, 5.5, 2.02));
  EXPECT_TRUE(player->arrive_exact);
  EXPECT_TRUE(player->frozen);
}

TEST_F(CombatTest, a_long_frame_past_the_hold_still_respawns) {
  combat->hurt(30.0);
  // One step jumps past both the respawn at 1.2 s and the end near 3.4 s, so neither may depend on
  // a frame landing between them.
  combat->update(5.0);
  EXPECT_FALSE(combat->dead);
  EXPECT_EQ(combat->hp, 20.0);
  EXPECT_EQ(player->pos, glm::dvec3(4.5, 4.5, 1.0));
}

TEST_F(CombatTest, regeneration_waits_thirty_seconds_after_the_last_hit) {
  combat->hurt(10.0);
  for (int i = 0; i < 239; ++i) combat->update(0.125);  // 29.875 s
  EXPECT_EQ(combat->hp, 10.0);
  for (int i = 0; i < 120; ++i) combat->update(0.125);  // 15 s of healing
  EXPECT_NEAR(combat->hp, 20.0, 1e-9);
  // Healing adds up fractions, so the check above allows for rounding; one more second must bring
  // hp to exactly 20 and not beyond.
  for (int i = 0; i < 8; ++i) combat->update(0.125);
  EXPECT_EQ(combat->hp, 20.0);
  combat->hurt(1.0);  // restarts the wait
  for (int i = 0; i < 239; ++i) combat->update(0.125);
  EXPECT_EQ(combat->hp, 19.0);
}

TEST_F(CombatTest, the_statistics_line_is_fixed_at_death_and_the_body_stops) {
  int saved = 3;
  CombatPeers counts;
  counts.saved_count = [&] { return saved; };
  counts.lost = [] { return 1; };
  counts.friendly_kills = [] { return 2; };
  // player->combat points at one combat object, so the fixture's own is destroyed before its
  // replacement attaches itself.
  combat.reset();
  PlayerCombat with_counts(*player, counts);
  EXPECT_EQ(player->combat, &with_counts);
  player->vel = {1.0, 2.0, 3.0};
  with_counts.hurt(20.0);
  // The hook now returns 9, but the line was composed when the player died.
  saved = 9;
  EXPECT_EQ(with_counts.death_stats(), "saved 3    lost 1    brindlefray kills 2");
  EXPECT_EQ(player->vel, glm::dvec3(0.0));
  window.held = {"w"};
  const glm::dvec3 before = player->pos;
  player->update(0.05);
  EXPECT_EQ(player->pos, before) << "a dead player does not move";
}

}  // namespace
