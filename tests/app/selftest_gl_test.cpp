#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "util/fs.h"
#include "util/image.h"

namespace {
namespace fs = std::filesystem;

struct Rgb {
  double r = 0.0, g = 0.0, b = 0.0;
  double level() const { return (r + g + b) / 3.0; }
};

// Mean colour over rows [y0, y1) of the picture (row 0 at the top).
Rgb mean_colour(const util::Image& img, int y0, int y1) {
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

// The real game's selftest, run as an installed copy so that its saves, generated images and
// pictures all land in the test's folder rather than the source tree.
TEST(Selftest, renders_the_world_at_two_hours_and_exits_cleanly) {
  const fs::path dir = fs::temp_directory_path() / ("qorvale_selftest_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "program");
  const fs::path program = dir / "program" / "qorvale";
  fs::copy_file(QORVALE_GAME_PROGRAM, program);
  fs::create_directory_symlink(QORVALE_ASSETS, dir / "program" / "assets");

  const std::string command =
      "cd '" + dir.string() + "' && LOCALAPPDATA='" + dir.string() +
      "' SDL_VIDEODRIVER=offscreen QORVALE_HOURS=10.5,19.2 QORVALE_CAM=8.5,8.5,175,90,-20 '" +
      program.string() +
      "' --selftest --world selftest_w --seed 1234 --view-distance 4 --win-size 320x180 "
      "--selftest-frames 5";
  const int status = std::system(command.c_str());
  const fs::path user = dir / "Qorvale";
  const std::string log = fs::exists(user / "qorvale.log") ? util::read_text(user / "qorvale.log") : "";
  ASSERT_TRUE(WIFEXITED(status)) << log;
  ASSERT_EQ(WEXITSTATUS(status), 0) << log;
  EXPECT_NE(log.find("[selftest] OK"), std::string::npos) << log;

  const fs::path noon_path = user / "screenshots" / "selftest_h10.5.png";
  const fs::path evening_path = user / "screenshots" / "selftest_h19.2.png";
  ASSERT_TRUE(fs::exists(noon_path)) << log;
  ASSERT_TRUE(fs::exists(evening_path)) << log;
  const util::Image noon = util::png_load(noon_path);
  const util::Image evening = util::png_load(evening_path);
  EXPECT_EQ(noon.width(), 320);
  EXPECT_EQ(noon.height(), 180);
  // The top of the noon picture is bright blue sky; its lower part is terrain, which is not
  // (grass and soil are greener or redder than they are blue); the evening is darker.
  const Rgb sky = mean_colour(noon, 0, 30);
  const Rgb ground = mean_colour(noon, 120, 170);
  EXPECT_GT(sky.level(), 120.0) << sky.r << " " << sky.g << " " << sky.b;
  EXPECT_GT(sky.b, sky.r + 8.0) << sky.r << " " << sky.g << " " << sky.b;
  EXPECT_GT(ground.level(), 10.0);
  EXPECT_LT(ground.b, std::max(ground.r, ground.g)) << ground.r << " " << ground.g << " " << ground.b;
  EXPECT_LT(mean_colour(evening, 0, 180).level(), mean_colour(noon, 0, 180).level());
  // The selftest never saves the world.
  EXPECT_FALSE(fs::exists(user / "saves" / "selftest_w" / "meta.json"));
  fs::remove_all(dir);
}

}  // namespace
