/*
 * Opens a real SDL window from config text, renders one cleared frame and checks its centre pixel
 * and the window title.
 */
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/core/config_pages.h"
#include "engine/gfx/output.h"
#include "engine/gfx/screenshot.h"
#include "tests/support/gl_fixture.h"

namespace {

using engine::ConfigPages;
using engine::MainOutput;

// A window test: tools/test.sh runs it under xvfb-run; without a display it is skipped.
TEST(MainOutput, real_window_presents_a_cleared_frame) {
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  // The offscreen driver counts as no display even when DISPLAY is set. The null check comes first
  // because a std::string cannot be built from a null pointer.
  if (std::getenv("DISPLAY") == nullptr || (driver != nullptr && std::string(driver) == "offscreen")) {
    GTEST_SKIP() << "no display";
  }
  ConfigPages pages;
  pages.load_page("size", "win-size 80 60\nwindow-title Brindlefray\nsync-video 0");
  MainOutput out(pages);
  EXPECT_TRUE(out.is_window());
  EXPECT_NE(out.sdl_window(), nullptr);
  EXPECT_EQ(out.width(), 80);
  out.set_clear_color({0.0f, 1.0f, 0.0f, 1.0f});
  out.render_frame();
  const auto image = engine::screenshot(out);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(testsupport::rgba_at(*image, 40, 30), glm::ivec4(0, 255, 0, 255));
  EXPECT_STREQ(SDL_GetWindowTitle(out.sdl_window()), "Brindlefray");
  // The escaped bytes are the UTF-8 form of one round symbol, so this also checks that non-ASCII
  // titles survive.
  out.set_title("Brindlefray   \xe2\x97\x8f REC 0:01");
  EXPECT_STREQ(SDL_GetWindowTitle(out.sdl_window()), "Brindlefray   \xe2\x97\x8f REC 0:01");
}

}  // namespace
