// Deterministic mutation fuzzing of the files behind the game's panels: the settings file as
// the performance knobs read it, and the minimap's map folder (its manifest and its tiles).
// Each mutation is refused or read into values the game can use, never a crash.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "game/ui/knobs.h"
#include "game/ui/minimap_bake.h"
#include "game/world/config.h"
#include "game/world/config_ui.h"
#include "game/world/settings.h"
#include "tests/game/ui/minimap_fixture.h"
#include "tests/support/console_capture.h"
#include "tests/support/fuzz_mutator.h"
#include "util/fs.h"
#include "util/image.h"
#include "util/json.h"

namespace qorvale::testing {
namespace {

namespace fs = std::filesystem;

// A fixed seed repeats the same mutations on each run, so a failure can be reproduced; the map
// test adds one to get a different sequence.
constexpr std::uint32_t UI_SEED = 20261219;

class HostileUiFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // folders. A folder left behind under the same name is cleared first.
    dir = fs::temp_directory_path() / ("qorvale_ui_fuzz_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(HostileUiFiles, mutated_settings_give_every_knob_one_of_its_values_and_apply_cleanly) {
  util::Json seed_doc = util::Json::object();
  // Live knobs are left out of the seed and are skipped again when the values are checked.
  for (const Knob& k : KNOBS())
    if (!k.live) seed_doc[k.name] = k.options.back().first;
  const Bytes seed = util::dumps(seed_doc, 1);
  // Every system present, so that each applier converts the value it is given.
  int pushed = 0;
  KnobSystems systems;
  systems.view_distance = [] { return 8; };
  systems.set_view_distance = [&](int) { ++pushed; };
  systems.set_flora_style = [&](FloraStyle) { ++pushed; };
  systems.set_shadows = systems.set_block_lights = systems.set_animals = systems.set_weather_fx =
      systems.set_horizon_ring = systems.set_ocean_visible = systems.set_bloom = systems.set_ssao =
          systems.set_lens_flare = systems.set_door_markers = systems.set_minimap =
              systems.set_interiors = [&](bool) { ++pushed; };
  systems.set_shadow_filter_size = systems.set_traffic_budget = [&](int) { ++pushed; };
  systems.set_minimap_size = [&](const std::string&) { ++pushed; };
  systems.set_minimap_layer = [&](const std::string&, bool) { ++pushed; };

  // Loading and applying settings can change these globals, so they are put back at the end. A
  // failed ASSERT inside the callback returns from the callback alone, so it does not skip the
  // restore.
  const util::Json saved = SETTINGS;
  const long long msaa = MSAA;
  const bool vsync = VSYNC;
  const fs::path file = dir / "settings.json";
  testsupport::ConsoleCapture console;
  Mutator mutate(UI_SEED);
  for (int i = 0; i < 1200; ++i) {
    // Odd rounds damage raw bytes and can break the syntax. Even rounds change values in the
    // parsed document and write it out again, so the damage gets past the parser to the code that
    // reads the knobs.
    const Bytes text = i % 2 ? mutate(seed) : util::dumps(mutate_value(util::loads(seed), mutate), 1);
    util::atomic_write(file, std::string_view(text), false);
    // Without this, a value loaded in an earlier round could stand in for one that this round's
    // file lacks.
    SETTINGS = util::Json::object();
    refuse_or_accept(
        [&] {
          load_settings_from(file, true);
          for (const Knob& k : KNOBS()) {
            if (k.live) continue;
            const KnobValue v = value_of(systems, k);
            ASSERT_TRUE(k.valid(v) || v == k.default_value)
                << k.name << " = " << v.dump() << " from " << text;
            // The index must fall within the options even when the knob fell back to its default.
            ASSERT_LT(k.index_of(v), k.options.size());
          }
          apply_all(systems);
        },
        text);
  }
  // If every file were refused before apply_all, the checks above would prove nothing; this shows
  // that values did reach the systems.
  EXPECT_GT(pushed, 0);
  // A failure to apply a value is looked for in the console output, since it need not surface as
  // an exception.
  EXPECT_EQ(console.count("could not apply"), 0) << console.text();
  SETTINGS = saved;
  MSAA = msaa;
  VSYNC = vsync;
}

TEST_F(HostileUiFiles, mutated_map_folders_are_refused_or_baked_whole) {
  const int tile = 16;
  const util::Json manifest = manifest_of(
      {square_level("a", 0, 0, 2 * tile, 2), square_level("b", -64, -64, 4 * tile * 4, 4, 4.0)}, tile);
  const Bytes seed = util::dumps(manifest, 1);
  for (int c = 0; c < 2; ++c)
    for (int r = 0; r < 2; ++r)
      write_tile(dir, "a", c, r, tile, {std::uint8_t(40 * c), std::uint8_t(40 * r), 9});
  // Level b gets a single tile on disk, so a bake there can also run into tiles that are absent.
  write_tile(dir, "b", 1, 1, tile, {1, 2, 3});
  const fs::path tile_file = dir / "a" / "0_0.png";
  const Bytes good_tile = util::read_text(tile_file);
  util::atomic_write(dir / "manifest.json", std::string_view(seed), false);
  // The undamaged folder must be readable, or later refusals would say nothing about the
  // mutations.
  ASSERT_TRUE(read_map_folder(dir));

  Mutator mutate(UI_SEED + 1);
  int baked = 0;
  for (int i = 0; i < 600; ++i) {
    // Two cases in three damage the manifest, the third a tile under the sound manifest.
    Bytes text = seed, tile_bytes = good_tile;
    // Remainder 0 changes values in the manifest, 1 its raw bytes and 2 the tile. Both files are
    // rewritten each round, which also repairs the one damaged before.
    if (i % 3 == 2)
      tile_bytes = mutate(good_tile);
    else
      text = i % 3 ? mutate(seed) : util::dumps(mutate_value(manifest, mutate), 1);
    util::atomic_write(dir / "manifest.json", std::string_view(text), false);
    util::atomic_write(tile_file, std::string_view(tile_bytes), false);
    refuse_or_accept(
        [&] {
          const auto map = read_map_folder(dir);
          // Returning no map counts as a refusal, which is a valid outcome.
          if (!map) return;
          // A new cache for each round keeps tiles decoded earlier from hiding the damaged one.
          TileCache cache(*map);
          // One point lies near the origin and the other a billion units away, which strains the
          // level choice and the pixel conversion.
          for (const auto& [wx, wy] : {std::pair{5.0, 7.0}, std::pair{-1.0e9, 1.0e9}}) {
            const std::size_t level = effective_level(*map, map->default_level, wx, wy);
            ASSERT_LT(level, map->levels.size());
            const auto px = world_px(map->levels[level], wx, wy);
            const auto centre = canvas_centre(px.x, px.y);
            const BakeResult r = bake(*map, cache, level, centre[0], centre[1]);
            // The canvas must have its full size, four bytes per pixel, even where tiles are
            // damaged or lacking.
            ASSERT_EQ(r.image.size(), std::size_t(MINIMAP_CANVAS_PX) * MINIMAP_CANVAS_PX * 4);
            ++baked;
          }
        },
        text + tile_bytes.substr(0, 64));
  }
  RecordProperty("canvases_baked", baked);
  // Guards against a run in which each folder was refused and no canvas was baked.
  EXPECT_GT(baked, 0);
}

}  // namespace
}  // namespace qorvale::testing
