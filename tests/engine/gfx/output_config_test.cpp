/*
 * Loads start-script lines into ConfigPages and checks the settings and warnings that
 * read_output_config derives from them. One test reads the usual lines, then adds two more to the
 * same pages and reads again. The other runs a table of size and sample values, with fresh pages
 * for each row so that lines from one row cannot override another's.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/core/config_pages.h"
#include "engine/gfx/context.h"

namespace {

using engine::ConfigPages;
using engine::OutputConfig;
using engine::read_output_config;

// The start script's lines, each a page of its own, as the game writes them.
void game_lines(ConfigPages& pages, const std::string& size, const std::string& msaa) {
  // Multisampling is switched on for every msaa text except "0", so "many" and "-2" still reach
  // the sample count as bad values.
  for (const std::string& line :
       {"win-size " + size, std::string("window-title Brindlefray"), std::string("icon-filename"),
        std::string("sync-video #t"), std::string("framebuffer-hardware #t"), std::string("depth-bits 24"),
        std::string("color-bits 8 8 8"), std::string("alpha-bits 8"), std::string("notify-level warning"),
        "framebuffer-multisample " + std::string(msaa == "0" ? "0" : "1"), "multisamples " + msaa,
        std::string("gl-version 3 2")}) {
    pages.load_page("line", line);
  }
}

TEST(OutputConfig, reads_the_game_lines) {
  ConfigPages pages;
  game_lines(pages, "1280 720", "4");
  OutputConfig c = read_output_config(pages);
  EXPECT_EQ(c.width, 1280);
  EXPECT_EQ(c.height, 720);
  EXPECT_EQ(c.title, "Brindlefray");
  EXPECT_TRUE(c.vsync);
  EXPECT_FALSE(c.offscreen);
  EXPECT_FALSE(c.fullscreen);
  EXPECT_TRUE(c.depth);
  EXPECT_EQ(c.multisamples, 4);
  EXPECT_EQ(c.gl_major * 10 + c.gl_minor, 33);  // 3.2 is a minimum; 3.3 core is asked for
  EXPECT_TRUE(c.warnings.empty());

  // Later lines win: the offscreen run turns vsync off and asks for no window.
  pages.load_page("line", "window-type offscreen");
  // The first read took "#t" for true; this one takes "0" for false.
  pages.load_page("line", "sync-video 0");
  c = read_output_config(pages);
  EXPECT_TRUE(c.offscreen);
  EXPECT_FALSE(c.vsync);
}

TEST(OutputConfig, unusable_values_fall_back_with_one_line) {
  struct Case {
    std::string size;
    std::string msaa;
    int width, height, samples;
    std::size_t warnings;
  };
  // A bad size falls back as a pair: "0 720" gives 1600 by 900, not 1600 by 720. The width limit
  // lies between 8192, accepted, and 8193. A bad sample count gives 0 with a warning, while a
  // plain "0" gives 0 without one.
  const Case cases[] = {
      {"abc 720", "4", 1600, 900, 4, 1},    {"0 720", "4", 1600, 900, 4, 1},
      {"-1280 720", "4", 1600, 900, 4, 1},  {"99999 720", "4", 1600, 900, 4, 1},
      {"8192 4320", "4", 8192, 4320, 4, 0}, {"8193 720", "4", 1600, 900, 4, 1},
      {"1280", "4", 1600, 900, 4, 1},       {"1280 720 3", "4", 1600, 900, 4, 1},
      {"1280 720", "0", 1280, 720, 0, 0},   {"1280 720", "many", 1280, 720, 0, 1},
      {"1280 720", "-2", 1280, 720, 0, 1},  {"1280x 720", "8", 1600, 900, 8, 1},
  };
  for (const auto& k : cases) {
    ConfigPages pages;
    game_lines(pages, k.size, k.msaa);
    const OutputConfig c = read_output_config(pages);
    EXPECT_EQ(c.width, k.width) << k.size;
    EXPECT_EQ(c.height, k.height) << k.size;
    EXPECT_EQ(c.multisamples, k.samples) << k.msaa;
    EXPECT_EQ(c.warnings.size(), k.warnings) << k.size << " / " << k.msaa;
  }
}

}  // namespace
