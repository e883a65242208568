#include "game/env/ambience.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/world/blocks.h"
#include "game/world/config_sound.h"
#include "tests/game/env/sound_test_fixture.h"
#include "tests/support/console_capture.h"

namespace qorvale::testing {
namespace {

constexpr int RAIN = 4, CAVE = 6, WIND = 7;

class AmbienceTest : public SoundTest {
 protected:
  AmbienceMixer make_mixer() { return AmbienceMixer(sounds, *world, SOUNDS); }
  // `seconds` of frames of `dt` with the player standing at `at`.
  static void run(AmbienceMixer& mixer, double seconds, glm::dvec3 at = {8.5, 8.5, 1.0}, double dt = 0.5) {
    for (double t = 0.0; t < seconds - 1e-9; t += dt) mixer.update(dt, at, 12.0);
  }
};

TEST(AmbienceWindow, hour_windows_ramp_on_both_sides_and_take_unwrapped_hours) {
  struct Case {
    double hour, start, end, ramp, gain;
  };
  for (const Case& c :
       {Case{5.25, 6.0, 19.5, 1.5, 0.5}, Case{12.0, 6.0, 19.5, 1.5, 1.0}, Case{20.25, 6.0, 19.5, 1.5, 0.5},
        Case{3.0, 6.0, 19.5, 1.5, 0.0}, Case{6.5, 19.5, 6.0, 1.0, 0.5}, Case{12.0, 19.5, 6.0, 1.0, 0.0},
        Case{19.0, 19.5, 6.0, 1.0, 0.5}, Case{-18.75, 6.0, 19.5, 1.5, 0.5}, Case{-17.5, 19.5, 6.0, 1.0, 0.5},
        Case{48.0 + 5.25, 6.0, 19.5, 1.5, 0.5}})
    EXPECT_NEAR(AmbienceMixer::_window_gain(c.hour, c.start, c.end, c.ramp), c.gain, EPS) << c.hour;
}

TEST_F(AmbienceTest, the_construction_line_counts_only_ogg_beds) {
  tone("nature/rain/a.ogg");
  tone("nature/rain/b.ogg");
  tone("nature/forest/ignored.wav");
  testsupport::ConsoleCapture console;
  AmbienceMixer mixer = make_mixer();
  EXPECT_EQ(console.lines(), std::vector<std::string>{"[ambience] 2 nature beds in 9 slots"});
}

TEST_F(AmbienceTest, ten_blocks_of_rock_overhead_make_a_cave_that_hushes_the_surface_slots) {
  AmbienceMixer mixer = make_mixer();
  mixer.weather_rain = 1.0;
  run(mixer, 0.5);
  EXPECT_EQ(mixer.cave, 0.0);
  EXPECT_NEAR(mixer.targets()[RAIN], AMBIENCE_VOLUME, EPS);
  EXPECT_EQ(mixer.targets()[CAVE], 0.0);

  put(8, 8, 13, "stone");  // the head is at 2.7, the roof 10.3 blocks above it
  run(mixer, 0.7);
  EXPECT_EQ(mixer.cave, 1.0);
  EXPECT_NEAR(mixer.targets()[RAIN], 0.05 * AMBIENCE_VOLUME, EPS);
  EXPECT_NEAR(mixer.targets()[CAVE], AMBIENCE_VOLUME, EPS);
}

TEST_F(AmbienceTest, a_column_that_is_not_resident_gives_no_cave_and_no_altitude) {
  AmbienceMixer mixer = make_mixer();
  fill(3, 3, 1, 3, 3, 230, "stone");  // a tower: height 230 is altitude 1
  run(mixer, 0.5, {3.5, 3.5, 231.0});
  EXPECT_GT(mixer.targets()[WIND], 0.0);
  AmbienceMixer far = make_mixer();
  run(far, 0.5, {5000.5, 5000.5, 231.0});
  EXPECT_EQ(far.cave, 0.0);
  EXPECT_EQ(far.targets()[WIND], 0.0);
  EXPECT_EQ(far.falling_water, 0.0);
}

TEST_F(AmbienceTest, falling_water_counts_water_over_air_in_the_players_chunk_only) {
  struct Case {
    int x0, columns;
    double level;
  };
  // Water sheets at z = 5 over the air above the floor: in the player's chunk, or one over.
  for (const Case& c : {Case{0, 24, 1.0}, Case{0, 12, 0.5}, Case{16, 24, 0.0}}) {
    AmbienceMixer mixer = make_mixer();
    for (int i = 0; i < c.columns; ++i) put(c.x0 + i % 12, i / 12, 5, "water");
    run(mixer, 0.5);
    EXPECT_NEAR(mixer.falling_water, c.level, EPS) << c.x0 << " " << c.columns;
    for (int i = 0; i < c.columns; ++i) put(c.x0 + i % 12, i / 12, 5, "air");
  }
}

TEST_F(AmbienceTest, rotation_never_repeats_the_playing_bed_and_each_bed_starts_at_a_random_place) {
  tone("nature/rain/a.ogg", 1.5);
  tone("nature/rain/b.ogg", 1.5);
  AmbienceMixer mixer = make_mixer();
  mixer.weather_rain = 1.0;
  run(mixer, 3000.0, {8.5, 8.5, 1.0}, 1.0);
  const auto plays = sounds.plays();
  ASSERT_GE(plays.size(), 9u);  // at least one rotation every 320 s
  for (std::size_t i = 1; i < plays.size(); ++i) EXPECT_NE(plays[i].name, plays[i - 1].name) << i;
  for (std::size_t i = 0; i < sounds.events.size(); ++i) {
    if (sounds.events[i].what != "play") continue;
    ASSERT_LT(i + 1, sounds.events.size());
    const SoundEvent& seek = sounds.events[i + 1];
    EXPECT_EQ(seek.what, "seek");
    EXPECT_EQ(seek.sound, sounds.events[i].sound);
    EXPECT_GE(seek.seconds, 0.0);
    EXPECT_LE(seek.seconds, 1.5);
  }
}

TEST_F(AmbienceTest, a_single_recording_never_rotates) {
  tone("nature/rain/only.ogg");
  AmbienceMixer mixer = make_mixer();
  mixer.weather_rain = 1.0;
  run(mixer, 3000.0, {8.5, 8.5, 1.0}, 1.0);
  EXPECT_EQ(sounds.plays().size(), 1u);
}

TEST_F(AmbienceTest, a_slot_fades_out_before_it_lets_its_voice_go_and_the_debug_line_shows_levels) {
  tone("nature/rain/a.ogg");
  AmbienceMixer mixer = make_mixer();
  mixer.weather_rain = 1.0;
  run(mixer, 60.0);
  EXPECT_EQ(mixer.debug_line(), "amb F0.00 B0.00 I0.00 O0.00 R0.50 R0.00 C0.00 W0.00 C0.00 cave0.00");
  mixer.weather_rain = 0.0;
  run(mixer, 5.0);
  EXPECT_GT(mixer.level(RAIN), 0.012);
  EXPECT_EQ(sounds.sounds.front()->status(), engine::SoundStatus::playing);
  run(mixer, 10.0);
  EXPECT_EQ(mixer.level(RAIN), 0.0);
  EXPECT_EQ(sounds.events.back().what, "stop");
  EXPECT_EQ(sounds.sounds.size(), 1u);
}

}  // namespace
}  // namespace qorvale::testing
