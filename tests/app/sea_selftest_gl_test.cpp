#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/app/game_copies.h"
#include "util/fs.h"
#include "util/image.h"

namespace {
namespace fs = std::filesystem;

struct Rgb {
  double r = 0.0, g = 0.0, b = 0.0;
};

// Mean colour of the middle quarter of the picture.
Rgb centre_mean(const util::Image& img) {
  const auto px = img.samples8();
  const int ch = img.channels();
  double sum[3] = {0.0, 0.0, 0.0};
  long long n = 0;
  for (int y = img.height() * 3 / 8; y < img.height() * 5 / 8; ++y)
    for (int x = img.width() * 3 / 8; x < img.width() * 5 / 8; ++x, ++n)
      for (int c = 0; c < 3; ++c)
        sum[c] += px[(static_cast<std::size_t>(y) * img.width() + x) * ch + std::min(c, ch - 1)];
  return {sum[0] / n, sum[1] / n, sum[2] / n};
}

// The selftest's noon picture of the shallow sea off the spawn, with and without the sea plane,
// from the real game run as an installed copy in the test's folder.
TEST(SeaSelftest, sea_off_the_spawn_is_water_where_the_meshes_leave_the_seabed_bare) {
  const fs::path dir = gamecopy::fresh_dir("sea_selftest");
  const fs::path program = gamecopy::install_copy(dir / "program");
  ASSERT_FALSE(program.empty()) << "the install step failed";
  const fs::path user = dir / "Qorvale";

  const auto picture = [&](const std::string& tag, const std::string& env) {
    const std::string command = "cd '" + dir.string() + "' && LOCALAPPDATA='" + dir.string() + "' " + env +
                                " SDL_VIDEODRIVER=offscreen QORVALE_HOURS=12 QORVALE_TAG=" + tag +
                                " QORVALE_CAM=170,90,150,-58.5,-55 '" + program.string() +
                                "' --selftest --world sea --seed 1234 --view-distance 4 --win-size 320x180 "
                                "--selftest-frames 5";
    const int status = std::system(command.c_str());
    const std::string log = fs::exists(user / "qorvale.log") ? util::read_text(user / "qorvale.log") : "";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
    const fs::path path = user / "screenshots" / (tag + "_h12.0.png");
    EXPECT_TRUE(fs::exists(path)) << log;
    return fs::exists(path) ? centre_mean(util::png_load(path)) : Rgb{};
  };

  const Rgb bare = picture("nosea", "QORVALE_NO_OCEAN=1");
  const Rgb sea = picture("sea", "");
  // Without the plane the mesher's suppressed tops leave grey seabed; with it, water.
  EXPECT_LT(std::abs(bare.b - bare.r), 20.0) << bare.r << " " << bare.g << " " << bare.b;
  EXPECT_GT(sea.b, sea.r + 60.0) << sea.r << " " << sea.g << " " << sea.b;
  EXPECT_GT(sea.b, bare.b + 40.0);
  fs::remove_all(dir);
}

}  // namespace
