/*
 * Pins the weapon table and the two functions that derive nuke values from it, so a changed number
 * or growth rule shows up here. One works on a spec taken from the table and returns a scaled one;
 * the other needs only a level and a distance.
 */
#include "game/player/weapon_data.h"

#include <gtest/gtest.h>

using namespace qorvale;

namespace {

TEST(WeaponTable, four_weapons_in_cycle_order_with_their_rows) {
  ASSERT_EQ(SPECS().size(), 4u);
  // at throws for a missing key, so this also proves that the cycle order names only weapons in
  // the table.
  for (const char* key : WEAPON_ORDER) EXPECT_EQ(SPECS().at(key).key, key);
  const WeaponSpec& pistol = SPECS().at("pistol");
  EXPECT_EQ(pistol.mode, "semi");
  EXPECT_EQ(pistol.mag, 15);
  EXPECT_EQ(pistol.draw_pool, "pistol_draw");
  EXPECT_EQ(SPECS().at("gatling").mode, "auto");
  EXPECT_EQ(SPECS().at("gatling").draw_pool, "");
  const WeaponSpec& nuke = SPECS().at("nuke");
  // The nuke borrows the launcher's stem and firing sounds, so changes to those reach both
  // weapons.
  EXPECT_EQ(nuke.stem(), "launcher");
  EXPECT_EQ(nuke.fire_pool, "launcher_fire");
  EXPECT_EQ(nuke.core, GRENADE_CORE);
  EXPECT_EQ(SPECS().at("launcher").stem(), "launcher");
  for (const auto& [key, s] : SPECS()) {
    EXPECT_EQ(s.range, 90.0) << key;
    EXPECT_EQ(s.fire_clip, "Shot") << key;
  }
}

TEST(WeaponTable, nuke_scaled_grows_the_blast_by_level) {
  struct Row {
    int level;
    double crater, splash, splash_z, fx_size, fx_light, swell, fx_time, launch, rate;
  };
  // Each level doubles the sizes and the light, while effect time and launch power grow by the
  // square root of 2: 1.1, 1.5556, 2.2. The explosion rate falls by the fourth root of 2, from
  // 0.62 to 0.5214. The magazine stays at 4.
  const Row rows[] = {
      {1, 5.0, 13.0, 8.0, 22.0, 2.5, 22.0, 1.1, 3.0, 0.62},
      {2, 10.0, 26.0, 16.0, 44.0, 5.0, 44.0, 1.5556, 4.2426, 0.5214},
      {3, 20.0, 52.0, 32.0, 88.0, 10.0, 88.0, 2.2, 6.0, 0.4384},
  };
  for (const Row& r : rows) {
    const WeaponSpec s = nuke_scaled(SPECS().at("nuke"), r.level);
    SCOPED_TRACE(r.level);
    EXPECT_EQ(s.nuke_level, r.level);
    EXPECT_DOUBLE_EQ(s.crater_radius, r.crater);
    EXPECT_DOUBLE_EQ(s.splash_radius, r.splash);
    EXPECT_DOUBLE_EQ(s.splash_z, r.splash_z);
    EXPECT_DOUBLE_EQ(s.fx_size, r.fx_size);
    EXPECT_DOUBLE_EQ(s.fx_light, r.fx_light);
    EXPECT_DOUBLE_EQ(s.impact_swell, r.swell);
    EXPECT_NEAR(s.fx_time, r.fx_time, 1e-4);
    EXPECT_NEAR(s.launch_power, r.launch, 1e-4);
    EXPECT_NEAR(s.explode_rate, r.rate, 1e-4);
    EXPECT_EQ(s.mag, 4);
  }
  // The launcher has no crater radius: any level leaves it as it is.
  for (int level : {1, 2, 3}) {
    const WeaponSpec s = nuke_scaled(SPECS().at("launcher"), level);
    EXPECT_EQ(s.nuke_level, 0);
    EXPECT_EQ(s.splash_radius, 4.5);
    EXPECT_EQ(s.explode_rate, 1.0);
  }
}

TEST(WeaponTable, nuke_boom_fades_with_distance_at_level_one_only) {
  struct Case {
    int level;
    double distance, volume, delay;
  };
  // The delays fit distance / 343, so 120 gives 0.35. At level 1 the volume fits 1 - 0.5 *
  // min(distance / 120, 1): 60 gives 0.75, and 120 and 300 both give 0.5.
  const Case cases[] = {{1, 120.0, 0.5, 0.35},
                        {1, 300.0, 0.5, 0.875},
                        {1, 60.0, 0.75, 0.175},
                        {3, 120.0, 1.0, 0.35},
                        {2, 300.0, 1.0, 0.875}};
  for (const Case& c : cases) {
    const auto [volume, delay] = nuke_boom(c.level, c.distance);
    EXPECT_DOUBLE_EQ(volume, c.volume) << c.level << " " << c.distance;
    EXPECT_NEAR(delay, c.delay, 0.01) << c.level << " " << c.distance;
  }
}

}  // namespace
