// The shipped map of the "melbourne" world: every tile its manifest names is there at its
// size, the folder stays small, and the generator, rerun over the current inputs (seed, claims
// with the streets they pave, its own version), writes the committed manifest and tiles byte for
// byte, so tiles left stale by a change of their inputs fail here.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "game/ui/minimap_bake.h"
#include "util/fs.h"
#include "util/image.h"

namespace {

namespace fs = std::filesystem;
using namespace qorvale;

const fs::path COMMITTED_MAP = fs::path(QORVALE_SOURCE_ROOT) / "assets" / "maps" / "melbourne";

TEST(ShippedMap, every_tile_is_there_at_its_size_and_the_folder_is_small) {
  const auto map = read_map_folder(COMMITTED_MAP);
  ASSERT_TRUE(map);
  ASSERT_EQ(map->levels.size(), 3u);
  EXPECT_EQ(map->tile_px, 512);
  EXPECT_EQ(map->bearing, 0.0);
  std::uintmax_t bytes = 0;
  for (const MapLevel& l : map->levels) {
    EXPECT_LT(l.affine[1][1], 0.0) << l.id << ": north up";
    EXPECT_EQ(l.affine[0][1], 0.0);
    EXPECT_EQ(l.affine[1][0], 0.0);
    for (int r = 0; r < l.rows; ++r)
      for (int c = 0; c < l.cols; ++c) {
        const fs::path tile = COMMITTED_MAP / l.id / (std::to_string(c) + "_" + std::to_string(r) + ".png");
        const auto size = util::png_size(util::read_file(tile));
        ASSERT_TRUE(size) << tile;
        EXPECT_EQ(size->width, 512) << tile;
        EXPECT_EQ(size->height, 512) << tile;
        bytes += fs::file_size(tile);
      }
  }
  EXPECT_LT(bytes, 15u * 1024 * 1024);
  // Each level covers twice the blocks of the one before it, around the same centre.
  for (std::size_t i = 1; i < map->levels.size(); ++i) {
    const auto& a = map->levels[i - 1].coverage;
    const auto& b = map->levels[i].coverage;
    EXPECT_EQ(b[2], 2 * a[2]);
    EXPECT_EQ(b[0] + b[2] / 2, a[0] + a[2] / 2);
  }
}

TEST(MapGen, a_rerun_writes_the_committed_manifest_and_tiles) {
  const fs::path dir = fs::temp_directory_path() / ("qorvale_mapgen_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  // A tile of each level, one of them over the district's streets, keeps the test short.
  const std::string tiles = "streets/1_1,streets/2_2,suburbs/0_3,region/2_1";
  const std::string command =
      std::string(QORVALE_MAPGEN_PROGRAM) + " --out " + dir.string() + " --tiles " + tiles + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[512];
  std::string out;
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  ASSERT_EQ(pclose(p), 0) << out;
  EXPECT_TRUE(util::read_file(dir / "manifest.json") == util::read_file(COMMITTED_MAP / "manifest.json"))
      << "the manifest (its inputs' fingerprint) changed: rerun qorvale-mapgen";
  for (const char* tile : {"streets/1_1.png", "streets/2_2.png", "suburbs/0_3.png", "region/2_1.png"})
    EXPECT_TRUE(util::read_file(dir / tile) == util::read_file(COMMITTED_MAP / tile)) << tile << " changed";
  fs::remove_all(dir);
}

}  // namespace
