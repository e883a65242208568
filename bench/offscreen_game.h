#pragma once

// The whole game for a benchmark: the test folders made afresh under `dir`, an offscreen window
// of the given size with no sound, and the world "bench" at noon on `seed`. A benchmark sets
// what else it needs in ARGS before it makes its Qorvale.

#include <filesystem>
#include <string>
#include <string_view>

#include "engine/core/config_pages.h"
#include "game/app/args.h"
#include "game/world/config.h"
#include "tests/game/app/app_folders.h"

inline void prepare_offscreen_game(const std::filesystem::path& dir, int seed, int width, int height,
                                   std::string_view extra_config = "") {
  using namespace qorvale;
  std::filesystem::remove_all(dir);
  testing_support::install_test_folders(dir);
  engine::config_pages().load_page(
      "bench", "window-type offscreen\nwin-size " + std::to_string(width) + " " + std::to_string(height) +
                   "\nsync-video 0\naudio-library-name null\n" + std::string(extra_config) +
                   "text-default-font " + (ASSETS / "fonts" / "DejaVuSans.ttf").string());
  ARGS = Args{};
  ARGS.world = "bench";
  ARGS.seed = seed;
  ARGS.hour = 12.0;
  ARGS.offscreen = true;
  ARGS.no_music = true;
}
