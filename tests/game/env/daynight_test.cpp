/*
 * Checks the sky that follows the hour of day, from the key rows up to the conductor that applies
 * them. sample() blends neighbouring rows of KEYS(), sun_direction() turns an hour into a unit
 * vector, and DayNight::update() moves its clock and passes both on through function-valued peers.
 * Recorder stands in for those peers and notes what arrives, so the tests can assert call order,
 * lights and flashed texts without a renderer. Most clock tests write dn.hour directly and then
 * call update(), because the peers hear of a new hour from update().
 */
#include "game/env/daynight.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "game/world/config.h"
#include "game/world/config_render.h"

namespace qorvale {
namespace {

void expect_near(const glm::vec3& a, const glm::vec3& b, float eps = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

// Compares two samples field by field. sun_disk gets 32 times the tolerance, 3.2e-4 by default,
// while the other fields share eps.
void expect_same_sample(const SkySample& a, const SkySample& b, float eps = 1e-5f) {
  EXPECT_NEAR(a.sun_int, b.sun_int, eps);
  EXPECT_NEAR(a.dens, b.dens, eps);
  EXPECT_NEAR(a.stars, b.stars, eps);
  EXPECT_NEAR(a.cloud_a, b.cloud_a, eps);
  EXPECT_NEAR(a.moon_bright, b.moon_bright, eps);
  EXPECT_NEAR(a.emis, b.emis, eps);
  expect_near(a.sun_rgb, b.sun_rgb, eps);
  expect_near(a.zenith, b.zenith, eps);
  expect_near(a.horizon, b.horizon, eps);
  expect_near(a.haze, b.haze, eps);
  expect_near(a.sun_haze, b.sun_haze, eps);
  expect_near(a.hemi_sky, b.hemi_sky, eps);
  expect_near(a.hemi_gnd, b.hemi_gnd, eps);
  expect_near(a.cloud, b.cloud, eps);
  expect_near(a.sun_disk, b.sun_disk, eps * 32);
  expect_near(a.glow, b.glow, eps);
}

// Looks a key row up by exact double comparison, so the hour must be written as in the table;
// another hour throws and fails the test. The reference points into what KEYS() returns.
const SkySample& row_at(double hour) {
  for (const auto& k : KEYS())
    if (k.hour == hour) return k.values;
  throw std::out_of_range("no row");
}

// Hours a whole day apart must read alike, below zero too: -24, 24 and 48 give the midnight row,
// and -0.5 gives what 23.5 gives.
TEST(SkySampleTest, midnight_and_wrapped_hours_read_the_same_rows) {
  const SkySample& midnight = row_at(0.0);
  EXPECT_FLOAT_EQ(midnight.moon_bright, 1.35f);
  for (double h : {0.0, 24.0, -24.0, 48.0}) {
    SCOPED_TRACE(h);
    expect_same_sample(sample(h), midnight);
  }
  expect_same_sample(sample(-0.5), sample(23.5));
  expect_same_sample(sample(6.0), row_at(6.0));
  expect_same_sample(sample(12.0), row_at(12.0));
}

// The hours are picked so that the weight is easy to work out: 5.3 lies midway between the rows at
// 4.6 and 6.0.
TEST(SkySampleTest, blends_with_a_smoothstep_between_neighbouring_rows) {
  // Halfway: smoothstep(0.5) = 0.5, the plain midpoint.
  const SkySample mid = sample(5.3);
  EXPECT_NEAR(mid.sun_int, (0.1f + 1.05f) / 2, 1e-5);
  expect_near(mid.horizon, (row_at(4.6).horizon + row_at(6.0).horizon) * 0.5f);

  // A tenth of the way from noon to 17:00 the weight is 0.028, not 0.1.
  const SkySample tenth = sample(12.5);
  // 12.5 is 0.5 h into a span of 5 h, so t = 0.1 and the weight is 3 * 0.01 - 2 * 0.001 = 0.028.
  // That gives 3.3 - 0.9 * 0.028 = 3.2748.
  EXPECT_NEAR(tenth.sun_int, 3.3 + (2.4 - 3.3) * 0.028, 1e-5);

  // After the last daytime row the evening heads for midnight, not for 04:36.
  const SkySample late = sample(22.3);
  // The last row is at 20.6 and midnight counts as 24.0 here, so 22.3 is halfway: 0.9 + 0.45 * 0.5
  // = 1.125.
  EXPECT_NEAR(late.moon_bright, 0.9 + (1.35 - 0.9) * 0.5, 1e-5);
  EXPECT_NEAR(late.stars, 0.8 + (1.0 - 0.8) * 0.5, 1e-5);
}

// Uses an hour that falls exactly on a row, where the sampler could most easily hand out the row
// itself. The conductor's weather peer receives its sample by mutable reference, so a shared row
// would be altered for later frames.
TEST(SkySampleTest, a_changed_sample_does_not_leak_into_later_samples) {
  SkySample p = sample(12.0);
  p.zenith = glm::vec3(9.0f);
  p.emis = 7.0f;
  expect_same_sample(sample(12.0), row_at(12.0));
}

TEST(SunDirection, follows_the_tilted_arc) {
  const float s26 = static_cast<float>(std::sin(TILT)), c26 = static_cast<float>(std::cos(TILT));
  struct Case {
    double hour;
    glm::vec3 dir;
  };
  // Day runs from 6.0 to 19.5 and night from 19.5 to 30.0, so the arcs peak at 12.75 and 24.75,
  // the latter being 0.75. The entries 30.0 and -23.25 are 6.0 and 0.75 shifted by a day.
  const Case cases[] = {
      {6.0, {1, 0, 0}},       {19.5, {-1, 0, 0}}, {12.75, {0, -s26, c26}},
      {0.75, {0, s26, -c26}}, {30.0, {1, 0, 0}},  {-23.25, {0, s26, -c26}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hour);
    expect_near(sun_direction(c.hour), c.dir);
    EXPECT_NEAR(glm::length(sun_direction(c.hour)), 1.0f, 1e-6);
  }
}

// Records every call the conductor makes, in order.
struct Recorder {
  std::vector<std::string> calls;
  // Flashed texts are kept apart from calls, so they cannot disturb a comparison of the step
  // order.
  std::vector<std::string> flashes;
  std::vector<float> emission;
  SceneLight last_light{};
  glm::vec3 sky_sun{0.0f};
  glm::vec3 shadow_center{0.0f};
  float shadow_radius = 0.0f, shadow_depth = 0.0f;
  // Starts at an hour no test uses, so an audio peer that is not called shows up as a mismatch.
  double audio_hour = -99.0;
  bool weather = true;

  // The closures here and in peers() capture this, so the Recorder must outlive the DayNight and
  // stay at its address. The tests declare it first for that reason.
  EnvPipeline pipeline() {
    EnvPipeline ops;
    ops.update_sun = [this](const glm::vec3& d, const glm::vec3& c) {
      calls.push_back("sun");
      last_light = {d, c};
    };
    ops.set_hemisphere_ambient = [this](const glm::vec3&, const glm::vec3&) { calls.push_back("ambient"); };
    ops.set_emission_scale = [this](const engine::NodePath& n, float s) {
      calls.push_back("emission " + n.get_name());
      emission.push_back(s);
    };
    ops.set_atmosphere_params = [this](const glm::vec3&, const glm::vec3&, float) {
      calls.push_back("haze");
    };
    ops.set_shadow_extent = [this](float r, float d, const glm::vec3& c) {
      calls.push_back("shadow");
      shadow_radius = r;
      shadow_depth = d;
      shadow_center = c;
    };
    return ops;
  }

  DayNightPeers peers(std::vector<engine::NodePath> roots) {
    DayNightPeers p;
    p.camera_pos = [] { return glm::vec3(10, 20, 150); };
    p.real_time = [] { return 3.5; };
    p.flash = [this](const std::string& m) { flashes.push_back(m); };
    p.emission_roots = [roots] { return roots; };
    p.weather_modulate = [this](SkySample& s) {
      if (weather) calls.push_back("weather");
      (void)s;
    };
    p.sky = [this](double, const glm::vec3& sun, const glm::vec3&, const SkySample&, const glm::vec3&) {
      calls.push_back("sky");
      sky_sun = sun;
    };
    p.far_field = [this](double, const SkySample&, const glm::vec3&, const SceneLight&, const glm::vec3&) {
      calls.push_back("far_field");
    };
    p.lens_flare = [this](double, const glm::vec3&, const SkySample&) { calls.push_back("lens_flare"); };
    p.water_env = [this](double t, const glm::vec3&, const SceneLight&, const SkySample&) {
      // Puts ten times the clock value into the text, so that 3.5 from real_time reads "water 35"
      // and proves which time the water receives.
      calls.push_back("water " + std::to_string(static_cast<int>(t * 10)));
    };
    p.sea_env = [this](const SceneLight&, const SkySample&) { calls.push_back("sea"); };
    p.audio_hour = [this](double h) {
      calls.push_back("audio");
      audio_hour = h;
    };
    return p;
  }
};

// Steps with dt = 0 keep the clock on the hour just set, so the expected values belong to exact
// rows.
TEST(DayNightConductor, runs_its_steps_in_order_and_pushes_emission_only_when_it_moves) {
  Recorder rec;
  engine::NodePath chunks("qorvale_world"), fx("destruction_fx"), held("held");
  held.remove_node();  // a removed root reads as empty and is skipped
  DayNight dn(rec.pipeline(), rec.peers({chunks, fx, held}), 0.0);
  dn.update(0.0);
  const std::vector<std::string> first = {"weather",
                                          "sun",
                                          "ambient",
                                          "emission qorvale_world",
                                          "emission destruction_fx",
                                          "haze",
                                          "shadow",
                                          "sky",
                                          "far_field",
                                          "lens_flare",
                                          "water 35",
                                          "sea",
                                          "audio"};
  EXPECT_EQ(rec.calls, first);
  // The first update always pushes, even at the midnight value of 1.0.
  ASSERT_EQ(rec.emission.size(), 2u);
  EXPECT_FLOAT_EQ(rec.emission[0], 1.0f);
  EXPECT_FLOAT_EQ(rec.shadow_radius, static_cast<float>(SHADOW_EXTENT_RADIUS.load()));
  EXPECT_FLOAT_EQ(rec.shadow_depth, 500.0f);
  EXPECT_EQ(rec.shadow_center, glm::vec3(10, 20, 150));

  // 04:36 keeps emission 1.0: no push.
  rec.calls.clear();
  dn.hour = 4.6;
  dn.update(0.0);
  for (const auto& c : rec.calls) EXPECT_EQ(c.rfind("emission", 0), std::string::npos) << c;
  // Noon's 0.022 is far away: pushed again.
  dn.hour = 12.0;
  dn.update(0.0);
  // rec.emission is not cleared between the updates: two live roots at midnight, none at 04:36 and
  // two at noon make 4. Index 3 is the second root's noon value.
  ASSERT_EQ(rec.emission.size(), 4u);
  EXPECT_NEAR(rec.emission[3], 0.022f, 1e-6);
}

// Calling an empty std::function throws std::bad_function_call, so getting through these calls
// shows that each peer they reach is tested before use, flash included.
TEST(DayNightConductor, missing_peers_are_skipped) {
  DayNight dn(EnvPipeline{}, DayNightPeers{}, 12.0);
  dn.update(0.1);
  dn.skip(1.0);
  dn.adjust_scale(2.0);
  dn.toggle_pause();
  EXPECT_TRUE(dn.paused);
  EXPECT_DOUBLE_EQ(dn.scale, 2.0);
}

TEST(DayNightConductor, light_hands_over_between_sun_and_moon) {
  Recorder rec;
  DayNight dn(rec.pipeline(), rec.peers({}), 0.0);
  // Pausing keeps update(0.016) from moving the hour, so the light can be compared with
  // sun_direction() of the very hour in the case.
  dn.paused = true;
  struct Case {
    double hour;
    bool sun;
  };
  // The pairs bracket both hand-overs. They lie between 0.22 and 0.23 h outside the 6.0 to 19.5
  // day, so the sun still gives the light shortly before it rises and after it sets. The moon
  // shines from the opposite direction, -sun.
  for (const Case c : {Case{5.77, false}, Case{5.78, true}, Case{12.0, true}, Case{19.72, true},
                       Case{19.73, false}, Case{0.75, false}}) {
    SCOPED_TRACE(c.hour);
    dn.hour = c.hour;
    dn.update(0.016);
    const glm::vec3 sun = sun_direction(c.hour);
    expect_near(rec.last_light.direction, c.sun ? sun : -sun);
    // The sky always gets the true sun, also at night.
    expect_near(rec.sky_sun, sun);
  }
  // At the hand-over the moon is at full strength: 0.1 of its colour.
  dn.hour = 5.77;
  dn.update(0.0);
  expect_near(rec.last_light.colour, glm::vec3(0.55f, 0.65f, 0.95f) * 0.1f);
  dn.hour = 12.0;
  dn.update(0.0);
  expect_near(rec.last_light.colour, sample(12.0).sun_rgb * sample(12.0).sun_int, 1e-4f);
}

TEST(DayNightClock, wraps_past_midnight_and_never_counts_days_down) {
  Recorder rec;
  DayNight dn(rec.pipeline(), rec.peers({}), 23.99);
  EXPECT_DOUBLE_EQ(dn.speed, 0.02);
  dn.update(1.0);  // +0.02 h
  // 23.99 + 1.0 s * 0.02 h/s = 24.01, which wraps to 0.01 and counts one day.
  EXPECT_NEAR(dn.hour, 0.01, 1e-9);
  EXPECT_EQ(dn.day, 1);

  dn.hour = 23.5;
  dn.skip(1.0);
  EXPECT_DOUBLE_EQ(dn.hour, 24.5);  // left for the next update
  dn.update(0.5);
  EXPECT_NEAR(dn.hour, 0.5 + 0.01, 1e-9);
  EXPECT_EQ(dn.day, 2);

  dn.hour = 0.5;
  dn.skip(-1.0);
  EXPECT_DOUBLE_EQ(dn.hour, -0.5);
  dn.update(0.0);
  // A negative hour is neither wrapped nor taken off the day count. Readers of the hour wrap it
  // themselves: the sky gets the sun of 23.5 while audio gets -0.5.
  EXPECT_DOUBLE_EQ(dn.hour, -0.5);
  EXPECT_EQ(dn.day, 2);
  EXPECT_DOUBLE_EQ(rec.audio_hour, -0.5);  // audio gets the raw hour
  expect_near(rec.sky_sun, sun_direction(23.5));
}

TEST(DayNightClock, paused_or_fixed_clock_still_follows_an_hour_set_from_outside) {
  Recorder rec;
  DayNight dn(rec.pipeline(), rec.peers({}), 8.0);
  dn.paused = true;
  // Ten seconds would add 0.2 h at normal speed, so a clock that ignored the pause, or the zero
  // scale below, would miss the expected hour clearly.
  dn.update(10.0);
  EXPECT_DOUBLE_EQ(dn.hour, 8.0);
  dn.paused = false;
  dn.scale = 0.0;
  dn.hour = 15.0;
  dn.update(10.0);
  EXPECT_DOUBLE_EQ(dn.hour, 15.0);
  expect_near(rec.sky_sun, sun_direction(15.0));
}

// The text shows the hour wrapped and padded to two digits, though dn.hour itself is left
// unwrapped: 0.5 - 1.0 stays -0.5 but reads 23.5h.
TEST(DayNightClock, skip_and_pause_flash_their_texts) {
  Recorder rec;
  DayNight dn(rec.pipeline(), rec.peers({}), 8.0);
  dn.skip(1.0);
  dn.hour = 23.0;
  dn.skip(0.5);
  dn.hour = 0.5;
  dn.skip(-1.0);
  dn.toggle_pause();
  dn.toggle_pause();
  EXPECT_EQ(rec.flashes, (std::vector<std::string>{"time 09.0h", "time 23.5h", "time 23.5h", "time paused",
                                                   "time running"}));
}

TEST(DayNightClock, time_scale_ladder) {
  Recorder rec;
  DayNight dn(rec.pipeline(), rec.peers({}), 8.0);
  EXPECT_EQ(dn.scale_label(), "1x");
  // Halving goes 1, 0.5, 0.25 and then drops to 0, where the fourth call stays and still flashes.
  // Doubling zero would never leave it, so the way up restarts at 0.25.
  for (int i = 0; i < 4; ++i) dn.adjust_scale(0.5);
  EXPECT_DOUBLE_EQ(dn.scale, 0.0);
  EXPECT_EQ(rec.flashes, (std::vector<std::string>{"time speed 0.5x", "time speed 0.25x", "time fixed (0x)",
                                                   "time fixed (0x)"}));
  rec.flashes.clear();
  dn.adjust_scale(2.0);
  EXPECT_EQ(rec.flashes.back(), "time speed 0.25x");
  // 0.25 * 2^12 = 1024, so the twelfth call reaches the top and the last two are held there, each
  // flashing again.
  for (int i = 0; i < 14; ++i) dn.adjust_scale(2.0);
  EXPECT_DOUBLE_EQ(dn.scale, 1024.0);
  EXPECT_EQ(rec.flashes.back(), "time speed 1024x");
  EXPECT_EQ(rec.flashes[rec.flashes.size() - 2], "time speed 1024x");
  EXPECT_EQ(dn.scale_label(), "1024x");
}

}  // namespace
}  // namespace qorvale
