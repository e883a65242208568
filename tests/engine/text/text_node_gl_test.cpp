/*
 * Draws text offscreen through the real renderer and judges it by the pixels read back. Each test
 * loads a config page naming the default font before it makes any text, opens a window, hangs a
 * label under aspect2d, and lets shoot render the frame. In aspect2d the window's height spans 2
 * units, so a scale s gives lines of s × height / 2 pixels; the expected sizes follow from that.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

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
  // The window is twice as wide as high, so x runs from -2 to 2 and one unit is 32 pixels. The
  // text starts at column 64 + 16 = 80, clear of the left half.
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

// The bright runs along the columns of a picture's rows y0..y1: one per stem of thin text.
struct Stems {
  int runs = 0;
  int weakest_peak = 255;  // the dimmest of the runs' brightest pixels
};
// Takes the brightest red value of each column and joins neighbouring columns at or above the
// threshold into one run. With threshold 60, columns 0, 90, 210, 0, 100 give two runs and a
// weakest peak of 100. The threshold must be above 0, or no run would ever close. Without runs
// weakest_peak stays 255, so check runs as well.
Stems stems_in(const util::Image& shot, int y0, int y1, int threshold) {
  Stems s;
  int peak = 0;
  // Goes one column past the picture: that column counts as 0 and closes a run touching the right
  // edge. The x test in the inner loop keeps it from being read.
  for (int x = 0; x <= shot.width(); ++x) {
    int column = 0;
    for (int y = y0; x < shot.width() && y <= y1; ++y) column = std::max(column, int(shot.at(x, y, 0)));
    if (column >= threshold) {
      peak = std::max(peak, column);
    } else if (peak > 0) {
      ++s.runs;
      s.weakest_peak = std::min(s.weakest_peak, peak);
      peak = 0;
    }
  }
  return s;
}

TEST(TextNode, thin_stems_stay_whole_pixels_at_the_sizes_of_the_hud_and_menus) {
  config_pages().load_page("text-test", "text-default-font " + FONT);
  struct Case {
    int width, height;
    float scale;  // in aspect2d units: lines of scale × height / 2 pixels
    float nudge;  // a start between two pixels, in pixels
  };
  // The overlay's dim footer and notes, the credits' details and the HUD's small lines.
  for (const Case c :
       {Case{960, 540, 0.028f, 0.0f}, Case{960, 540, 0.03f, 0.37f}, Case{1280, 720, 0.03f, 0.5f},
        Case{1280, 720, 0.034f, 0.0f}, Case{1280, 720, 0.045f, 0.21f}}) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " scale " << c.scale);
    const auto output = testsupport::open_offscreen(c.width, c.height);
    MainOutput& out = *output;
    out.set_clear_color({0, 0, 0, 1});
    SceneRenderer r(out);
    NodePath label = make_text(r.aspect2d, "label", "l i l i l i");
    const float aspect = float(c.width) / float(c.height);
    label.set_scale(c.scale);
    // One pixel is 2 / height units, which turns the nudge from pixels into aspect2d units.
    label.set_pos(-aspect + 0.1f + c.nudge * 2.0f / float(c.height), 0.0f, 0.0f);
    const auto shot = testsupport::shoot(out);
    ASSERT_TRUE(shot);
    const int line = int(std::ceil(c.scale * float(c.height) / 2.0f));
    // Searches from one line above the middle row to a third of a line below: at 540 rows and
    // scale 0.028, line is 8 and the rows are 262 to 272. A stem split evenly over two columns
    // would peak near 128, enough to count as a run at 60 but failing the check for 200.
    const Stems s = stems_in(*shot, c.height / 2 - line, c.height / 2 + line / 3, 60);
    // An i's dot shares columns with its stem, so six letters make six runs.
    EXPECT_EQ(s.runs, 6) << "every l and i keeps a stem of its own";
    EXPECT_GE(s.weakest_peak, 200) << "and no stem fades between two pixels";
    EXPECT_EQ(text_of(label)->drawn_line_px(), Font::raster_line_px(c.scale * float(c.height) / 2.0f));
  }
  config_pages().remove_page("text-test");
}

TEST(TextNode, the_same_size_frame_after_frame_keeps_its_geometry_and_a_new_size_remakes_it) {
  config_pages().load_page("text-test", "text-default-font " + FONT);
  const auto output = testsupport::open_offscreen(320, 180);
  MainOutput& out = *output;
  SceneRenderer r(out);
  NodePath label = make_text(r.aspect2d, "label", "steady");
  label.set_scale(0.1f);
  ASSERT_TRUE(testsupport::shoot(out));
  // Taken after a first frame, so that the text has already been built for its drawn size: 0.1 ×
  // 180 / 2 = 9 pixels.
  const auto* first = text_of(label)->get_geom(0).get();
  ASSERT_TRUE(testsupport::shoot(out));
  EXPECT_EQ(text_of(label)->get_geom(0).get(), first) << "not rebuilt for an unchanged size";
  EXPECT_EQ(text_of(label)->drawn_line_px(), 9.0f);
  label.set_scale(0.2f);
  ASSERT_TRUE(testsupport::shoot(out));
  // The line size shows the remake, 0.2 × 180 / 2 = 18. Comparing pointers would not, since a new
  // geom may land on a freed address.
  EXPECT_EQ(text_of(label)->drawn_line_px(), 18.0f);
  config_pages().remove_page("text-test");
}

}  // namespace
}  // namespace engine
