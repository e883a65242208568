/*
 * Checks how the minimap gets its picture: reading and validating a manifest, choosing a level,
 * loading tiles through a small cache and composing them into a square canvas around a point. The
 * arithmetic tests work on plain numbers, while the MapFolder tests write manifests and tiles to a
 * temporary folder and look at single pixels of the result. Level and canvas pixels count down
 * from the north, but the baked image is stored from its bottom row up. The last test runs the
 * same bake through a worker that answers with futures.
 */
#include "game/ui/minimap_bake.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/game/ui/minimap_fixture.h"

namespace qorvale::testing {
namespace {

namespace fs = std::filesystem;

class MapFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("qorvale_map_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // RGBA of canvas pixel (x, y) (y down from the north edge) in a bake's bottom-first image.
  static std::array<int, 4> canvas_px(const BakeResult& r, int x, int y) {
    // Canvas row 0 is the last row in memory: pixel (0, 0) starts at byte 1023 * 1024 * 4 =
    // 4190208.
    const std::size_t at = (std::size_t(MINIMAP_CANVAS_PX - 1 - y) * MINIMAP_CANVAS_PX + std::size_t(x)) * 4;
    return {r.image[at], r.image[at + 1], r.image[at + 2], r.image[at + 3]};
  }

  fs::path dir;
};

TEST(MinimapMath, uv_window_and_the_effective_level) {
  // The view's left edge and its southern edge, as offsets into the 1024 canvas.
  const glm::dvec2 uv = uv_window(600.0, 700.0, 100, 200, 256);
  // u is 372 / 1024. v counts from the southern edge, which lies at 200 + 1024 = 1224: the centre
  // is 524 above it, and taking off half the view, 128, leaves 396 / 1024.
  EXPECT_DOUBLE_EQ(uv.x, (600.0 - 100 - 128) / 1024.0);
  EXPECT_DOUBLE_EQ(uv.y, (200 + 1024 - 700.0 - 128) / 1024.0);
  // Centred on the canvas, the window sits in its middle.
  const glm::dvec2 mid = uv_window(612.0, 712.0, 100, 200, 256);
  EXPECT_DOUBLE_EQ(mid.x, 0.375);
  EXPECT_DOUBLE_EQ(mid.y, 0.375);
  // East raises u, north (smaller level y) raises v.
  EXPECT_GT(uv_window(601.0, 700.0, 100, 200, 256).x, uv.x);
  EXPECT_GT(uv_window(600.0, 699.0, 100, 200, 256).y, uv.y);

  MapManifest m =
      parse_manifest(manifest_of({square_level("a", 0, 0, 100, 1), square_level("b", -500, -500, 1000, 1),
                                  square_level("c", 2000, 2000, 10, 1)})
                         .dump(),
                     "/x");
  const MapLevel& a = m.levels[0];
  EXPECT_TRUE(a.covers(0.0, 0.0));
  EXPECT_TRUE(a.covers(99.99, 99.99));
  EXPECT_FALSE(a.covers(100.0, 50.0));
  EXPECT_FALSE(a.covers(50.0, -0.01));
  // The first level that covers the point is used, starting from the chosen one. At x = 200 level
  // a has ended at 100, and b, from -500 to 500, takes over; at 9000 none covers the point and the
  // last level is used.
  EXPECT_EQ(effective_level(m, 0, 50, 50), 0u);
  EXPECT_EQ(effective_level(m, 0, 200, 50), 1u);
  EXPECT_EQ(effective_level(m, 1, 50, 50), 1u) << "never finer than the chosen level";
  EXPECT_EQ(effective_level(m, 0, 9000, 9000), 2u) << "outside every level: the coarsest";
  const glm::dvec2 px = world_px(a, 10.0, 30.0);
  EXPECT_DOUBLE_EQ(px.x, 10.0);
  EXPECT_DOUBLE_EQ(px.y, 70.0);  // north up
}

TEST(MinimapMath, a_rebake_at_257_level_pixels_of_drift_but_not_256_and_128_in_large) {
  const Canvas c{0, 1000 - 512, 2000 - 512};
  for (const auto& [mode, drift, needed] : {std::tuple{"normal", 256.0, false},
                                            {"normal", 257.0, true},
                                            {"large", 128.0, false},
                                            {"large", 129.0, true}}) {
    const int recenter = size_mode(mode).recenter;
    // The canvas is centred on (1000, 2000) and the drift goes east here and north below, so its
    // size counts and not its sign. In large the view reaches 256 from its own centre, so at a
    // drift of 128 its edge is 384 from the canvas centre, within the 512 available.
    EXPECT_EQ(bake_needed(c, 0, 1000 + drift, 2000, recenter), needed) << mode << " " << drift;
    EXPECT_EQ(bake_needed(c, 0, 1000, 2000 - drift, recenter), needed) << mode << " " << drift;
  }
  EXPECT_TRUE(bake_needed(std::nullopt, 0, 0, 0, 256));
  EXPECT_TRUE(bake_needed(c, 1, 1000, 2000, 256)) << "another level";
  EXPECT_EQ(size_mode("huge").name, "normal");
  EXPECT_EQ(size_mode("large").view, 512);
  // Halves go to the even neighbour, so 10.5 gives 10 and 11.5 gives 12.
  EXPECT_EQ(canvas_centre(10.5, 11.5), (std::array<int, 2>{10, 12}));
  // Far values are clamped before the conversion, since turning a double outside the range of int
  // into an int has no defined result.
  EXPECT_EQ(canvas_centre(-1e300, 1e300), (std::array<int, 2>{-1000000000, 1000000000}));
}

TEST(MinimapManifest, bad_manifests_name_their_fault) {
  const nlohmann::json good = manifest_of({square_level("a", 0, 0, 512, 1)});
  // Works on a copy of the good manifest, so each case carries a single fault. A pointer one past
  // the end of an array, such as /levels/1, appends.
  auto with = [&](const std::string& pointer, const nlohmann::json& value) {
    nlohmann::json m = good;
    m[nlohmann::json::json_pointer(pointer)] = value;
    return m.dump();
  };
  auto without = [&](const std::string& key) {
    nlohmann::json m = good;
    m.erase(key);
    return m.dump();
  };
  // An empty level list shares the format check, so its message names a format that is itself
  // correct. A level id also serves as the name of its tile folder, which is why a path such as
  // ../up is refused.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"{not json", "invalid JSON"},
      {with("/format", "qormap-2"), "bad format 'qormap-2'"},
      {without("format"), "bad format 'None'"},
      {with("/levels", nlohmann::json::array()), "bad format 'qormap-1'"},
      {without("world_axis_bearing_deg"), "missing 'world_axis_bearing_deg'"},
      {with("/world_axis_bearing_deg", "north"), "'world_axis_bearing_deg' must be a number"},
      {with("/tile_px", 0), "'tile_px' must be a whole number from 1 to 4096"},
      {with("/tile_px", 4097), "'tile_px' must be a whole number from 1 to 4096"},
      {with("/tile_px", 256.5), "'tile_px' must be a whole number from 1 to 4096"},
      {with("/default_level", "zz"), "default level 'zz' is not among the levels"},
      {with("/attribution", 3), "'attribution' must be a text"},
      {with("/levels/0/grid", {1}), "'grid' must be two non-negative whole numbers"},
      {with("/levels/0/grid", {1, -1}), "'grid' must be two non-negative whole numbers"},
      {with("/levels/0/grid", {1.5, 1}), "'grid' must be two non-negative whole numbers"},
      {with("/levels/0/affine", {{1, 0, 0}}), "'affine' must be two rows of three finite numbers"},
      {with("/levels/0/affine", {{1, 0, 0}, {0, -1, "x"}}),
       "'affine' must be two rows of three finite numbers"},
      {with("/levels/0/coverage_world", {0, 0, 0, 10}), "'coverage_world' must be [x0, y0, w, h]"},
      {with("/levels/0/coverage_world", {0, 0, 10}), "'coverage_world' must be [x0, y0, w, h]"},
      {with("/levels/0/blocks_per_px", 0), "'blocks_per_px' must be a number above 0"},
      {with("/levels/0/fill_rgba", {0, 0, 256, 255}), "'fill_rgba' must be four whole numbers from 0 to 255"},
      {with("/levels/0/fill_rgba", {0, 0, 0}), "'fill_rgba' must be four whole numbers from 0 to 255"},
      {with("/levels/0/id", "../up"), "is not a plain folder name"},
      {with("/levels/0/id", ".."), "is not a plain folder name"},
      {with("/levels/0/id", ""), "is not a plain folder name"},
      {with("/levels/0/id", 5), "'id' must be a text"},
      {with("/levels/1", square_level("a", 0, 0, 512, 1)), "level id 'a' appears twice"},
  };
  for (const auto& [text, expected] : cases) {
    try {
      parse_manifest(text, "/m");
      ADD_FAILURE() << "accepted: " << text;
    } catch (const MapError& e) {
      EXPECT_NE(std::string(e.what()).find(expected), std::string::npos)
          << e.what() << "\nwanted: " << expected;
    }
  }
  // The accepted side of the same rules: a fill in range is taken, an omitted tile_px means 512,
  // and a grid without tiles is allowed.
  const MapManifest m = parse_manifest(with("/levels/0/fill_rgba", {1, 2, 3, 4}), "/m");
  EXPECT_EQ(m.levels[0].fill, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(parse_manifest(without("tile_px"), "/m").tile_px, 512);
  EXPECT_EQ(parse_manifest(with("/levels/0/grid", {0, 0}), "/m").levels[0].cols, 0);
}

TEST_F(MapFolder, no_manifest_is_no_map_and_a_negative_origin_composes_only_column_and_row_0) {
  EXPECT_FALSE(read_map_folder(dir));
  write_manifest(dir, manifest_of({square_level("a", 0, 0, 1024, 2)}));
  write_tile(dir, "a", 0, 0, 512, {200, 0, 0}, {255, 255, 0});
  write_tile(dir, "a", 1, 0, 512, {0, 200, 0});
  write_tile(dir, "a", 0, 1, 512, {0, 0, 200});
  const MapManifest m = *read_map_folder(dir);
  TileCache cache(m);
  // Centred on level pixel (0, 0): the canvas spans -512..511, so only tile (0, 0) lands, in
  // its south-east quarter, with its north-west pixel at canvas (512, 512).
  const BakeResult r = bake(m, cache, 0, 0, 0);
  EXPECT_EQ(r.canvas.ox, -512);
  EXPECT_EQ(r.canvas.oy, -512);
  EXPECT_EQ(canvas_px(r, 511, 511), (std::array<int, 4>{10, 20, 30, 255}));
  EXPECT_EQ(canvas_px(r, 600, 300), (std::array<int, 4>{10, 20, 30, 255}));
  EXPECT_EQ(canvas_px(r, 512, 512), (std::array<int, 4>{255, 255, 0, 255}));
  EXPECT_EQ(canvas_px(r, 1023, 1023), (std::array<int, 4>{200, 0, 0, 255}));
  // The canvas ends at level pixel 511 and the next column and row begin at 512, so neither
  // neighbour was loaded.
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_FALSE(cache.holds(0, 1, 0));
  EXPECT_FALSE(cache.holds(0, 0, 1));

  // A canvas over all four: the missing tile (1, 1) shows the fill.
  const BakeResult all = bake(m, cache, 0, 512, 512);
  // The centre (512, 512) puts the origin at (0, 0), so canvas and level pixels agree and x = 700
  // falls in column 1.
  EXPECT_EQ(canvas_px(all, 0, 0), (std::array<int, 4>{255, 255, 0, 255}));
  EXPECT_EQ(canvas_px(all, 700, 10), (std::array<int, 4>{0, 200, 0, 255}));
  EXPECT_EQ(canvas_px(all, 10, 700), (std::array<int, 4>{0, 0, 200, 255}));
  EXPECT_EQ(canvas_px(all, 700, 700), (std::array<int, 4>{10, 20, 30, 255}));
}

TEST_F(MapFolder, the_tile_cache_keeps_the_24_most_recent) {
  write_manifest(dir, manifest_of({square_level("a", 0, 0, 6 * 8, 6)}, 8));
  // Column 5 belongs to the six-wide grid but gets no file; it serves as the missing tile at the
  // end.
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 5; ++c)
      write_tile(dir, "a", c, r, 8, {std::uint8_t(c * 40), std::uint8_t(r * 40), 0});
  const MapManifest m = *read_map_folder(dir);
  TileCache cache(m);
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 5; ++c) {
      ASSERT_TRUE(cache.get(0, c, r));
      if (r == 0 && c == 0) cache.get(0, 0, 0);
    }
  EXPECT_EQ(cache.size(), 24u);
  // Thirty tiles passed through room for 24, so the six oldest have left: the five of row 0 and
  // then (0, 1). That makes (1, 1) the oldest one still held.
  EXPECT_FALSE(cache.holds(0, 0, 0));
  EXPECT_TRUE(cache.holds(0, 4, 5));
  EXPECT_TRUE(cache.holds(0, 1, 1));
  // A hit moves a tile to the recent end: after it, the next insert evicts another one.
  cache.get(0, 1, 1);
  ASSERT_TRUE(cache.get(0, 0, 0));
  EXPECT_TRUE(cache.holds(0, 1, 1));
  // The hit made (1, 1) the newest and left (2, 1) as the oldest, so loading (0, 0) pushed out (2,
  // 1).
  EXPECT_FALSE(cache.holds(0, 2, 1));
  // A missing file gives an empty result instead of an error and takes no place in the cache.
  EXPECT_FALSE(cache.get(0, 5, 0)) << "missing file";
  EXPECT_EQ(cache.size(), 24u);
}

