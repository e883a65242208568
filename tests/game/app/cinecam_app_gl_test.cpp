// The cinematic camera in the running game, offscreen, filmed through the real ffmpeg: a
// two-shot script becomes two clips in its title's folder, and neither the hotbar nor the
// mode's own overlay shows in them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/core/config_pages.h"
#include "engine/gfx/screenshot.h"
#include "game/app/app.h"
#include "game/app/args.h"
#include "game/film/cinecam.h"
#include "game/film/recorder.h"
#include "game/player/player.h"
#include "game/world/config.h"
#include "game/world/config_film.h"
#include "tests/game/app/app_folders.h"
#include "tests/support/console_capture.h"
#include "tests/support/pulse_server.h"
#include "util/image.h"
#include "util/process.h"

namespace qorvale {
namespace {

namespace fs = std::filesystem;

constexpr int W = 320, H = 180;

class CineAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qorvale_cineapp_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    testing_support::install_test_folders(dir_);
    engine::config_pages().load_page(
        "cineapp", "window-type offscreen\nwin-size " + std::to_string(W) + " " + std::to_string(H) +
                       "\nsync-video 0\naudio-library-name null\ngl-version 3 2\ntext-default-font " +
                       (ASSETS / "fonts" / "DejaVuSans.ttf").string());
    ARGS = Args{};
    ARGS.world = "film";
    ARGS.seed = 1234;
    ARGS.hour = 12.0;
    ARGS.offscreen = true;
    ARGS.no_music = true;
    ARGS.no_shadows = true;
    VIEW_DISTANCE = 4;
    FFMPEG.reset();
    CAPTURE_FPS = 15;
    ::setenv("QORVALE_WEATHER", "clear", 1);  // no rain drifting through the frames
  }
  void TearDown() override {
    ::unsetenv("QORVALE_WEATHER");
    CAPTURE_FPS = 60;
    engine::config_pages().remove_page("cineapp");
    fs::remove_all(dir_);
  }
  fs::path dir_;
  testsupport::ConsoleCapture console_;
  testing_support::LeanRendering lean_rendering_;
};

// The mean colour of a pixel rectangle of an RGB or RGBA image.
glm::dvec3 mean(const util::Image& img, int x0, int y0, int x1, int y1) {
  glm::dvec3 sum(0.0);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) sum += glm::dvec3(img.at(x, y, 0), img.at(x, y, 1), img.at(x, y, 2));
  return sum / double((x1 - x0) * (y1 - y0));
}

double gap(const glm::dvec3& a, const glm::dvec3& b) {
  const glm::dvec3 d = glm::abs(a - b);
  return std::max({d.x, d.y, d.z});
}

// The last frame of a clip, decoded to an RGB image.
util::Image last_frame(const fs::path& clip) {
  const auto r = util::run_captured({"ffmpeg", "-loglevel", "error", "-sseof", "-0.3", "-i", clip.string(),
                                     "-update", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                                    60.0);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  util::Image img(W, H, 3);
  const std::size_t frame = std::size_t(W) * H * 3;
  if (r.output.size() < frame) {
    ADD_FAILURE() << "decoded " << r.output.size() << " bytes";
    return img;
  }
  // The last whole frame of what came out.
  const std::size_t at = (r.output.size() / frame - 1) * frame;
  std::copy_n(reinterpret_cast<const std::uint8_t*>(r.output.data()) + at, frame, img.samples8().begin());
  return img;
}

TEST_F(CineAppTest, a_filmed_script_makes_clips_without_the_machinery_in_them) {
  if (!Recorder::find_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
  testsupport::PulseServer no_sound("cineapp", /*serve=*/false);
  Qorvale app;
  for (int i = 0; i < 4000 && app.player->frozen; ++i) app.step();
  ASSERT_FALSE(app.player->frozen);
  const glm::dvec3 p = app.player->pos;
  // Looking down from 14 m, so every region of the frame is still ground.
  const double z = p.z + 14.0, y1 = p.y + 10.0;
  fs::create_directories(SHOTS);
  std::ofstream(SHOTS / "film.txt") << "title Test Film\n"
                                    << "shot glide\nspeed 12\nhold 0.3\n"
                                    << "key " << p.x << " " << p.y << " " << z << " h 0 p -50\n"
                                    << "key " << p.x << " " << y1 << " " << z << " h 0 p -50\n"
                                    << "shot still\nduration 1.5\nhold 0.3\n"
                                    << "key " << p.x << " " << y1 << " " << z << " h 0 p -50\n";

  // The machinery on screen at the still shot's pose, for the comparison's sake.
  app.player->mode = "fly";
  app.player->pos = {p.x, y1, z - app.player->eye_height};
  app.player->heading = 0.0;
  app.player->pitch = -50.0;
  for (int i = 0; i < 30; ++i) app.step();
  const std::optional<util::Image> with_hud = engine::screenshot(app.win());
  ASSERT_TRUE(with_hud);

  app.cinecam->toggle();
  ASSERT_TRUE(app.cinecam->active);
  app.cinecam->run_script(true);
  ASSERT_TRUE(app.cinecam->series_running()) << app.cinecam->note_text();
  std::optional<util::Image> with_overlay, scene;
  int moves = 0;
  bool was_playing = false;
  for (int i = 0; i < 20000 && (app.cinecam->series_running() || app.videorec->state != "idle"); ++i) {
    app.step();
    const bool playing = app.cinecam->playing;
    if (playing && !was_playing) ++moves;
    was_playing = playing;
    // The still shot's settle shows the overlay; its flight, the scene alone.
    if (moves == 1 && !playing && app.cinecam->overlay_visible() &&
        app.cinecam->status_text().find("shot 2/2") != std::string::npos)
      with_overlay = engine::screenshot(app.win());
    if (moves == 2 && playing && app.videorec->state == "recording") scene = engine::screenshot(app.win());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_FALSE(app.cinecam->series_running());
  EXPECT_EQ(app.cinecam->note_text(), "shot series done — 2 clips in captures/Test Film/");
  ASSERT_TRUE(with_overlay && scene);

  std::vector<fs::path> clips;
  for (const auto& e : fs::directory_iterator(CAPTURES / "Test Film")) clips.push_back(e.path());
  std::sort(clips.begin(), clips.end());
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_TRUE(clips[0].filename().string().ends_with("_01_glide.mp4")) << clips[0];
  EXPECT_TRUE(clips[1].filename().string().ends_with("_02_still.mp4")) << clips[1];
  EXPECT_TRUE(clips[0].filename().string().starts_with("rec_"));

  // The regions where the machinery draws: the hotbar at the bottom and the overlay's status
  // line at the top left.
  struct Region {
    const char* name;
    int x0, y0, x1, y1;
    const util::Image* shown;  // a frame where it shows
  };
  const Region regions[] = {
      {"hotbar", 96, 164, 224, 178, &*with_hud},
      {"overlay", 14, 12, 200, 30, &*with_overlay},
  };
  for (const fs::path& clip : clips) {
    const util::Image frame = last_frame(clip);
    // The glide ends where the still shot stands, so both clips end on the scene's pose.
    for (const Region& r : regions) {
      const glm::dvec3 want = mean(*scene, r.x0, r.y0, r.x1, r.y1);
      EXPECT_GT(gap(mean(*r.shown, r.x0, r.y0, r.x1, r.y1), want), 10.0)
          << r.name << ": the check can see it";
      EXPECT_LT(gap(mean(frame, r.x0, r.y0, r.x1, r.y1), want), 6.0) << r.name << " in " << clip.filename();
    }
  }
}

}  // namespace
}  // namespace qorvale
