/*
 * Drives an ambience mixer over generated terrain and hand-placed blocks, and checks both what it
 * aims for and what it plays. A test sets the weather fields, runs frames of update with a
 * position and an hour, and reads the slot targets, which answer at once, or the levels and
 * voices, which follow over later frames. Places far from the resident chunks leave only biome,
 * river, hour and weather to speak; places inside them add streets, rock, altitude and falling
 * water. Recordings have to be on disk before the mixer is built, because it counts them while
 * being constructed.
 */
#include "game/env/ambience.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "game/world/blocks.h"
#include "game/world/config_sound.h"
#include "game/world/world.h"
#include "game/worldgen/archetype.h"
#include "game/worldgen/worldgen.h"
#include "tests/game/env/sound_test_fixture.h"
#include "tests/support/console_capture.h"

namespace qorvale::testing {
namespace {

// Positions in targets(), level() and the raw arrays below. They have to keep the mixer's own slot
// order, or a test would silently read a neighbouring slot.
constexpr int FOREST_SLOT = 0, BIRDS = 1, INSECT = 2, OCEAN_SLOT = 3, RAIN = 4, RIVER = 5, CAVE = 6, WIND = 7,
              CITY = 8;

class AmbienceTest : public SoundTest {
 protected:
  AmbienceMixer make_mixer() { return AmbienceMixer(sounds, *world, SOUNDS); }

