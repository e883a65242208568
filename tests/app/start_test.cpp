/*
 * Tests the two steps that take a command line to engine settings: parse_args turns argv into
 * either Args or a message with an exit status, and engine_config_lines turns Args and a few
 * settings into an ordered list of text lines. Good input goes through one helper that unwraps the
 * Args, while bad input and help call the parser directly because they need its status and
 * message. The configuration tests fill in Args by hand, so they do not depend on parsing.
 */
#include "app/start.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {
using qorvale::Args;
using qorvale::engine_config_lines;
using qorvale::parse_args;
using Lines = std::vector<std::string>;
// A fixed folder, so the font line expected below is the same on every machine.
const std::filesystem::path ASSETS = "/q/assets";

// Puts the program name in front, as parse_args expects it at index 0. A refused command line is
// recorded as a failure and default Args are returned, so the caller's checks still run without
// reading an empty optional.
Args parsed(std::vector<std::string> argv) {
  argv.insert(argv.begin(), "qorvale");
  auto result = parse_args(argv);
  EXPECT_TRUE(result.args.has_value()) << result.message;
  return result.args.value_or(Args{});
}

TEST(StartArgs, unset_options_keep_their_defaults_and_given_ones_are_read) {
  const Args none = parsed({});
  EXPECT_FALSE(none.world);
  EXPECT_EQ(none.win_size, "1600x900");
  EXPECT_EQ(none.selftest_frames, 45);
  EXPECT_FALSE(none.view_distance);

  const Args a =
      parsed({"--world", "demo", "--seed", "-9223372036854775808", "--new", "--hour", "6.5",
              "--view-distance", "8", "--api-port", "8765", "--selftest", "--selftest-frames", "3"});
  EXPECT_EQ(a.world, "demo");
  // The lowest 64-bit value: its magnitude is one more than INT64_MAX, so reading the digits first
  // and negating afterwards would overflow. Its leading minus must not be taken for an option
  // either.
  EXPECT_EQ(a.seed, INT64_MIN);
  EXPECT_TRUE(a.new_world);
  EXPECT_EQ(a.hour, 6.5);
  EXPECT_EQ(a.view_distance, 8);
  EXPECT_EQ(a.api_port, 8765);
  EXPECT_TRUE(a.selftest);
  EXPECT_EQ(a.selftest_frames, 3);
  // An explicit zero tests false, just like the option left out.
  EXPECT_FALSE(parsed({"--view-distance", "0"}).view_distance);
}

TEST(StartArgs, bad_options_exit_with_status_two_and_usage) {
  // Each row starts with its option, because the checks below look for argv[1] in the error. Texts
  // such as nan, inf and 1e308 can be read as floating-point numbers, so the hour needs a range
  // check as well; 9223372036854775808 is one past INT64_MAX, and 12abc has a valid number only as
  // its start.
  const std::vector<std::vector<std::string>> bad = {
      {"--win-size", "1280"},
      {"--win-size", "1x2x3"},
      {"--hour", "nan"},
      {"--hour", "inf"},
      {"--hour", "noon"},
      {"--hour", "1e308"},
      {"--hour", "-1"},
      {"--seed", "9223372036854775808"},
      {"--seed", "12abc"},
      {"--view-distance", "far"},
      {"--bogus"},
      {"--api-port", "99999999999"},
  };
  for (auto argv : bad) {
    argv.insert(argv.begin(), "qorvale");
    const auto result = parse_args(argv);
    EXPECT_FALSE(result.args.has_value()) << argv[1];
    EXPECT_EQ(result.exit_status, 2) << argv[1];
    EXPECT_NE(result.message.find("Usage"), std::string::npos) << argv[1];
    // The error comes first, before the usage that would push it out of sight.
    EXPECT_TRUE(result.message.starts_with("qorvale: error: ")) << result.message;
    // Only the first line is searched, since the usage below it can name the option too.
    EXPECT_NE(result.message.substr(0, result.message.find('\n')).find(argv[1]), std::string::npos)
        << result.message;
  }
}

