// The scripted shot series of the cinematic camera, against recording stand-ins.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "game/film/cinecam.h"
#include "game/player/player.h"
#include "tests/game/film/cinecam_fixture.h"

namespace qorvale {
namespace {

using testing::CineTest;

// Two keys 20 m apart along y at the same height and facing, a straight move that later tests use
// for their sums.
const std::string TWO_KEYS = "key 8.5 4 5 h 0 p 0\nkey 8.5 24 5 h 0 p 0\n";

TEST_F(CineTest, a_missing_or_bad_script_is_one_note_and_nothing_starts) {
  cam_on();
  // Plain enter films the series and shift-enter previews it; both read the script afresh at the
  // press.
  messenger.send("enter");
  EXPECT_FALSE(cam->series_running());
  EXPECT_EQ(cam->note_text(), "no shot script: shots/w.txt");

  write_script("title T\nshot a\n" + TWO_KEYS + "orbit 0 0 0 radius 5 height 3\n");
  messenger.send("enter");
  EXPECT_FALSE(cam->series_running());
  EXPECT_EQ(cam->note_text(), "w.txt: line 5: a shot is keys OR an orbit");

  write_script("title T\nshot a\n" + TWO_KEYS + "\xff\n");
  messenger.send("shift-enter");
  EXPECT_FALSE(cam->series_running());
  // The parser's wording for bytes that are not UTF-8 is left open; the note must only name the
  // script and say something after it.
  EXPECT_EQ(cam->note_text().substr(0, 7), "w.txt: ");
  EXPECT_GT(cam->note_text().size(), 7u);

  // A move whose keys coincide is a path error.
  write_script("title T\nshot a\nkey 1 1 1 h 0 p 0\nkey 1 1 1 h 90 p 0\n");
  messenger.send("enter");
  EXPECT_FALSE(cam->series_running());
  // The script parses and the path fails afterwards, so the note carries no line number.
  EXPECT_EQ(cam->note_text(), "w.txt: keyframes coincide");
  EXPECT_FALSE(player->input_locked);
  EXPECT_FALSE(clock.paused);
}

TEST_F(CineTest, a_filmed_series_makes_one_labelled_clip_per_shot_in_the_title_folder) {
  // The middle shot is a still, one key with a duration, so both kinds of shot go through the
  // recorder.
  write_script("title Harbour Night\nshot quay\n" + TWO_KEYS +
               "shot mast\nkey 8.5 10 9 h 45 p -10\nduration 2\nshot lamp\n" + TWO_KEYS);
  cam_on();
  messenger.send("enter");
  ASSERT_TRUE(cam->series_running());
  EXPECT_EQ(cam->note_text(), "w.txt: 3 shots -> captures/Harbour Night/");
  EXPECT_TRUE(player->input_locked);
  EXPECT_EQ(prefix, "cine-");
  bool unlocked_between = false;
  double t = 0.0;
  // The limit of 200 simulated seconds turns a series that hangs into a failed check instead of an
  // endless test.
  while (cam->series_running() && t < 200.0) {
    // The recorder's states as a real take runs them: the tone, the take, the save.
    if (rec.state == "starting") rec.state = "recording";
    if (rec.state == "finalizing") rec.state = "idle";
    cam->update(CineTest::DT);
    // Between two shots nothing is playing, which is where a lock released per shot would show up.
    if (cam->series_running() && !cam->playing && !player->input_locked) unlocked_between = true;
    t += CineTest::DT;
  }
  ASSERT_EQ(rec.starts.size(), 3u);
  const char* labels[] = {"01_quay", "02_mast", "03_lamp"};
  for (int i = 0; i < 3; ++i) {
    // The label is the shot's number in two digits, then its name.
    EXPECT_EQ(rec.starts[i].label, labels[i]);
    EXPECT_EQ(rec.starts[i].subdir, "Harbour Night");
  }
  EXPECT_EQ(rec.stops, 3);
  EXPECT_FALSE(unlocked_between) << "the input stays locked between shots";
  EXPECT_EQ(cam->note_text(), "shot series done — 3 clips in captures/Harbour Night/");
  EXPECT_FALSE(player->input_locked);
  EXPECT_EQ(prefix, "");
}

TEST_F(CineTest, a_preview_ignores_the_recorder) {
  write_script("title T\nshot a\n" + TWO_KEYS);
  // A take still being saved would hold up filming; the preview must run through regardless.
  rec.state = "finalizing";
  cam_on();
  messenger.send("shift-enter");
  EXPECT_EQ(cam->note_text(), "w.txt: 1 shot (preview — not recording)");
  run_until_idle();
  EXPECT_TRUE(rec.starts.empty());
  EXPECT_EQ(cam->note_text(), "shot series done — 1 shots previewed");

  // Filming refuses while an F9 take rolls.
  rec.state = "recording";
  // The refusal comes before the series starts, so there is nothing to undo.
  messenger.send("enter");
  EXPECT_FALSE(cam->series_running());
  EXPECT_EQ(cam->note_text(), "F9 is already rolling — stop it first");
}

TEST_F(CineTest, view_clock_and_lens_are_borrowed_and_given_back) {
  write_script("title T\nview 40\nshot a\nhour 22 to 2\nfov 40\n" + TWO_KEYS);
  cam_on();
  messenger.send("shift-enter");
  // The view distance is taken at the key press, before the first update.
  EXPECT_EQ(view, 16) << "clamped to the chunk manager's range";
  EXPECT_TRUE(clock.paused);
  run(0.1);
  // The clock is paused, so the series alone sets the hour; it waits at the lapse's first value
  // until the move starts.
  EXPECT_EQ(clock.hour, 22.0);
  EXPECT_FLOAT_EQ(lens.get_fov().x, 40.0f);
  EXPECT_FALSE(lens.vertical_fov_pinned());
  while (cam->series_running() && !cam->playing) cam->update(CineTest::DT);
  while (cam->playing) cam->update(CineTest::DT);
  // From 22 to 2 the lapse runs forward through midnight, four hours and not twenty back, and so
  // the day goes up.
  EXPECT_EQ(clock.day, 6);
  EXPECT_NEAR(clock.hour, 2.0, 1e-9) << "the lapse ends at hour 2 of the next day";
  run_until_idle();
  EXPECT_EQ(view, 6);
  // The hour is put back, the day is not.
  EXPECT_EQ(clock.hour, 10.0);
  EXPECT_EQ(clock.day, 6) << "the day stays advanced";
  EXPECT_FALSE(clock.paused);
  EXPECT_FLOAT_EQ(lens.get_fov().x, 75.0f);
  EXPECT_FALSE(lens.vertical_fov_pinned()) << "the vertical angle follows the window again";
}

TEST_F(CineTest, a_pinned_vertical_angle_comes_back_pinned) {
  // Giving both angles pins the vertical one. Restoring the horizontal angle alone would lose the
  // 40.
  lens.set_fov(60.0f, 40.0f);
  write_script("title T\nshot a\nfov 90\n" + TWO_KEYS);
  cam_on();
  messenger.send("shift-enter");
  run_until_idle();
  EXPECT_TRUE(lens.vertical_fov_pinned());
  EXPECT_FLOAT_EQ(lens.get_fov().x, 60.0f);
  EXPECT_FLOAT_EQ(lens.get_fov().y, 40.0f);
}

TEST_F(CineTest, a_shot_settles_until_streaming_is_quiet_within_its_limits) {
  // Seconds from the teleport until the move begins, with streaming busy for `busy` seconds.
  const auto settle = [&](double busy, const std::string& extra) {
    // Ends the series of the previous call, so the lambda can be used again and again.
    cam->abort_all(true);
    write_script("title T\nshot a\n" + extra + TWO_KEYS);
    messenger.send("shift-enter");
    double t = 0.0;
    // Not counted in t, which starts once the camera stands at the shot.
    cam->update(CineTest::DT);  // the teleport
    while (!cam->playing && t < 100.0) {
      // Set before each update, so the camera sees the job count that belongs to this moment.
      inflight = t < busy ? 2 : 0;
      cam->update(CineTest::DT);
      t += CineTest::DT;
    }
    return t;
  };
  cam_on();
  EXPECT_NEAR(settle(0.0, ""), 1.0, 0.05) << "at least a second";
  EXPECT_NEAR(settle(3.0, ""), 3.6, 0.05) << "then 0.6 s without a chunk job";
  // The shot's own settle runs alongside the streaming wait: 5 + 0.6 is already past 4 s, so
  // nothing is added.
  EXPECT_NEAR(settle(5.0, "settle 4\n"), 5.6, 0.05);
  EXPECT_NEAR(settle(1000.0, ""), 30.0, 0.05) << "at most 30 s";
  // The upper limit does grow by it: 30 + 4.
  EXPECT_NEAR(settle(1000.0, "settle 4\n"), 34.0, 0.05) << "plus the shot's settle";
}

TEST_F(CineTest, a_recorder_that_never_finishes_ends_the_series_after_300_s) {
  write_script("title T\nshot a\n" + TWO_KEYS + "shot b\n" + TWO_KEYS);
  cam_on();
  messenger.send("enter");
  double t = 0.0;
  while (cam->series_running() && t < 400.0) {
    // Only the tone is moved on. Once the take stops, the state stays at "finalizing", as with a
    // save that hangs.
    if (rec.state == "starting") rec.state = "recording";
    // Coarse steps keep five simulated minutes short.
    cam->update(0.1);
    t += 0.1;
  }
  EXPECT_EQ(rec.state, "finalizing");
  EXPECT_EQ(rec.starts.size(), 1u);
  EXPECT_EQ(cam->note_text(), "previous clip never finished saving — series stopped");
  // More than 300 because the first shot's own settling and move come before the wait.
  EXPECT_GT(t, 300.0);
  EXPECT_FALSE(player->input_locked);
  EXPECT_FALSE(clock.paused);
}

TEST_F(CineTest, g_stops_the_series_and_gives_everything_back) {
  write_script("title T\nview 12\nshot a\nhour 20\nfov 50\n" + TWO_KEYS);
  cam_on();
  messenger.send("enter");
  // Long enough to get past the settling second and into the move.
  run(2.0);
  ASSERT_TRUE(cam->playing);
  // Set by hand so that there is a running take for G to stop.
  rec.state = "recording";
  // While the series has the keyboard, keys arrive under the "cine-" prefix.
  messenger.send("cine-g");
  EXPECT_FALSE(cam->series_running());
  EXPECT_FALSE(cam->playing);
  EXPECT_EQ(cam->note_text(), "shot series stopped");
  EXPECT_EQ(rec.stops, 1) << "the filmed move stops its take";
  EXPECT_EQ(view, 6);
  EXPECT_EQ(clock.hour, 10.0);
  EXPECT_FALSE(clock.paused);
  EXPECT_FLOAT_EQ(lens.get_fov().x, 75.0f);
  EXPECT_FALSE(player->input_locked);
  EXPECT_EQ(prefix, "");

  // F8 aborts quietly.
  rec.state = "idle";
  messenger.send("enter");
  ASSERT_TRUE(cam->series_running());
  messenger.send("cine-f8");
  EXPECT_FALSE(cam->active || cam->series_running());
  // Leaving the camera with F8 must not show the note that G shows.
  EXPECT_NE(cam->note_text(), "shot series stopped");
}

TEST_F(CineTest, the_status_line_names_the_shot_in_flight) {
  write_script("title T\nshot quay\n" + TWO_KEYS + "shot lamp\n" + TWO_KEYS);
  cam_on();
  messenger.send("shift-enter");
  cam->update(CineTest::DT);
  EXPECT_EQ(cam->status_text(), "CINE  shot 1/2  quay   (G stops the series)");
  while (!cam->playing) cam->update(CineTest::DT);
  while (cam->playing) cam->update(CineTest::DT);
  // One more update after the end of a move brings up the next shot; a preview has no save to wait
  // for.
  cam->update(CineTest::DT);
  EXPECT_EQ(cam->status_text(), "CINE  shot 2/2  lamp   (G stops the series)");
}

TEST_F(CineTest, rooms_along_the_camera_path_are_held_live_once_each) {
  std::map<std::string, double> forced;
  int forces = 0;
  bool enabled = true;
  CineCamPeers p = cine_peers();
  p.interiors.usable = [&] { return enabled; };
  // The first key at y = 4 lies in one building and the last at y = 24 in the other, with open
  // ground between.
  p.interiors.building_at = [](double, double y, double) -> std::optional<std::string> {
    if (y < 10.0) return "south";
    if (y > 20.0) return "north";
    return std::nullopt;
  };
  p.interiors.force_live = [&](const std::string& b, double hold_s) {
    forced[b] = hold_s;
    ++forces;
  };
  // Replaces the fixture's camera, whose peers have neither these buildings nor the counter.
  cam = std::make_unique<CineCam>(std::move(p), *player);
  write_script("title T\nshot a\nspeed 5\nsettle 2\nhold 1\n" + TWO_KEYS);
  cam_on();
  messenger.send("shift-enter");
  cam->update(CineTest::DT);
  // Many points of the path lie in each building, yet each is forced once.
  EXPECT_EQ(forces, 2);
  ASSERT_TRUE(forced.contains("south") && forced.contains("north"));
  // 60 + settle 2 + (20 m / 5 m/s + 3.2 s) + 2 * hold 1.
  EXPECT_NEAR(forced["south"], 60.0 + 2.0 + 4.0 + 3.2 + 2.0, 1e-9);

  // A manager that is off (or has no buildings) is left alone.
  run_until_idle();
  enabled = false;
  messenger.send("shift-enter");
  cam->update(CineTest::DT);
  ASSERT_TRUE(cam->series_running());
  // The count has not moved although the series runs.
  EXPECT_EQ(forces, 2);
}

}  // namespace
}  // namespace qorvale
