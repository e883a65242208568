#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "engine/core/clock.h"
#include "engine/core/config_pages.h"
#include "engine/gfx/output.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/gfx/screenshot.h"
#include "game/env/daynight.h"
#include "game/ui/hud.h"
#include "game/world/blocks.h"
#include "tests/support/gl_fixture.h"
#include "util/image.h"

namespace qorvale {
namespace {

const std::string FONT = std::string(QORVALE_TEST_DATA) + "/../../assets/fonts/DejaVuSans.ttf";
constexpr int W = 640, H = 360;
constexpr float ASPECT = static_cast<float>(W) / H;

// Window pixel of an aspect2d point.
int px(float x) { return static_cast<int>((x / ASPECT + 1.0f) / 2.0f * W); }
int py(float z) { return static_cast<int>((1.0f - z) / 2.0f * H); }

TEST(HudGl, hotbar_icons_hearts_and_clock_are_drawn_where_they_belong) {
  engine::config_pages().load_page("hud-gl", "text-default-font " + FONT);
  const auto dir = std::filesystem::temp_directory_path() / ("qor_hud_gl_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  util::Image green(16, 16, 4);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      green.set(x, y, 1, 255);
      green.set(x, y, 3, 255);
    }
  const std::string name = HOTBAR().at(0);
  util::png_save(dir / (name + ".png"), green);

  const auto output = testsupport::open_offscreen(W, H);
  engine::MainOutput& out = *output;
  out.set_clear_color({0, 0, 0, 1});
  engine::SceneRenderer scene(out);
  engine::Clock clock{[] { return 0.0; }};
  {
    Hud hud(scene.aspect2d, scene.render2d, clock, dir, dir / "weapons");
    hud.update_hotbar(std::vector<int>{block_id(name)});
    hud.loading_done();
    DayNight dn(EnvPipeline{}, DayNightPeers{}, 12.0);
    hud.update(0.016, dn, {});
    const auto shot = testsupport::shoot(out);
    ASSERT_TRUE(shot);
    auto at = [&](int x, int y, int c) { return static_cast<int>(shot->at(x, y, c)); };

    // The single icon sits in the middle of a one-slot bar: x = 0.
    const int ix = px(0.0f), iy = py(-0.9f);
    EXPECT_GT(at(ix, iy, 1), 200);
    EXPECT_LT(at(ix, iy, 0), 60);
    // The first slot (no icon there, under the selection frame) is grey, not green.
    const int sx = px(-0.64f), sy = py(-0.9f);
    EXPECT_LT(at(sx, sy, 1), 150);
    EXPECT_NEAR(at(sx, sy, 1), at(sx, sy, 0), 20);
    EXPECT_GT(at(sx, sy, 1), 20);

    // Every heart is a red diamond at its own x.
    for (int i = 0; i < 10; ++i) {
      const int hx = px(-0.72f + 0.028f + 0.052f * i), hy = py(-0.795f);
      int red = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (at(hx + dx, hy + dy, 0) > 150 && at(hx + dx, hy + dy, 1) < 80) ++red;
      EXPECT_GE(red, 4) << "heart " << i;
    }

    // The clock line: light text in the top-right corner, ending at its right-aligned x.
    int lit = 0, beyond = 0;
    for (int y = 0; y < py(0.93f) + 2; ++y)
      for (int x = px(1.2f); x < W; ++x) {
        const bool on = at(x, y, 0) > 120 && at(x, y, 1) > 120 && at(x, y, 2) > 120;
        if (on) (x <= px(1.68f) + 1 ? lit : beyond)++;
      }
    EXPECT_GT(lit, 30);
    EXPECT_EQ(beyond, 0);
  }
  engine::config_pages().remove_page("hud-gl");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qorvale