TEST(StartArgs, help_lists_option_texts) {
  const auto result = parse_args({"qorvale", "--help"});
  EXPECT_EQ(result.exit_status, 0);
  for (const char* text :
       {"Qorvale", "save-folder name (omit for the in-game world-select menu)",
        "ignore any saved state for this world name", "starting time of day (0-24)",
        "enable screen-space ambient occlusion", "offscreen: render screenshots at several hours, then exit",
        "run the normal game loop without a window (the shoot verb boots this way)",
        "serve the live AI Build API on 127.0.0.1:<port>"}) {
    EXPECT_NE(result.message.find(text), std::string::npos) << text;
  }
}

// Compares whole lines, so a different value or a longer key does not count as a match.
bool has(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(EngineConfigLines, full_order_for_a_windowed_source_tree_run) {
  // Compared as a whole list, so an added, dropped or moved line fails. The sample count 4 appears
  // only in multisamples, while framebuffer-multisample is a plain 1.
  const Lines expected = {"win-size 1600 900",
                          "window-title Brindlefray",
                          "icon-filename",
                          "sync-video #t",
                          "framebuffer-hardware #t",
                          "depth-bits 24",
                          "color-bits 8 8 8",
                          "alpha-bits 8",
                          "textures-power-2 none",
                          "texture-anisotropic-degree 8",
                          "framebuffer-multisample 1",
                          "multisamples 4",
                          "gl-version 3 2",
                          "audio-library-name p3openal_audio",
                          "text-default-font /q/assets/fonts/DejaVuSans.ttf"};
  EXPECT_EQ(engine_config_lines(Args{}, false, 4, true, ASSETS), expected);
  const Lines installed = engine_config_lines(Args{}, true, 4, true, ASSETS);
  // Stops the test before the indexing below could run past the end.
  ASSERT_GE(installed.size(), 2u);
  EXPECT_EQ(installed[0], "load-display pandagl");
  EXPECT_EQ(installed[1], "notify-level warning");
}

TEST(EngineConfigLines, offscreen_vsync_msaa_size_and_fullscreen_options_shape_the_lines) {
  struct Case {
    const char* name;
    Args args;
    int msaa;
    bool vsync;
    Lines present;
    Lines absent;
  };
  Args selftest;
  selftest.selftest = true;
  Args offscreen;
  offscreen.offscreen = true;
  Args no_vsync;
  no_vsync.no_vsync = true;
  Args upper;
  upper.win_size = "1280X720";
  Args full;
  full.fullscreen = true;
  // The selftest row does not list "sync-video #t" as absent, because that line stays in the list
  // and is overridden later; no_vsync replaces it instead.
  const std::vector<Case> cases = {
      {"selftest",
       selftest,
       4,
       true,
       {"window-type offscreen", "sync-video 0", "audio-library-name null"},
       {"audio-library-name p3openal_audio"}},
      {"offscreen", offscreen, 4, true, {"window-type offscreen", "audio-library-name null"}, {}},
      {"no-vsync beats settings", no_vsync, 4, true, {"sync-video 0"}, {"sync-video #t"}},
      {"msaa 0", Args{}, 0, true, {"framebuffer-multisample 0", "multisamples 0"}, {}},
      {"upper-case X", upper, 4, true, {"win-size 1280 720"}, {}},
      {"fullscreen", full, 4, true, {"fullscreen #t"}, {"window-type offscreen"}},
      {"vsync off in settings", Args{}, 8, false, {"sync-video 0", "multisamples 8"}, {}},
  };
  for (const auto& c : cases) {
    const Lines lines = engine_config_lines(c.args, false, c.msaa, c.vsync, ASSETS);
    for (const auto& l : c.present) EXPECT_TRUE(has(lines, l)) << c.name << ": " << l;
    for (const auto& l : c.absent) EXPECT_FALSE(has(lines, l)) << c.name << ": " << l;
  }
  // The offscreen override comes after the vsync line so that it wins.
  const Lines s = engine_config_lines(selftest, false, 4, true, ASSETS);
  // A missing "sync-video 0" would give end() and still compare as later, so this relies on the
  // selftest row having shown that the line is present.
  EXPECT_LT(std::find(s.begin(), s.end(), "sync-video #t"), std::find(s.begin(), s.end(), "sync-video 0"));
}

}  // namespace
