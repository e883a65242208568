#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/app/game_copies.h"
#include "util/fs.h"
#include "util/image.h"

namespace {
namespace fs = std::filesystem;
using gamecopy::quoted;

struct MeanRgb {
  double r = 0.0, g = 0.0, b = 0.0;
  double level() const { return (r + g + b) / 3.0; }
};

// Mean colour over rows [y0, y1) of the picture (row 0 at the top).
MeanRgb mean_colour(const util::Image& img, int y0, int y1) {
  const auto px = img.samples8();
  const int ch = img.channels();
  double sum[3] = {0.0, 0.0, 0.0};
  long long n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = 0; x < img.width(); ++x, ++n) {
      for (int c = 0; c < 3; ++c)
        sum[c] += px[(static_cast<std::size_t>(y) * img.width() + x) * ch + std::min(c, ch - 1)];
    }
  }
  if (!n) return {};
  return {sum[0] / n, sum[1] / n, sum[2] / n};
}

constexpr int W = 480, H = 270;

// The selftest command line, run from `cwd` with the user folder under `local_app_data`.
std::string selftest(const fs::path& program, const fs::path& cwd, const fs::path& local_app_data,
                     const std::string& env) {
  return "cd " + quoted(cwd) + " && LOCALAPPDATA=" + quoted(local_app_data) +
         " SDL_VIDEODRIVER=offscreen QORVALE_CAM=8.5,8.5,175,90,-20 " + env + " " + quoted(program) +
         " --selftest --world selftest_w --seed 1234 --view-distance 4 --win-size " + std::to_string(W) +
         "x" + std::to_string(H) + " --selftest-frames 5";
}

// The HUD is drawn over the night picture: the crosshair in the middle and the clock and fps
// lines in the top right, all near white on the dark sky, where the top left (no text, a few
// stars) has next to none.
void expect_hud_text(const util::Image& img, const std::string& what) {
  const int cross = gamecopy::whitish_pixels(img, W / 2 - 12, H / 2 - 12, W / 2 + 12, H / 2 + 12);
  const int clock = gamecopy::whitish_pixels(img, W * 3 / 4, 0, W, H / 10);
  const int blank = gamecopy::whitish_pixels(img, 0, 0, W / 4, H / 10);
  EXPECT_GE(cross, 4) << what << ": no crosshair";
  EXPECT_GE(clock, 15) << what << ": no clock or fps text";
  EXPECT_LT(blank * 3, clock) << what;
}

bool empty_folder(const fs::path& dir) { return fs::is_empty(dir); }

// The installed copy as the install step lays it out, in a folder with a blank in its name,
// started from an unrelated working folder: it finds its assets, shaders and font from its own
// folder, writes the user folder and its log, and leaves the working folder alone.
TEST(Selftest, installed_copy_from_another_folder_draws_world_and_hud_and_logs) {
  const fs::path dir = gamecopy::fresh_dir("selftest_installed");
  const fs::path program = gamecopy::install_copy(dir / "Qorvale copy");
  ASSERT_FALSE(program.empty()) << "the install step failed";
  const fs::path elsewhere = dir / "elsewhere";
  fs::create_directories(elsewhere);
  const std::string tag = "inst" + std::to_string(::getpid());

  const int status =
      gamecopy::run(selftest(program, elsewhere, dir, "QORVALE_HOURS=10.5,0.7 QORVALE_TAG=" + tag));
  const fs::path user = dir / "Qorvale";
  const std::string log = gamecopy::read_or_empty(user / "qorvale.log");
  ASSERT_EQ(status, 0) << log;
  EXPECT_NE(log.find("[selftest] OK"), std::string::npos) << log;
  EXPECT_EQ(log.find("could not"), std::string::npos) << log;

  const fs::path noon_path = user / "screenshots" / (tag + "_h10.5.png");
  const fs::path night_path = user / "screenshots" / (tag + "_h00.7.png");
  ASSERT_TRUE(fs::exists(noon_path)) << log;
  ASSERT_TRUE(fs::exists(night_path)) << log;
  const util::Image noon = util::png_load(noon_path);
  const util::Image night = util::png_load(night_path);
  EXPECT_EQ(noon.width(), W);
  EXPECT_EQ(noon.height(), H);
  // The top of the noon picture is bright sky, or the horizon ring's hazed and snowy far land
  // standing in it; its lower part is terrain, which is far less blue (grass and soil are
  // greener or redder than they are blue); the night is darker.
  const MeanRgb sky = mean_colour(noon, H / 10, H / 5);
  const MeanRgb ground = mean_colour(noon, H * 2 / 3, H * 19 / 20);
  EXPECT_GT(sky.level(), 120.0) << sky.r << " " << sky.g << " " << sky.b;
  EXPECT_GT(sky.b - sky.r, ground.b - ground.r + 8.0) << sky.r << " " << sky.g << " " << sky.b;
  EXPECT_GT(ground.level(), 10.0);
  EXPECT_LT(ground.b, std::max(ground.r, ground.g)) << ground.r << " " << ground.g << " " << ground.b;
  EXPECT_LT(mean_colour(night, 0, H).level(), mean_colour(noon, 0, H).level());
  expect_hud_text(night, "installed copy");

  // The atlas images are generated into the user folder; the selftest never saves the world.
  EXPECT_TRUE(fs::exists(user / "generated" / "atlas.png"));
  EXPECT_FALSE(fs::exists(user / "saves" / "selftest_w" / "meta.json"));
  EXPECT_TRUE(empty_folder(elsewhere)) << "the working folder was written to";
  EXPECT_FALSE(fs::exists(dir / "Qorvale copy" / "assets" / "generated"));
  EXPECT_FALSE(fs::exists(fs::path(QORVALE_SOURCE_ROOT) / "screenshots" / (tag + "_h10.5.png")));
  fs::remove_all(dir);
}

