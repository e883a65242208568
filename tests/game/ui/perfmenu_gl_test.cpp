/*
 * Opens the performance menu over a grey offscreen scene, reads one frame back and checks pixel
 * colours at points given in aspect2d coordinates. One setting is changed in the shared SETTINGS
 * before the menu is built, so a single picture holds both a changed row and an unchanged one.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/core/config_pages.h"
#include "engine/core/events.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/gui/gui.h"
#include "engine/input/input.h"
#include "engine/text/font.h"
#include "game/ui/perfmenu.h"
#include "game/world/settings.h"
#include "tests/support/gl_fixture.h"

namespace qorvale {
namespace {

constexpr int W = 640, H = 360;
constexpr float ASPECT = static_cast<float>(W) / H;

// Window pixel of an aspect2d point.
int px(float x) { return static_cast<int>((x / ASPECT + 1.0f) / 2.0f * W); }
// z runs up while pixel rows run down, hence the flipped sign: z = 0.78 gives 0.22 / 2 * 360 =
// 39.6, cut to row 39.
int py(float z) { return static_cast<int>((1.0f - z) / 2.0f * H); }

TEST(PerfMenuGl, the_opened_panel_sits_in_place_with_a_changed_row_in_amber) {
  SETTINGS = nlohmann::ordered_json::object();
  SETTINGS["bloom"] = false;  // changed from the default: amber
  const auto output = testsupport::open_offscreen(W, H);
  engine::MainOutput& out = *output;
  out.set_clear_color({0.5f, 0.5f, 0.5f, 1.0f});
  engine::SceneRenderer scene(out);
  engine::Messenger messenger;
  engine::Input input(messenger, true);
  input.set_window_size(W, H);
  {
    engine::Gui gui(input, scene.render2d);
    gui.set_default_font(
        engine::Font::load(fmt::format("{}/../../assets/fonts/DejaVuSans.ttf", QORVALE_TEST_DATA)));
    PerfPeers peers;
    peers.gui = &gui;
    peers.aspect2d = scene.aspect2d;
    // Reports success without writing, so no settings file is touched.
    peers.save = [] { return true; };
    PerfMenu menu(std::move(peers));
    // The widgets are built at the first opening, so there is no panel to draw before this call.
    menu.toggle(true);
    const auto shot = testsupport::shoot(out);
    ASSERT_TRUE(shot);
    const auto at = [&](float x, float z) { return testsupport::rgba_at(*shot, px(x), py(z)); };

    // The panel's dark blue inside its edges; the clear colour just outside them.
    for (const auto& [x, z] : {std::pair{-1.3f, 0.0f}, {1.3f, 0.0f}, {0.0f, 0.78f}, {0.0f, -0.7f}}) {
      const glm::ivec4 c = at(x, z);
      EXPECT_LT(c.r, 40) << x << "," << z;
      EXPECT_GT(c.b, c.r) << x << "," << z;
    }
    // These points lie 0.06 to 0.08 beyond the ones above, so each pair brackets one edge of the
    // panel. The clear colour 0.5 reads back as about 128 of 255.
    for (const auto& [x, z] : {std::pair{-1.38f, 0.0f}, {1.38f, 0.0f}, {0.0f, 0.84f}, {0.0f, -0.76f}}) {
      const glm::ivec4 c = at(x, z);
      EXPECT_NEAR(c.r, 128, 12) << x << "," << z;
      EXPECT_NEAR(c.b, 128, 12) << x << "," << z;
    }

    // Bloom (column 1, row 8) is amber; ambient occlusion below it keeps the plain colour.
    // Sampled near the buttons' right ends, clear of their text.
    const float bloom_z = 0.47f - 0.068f * 8, ssao_z = 0.47f - 0.068f * 9;
    // x = 1.04 falls in pixel column 507. Rows are 0.068 apart, about 12 pixels, so the two
    // samples land on pixel rows 192 and 204.
    const glm::ivec4 amber = at(0.77f + 0.27f, bloom_z + 0.005f);
    const glm::ivec4 plain = at(0.77f + 0.27f, ssao_z + 0.005f);
    EXPECT_GT(amber.r, amber.b + 30) << amber.r << " " << amber.g << " " << amber.b;
    EXPECT_GT(amber.r, 60);
    EXPECT_GT(plain.b, plain.r) << plain.r << " " << plain.g << " " << plain.b;
    EXPECT_EQ(menu.buttons.at("bloom").text(), "OFF");
    menu.destroy();
  }
  // SETTINGS is global, so it is emptied again for the next test in this process.
  SETTINGS = nlohmann::ordered_json::object();
}

}  // namespace
}  // namespace qorvale