TEST_F(MapFolder, a_tile_of_the_wrong_size_fails_from_its_header_and_an_undecodable_one_fails_too) {
  write_manifest(dir, manifest_of({square_level("a", 0, 0, 1024, 2)}));
  write_tile(dir, "a", 0, 0, 256, {1, 2, 3});
  // A right-sized header over junk: the size passes, the decode fails.
  std::vector<std::uint8_t> png = util::png_write(util::Image(512, 512, 3));
  // The PNG signature takes 8 bytes and the header chunk 25, so 40 bytes keep the image size and
  // break off in the chunk after it.
  png.resize(40);
  util::atomic_write(dir / "a" / "1_0.png", png, false);
  // A wrong-sized header over junk: refused before decoding, by its size.
  std::vector<std::uint8_t> small = util::png_write(util::Image(300, 512, 3));
  small.resize(40);
  util::atomic_write(dir / "a" / "0_1.png", small, false);
  const MapManifest m = *read_map_folder(dir);
  TileCache cache(m);
  const auto fails_with = [&](int c, int r, const std::string& text) {
    try {
      cache.get(0, c, r);
      ADD_FAILURE() << c << "_" << r << " accepted";
    } catch (const MapError& e) {
      EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
  };
  fails_with(0, 0, "tile a/0_0.png is 256 x 256, not 512 x 512");
  // This file could not be decoded either, so getting the size message proves that the size is
  // checked first.
  fails_with(0, 1, "tile a/0_1.png is 300 x 512, not 512 x 512");
  fails_with(1, 0, "tile a/1_0.png: cannot read PNG");
  EXPECT_EQ(cache.size(), 0u);
}

TEST_F(MapFolder, the_worker_bakes_in_turn_and_shutdown_cancels_what_is_queued) {
  write_manifest(dir, manifest_of({square_level("a", 0, 0, 1024, 2)}));
  write_tile(dir, "a", 0, 0, 512, {200, 0, 0});
  BakeWorker worker(*read_map_folder(dir), nullptr);
  auto first = worker.submit(0, 512, 512);
  ASSERT_EQ(first.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const BakeResult r = first.get();
  EXPECT_EQ(canvas_px(r, 5, 5), (std::array<int, 4>{200, 0, 0, 255}));
  worker.shutdown();
  auto late = worker.submit(0, 0, 0);
  // After shutdown submit() still returns a future, ready at once, whose get() throws. Code that
  // polls for readiness must therefore be prepared for the exception.
  ASSERT_EQ(late.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_THROW(late.get(), std::future_error);
}

}  // namespace
}  // namespace qorvale::testing
