#include <gtest/gtest.h>

#include "engine/core/config_pages.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/gfx/screenshot.h"
#include "engine/text/font.h"
#include "engine/text/text_node.h"
#include "tests/support/gl_fixture.h"

namespace engine {
namespace {

const std::string FONT = std::string(QORVALE_TEST_DATA) + "/../../assets/fonts/DejaVuSans.ttf";

TEST(TextNode, draws_visible_pixels_where_it_is_placed) {
  config_pages().load_page("text-test", "text-default-font " + FONT);
  const auto output = testsupport::open_offscreen(128, 64);
  MainOutput& out = *output;
  SceneRenderer r(out);
  NodePath label = make_text(r.aspect2d, "label", "IIII");
  text_of(label)->set_text_color({1, 1, 0, 1});
  label.set_scale(0.5f);
  label.set_pos(0.5f, 0, 0.2f);  // right half of the window, a little above the middle
  const auto shot = testsupport::shoot(out);
  ASSERT_TRUE(shot);
  int right = 0, left = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 128; ++x) {
      const bool yellow = shot->at(x, y, 0) > 128 && shot->at(x, y, 1) > 128 && shot->at(x, y, 2) < 64;
      if (yellow) (x >= 64 ? right : left)++;
    }
  EXPECT_GT(right, 20);
  EXPECT_EQ(left, 0);
  config_pages().remove_page("text-test");
}

}  // namespace
}  // namespace engine
