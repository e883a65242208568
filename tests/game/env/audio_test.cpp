/*
 * Plays the game's sound effects, loops and music through a recording sound manager and checks
 * which file sounded, on which voice, how loud and at what rate. Each test writes its files first,
 * since the audio loads its banks when it is built, then calls an event method directly or changes
 * the player's fields and runs update, which notices the change. Time moves only through update,
 * so gates, easing and music gaps are measured by counting frames. Expected volumes are products
 * of the event's own level and the shared volume constants.
 */
#include "game/env/audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "game/world/blocks.h"
#include "game/world/config_sound.h"
#include "tests/game/env/sound_test_fixture.h"
#include "tests/support/console_capture.h"

namespace qorvale::testing {
namespace {

// Picks a block by its step class and not by name, so the tests keep working with whichever block
// comes first in that class.
BlockId wood_block() {
  for (const Block* b : block_defs())
    if (b->step_sound == "wood") return b->bid;
  return AIR;
}

using AudioTest = SoundTest;

// The loaded sound of `name`, the latest when it was loaded more than once.
RecordedSound* sound_named(RecordingSoundManager& sounds, const std::string& name) {
  // Compares file names without their directories, so two banks holding the same file name cannot
  // be told apart. A null result means the file was never loaded; callers that rely on the sound
  // assert on it first.
  for (auto it = sounds.sounds.rbegin(); it != sounds.sounds.rend(); ++it)
    if (std::filesystem::path((*it)->name()).filename() == name) return it->get();
  return nullptr;
}

TEST_F(AudioTest, a_world_without_sound_assets_is_silent_and_prints_only_the_mixer_line) {
  auto player = make_player();
  // The player and the lights are made before the capture starts, so whatever they might print
  // stays out of the compared lines.
  lights();
  testsupport::ConsoleCapture console;
  auto audio = make_audio();
  audio->play("ui/tick");
  audio->play_at("destruction/rubble", {9.0, 8.0, 1.0});
  audio->footstep(block_id("stone"), true);
  audio->block_break(block_id("stone"), {1, 2, 3});
  audio->block_place(block_id("stone"), {1, 2, 3});
  audio->land(9.0, 7.0);
  audio->player_hurt(3.0);
  audio->player_die();
  audio->bell_strike();
  audio->clock_chime();
  player->in_water = true;
  player->head_in_water = true;
  // 40 s outlast the longest first music gap of 30 s, so an empty playlist gets its turn as well.
  run_audio(*audio, *player, 40.0);
  audio->cleanup();
  EXPECT_EQ(console.lines(), std::vector<std::string>{"[ambience] 0 nature beds in 9 slots"});
  EXPECT_TRUE(sounds.loads.empty());
  EXPECT_TRUE(sounds.events.empty());
  EXPECT_EQ(audio->mixer.debug_line(), "amb F0.00 B0.00 I0.00 O0.00 R0.00 R0.00 C0.00 W0.00 C0.00 cave0.00");
}

TEST_F(AudioTest, play_filters_by_file_name_clamps_volume_and_draws_the_rate) {
  // The files have to exist before make_audio, which loads the banks.
  tone("ui/tick/click_low.wav");
  tone("ui/tick/click_high.wav");
  auto audio = make_audio();
  const std::vector<std::string> high{"high"}, none{"nothing_like_it"};

  for (int i = 0; i < 20; ++i) audio->play("ui/tick", 1.0, {1.0, 1.0}, high);
  EXPECT_EQ(sounds.plays("click_high.wav").size(), 20u);

  std::set<std::string> heard;
  // A filter that matches no file falls back to the whole bank. The log still holds the high
  // clicks of the first loop, so it is the low click that proves the fallback; 60 draws make
  // missing it by chance next to impossible.
  for (int i = 0; i < 60; ++i) audio->play("ui/tick", 1.0, {1.0, 1.0}, none);
  for (const SoundEvent& e : sounds.plays()) heard.insert(e.name);
  EXPECT_EQ(heard, (std::set<std::string>{"click_high.wav", "click_low.wav"}));

  sounds.events.clear();
  // The volume of 1.5 is held at 1.0, giving 0.55, while 0.5 gives 0.275. A rate range with equal
  // ends fixes the draw, which is why the rate can be compared exactly. The unknown bank adds no
  // play.
  audio->play("ui/tick", 1.5, {1.0, 1.0});
  audio->play("ui/tick", 0.5, {0.9, 0.95});
  audio->play("no/such_bank");
  const auto plays = sounds.plays();
  ASSERT_EQ(plays.size(), 2u);
  EXPECT_NEAR(plays[0].volume, 0.55, EPS);
  EXPECT_EQ(plays[0].rate, 1.0);
  EXPECT_NEAR(plays[1].volume, 0.5 * 0.55, EPS);
  EXPECT_GE(plays[1].rate, 0.9);
  EXPECT_LE(plays[1].rate, 0.95);
}

TEST_F(AudioTest, a_wav_and_an_ogg_of_one_stem_load_as_two_voices_and_an_undecodable_file_is_skipped) {
  tone("destruction/rubble/crumble.wav");
  tone("destruction/rubble/crumble.ogg");
  audio_test::write_bytes(SOUNDS / "destruction/rubble/broken.wav", "not a sound");
  testsupport::ConsoleCapture console;
  auto audio = make_audio();
  // The broken file is reported once, at loading, before anything has been played.
  EXPECT_EQ(console.count("broken.wav"), 1);
  // Collects sound objects and not names: two distinct ones mean that both formats were kept and
  // the broken file never entered the bank.
  std::set<const engine::Sound*> voices;
  for (int i = 0; i < 60; ++i) audio->play("destruction/rubble");
  for (const SoundEvent& e : sounds.plays()) voices.insert(e.sound);
  EXPECT_EQ(voices.size(), 2u);
}

TEST_F(AudioTest, play_at_tapers_with_distance_and_is_silent_at_the_audible_distance) {
  tone("destruction/rubble/crumble.wav");
  auto audio = make_audio();
  listener = {10.0, 10.0, 5.0};
  struct Case {
    double d, gain;
  };
  // The taper is 1 - d / 48, so 3 blocks give 0.9375. At 14 blocks the expected gain is a further
  // half of it: 0.5 x 0.708, about 0.354. At 48 and beyond no voice is started at all, so the
  // check there is for an empty log and not for a volume of zero.
  for (const Case& c : {Case{48.0, 0.0}, Case{60.0, 0.0}, Case{0.5, 1.0 - 0.5 / 48.0}, Case{3.0, 0.9375},
                        Case{14.0, 0.5 * (1.0 - 14.0 / 48.0)}}) {
    sounds.events.clear();
    audio->play_at("destruction/rubble", listener + glm::dvec3(0.0, c.d, 0.0), 1.0, {1.0, 1.0});
    const auto plays = sounds.plays();
    if (c.gain == 0.0) {
      EXPECT_TRUE(plays.empty()) << c.d;
    } else {
      ASSERT_EQ(plays.size(), 1u) << c.d;
      EXPECT_NEAR(plays[0].volume, c.gain * SFX_VOLUME, EPS) << c.d;
    }
  }
}

TEST_F(AudioTest, landings_play_the_thump_and_vocal_of_their_height_and_damage) {
  for (const char* bank :
       {"land_soft", "land_medium", "land_hard", "land_vocals_moderate", "land_vocals_hard"})
    tone(std::string(bank) + "/" + bank + ".wav");
  auto audio = make_audio();
  struct Heard {
    std::string name;
    double volume;
  };
  struct Case {
    double fall_h, damage;
    std::vector<Heard> heard;
  };
  // The height of the fall picks the thump and the damage picks the vocal, which comes second.
  // LAND_VOLUME scales both. No time passes between the cases, so the last one also shows that a
  // landing's vocal is not held back by the landing before.
  const std::vector<Case> cases{
      {1.0, 0.0, {}},
      {2.0, 0.0, {{"land_soft.wav", 0.6}}},
      {2.6, 0.0, {{"land_medium.wav", 0.85}}},
      {4.0, 3.0, {{"land_hard.wav", 1.0}, {"land_vocals_moderate.wav", 0.85}}},
      {8.0, 7.0, {{"land_hard.wav", 1.0}, {"land_vocals_hard.wav", 0.9}}},
  };
  for (const Case& c : cases) {
    sounds.events.clear();
    audio->land(c.fall_h, c.damage);
    const auto plays = sounds.plays();
    ASSERT_EQ(plays.size(), c.heard.size()) << c.fall_h << " " << c.damage;
    for (std::size_t i = 0; i < plays.size(); ++i) {
      EXPECT_EQ(plays[i].name, c.heard[i].name);
      EXPECT_NEAR(plays[i].volume, c.heard[i].volume * LAND_VOLUME * SFX_VOLUME, EPS) << plays[i].name;
    }
  }
}

TEST_F(AudioTest, pain_vocals_are_gated_but_a_death_right_after_a_hit_still_sounds) {
  tone("land_vocals_moderate/ow.wav");
  tone("land_vocals_hard/argh.wav");
  auto player = make_player();
  auto audio = make_audio();
  audio->player_hurt(2.0);
  // Only 0.2 s have passed, so the second hit stays mute. The hit at the end of the test sounds
  // after 0.5 s, which puts the gate between the two.
  run_audio(*audio, *player, 0.2);
  audio->player_hurt(2.0);
  ASSERT_EQ(sounds.plays().size(), 1u);
  EXPECT_NEAR(sounds.plays()[0].volume, 0.8 * LAND_VOLUME * SFX_VOLUME, EPS);

  // Comes while the gate of the first hit is still closed, so a death that respected it would be
  // silent.
  audio->player_die();
  ASSERT_EQ(sounds.plays("argh.wav").size(), 1u);
  const SoundEvent death = sounds.plays("argh.wav")[0];
  EXPECT_NEAR(death.volume, LAND_VOLUME * SFX_VOLUME, EPS);
  EXPECT_GE(death.rate, 0.9);
  EXPECT_LE(death.rate, 0.98);

  // The death reset the gate: the next heavy hit cries out at once.
  audio->player_hurt(6.0);
  EXPECT_EQ(sounds.plays("argh.wav").size(), 2u);
  run_audio(*audio, *player, 0.5);
  audio->player_hurt(1.0);
  // The second "ow": the first hit gave one, the muted hit none, and the heavy hit went to the
  // other bank.
  EXPECT_EQ(sounds.plays("ow.wav").size(), 2u);
}

TEST_F(AudioTest, a_held_use_key_rings_one_strike_file_on_two_alternating_voices) {
  tone("chimes/strike/bell.wav");
  auto player = make_player();
  auto audio = make_audio();
  // The ten requests fall at 0, 0.24 and so on up to 2.16 s, and one in three rings. The gate is
  // therefore longer than 0.48 s and no longer than 0.72 s, give or take a frame of 0.02 s.
  for (int repeat = 0; repeat < 10; ++repeat) {  // every 0.24 s for 2.4 s
    audio->bell_strike();
    run_audio(*audio, *player, 0.24, 0.02);
  }
  const auto plays = sounds.plays("bell.wav");
  ASSERT_EQ(plays.size(), 4u);  // at 0, 0.72, 1.44 and 2.16 s
  // Taking the other voice for each new strike leaves the previous one free to ring on; a third
  // strike goes back to the first voice.
  EXPECT_NE(plays[0].sound, plays[1].sound);
  EXPECT_EQ(plays[0].sound, plays[2].sound);
  EXPECT_EQ(plays[1].sound, plays[3].sound);
  EXPECT_NEAR(plays[0].volume, 0.9 * SFX_VOLUME, EPS);
}

TEST_F(AudioTest, a_chime_request_while_the_sequence_plays_is_ignored) {
  tone("chimes/sequence/phrase.wav");
  auto audio = make_audio();
  audio->clock_chime();
  audio->clock_chime();
  ASSERT_EQ(sounds.plays("phrase.wav").size(), 1u);
  EXPECT_NEAR(sounds.plays()[0].volume, 0.75 * SFX_VOLUME, EPS);
  // Ends the phrase by hand. The next request then plays at once, with no update in between, so it
  // is the state of the voice that blocks a chime and not a timer.
  sounds.sounds.front()->finish();
  audio->clock_chime();
  EXPECT_EQ(sounds.plays("phrase.wav").size(), 2u);
}

TEST_F(AudioTest, wood_steps_on_the_stone_samples_at_their_rate_and_unknown_ids_step_as_dirt) {
  tone("steps_stone/stone.wav");
  tone("steps_dirt/dirt.wav");
  auto audio = make_audio();
  audio->footstep(wood_block(), false);
  // An id beyond the block table must not fail. It steps as dirt, and running raises the volume by
  // a fifth.
  audio->footstep(60000, true);
  const auto plays = sounds.plays();
  ASSERT_EQ(plays.size(), 2u);
  EXPECT_EQ(plays[0].name, "stone.wav");
  // The class rate of 0.72 multiplies a draw from 0.92 to 1.1, so the result lies between about
  // 0.66 and 0.79. EPS absorbs the rounding of the product. Dirt below has no class factor, so its
  // bound is the bare 0.92.
  EXPECT_GE(plays[0].rate, 0.72 * 0.92 - EPS);
  EXPECT_LE(plays[0].rate, 0.72 * 1.1 + EPS);
  EXPECT_NEAR(plays[0].volume, STEP_VOLUME * SFX_VOLUME, EPS);
  EXPECT_EQ(plays[1].name, "dirt.wav");
  EXPECT_GE(plays[1].rate, 0.92);
  EXPECT_NEAR(plays[1].volume, 1.2 * STEP_VOLUME * SFX_VOLUME, EPS);
}

TEST_F(AudioTest, an_empty_step_class_plays_the_dirt_bank_at_the_requested_class_rate) {
  tone("steps_dirt/dirt.wav");
  auto audio = make_audio();
  // Wood asks for the stone samples, and none are on disk here. The dirt file stands in but keeps
  // wood's factor of 0.72: a break draws from 0.72 to 0.82 and a placement from 1.15 to 1.3, which
  // puts the placement clearly higher.
  audio->block_break(wood_block(), {0, 0, 0});
  audio->block_place(wood_block(), {0, 0, 0});
  const auto plays = sounds.plays("dirt.wav");
  ASSERT_EQ(plays.size(), 2u);
  EXPECT_GE(plays[0].rate, 0.72 * 0.72 - EPS);
  EXPECT_LE(plays[0].rate, 0.72 * 0.82 + EPS);
  EXPECT_NEAR(plays[0].volume, SFX_VOLUME, EPS);
  EXPECT_GE(plays[1].rate, 0.72 * 1.15 - EPS);
  EXPECT_LE(plays[1].rate, 0.72 * 1.3 + EPS);
  EXPECT_NEAR(plays[1].volume, 0.8 * SFX_VOLUME, EPS);
}

TEST_F(AudioTest, a_running_stride_is_four_fifths_of_a_walking_one_and_louder) {
  tone("steps_stone/stone.wav");
  struct Case {
    bool running;
    int steps;  // over 3.5 blocks: at 2.1, or at 1.68 and 3.36
    double volume;
  };
  // A running stride is 0.8 x 2.1 = 1.68, so 3.5 blocks hold two of them, while the second walking
  // step would come only at 4.2.
  for (const Case& c : {Case{false, 1, STEP_VOLUME}, Case{true, 2, 1.2 * STEP_VOLUME}}) {
    sounds.events.clear();
    // Player and audio are made anew for each case, so the stride marks start again together with
    // the odometer.
    auto player = make_player();
    auto audio = make_audio();
    player->on_ground = true;
    player->is_moving = true;
    player->is_running = c.running;
    for (int i = 1; i <= 70; ++i) {
      // The distance is computed from i and not summed up, so rounding does not drift toward a
      // stride mark.
      player->walked_distance = i * 0.05;
      audio->update(0.1, *player, lights());
    }
    const auto plays = sounds.plays("stone.wav");
    ASSERT_EQ(plays.size(), static_cast<std::size_t>(c.steps)) << c.running;
    EXPECT_NEAR(plays[0].volume, c.volume * SFX_VOLUME, EPS);
  }
}

TEST_F(AudioTest, swim_strokes_follow_their_own_stride_only_while_swimming) {
  tone("water/swim/stroke.wav");
  tone("steps_stone/stone.wav");
  struct Case {
    const char* what;
    bool in_water, on_ground;
    int strokes, steps;  // over 5 blocks: a stroke at 2.8, steps at 2.1 and 4.2
  };
  // Swimming means being in the water with no ground underfoot. Wading has both and makes ordinary
  // steps; in the air over land there is neither, so nothing sounds although the odometer runs. A
  // second stroke would come at 5.6, past the end.
  for (const Case& c : {Case{"swimming", true, false, 1, 0}, Case{"wading", true, true, 0, 2},
                        Case{"jumping on land", false, false, 0, 0}}) {
    sounds.events.clear();
    auto player = make_player();
    auto audio = make_audio();
    player->in_water = c.in_water;
    player->on_ground = c.on_ground;
    player->is_moving = true;
    audio->update(0.1, *player, lights());  // the splash frame sets the marks
    for (int i = 1; i <= 100; ++i) {
      player->walked_distance = i * 0.05;
      audio->update(0.1, *player, lights());
    }
    const auto strokes = sounds.plays("stroke.wav");
    EXPECT_EQ(strokes.size(), static_cast<std::size_t>(c.strokes)) << c.what;
    EXPECT_EQ(sounds.plays("stone.wav").size(), static_cast<std::size_t>(c.steps)) << c.what;
    for (const SoundEvent& e : strokes) {
      EXPECT_NEAR(e.volume, 0.55 * SFX_VOLUME, EPS);
      EXPECT_GE(e.rate, 0.9);
      EXPECT_LE(e.rate, 1.12);
    }
  }
}

TEST_F(AudioTest, the_underwater_and_waterfall_loops_ease_toward_their_levels) {
  tone("water/submerged/under.ogg");
  tone("water/waterfall/fall.ogg");
  auto player = make_player();
  auto audio = make_audio();
  // The loops can be looked up before any update, because they are loaded and started while the
  // audio is built.
  RecordedSound* under = sound_named(sounds, "under.ogg");
  RecordedSound* fall = sound_named(sounds, "fall.ogg");
  ASSERT_TRUE(under && fall);
  // Both loops run from the start, silent.
  EXPECT_TRUE(under->playing && under->loop());
  EXPECT_TRUE(fall->playing && fall->loop());
  EXPECT_EQ(under->volume(), 0.0);

  // One easing time constant under water brings the loop 1 - 1/e of the way.
  player->head_in_water = true;
  // 0.45 s is the time constant of the easing, so this one frame has to close about 0.632 of the
  // gap to the full level.
  audio->update(0.45, *player, lights());
  EXPECT_NEAR(under->volume(), (1.0 - std::exp(-1.0)) * SUBMERGED_VOLUME * AMBIENCE_VOLUME, 1e-9);
  run_audio(*audio, *player, 10.0);
  EXPECT_NEAR(under->volume(), SUBMERGED_VOLUME * AMBIENCE_VOLUME, 1e-6);
  EXPECT_EQ(fall->volume(), 0.0);

  // Surfacing beside a sheet of water falling over air: the waterfall rises to its full level
  // for 24 such cells and half of it for 12.
  player->head_in_water = false;
  struct Case {
    int cells;
    double level;
  };
  for (const Case& c : {Case{24, 1.0}, Case{12, 0.5}, Case{0, 0.0}}) {
    // Clears both rows that the cases use. Without it the 12 cells would join the 24 of the case
    // before and the level would not fall.
    fill(0, 0, 5, 15, 1, 5, "air");
    for (int i = 0; i < c.cells; ++i) put(i % 12, i / 12, 5, "water");
    // Ten seconds are more than twenty time constants of the submerged loop, which leaves a
    // remainder far below the tolerance.
    run_audio(*audio, *player, 10.0);
    EXPECT_NEAR(fall->volume(), c.level * WATERFALL_VOLUME * AMBIENCE_VOLUME, 1e-6) << c.cells;
    EXPECT_NEAR(under->volume(), 0.0, 1e-6);
  }
}

TEST_F(AudioTest, the_crackle_swells_with_the_square_of_nearness_to_a_light_within_eleven_blocks) {
  tone("ambience/campfire.ogg");  // found as the twin of campfire.wav
  auto player = make_player();
  auto audio = make_audio();
  RecordedSound* crackle = sound_named(sounds, "campfire.ogg");
  ASSERT_TRUE(crackle);
  EXPECT_TRUE(crackle->playing && crackle->loop());
  run_audio(*audio, *player, 0.2);
  EXPECT_EQ(crackle->volume(), 0.0);  // no light anywhere

  lights().block_placed(20, 8, 0, block_id("torch"));  // its centre at (20.5, 8.5, 0.5)
  struct Case {
    double d, volume;
  };
  // The volume follows (1 - d / 11) squared: half way out, at 5.5, it is 0.25, and at 2 blocks
  // about 0.67. At 11 it reaches zero and must stay there, since the square alone would rise again
  // at 13.
  for (const Case& c :
       {Case{0.0, 0.9 * AMBIENCE_VOLUME}, Case{5.5, 0.25 * 0.9 * AMBIENCE_VOLUME},
        Case{2.0, std::pow(1.0 - 2.0 / 11.0, 2) * 0.9 * AMBIENCE_VOLUME}, Case{11.0, 0.0}, Case{13.0, 0.0}}) {
    // The player is moved along x only, at the height of the torch's centre, so the distance is
    // exactly d. One short frame brings the full value, as the crackle is not eased.
    player->pos = {20.5 - c.d, 8.5, 0.5};
    audio->update(0.1, *player, lights());
    EXPECT_NEAR(crackle->volume(), c.volume, 1e-9) << c.d;
  }
}

TEST_F(AudioTest, footsteps_follow_the_stride_of_the_walk_odometer) {
  tone("steps_stone/stone.wav");
  auto player = make_player();
  auto audio = make_audio();
  player->on_ground = true;
  player->is_moving = true;
  for (int i = 1; i <= 100; ++i) {  // 5 blocks walked: steps near 2.1 and 4.2
    player->walked_distance = i * 0.05;
    audio->update(0.1, *player, lights());
  }
  // The next step would be due at 6.3 blocks.
  EXPECT_EQ(sounds.plays("stone.wav").size(), 2u);
}

TEST_F(AudioTest, a_splash_is_louder_the_faster_the_fall_into_water) {
  tone("water/enter/splash.wav");
  tone("water/exit/drip.wav");
  auto player = make_player();
  auto audio = make_audio();
  struct Case {
    double vz, volume;
  };
  // The figures fit 0.25 plus a ninth of the falling speed, held at 1.0: 4.5 gives 0.25 + 0.5 =
  // 0.75, 9 would already give 1.25, and 20 is no louder.
  for (const Case& c : {Case{-9.0, 1.0}, Case{-20.0, 1.0}, Case{0.0, 0.25}, Case{-4.5, 0.75}}) {
    player->vel.z = c.vz;
    // One frame in the water and one out of it: the sounds come from the change and not from the
    // state. Events are not cleared between cases, so back() reads the latest, and four splashes
    // at the end mean one for each entry.
    player->in_water = true;
    audio->update(0.1, *player, lights());
    player->in_water = false;
    audio->update(0.1, *player, lights());
    const auto splash = sounds.plays("splash.wav");
    ASSERT_FALSE(splash.empty());
    EXPECT_NEAR(splash.back().volume, c.volume * SFX_VOLUME, EPS) << c.vz;
    EXPECT_NEAR(sounds.plays("drip.wav").back().volume, 0.7 * SFX_VOLUME, EPS);
  }
  EXPECT_EQ(sounds.plays("splash.wav").size(), 4u);
}

TEST_F(AudioTest, filming_stops_the_track_and_the_next_one_comes_twenty_to_sixty_seconds_later) {
  track("one.wav");
  track("two.wav");
  auto player = make_player();
  auto audio = make_audio();
  run_audio(*audio, *player, 31.0, 0.5);  // the first gap is 10 to 30 s
  const auto first = sounds.plays();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NEAR(first[0].volume, MUSIC_VOLUME, EPS);

  audio->suppress_music(true);
  ASSERT_FALSE(sounds.events.empty());
  EXPECT_EQ(sounds.events.back().what, "stop");
  // Twice the longest gap of 60 s. Had the countdown gone on while filming, the second track would
  // have started in here.
  run_audio(*audio, *player, 120.0, 0.5);
  EXPECT_EQ(sounds.plays().size(), 1u);  // held off, and the gap stands still

  audio->suppress_music(false);
  // Filming holds the music off without touching the player's own switch.
  EXPECT_TRUE(audio->music_enabled);
  double waited = 0.0;
  // Counts the frames until the next play; the limit of 70 s ends the loop if none comes. The
  // bounds below allow one frame of 0.5 s either way.
  while (sounds.plays().size() == 1 && waited < 70.0) {
    audio->update(0.5, *player, lights());
    waited += 0.5;
  }
  ASSERT_EQ(sounds.plays().size(), 2u);
  EXPECT_GE(waited, 20.0 - 0.5);
  EXPECT_LE(waited, 60.0 + 0.5);
  EXPECT_NE(sounds.plays()[1].name, first[0].name);
}

TEST_F(AudioTest, after_a_track_ends_the_next_one_waits_45_to_140_seconds) {
  track("one.wav");
  track("two.wav");
  auto player = make_player();
  auto audio = make_audio();
  run_audio(*audio, *player, 31.0, 0.5);
  ASSERT_EQ(sounds.plays().size(), 1u);
  // A track is never cut short and never overlapped.
  run_audio(*audio, *player, 300.0, 0.5);
  // 300 s are more than twice the longest gap, so the countdown cannot be running while a track
  // still plays. The recorded sound goes on until finish() is called.
  EXPECT_EQ(sounds.plays().size(), 1u);

  // Eight tracks in turn, each ended by the test: every gap is a fresh draw in the range.
  for (std::size_t n = 1; n <= 8; ++n) {
    RecordedSound* playing = sound_named(sounds, sounds.plays().back().name);
    ASSERT_TRUE(playing && playing->playing);
    playing->finish();
    double waited = 0.0;
    while (sounds.plays().size() == n && waited < 200.0) {
      audio->update(0.5, *player, lights());
      waited += 0.5;
    }
    ASSERT_EQ(sounds.plays().size(), n + 1);
    // The gap has to be drawn anew after every track; eight rounds give a wrong range more chances
    // to show than a single one would.
    EXPECT_GE(waited, 45.0) << n;
    EXPECT_LE(waited, 140.0 + 0.5) << n;
    // The shuffled playlist of two repeats in its order: the tracks take turns.
    EXPECT_NE(sounds.plays()[n].name, sounds.plays()[n - 1].name);
  }
}

TEST_F(AudioTest, the_music_key_stops_a_playing_track_and_turning_it_on_again_starts_the_next) {
  track("one.wav");
  track("two.wav");
  auto player = make_player();
  auto audio = make_audio();
  run_audio(*audio, *player, 31.0, 0.5);
  ASSERT_EQ(sounds.plays().size(), 1u);
  RecordedSound* playing = sound_named(sounds, sounds.plays()[0].name);
  ASSERT_TRUE(playing && playing->playing);

  audio->toggle_music();
  EXPECT_FALSE(audio->music_enabled);
  EXPECT_FALSE(playing->playing);
  ASSERT_FALSE(sounds.events.empty());
  EXPECT_EQ(sounds.events.back().what, "stop");
  EXPECT_EQ(sounds.events.back().sound, playing);
  // Longer than the 140 s that can pass between tracks, so silence here comes from the switch and
  // not from a long gap.
  run_audio(*audio, *player, 200.0, 0.5);
  EXPECT_EQ(sounds.plays().size(), 1u);  // off stays off

  // The gap had run out when the cut track started: the next one comes with the next frame.
  audio->toggle_music();
  audio->update(0.1, *player, lights());
  ASSERT_EQ(sounds.plays().size(), 2u);
  EXPECT_NE(sounds.plays()[1].name, sounds.plays()[0].name);
  EXPECT_EQ(flashes, (std::vector<std::string>{"music off", "music on"}));
}

TEST_F(AudioTest, without_music_the_key_only_flashes_its_line) {
  auto player = make_player();
  // The music starts switched off here, so the first press says "music on", the reverse of the
  // test above. After two presses it is off again, and no sound event may have been recorded.
  auto audio = make_audio(/*music=*/false);
  audio->toggle_music();
  audio->toggle_music();
  run_audio(*audio, *player, 60.0, 0.5);
  EXPECT_EQ(flashes, (std::vector<std::string>{"music on", "music off"}));
  EXPECT_TRUE(sounds.events.empty());
}

}  // namespace
}  // namespace qorvale::testing