  // The generator's biome ids and river strengths over the mixer's 7 x 7 grid around `at`.
  struct Grid {
    std::vector<BiomeId> biome;
    std::vector<double> river;
  };
  // Samples 49 columns at offsets of -42 to 42 blocks in steps of 14. The floor matters for
  // negative coordinates, where a plain cast would round toward zero and pick the next block.
  Grid grid(const glm::dvec3& at) const {
    std::vector<std::int64_t> gx, gy;
    for (int i = 0; i < 7; ++i)
      for (int j = 0; j < 7; ++j) {
        gx.push_back(static_cast<std::int64_t>(std::floor(at.x + (i - 3) * 14.0)));
        gy.push_back(static_cast<std::int64_t>(std::floor(at.y + (j - 3) * 14.0)));
      }
    return {world->gen().column_info(gx, gy).biome, world->gen().river_field(gx, gy)};
  }
  // A place far from the resident chunks whose whole grid is of `biome` and dry, searched
  // outward from the origin on a coarse lattice.
  std::optional<glm::dvec3> pure_area(BiomeId biome) const {
    // Walks the four sides of ever larger squares, so the nearest ring with a match wins. Ring 8
    // starts 776 blocks out (8 x 97), well clear of the resident chunks; corners are tried twice,
    // which does no harm.
    for (int ring = 8; ring <= 160; ++ring)
      for (int k = -ring; k <= ring; ++k)
        for (const auto& [x, y] :
             {std::pair{k, -ring}, std::pair{k, ring}, std::pair{-ring, k}, std::pair{ring, k}}) {
          const glm::dvec3 at{x * 97.0 + 0.5, y * 97.0 + 0.5, 200.0};
          const Grid g = grid(at);
          // One foreign sample or a trace of river would mix other levels into the slots, and the
          // exact figures expected by the callers would no longer hold.
          if (std::all_of(g.biome.begin(), g.biome.end(), [&](BiomeId b) { return b == biome; }) &&
              std::all_of(g.river.begin(), g.river.end(), [](double r) { return r == 0.0; }))
            return at;
        }
    return std::nullopt;
  }
  // `seconds` of frames of `dt` with the player standing at `at`.
  static void run(AmbienceMixer& mixer, double seconds, glm::dvec3 at = {8.5, 8.5, 1.0}, double dt = 0.5) {
    // Runs whole frames only: 0.7 s at a dt of 0.5 makes two. The 1e-9 keeps rounding in the
    // summed t from adding a frame at the end. The hour stays at noon.
    for (double t = 0.0; t < seconds - 1e-9; t += dt) mixer.update(dt, at, 12.0);
  }
};

TEST(AmbienceWindow, hour_windows_ramp_on_both_sides_and_take_unwrapped_hours) {
  struct Case {
    double hour, start, end, ramp, gain;
  };
  // Outside the window the gain falls in a straight line over the ramp: 5.25 is 0.75 h before 6.0,
  // so 1 - 0.75 / 1.5 = 0.5. The window from 19.5 to 6.0 runs through midnight. Hours wrap by 24
  // either way: -18.75 and 53.25 both mean 5.25.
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
  // The capture has to begin before the mixer is built, since the line is printed during
  // construction.
  testsupport::ConsoleCapture console;
  AmbienceMixer mixer = make_mixer();
  EXPECT_EQ(console.lines(), std::vector<std::string>{"[ambience] 2 nature beds in 9 slots"});
}

TEST_F(AmbienceTest, each_slot_follows_its_biomes_the_hour_and_the_weather) {
  struct Case {
    const char* what;
    BiomeId biome;
    double hour, rain, wind;
    std::array<double, 9> raw;  // forest, birds, insect, ocean, rain, river, cave, wind, city
  };
  // Away from the resident chunks there is no cave, no altitude and no street: only the
  // biomes, the hour and the weather speak.
  const std::vector<Case> cases{
      {"forest at noon", FOREST, 12.0, 0.0, 0.0, {0.9, 0.7, 0.5, 0, 0, 0, 0, 0, 0}},
      {"forest at midnight", FOREST, 0.0, 0.0, 0.0, {0, 0, 0.9, 0, 0, 0, 0, 0, 0}},
      {"forest in rain and wind", FOREST, 12.0, 0.6, 1.0, {0.9, 0.7, 0.5, 0, 0.6, 0, 0, 0.5 * 0.55, 0}},
      {"plains at noon in wind", PLAINS, 12.0, 0.0, 1.0, {0, 0.45, 0.35, 0, 0, 0, 0, 0.5, 0}},
      {"desert at noon", DESERT, 12.0, 0.0, 0.0, {0, 0, 0.15, 0, 0, 0, 0, 0, 0}},
      {"snow at midnight", SNOWY, 0.0, 0.0, 0.0, {0, 0, 0.9 * 0.3, 0, 0, 0, 0, 0, 0}},
      {"open sea at noon", OCEAN, 12.0, 0.0, 0.0, {0, 0, 0, 0.9, 0, 0, 0, 0, 0}},
      {"open sea at midnight", OCEAN, 0.0, 0.0, 0.0, {0, 0, 0.9 * 0.5, 0.9, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<glm::dvec3> at = pure_area(c.biome);
    ASSERT_TRUE(at) << "no place of that biome";
    AmbienceMixer mixer = make_mixer();
    mixer.weather_rain = c.rain;
    mixer.weather_wind = c.wind;
    // A single short frame is enough, because targets are set outright and not eased. The mixer is
    // new for each case, so nothing carries over from the last biome.
    mixer.update(0.1, *at, c.hour);
    EXPECT_EQ(mixer.cave, 0.0);
    for (int slot = 0; slot < AmbienceMixer::SLOTS; ++slot)
      EXPECT_NEAR(mixer.targets()[slot], c.raw[slot] * AMBIENCE_VOLUME, EPS)
          << AmbienceMixer::slot_names()[slot];
  }
}

TEST_F(AmbienceTest, a_river_nearby_sounds_in_proportion_to_its_strength) {
  // The first place along a line where the grid touches a river, below the slot's full level.
  std::optional<glm::dvec3> at;
  double mean = 0.0;
  for (int k = 0; k < 20000 && !at; ++k) {
    const glm::dvec3 p{3000.5 + k * 11.0, -2000.5, 200.0};
    const Grid g = grid(p);
    double sum = 0.0;
    for (const double r : g.river) sum += r;
    // Keeps the mean strength below 0.9 / 3.2, about 0.28, so the target is still proportional and
    // the cap of 1.0 cannot hide a wrong factor.
    if (sum > 0.0 && sum / 49.0 * 3.2 < 0.9) {
      at = p;
      mean = sum / 49.0;
    }
  }
  ASSERT_TRUE(at);
  AmbienceMixer mixer = make_mixer();
  mixer.update(0.1, *at, 12.0);
  EXPECT_GT(mixer.targets()[RIVER], 0.0);
  EXPECT_NEAR(mixer.targets()[RIVER], std::min(1.0, mean * 3.2) * AMBIENCE_VOLUME, EPS);
}

TEST_F(AmbienceTest, street_surface_around_the_player_brings_in_the_city) {
  struct Case {
    int chunks;  // of the 3 x 3 around the player paved whole
    double raw;
  };
  // One paved chunk of nine gives 2.2 / 9, about 0.24. Nine would give 2.2, so the 0.8 expected
  // there is the cap.
  for (const Case& c : {Case{0, 0.0}, Case{1, 2.2 / 9.0}, Case{9, 0.8}}) {
    for (int k = 0; k < c.chunks; ++k) {
      // Counts through the chunks from (-1, -1), so the single paved chunk is a diagonal neighbour
      // and not the player's own.
      const int cx = k % 3 - 1, cy = k / 3 - 1;
      fill(cx * 16, cy * 16, 1, cx * 16 + 15, cy * 16 + 15, 1, "asphalt");
    }
    AmbienceMixer mixer = make_mixer();
    mixer.update(0.1, {8.5, 8.5, 2.0}, 12.0);  // the band reaches down to the paving
    EXPECT_NEAR(mixer.targets()[CITY], c.raw * AMBIENCE_VOLUME, 1e-6) << c.chunks;
    EXPECT_EQ(mixer.cave, 0.0);
    // Takes up the paving of all nine chunks, as the world is shared by the cases.
    fill(-16, -16, 1, 31, 31, 1, "air");
  }
}

TEST_F(AmbienceTest, ten_blocks_of_rock_overhead_make_a_cave_that_hushes_the_surface_slots) {
  AmbienceMixer mixer = make_mixer();
  mixer.weather_rain = 1.0;
  run(mixer, 0.5);
  EXPECT_EQ(mixer.cave, 0.0);
  EXPECT_NEAR(mixer.targets()[RAIN], AMBIENCE_VOLUME, EPS);
  EXPECT_EQ(mixer.targets()[CAVE], 0.0);

  put(8, 8, 13, "stone");  // the head is at 2.7, the roof 10.3 blocks above it
  // Two frames of 0.5 s. Rock over the player's own column is enough; the rain target drops to a
  // twentieth while the cave slot rises to full.
  run(mixer, 0.7);
  EXPECT_EQ(mixer.cave, 1.0);
  EXPECT_NEAR(mixer.targets()[RAIN], 0.05 * AMBIENCE_VOLUME, EPS);
  EXPECT_NEAR(mixer.targets()[CAVE], AMBIENCE_VOLUME, EPS);
}

TEST_F(AmbienceTest, a_column_that_is_not_resident_gives_no_cave_and_no_altitude) {
  AmbienceMixer mixer = make_mixer();
  // The player stands on top of the tower. The second mixer gets the same height over a column
  // that is not resident, so its zero wind shows that height alone does not count.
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
  // 3000 s hold nine full spans of 320 s, hence nine plays at the least.
  ASSERT_GE(plays.size(), 9u);  // at least one rotation every 320 s
  for (std::size_t i = 1; i < plays.size(); ++i) EXPECT_NE(plays[i].name, plays[i - 1].name) << i;
  for (std::size_t i = 0; i < sounds.events.size(); ++i) {
    if (sounds.events[i].what != "play") continue;
    // A play may not be the last event: the seek to its random start has to follow it directly, on
    // the same sound and within the 1.5 s of the recording.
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
  // One play in 3000 s also shows that the bed is not restarted.
  EXPECT_EQ(sounds.plays().size(), 1u);
}

TEST_F(AmbienceTest, a_slot_fades_out_before_it_lets_its_voice_go_and_the_debug_line_shows_levels) {
  tone("nature/rain/a.ogg");
  AmbienceMixer mixer = make_mixer();
  mixer.weather_rain = 1.0;
  run(mixer, 60.0);
  // Slots appear in index order under their first letters, so the first R is rain and the second
  // river, and the first C is cave and the second city.
  EXPECT_EQ(mixer.debug_line(), "amb F0.00 B0.00 I0.00 O0.00 R0.50 R0.00 C0.00 W0.00 C0.00 cave0.00");
  mixer.weather_rain = 0.0;
  run(mixer, 5.0);
  EXPECT_GT(mixer.level(RAIN), 0.012);
  EXPECT_EQ(sounds.sounds.front()->status(), engine::SoundStatus::playing);
  run(mixer, 10.0);
  // The level has to arrive at exactly zero and not just come near it; only then is the stop
  // expected as the last event. One loaded sound in all means the bed was never loaded again.
  EXPECT_EQ(mixer.level(RAIN), 0.0);
  EXPECT_EQ(sounds.events.back().what, "stop");
  EXPECT_EQ(sounds.sounds.size(), 1u);
}

}  // namespace
}  // namespace qorvale::testing
