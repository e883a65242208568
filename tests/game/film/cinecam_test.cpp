#include "game/film/cinecam.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "game/player/player.h"
#include "game/world/blocks.h"
#include "game/world/config_film.h"
#include "tests/game/film/cinecam_fixture.h"
#include "util/fs.h"

namespace qorvale {
namespace {

namespace fs = std::filesystem;
using testing::CineTest;

// A frozen player makes F8 a no-op in both directions. Each refused press is sent again after
// thawing, which shows that the frozen flag alone held it back.
TEST_F(CineTest, f8_refuses_while_loading_then_hides_the_machinery_and_gives_it_back) {
  player->frozen = true;
  make_cam();
  messenger.send("f8");
  EXPECT_FALSE(cam->active);
  EXPECT_FALSE(hud_hidden);

  // Walking, moving and armed is the opposite of what the mode wants, so each of the three has to
  // be changed by the switch-on for the checks below to pass.
  player->frozen = false;
  player->mode = "walk";
  player->vel = {1.0, 2.0, 0.0};
  weapon_drawn = true;
  messenger.send("f8");
  EXPECT_TRUE(cam->active);
  EXPECT_EQ(player->mode, "fly");
  EXPECT_EQ(player->vel, glm::dvec3(0.0));
  EXPECT_FALSE(weapon_drawn) << "a drawn weapon is put away";
  EXPECT_TRUE(hud_hidden && viewmodel_hidden && highlight_stashed && music_suppressed);
  EXPECT_EQ(console.count("[cine] cinematic camera ON (F8 exits)"), 1);

  // Off while loading is refused too.
  player->frozen = true;
  messenger.send("f8");
  EXPECT_TRUE(cam->active);
  player->frozen = false;
  messenger.send("f8");
  EXPECT_FALSE(cam->active);
  EXPECT_FALSE(hud_hidden || viewmodel_hidden || highlight_stashed || music_suppressed);
  EXPECT_EQ(flashes.back(), "cinematic camera off");
  EXPECT_EQ(player->mode, "fly") << "the player stays flying";
}

TEST_F(CineTest, free_flight_trails_the_raw_pose_by_the_shortest_turn) {
  cam_on();
  // The camera moved here is the raw pose. The trailing pose still starts at x 8.5, where the mode
  // was switched on, and covers the fraction kp of the 10 m towards 18.5 in this one update.
  camera = player->pos + glm::dvec3(10.0, 0.0, 0.0);
  player->heading = 350.0;  // from 0: ten degrees to the right, not 350 to the left
  cam->update(0.1);
  // The fraction closed in a step of dt is 1 - exp(-rate * dt). The remainders multiply, so two
  // steps of 0.05 s leave the same gap as one of 0.1 s, and the trailing does not depend on the
  // frame rate.
  const double kp = 1.0 - std::exp(-CINE_POS_RATE * 0.1);
  const double kl = 1.0 - std::exp(-CINE_LOOK_RATE * 0.1);
  EXPECT_NEAR(camera.x, 8.5 + 10.0 * kp, 1e-9);
  EXPECT_NEAR(camera_hpr.x, -10.0 * kl, 1e-9);
}

// Follows one take through its phases: waiting for the recorder, still frames at the head, the
// flight, still frames at the tail, then the stop. The camera stops this take because its own
// request started it.
TEST_F(CineTest, a_filmed_move_holds_still_frames_flies_and_stops_its_own_take) {
  cam_on();
  key_at(8.5, 4.0, 5.0);
  key_at(8.5, 24.0, 5.0);
  messenger.send("shift-g");
  ASSERT_TRUE(cam->playing);
  ASSERT_EQ(rec.starts.size(), 1u);
  EXPECT_FALSE(rec.starts[0].label.has_value());
  EXPECT_EQ(prefix, "cine-");
  EXPECT_TRUE(player->input_locked);
  EXPECT_EQ(releases, 1);
  const glm::dvec3 start = camera;
  EXPECT_NEAR(start.y, 4.0, 1e-9);

  run(0.5);  // the start tone: the move waits
  EXPECT_EQ(camera, start);
  // The fake stays in "starting" until told otherwise, so the test makes the change itself. The
  // head handle counts from here and not from the key press: 0.5 + 0.6 s have passed by the next
  // check, more than 0.7 s, and the camera still has not moved.
  rec.state = "recording";
  run(0.6);  // within the 0.7 s head handle
  EXPECT_EQ(camera, start) << "still frames at the head of the take";
  run(0.3);
  EXPECT_GT(camera.y, start.y) << "flying after the handle";

  // Leaves on the frame that reaches the last pose, so the tail has only just begun and the move
  // must still count as playing. The 60 s cap turns a move that never arrives into a failed check
  // instead of a hang.
  double t = 0.0;
  while (camera.y < 24.0 - 1e-9 && t < 60.0) {
    cam->update(CineTest::DT);
    t += CineTest::DT;
  }
  EXPECT_NEAR(camera.y, 24.0, 1e-9) << "the move ends on its last pose";
  EXPECT_TRUE(cam->playing) << "a tail handle follows";
  EXPECT_EQ(rec.stops, 0);
  run(0.75);
  EXPECT_FALSE(cam->playing);
  EXPECT_EQ(rec.stops, 1);
  EXPECT_EQ(rec.state, "finalizing");
  EXPECT_FALSE(player->input_locked);
  EXPECT_EQ(prefix, "");
  EXPECT_EQ(console.count("[cine] move ended"), 1);
}

TEST_F(CineTest, a_move_aborted_during_the_start_tone_cancels_the_start) {
  cam_on();
  key_at(8.5, 4.0, 5.0);
  key_at(8.5, 24.0, 5.0);
  messenger.send("shift-g");
  ASSERT_EQ(rec.state, "starting");
  // While a move plays the key prefix is "cine-", so G arrives as "cine-g". The fake's stop acts
  // only on a running recording; a start still pending goes back to idle only through toggle,
  // hence the one toggle expected.
  messenger.send("cine-g");
  EXPECT_FALSE(cam->playing);
  EXPECT_EQ(rec.toggles, 1);
  EXPECT_EQ(rec.state, "idle");
  EXPECT_FALSE(player->input_locked);
}

TEST_F(CineTest, a_rolling_take_keeps_running_and_a_saving_one_is_flown_past) {
  world->set_block(8, 14, 5, block_id("stone"));
  player->pitch = 0.0;
  cam_on();
  rec.state = "recording";  // F9 was pressed before
  camera = {8.5, 8.5, 5.5};
  // Off and on again makes the mode take up the camera position set just above, level with the
  // stone block whose centre is 6 m to the north, so the orbit has a landmark to find.
  cam->toggle();
  cam->toggle();
  messenger.send("shift-o");
  ASSERT_TRUE(cam->playing);
  EXPECT_TRUE(rec.starts.empty());
  run_until_idle();
  EXPECT_EQ(rec.stops, 0);
  EXPECT_EQ(rec.state, "recording");

  rec.state = "finalizing";
  key_at(8.5, 4.0, 5.0);
  key_at(8.5, 24.0, 5.0);
  cam->play_keys(true);
  EXPECT_TRUE(cam->playing);
  EXPECT_TRUE(rec.starts.empty());
  EXPECT_EQ(console.count("[cine] previous take still saving — flying unrecorded"), 1);
  rec.state = "idle";
  run_until_idle();

  // No encoder: the recorder stays idle and the move flies unrecorded, in one lead frame.
  rec.encoder = false;
  cam->play_keys(true);
  cam->update(CineTest::DT);
  const glm::dvec3 before = camera;
  cam->update(CineTest::DT);
  EXPECT_GT(camera.y, before.y);
}

TEST_F(CineTest, refusals_are_notes_and_nothing_flies) {
  struct Case {
    std::vector<std::array<double, 4>> keys;  // x, y, z, heading
    const char* note;
  };
  // The pair at one spot differs by 90 degrees of heading, which adds no length to a path. The
  // last pair is 0.5 m apart, a valid path but below the one-metre minimum.
  const Case cases[] = {
      {{}, "need at least 2 keyframes (K sets one)"},
      {{{8.5, 8.5, 5.0, 0.0}}, "need at least 2 keyframes (K sets one)"},
      {{{8.5, 8.5, 5.0, 0.0}, {8.5, 8.5, 5.0, 90.0}}, "keyframes are on top of each other"},
      {{{8.5, 8.5, 5.0, 0.0}, {8.5, 9.0, 5.0, 0.0}}, "path is under a metre — spread the keys out"},
  };
  cam_on();
  for (const Case& c : cases) {
    cam->clear_keys();
    for (const auto& k : c.keys) key_at(k[0], k[1], k[2], k[3]);
    // Two cases share a note and the console keeps its lines across the loop, so the count is
    // compared with the one taken just before the call.
    const int lines = console.count(std::string("[cine] ") + c.note);
    cam->play_keys(true);
    EXPECT_FALSE(cam->playing) << c.note;
    EXPECT_EQ(cam->note_text(), c.note);
    EXPECT_EQ(console.count(std::string("[cine] ") + c.note), lines + 1) << c.note;
  }
  // An empty sky in front: nothing to orbit.
  camera = {8.5, 8.5, 20.0};
  cam->toggle();
  cam->toggle();
  cam->play_orbit();
  EXPECT_FALSE(cam->playing);
  EXPECT_EQ(cam->note_text(), "aim the centre of the screen at a landmark");
  EXPECT_TRUE(rec.starts.empty());
}

TEST_F(CineTest, an_orbit_started_two_metres_away_flies_at_the_least_radius) {
  world->set_block(8, 10, 5, block_id("stone"));
  player->heading = 0.0;  // north, at the block
  player->pitch = 0.0;
  make_cam();
  camera = {8.5, 8.5, 5.5};  // 2 m from the block's centre
  cam->toggle();
  cam->play_orbit();
  ASSERT_TRUE(cam->playing);
  const glm::dvec3 centre(8.5, 10.5, 5.5);
  // The block's centre is at y 10.5 and the start at y 6.5, so the least radius is 4 m: the camera
  // is moved back from 2 m along the line it already stood on.
  EXPECT_NEAR(std::hypot(camera.x - centre.x, camera.y - centre.y), CINE_MIN_RADIUS, 1e-9);
  EXPECT_NEAR(camera.y, 6.5, 1e-9) << "it starts on the camera's side of the block";
  double worst = 0.0;
  double swept = 0.0, last = std::atan2(camera.y - centre.y, camera.x - centre.x);
  while (cam->playing) {
    cam->update(CineTest::DT);
    worst = std::max(worst, std::abs(std::hypot(camera.x - centre.x, camera.y - centre.y) - CINE_MIN_RADIUS));
    const double a = std::atan2(camera.y - centre.y, camera.x - centre.x);
    // The angle from atan2 jumps from pi to -pi on the west side. The remainder folds each frame's
    // change into half a turn either way: from 3.13 to -3.13 counts as about +0.02, not -6.26, so
    // the sum is the true sweep.
    swept += std::remainder(a - last, 2.0 * M_PI);
    last = a;
  }
  EXPECT_LT(worst, 1e-9);
  EXPECT_NEAR(swept, 2.0 * M_PI, 0.02) << "one turn, counter-clockwise";
}

TEST_F(CineTest, faster_flight_during_a_manual_move_still_ends_on_its_last_pose) {
  const auto flight = [&](bool faster) {
    cam->clear_keys();
    key_at(8.5, 4.0, 5.0);
    key_at(8.5, 28.0, 5.0, 30.0);
    // The speed keys change the player's own speed for good, so both flights start from the same 8
    // m/s. Three presses multiply it by 1.3 each, to about 17.6 m/s.
    player->fly_speed = 8.0;
    cam->play_keys();
    int frames = 0;
    while (cam->playing && frames < 10000) {
      if (faster && frames == 30)
        for (int i = 0; i < 3; ++i) messenger.send("cine-=");
      cam->update(CineTest::DT);
      ++frames;
    }
    EXPECT_NEAR(camera.y, 28.0, 1e-9);
    EXPECT_NEAR(camera_hpr.x, 30.0, 1e-9);
    return frames;
  };
  cam_on();
  const int plain = flight(false);
  const int fast = flight(true);
  EXPECT_LT(fast, plain * 0.8) << plain << " vs " << fast;
  EXPECT_NEAR(player->fly_speed, 8.0 * 1.3 * 1.3 * 1.3, 1e-9);
}

TEST_F(CineTest, the_status_line_counts_keys_and_hides_while_flying_or_recording) {
  cam_on();
  cam->update(CineTest::DT);
  EXPECT_TRUE(cam->overlay_visible());
  EXPECT_EQ(cam->status_text(),
            "CINE  0 keys  14 m/s   K add key   Del undo   G play   Shift+G film   O orbit   Enter script   "
            "F8 exit");
  key_at(8.5, 4.0, 5.0);
  cam->update(CineTest::DT);
  // The cut at 21 characters falls after the two spaces behind the speed, which pins the singular
  // "key" without repeating the key hints. The plural form below is one character longer.
  EXPECT_EQ(cam->status_text().substr(0, 21), "CINE  1 key  14 m/s  ");
  EXPECT_EQ(cam->note_text(), "keyframe 1 set");
  key_at(8.5, 24.0, 5.0);
  cam->update(CineTest::DT);
  EXPECT_EQ(cam->status_text().substr(0, 22), "CINE  2 keys  14 m/s  ");
  messenger.send("delete");
  EXPECT_EQ(cam->note_text(), "keyframe removed — 1 left");
  key_at(8.5, 24.0, 5.0);

  cam->play_keys();
  cam->update(CineTest::DT);
  EXPECT_FALSE(cam->overlay_visible()) << "hidden while a move flies";
  cam->stop_play();
  rec.state = "recording";
  cam->update(CineTest::DT);
  EXPECT_FALSE(cam->overlay_visible()) << "hidden while the recorder is busy";
  rec.state = "idle";
  cam->update(CineTest::DT);
  EXPECT_TRUE(cam->overlay_visible());

  // The note clears 3 s later, counted only while the overlay shows.
  messenger.send("shift-delete");
  EXPECT_EQ(cam->note_text(), "all keyframes cleared");
  // Five hidden seconds must not age the note. With 2.9 s shown it still stands, although 7.9 s
  // have passed, and the next 0.2 s takes the shown time past 3 s.
  rec.state = "recording";
  run(5.0);
  rec.state = "idle";
  run(2.9);
  EXPECT_EQ(cam->note_text(), "all keyframes cleared");
  run(0.2);
  EXPECT_EQ(cam->note_text(), "");
}

TEST_F(CineTest, death_during_a_move_ends_it_and_unlocks_the_input) {
  cam_on();
  key_at(8.5, 4.0, 5.0);
  key_at(8.5, 24.0, 5.0);
  cam->play_keys();
  run(0.5);
  dead = true;
  // Death is polled in update, so one more frame is needed before the move ends. The mode itself
  // stays on.
  cam->update(CineTest::DT);
  EXPECT_FALSE(cam->playing);
  EXPECT_FALSE(player->input_locked);
  EXPECT_EQ(prefix, "");
  EXPECT_TRUE(cam->active);
}

TEST_F(CineTest, cleanup_ends_the_move_and_restores_without_a_flash) {
  cam_on();
  key_at(8.5, 4.0, 5.0);
  key_at(8.5, 24.0, 5.0);
  cam->play_keys(true);
  // Drops whatever was flashed earlier, so that the check below sees only what the clean-up itself
  // flashes.
  flashes.clear();
  cam->cleanup();
  EXPECT_FALSE(cam->active || cam->playing);
  EXPECT_EQ(rec.state, "idle") << "the start was cancelled";
  EXPECT_FALSE(hud_hidden || viewmodel_hidden || highlight_stashed || music_suppressed);
  EXPECT_TRUE(flashes.empty());
  EXPECT_FALSE(player->input_locked);
  messenger.send("f8");
  EXPECT_FALSE(cam->active) << "the keys go with the clean-up";
}

TEST_F(CineTest, the_keys_are_bound_by_the_camera_and_unbound_with_it) {
  make_cam();
  cam.reset();
  messenger.send("f8");  // would reach a destroyed camera if it stayed bound
  CineCamPeers p = cine_peers();
  // The flag has to be set before construction, because the constructor is what binds the keys.
  p.selftest = true;
  cam = std::make_unique<CineCam>(std::move(p), *player);
  messenger.send("f8");
  EXPECT_FALSE(cam->active) << "no keys under the selftest";
}

TEST_F(CineTest, keyframes_round_trip_through_the_save_folder) {
  cam_on();
  key_at(1.5, 2.5, 3.25, -30.0, 12.5);
  key_at(-4.0, 5.0, 6.0, 725.0, -7.0);
  const fs::path file = world_dir() / "cineshot.json";
  // Headings are stored within one turn: -30 becomes 330, and 725 becomes 725 - 720 = 5. The keys
  // in memory hold the same wrapped values, or the comparison with the loaded ones would fail.
  EXPECT_EQ(util::read_text(file),
            "{\n \"keys\": [\n  {\n   \"pos\": [\n    1.5,\n    2.5,\n    3.25\n   ],\n   \"h\": 330.0,\n"
            "   \"p\": 12.5\n  },\n  {\n   \"pos\": [\n    -4.0,\n    5.0,\n    6.0\n   ],\n   \"h\": 5.0,\n"
            "   \"p\": -7.0\n  }\n ]\n}");
  const std::vector<Key> back = CineCam::load_shot(file);
  EXPECT_EQ(back, cam->keys);
  // The next camera of this world starts with them.
  cam.reset();
  EXPECT_EQ(make_cam().keys, back);
}

TEST_F(CineTest, a_bad_keyframe_file_reads_as_no_keys) {
  // The sound text is loaded first to show that a list of this shape is accepted. One bad entry
  // discards the whole list, as in the case where a valid key is followed by 7.
  const std::string good = R"({"keys": [{"pos": [1, 2, 3], "h": 4, "p": 5}]})";
  const std::string cases[] = {
      "",
      "not json",
      "[]",
      R"({"kees": []})",
      R"({"keys": {}})",
      R"({"keys": [{"pos": [1, 2], "h": 4, "p": 5}]})",
      R"({"keys": [{"pos": [1, 2, 3, 4], "h": 4, "p": 5}]})",
      R"({"keys": [{"pos": [1, "2", 3], "h": 4, "p": 5}]})",
      R"({"keys": [{"pos": [1, 2, 3], "h": "4", "p": 5}]})",
      R"({"keys": [{"pos": [1, 2, 3], "p": 5}]})",
      R"({"keys": [{"pos": [1, 2, 3], "h": 4, "p": 5}, 7]})",
      R"({"keys": [{"pos": [NaN, 2, 3], "h": 4, "p": 5}]})",
      R"({"keys": [{"pos": [1, 2, 3], "h": Infinity, "p": 5}]})",
      R"({"keys": [{"pos": [1, 2, 3], "h": 4, "p": -Infinity}]})",
      // Outside the world: paths through such keys have no finite length.
      R"({"keys": [{"pos": [1e308, 2, 3], "h": 4, "p": 5}, {"pos": [-1e308, 2, 3], "h": 4, "p": 5}]})",
      R"({"keys": [{"pos": [1, 1000000001, 3], "h": 4, "p": 5}]})",
      R"({"keys": [{"pos": [1, 2, 385], "h": 4, "p": 5}]})",
      R"({"keys": [{"pos": [1, 2, -1], "h": 4, "p": 5}]})",
      R"({"keys": [{"pos": [1, 2, 3], "h": 1e308, "p": 5}]})",
  };
  const fs::path file = root / "cineshot.json";
  std::ofstream(file) << good;
  ASSERT_EQ(CineCam::load_shot(file).size(), 1u);
  for (const std::string& text : cases) {
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // load_shot opens the file.
    std::ofstream(file, std::ios::trunc) << text;
    EXPECT_TRUE(CineCam::load_shot(file).empty()) << text;
  }
  EXPECT_TRUE(CineCam::load_shot(root / "missing.json").empty());
  // A pitch beyond straight up or down is clamped, as every key's is.
  std::ofstream(file, std::ios::trunc)
      << R"({"keys": [{"pos": [1, 2, 3], "h": 4, "p": 1e308}, {"pos": [9, 2, 3], "h": 4, "p": -95}]})";
  // A huge but finite pitch is clamped to 89 degrees either way, while a heading of the same size
  // rejects the file above.
  const std::vector<Key> clamped = CineCam::load_shot(file);
  ASSERT_EQ(clamped.size(), 2u);
  EXPECT_EQ(clamped[0].p, 89.0);
  EXPECT_EQ(clamped[1].p, -89.0);
}

TEST_F(CineTest, a_failed_keyframe_save_is_one_line_and_the_keys_stay) {
  fs::create_directories(world_dir());
  // A directory under the file's name makes the write fail. The new key must survive in memory,
  // and its usual note must not be replaced by the error, which goes to the console once.
  fs::create_directories(world_dir() / "cineshot.json");  // a folder where the file goes
  cam_on();
  key_at(8.5, 4.0, 5.0);
  EXPECT_EQ(cam->keys.size(), 1u);
  EXPECT_EQ(console.count("[cine] could not save shot: "), 1);
  EXPECT_EQ(cam->note_text(), "keyframe 1 set");
}

}  // namespace
}  // namespace qorvale
