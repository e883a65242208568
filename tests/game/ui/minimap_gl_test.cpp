/*
 * Renders one real offscreen frame of the minimap and checks single pixels of it: map orientation,
 * frame, clear colour and arrow. A map folder with one painted tile is written first, because the
 * map reads it when built; updates then run until the canvas exists, and only after that is the
 * frame shot. Sample points are given in the widget's own anchor units and turned into window
 * pixels by the two helpers.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/core/config_pages.h"
#include "engine/gfx/scene_renderer.h"
#include "game/ui/minimap.h"
#include "tests/game/ui/minimap_fixture.h"
#include "tests/game/world/world_test_fixture.h"
#include "tests/support/gl_fixture.h"

namespace qorvale::testing {
namespace {

constexpr int W = 640, H = 360;
constexpr float ASPECT = float(W) / H;

// Window pixel of a point given in the bottom-left anchor's units.
int px(double x) { return int(((x - ASPECT) / ASPECT + 1.0) / 2.0 * W); }
// Heights run from 0 at the bottom to 2 at the top while pixel rows run downwards, so this comes
// to (2 - z) * 180: z = 0.5 is row 270.
int py(double z) { return int((1.0 - (z - 1.0)) / 2.0 * H); }

using MinimapGl = WorldTest;

TEST_F(MinimapGl, the_card_shows_a_tiles_north_west_corner_at_its_top_left_under_the_arrow) {
  engine::config_pages().load_page("minimap-gl", "text-default-font " + std::string(QORVALE_TEST_DATA) +
                                                     "/../../assets/fonts/DejaVuSans.ttf");
  const auto output = testsupport::open_offscreen(W, H);
  engine::MainOutput& out = *output;
  out.set_clear_color({0.5f, 0.5f, 0.5f, 1.0f});
  engine::SceneRenderer scene(out);
  World world("w", 7);
  const auto folder = root / "maps" / "w";
  // The level is a 2 x 2 grid, but the 256-pixel view stays inside tile 0_0, so that is the one
  // tile needed.
  write_manifest(folder, manifest_of({square_level("a", 0, 0, 1024, 2)}));
  // Red, with a yellow north-west quarter of 64 level pixels.
  util::Image tile(512, 512, 3);
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 512; ++x) {
      const bool corner = x < 64 && y < 64;
      tile.set(x, y, 0, 220);
      tile.set(x, y, 1, corner ? 220 : 0);
      tile.set(x, y, 2, 0);
    }
  std::filesystem::create_directories(folder / "a");
  util::png_save(folder / "a" / "0_0.png", tile, 1);

  MinimapPeers p;
  p.anchor = scene.anchor("a2dBottomLeft");
  p.map_folder = folder;
  // The view's north-west corner at level pixel (0, 0).
  p.player_pos = [] { return glm::dvec3(128.0, 1024.0 - 128.0, 2.0); };
  p.player_heading = [] { return 0.0; };
  Minimap map(std::move(p), world);
  ASSERT_TRUE(map.available);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  map.update(0.0);
  // The canvas turns up during a later update, so the loop keeps calling it; the deadline turns a
  // bake that does not land into a failure instead of a hang.
  while (!map.canvas && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    map.update(0.0);
  }
  ASSERT_TRUE(map.canvas);
  const auto shot = testsupport::shoot(out);
  ASSERT_TRUE(shot);
  const auto at = [&](double x, double z) { return testsupport::rgba_at(*shot, px(x), py(z)); };

  // The card is 256 level pixels across, so a `step` is one level pixel. The three map samples
  // fall at (3, 3), (253, 3) and (3, 156), and only the first is within the yellow 64.
  const double m = MINIMAP_MARGIN, S = MINIMAP_SIZE, step = S / 256.0;
  const glm::ivec4 nw = at(m + 3 * step, m + S - 3 * step);
  EXPECT_GT(nw.r, 180);
  EXPECT_GT(nw.g, 180) << "yellow: the tile's north-west corner";
  const glm::ivec4 ne = at(m + S - 3 * step, m + S - 3 * step);
  EXPECT_GT(ne.r, 180);
  EXPECT_LT(ne.g, 40) << "red east of it";
  const glm::ivec4 sw = at(m + 3 * step, m + 100 * step);
  EXPECT_GT(sw.r, 180);
  EXPECT_LT(sw.g, 40) << "red south of it";
  const glm::ivec4 frame = at(m - 0.006, m + S / 2.0);
  EXPECT_LT(frame.r, 40) << "the dark frame";
  const glm::ivec4 outside = at(m - 0.03, m + S / 2.0);
  EXPECT_NEAR(outside.r, 128, 8) << "the clear colour beyond the frame";

  // The arrow, tip up (north) at heading 0: blue inside, white towards its tip.
  const double c = m + S / 2.0;
  const glm::ivec4 blue = at(c, c + 0.012);
  EXPECT_GT(blue.b, 200);
  EXPECT_LT(blue.r, 80);
  const glm::ivec4 tip = at(c, c + 0.046);
  EXPECT_GT(tip.r, 200);
  EXPECT_GT(tip.g, 200);
  EXPECT_GT(tip.b, 200);
  // The map goes while the scene that owns its anchor is still alive, and the font page is taken
  // out again for later tests.
  map.destroy();
  engine::config_pages().remove_page("minimap-gl");
}

}  // namespace
}  // namespace qorvale::testing
