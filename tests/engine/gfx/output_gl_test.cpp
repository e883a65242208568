/*
 * Draws frames into an offscreen MainOutput on a real GL driver and checks the pixels read back
 * from it. The tests share one path: open the output, set a clear colour or add hooks, call
 * render_frame, then take a screenshot. The read-back shows the last rendered frame, so
 * render_frame has to come first.
 */
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/config_pages.h"
#include "engine/gfx/output.h"
#include "engine/gfx/sample_counts.h"
#include "engine/gfx/screenshot.h"
#include "tests/support/gl_fixture.h"

namespace {

using engine::ConfigPages;
using engine::FrameStage;
using engine::MainOutput;

// Reads channels 0 to 3, so the image must have four. Returning them as one vector lets a single
// comparison check the whole pixel.
std::vector<int> pixel(const util::Image& image, int x, int y) {
  std::vector<int> out;
  for (int c = 0; c < 4; ++c) out.push_back(static_cast<int>(image.at(x, y, c)));
  return out;
}

TEST(MainOutput, offscreen_clear_reads_back_with_and_without_multisampling) {
  // GL cannot read pixels straight from a multisampled framebuffer, so the run with 4 samples also
  // covers the resolve before the read.
  for (int samples : {0, 4}) {
    const auto output = testsupport::open_offscreen(64, 48, samples);
    MainOutput& out = *output;
    EXPECT_FALSE(out.is_window());
    EXPECT_EQ(out.width(), 64);
    EXPECT_EQ(out.height(), 48);
    EXPECT_EQ(out.multisamples(), samples);
    out.set_clear_color({1.0f, 0.5f, 0.0f, 1.0f});
    out.render_frame();
    const auto image = engine::screenshot(out);
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->width(), 64);
    ASSERT_EQ(image->height(), 48);
    ASSERT_EQ(image->channels(), 4);
    // Two opposite corners and one inner pixel: (63, 47) is the last column and row of a 64 by 48
    // image.
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{63, 47}, std::pair{31, 20}}) {
      const auto p = pixel(*image, x, y);
      EXPECT_EQ(p[0], 255);
      // 0.5 * 255 is 127.5, which a driver may store as 127 or 128; 0 and 1 convert exactly.
      EXPECT_NEAR(p[1], 128, 1);
      EXPECT_EQ(p[2], 0);
      EXPECT_EQ(p[3], 255);
    }
  }
}

TEST(MainOutput, a_sample_count_the_driver_lacks_takes_the_nearest_it_offers) {
  const auto output = testsupport::open_offscreen(32, 32, 64);
  MainOutput& out = *output;
  const std::vector<int> offered = engine::offered_sample_counts(false);
  ASSERT_FALSE(offered.empty()) << "the test's driver offers multisampling";
  GLint max_samples = 0;
  // This query needs a current GL context, which the open output provides.
  glGetIntegerv(GL_MAX_SAMPLES, &max_samples);
  EXPECT_TRUE(std::is_sorted(offered.begin(), offered.end()));
  EXPECT_LE(offered.back(), max_samples);
  // Where the driver lacks 64 that is its largest count; and never none.
  EXPECT_EQ(out.multisamples(), max_samples < 64 ? offered.back() : 64);
  // The float colour of scene buffers is offered at least one count too.
  EXPECT_FALSE(engine::offered_sample_counts(true).empty());
  out.render_frame();
  EXPECT_TRUE(engine::screenshot(out).has_value());
}

TEST(MainOutput, hooks_run_by_stage_and_sort_and_draw_lands_top_first) {
  const auto output = testsupport::open_offscreen(40, 30);
  MainOutput& out = *output;
  std::vector<std::string> order;
  // The hooks are added in nearly the reverse of their running order, so the order seen can only
  // come from stage and sort. The returned handles must be kept, since a hook goes when its handle
  // does.
  auto end = out.add_hook(FrameStage::end, 0, [&] { order.push_back("end"); });
  auto late = out.add_hook(FrameStage::draw, 10, [&] { order.push_back("draw10"); });
  auto draw = out.add_hook(FrameStage::draw, 0, [&] {
    order.push_back("draw0");
    // Paint the top ten rows green; GL's origin is the bottom row.
    glEnable(GL_SCISSOR_TEST);
    // Rows 20 to 29 from the bottom of a 30-row frame are rows 0 to 9 of the image, which counts
    // from the top.
    glScissor(0, 20, 40, 10);
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // glClear obeys the scissor box, so leaving the test enabled could confine later clears to
    // these ten rows.
    glDisable(GL_SCISSOR_TEST);
  });
  // Sort 99 still runs first, because the stage is compared before the sort.
  auto begin = out.add_hook(FrameStage::begin, 99, [&] { order.push_back("begin"); });
  out.render_frame();
  EXPECT_EQ(order, (std::vector<std::string>{"begin", "draw0", "draw10", "end"}));
  const auto image = engine::screenshot(out);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(pixel(*image, 5, 2), (std::vector<int>{0, 255, 0, 255}));  // top row area
  EXPECT_EQ(pixel(*image, 5, 25), (std::vector<int>{0, 0, 0, 255}));   // bottom, cleared black

  order.clear();
  // A handle can end its hook in two ways: by reset, or by being moved into a local that is
  // destroyed at the closing brace.
  late.reset();
  { auto gone = std::move(begin); }
  out.render_frame();
  EXPECT_EQ(order, (std::vector<std::string>{"draw0", "end"}));
}

TEST(MainOutput, screenshot_png_round_trips_and_failures_are_detectable) {
  const auto output = testsupport::open_offscreen(16, 16);
  MainOutput& out = *output;
  // Pure blue would come back as red if saving or loading swapped the channel order.
  out.set_clear_color({0.0f, 0.0f, 1.0f, 1.0f});
  out.render_frame();
  const auto dir = std::filesystem::path(::testing::TempDir()) / "qorvale_screenshot_test";
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(engine::save_screenshot(out, dir / "shot.png"));
  const util::Image back = util::png_load(dir / "shot.png");
  EXPECT_EQ(back.width(), 16);
  EXPECT_EQ(pixel(back, 3, 3), (std::vector<int>{0, 0, 255, 255}));
  // The folder is not created for the caller; the save reports false.
  EXPECT_FALSE(engine::save_screenshot(out, dir / "missing-folder" / "shot.png"));
  std::filesystem::remove_all(dir);

  EXPECT_FALSE(engine::read_framebuffer(out.framebuffer(), 0, 16).has_value());
  // A framebuffer with no attachments is incomplete, so the read must return no image.
  GLuint incomplete = 0;
  glGenFramebuffers(1, &incomplete);
  EXPECT_FALSE(engine::read_framebuffer(incomplete, 16, 16).has_value());
  glDeleteFramebuffers(1, &incomplete);
}

}  // namespace