// A build folder outside its source tree, started from a third folder: a source run that
// finds everything in its tree, writes there and keeps no log.
TEST(Selftest, out_of_source_build_from_another_folder_is_a_source_run) {
  const fs::path dir = gamecopy::fresh_dir("selftest_source");
  const fs::path program = gamecopy::source_copy(dir);
  const fs::path elsewhere = dir / "elsewhere";
  fs::create_directories(elsewhere);
  const std::string tag = "src" + std::to_string(::getpid());
  const fs::path out = dir / "out.txt";

  const int status =
      gamecopy::run(selftest(program, elsewhere, dir / "appdata", "QORVALE_HOURS=0.7 QORVALE_TAG=" + tag) +
                    " >" + quoted(out) + " 2>&1");
  const std::string log = gamecopy::read_or_empty(out);
  ASSERT_EQ(status, 0) << log;
  EXPECT_NE(log.find("[selftest] OK"), std::string::npos) << log;
  const fs::path src = dir / "src";
  const fs::path picture = src / "screenshots" / (tag + "_h00.7.png");
  ASSERT_TRUE(fs::exists(picture)) << log;
  expect_hud_text(util::png_load(picture), "out-of-source build");
  EXPECT_TRUE(fs::exists(src / "assets" / "generated" / "atlas.png"));
  EXPECT_FALSE(fs::exists(dir / "appdata")) << "a source run made the user folder";
  EXPECT_TRUE(empty_folder(elsewhere)) << "the working folder was written to";
  fs::remove_all(dir);
}

// A selftest that cannot run reports FAILED and exits 1.
TEST(Selftest, a_malformed_camera_fails_with_status_one) {
  const fs::path dir = gamecopy::fresh_dir("selftest_failed");
  const fs::path program = gamecopy::source_copy(dir);
  const fs::path out = dir / "out.txt";
  const int status = gamecopy::run("cd " + quoted(dir) + " && SDL_VIDEODRIVER=offscreen QORVALE_CAM=1,2 " +
                                   quoted(program) + " --selftest --world f --seed 3 --view-distance 4 " +
                                   "--win-size 96x54 >" + quoted(out) + " 2>&1");
  const std::string log = gamecopy::read_or_empty(out);
  EXPECT_EQ(status, 1) << log;
  EXPECT_NE(log.find("[selftest] FAILED: QORVALE_CAM must be five numbers"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(dir / "src" / "saves" / "f" / "LOCK.json")) << "the lock outlived the run";
  fs::remove_all(dir);
}

// Hours outside the day are refused as --hour refuses them, before any picture is taken (a
// huge one once named its picture with 309 digits and failed to write it).
TEST(Selftest, hours_outside_the_day_fail_with_status_one_and_take_no_picture) {
  const fs::path dir = gamecopy::fresh_dir("selftest_hours");
  const fs::path program = gamecopy::source_copy(dir);
  const fs::path out = dir / "out.txt";
  for (const char* hours : {"1e308", "-0.5", "10.5,24.01"}) {
    SCOPED_TRACE(hours);
    const int status = gamecopy::run(
        "cd " + quoted(dir) + " && SDL_VIDEODRIVER=offscreen QORVALE_HOURS=" + hours + " " + quoted(program) +
        " --selftest --world h --seed 3 --view-distance 4 --win-size 96x54 >" + quoted(out) + " 2>&1");
    const std::string log = gamecopy::read_or_empty(out);
    EXPECT_EQ(status, 1) << log;
    EXPECT_NE(log.find("[selftest] FAILED: QORVALE_HOURS must be hours of the day from 0 to 24"),
              std::string::npos)
        << log;
    const fs::path pictures = dir / "src" / "screenshots";
    EXPECT_TRUE(!fs::exists(pictures) || fs::is_empty(pictures)) << "a picture was taken";
  }
  fs::remove_all(dir);
}

}  // namespace
