// The shipped tile art: every tile a block names has a source, and the committed material
// bakes and sprites have the sizes, formats and properties the atlas and mesher rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "game/art/painters.h"
#include "game/art/textures.h"
#include "game/world/blocks.h"
#include "tests/support/console_capture.h"
#include "util/image.h"

namespace qorvale {
namespace {

namespace fs = std::filesystem;

const fs::path ASSET_ROOT = fs::path(QORVALE_SOURCE_ROOT) / "assets";
constexpr const char* SPRITE_FOLDERS[] = {"flora/sprites", "streetlights/sprites"};

// A tile named by several blocks comes out once, since the set folds duplicates, so the tests
// visit each name a single time and in alphabetical order.
std::set<std::string> block_tiles() {
  std::set<std::string> out;
  for (const Block* b : block_defs()) out.insert(b->tiles.begin(), b->tiles.end());
  return out;
}

std::set<std::string> material_folders() {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(ASSET_ROOT / "materials"))
    if (e.is_directory()) out.insert(e.path().filename().string());
  return out;
}

// Maps a sprite's stem to its path, so "reed.png" would be found under "reed". Files with another
// extension are passed over. A stem present in both folders keeps the path from the later entry of
// SPRITE_FOLDERS.
std::map<std::string, fs::path> sprite_files() {
  std::map<std::string, fs::path> out;
  for (const char* dir : SPRITE_FOLDERS)
    for (const auto& e : fs::directory_iterator(ASSET_ROOT / dir))
      if (e.path().extension() == ".png") out[e.path().stem().string()] = e.path();
  return out;
}

// Size and channel count are compared first because std::equal is given no end for b: with fewer
// samples in b it would read past them.
bool same_pixels(const util::Image& a, const util::Image& b) {
  return a.width() == b.width() && a.height() == b.height() && a.channels() == b.channels() &&
         std::equal(a.samples8().begin(), a.samples8().end(), b.samples8().begin());
}

util::Image material(const std::string& tile, const char* file) {
  return util::png_load(ASSET_ROOT / "materials" / tile / file);
}

// The mean is in stored units, 0 to 255 for an 8-bit image. The image must have at least one
// pixel, or the division is 0.0 by 0 and gives NaN.
double channel_mean(const util::Image& img, int c) {
  double sum = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) sum += img.at(x, y, c);
  return sum / (img.width() * img.height());
}

TEST(TileArt, every_block_tile_has_a_source_other_than_the_placeholder) {
  // The capture has to be in place before the atlas is built, because the message looked for below
  // is printed during construction.
  testsupport::ConsoleCapture console_1;
  const AtlasSet atlas(ASSET_ROOT, block_defs());
  const std::string printed = console_1.text();
  EXPECT_EQ(printed.find("has no art source"), std::string::npos) << printed;

  // Comparing pixels as well as the printed text catches a tile that fell back to the placeholder
  // without a message.
  const util::Image placeholder = _placeholder_tile();
  for (const std::string& tile : block_tiles()) {
    ASSERT_TRUE(atlas.tiles.contains(tile)) << tile;
    EXPECT_FALSE(same_pixels(atlas.tiles.at(tile), placeholder)) << tile << " shows the placeholder";
  }
  // Materials come with their normal and ORM, so the atlas cells are not left neutral.
  for (const std::string& tile : material_folders()) {
    const auto [col, row] = atlas.tile_pos.at(tile);
    // x and y are the centre of the tile's cell in atlas pixels. The loops look at offsets -32 to
    // 31 around it, which stay inside the cell as long as CELL is at least 64.
    const int x = col * CELL + CELL / 2, y = row * CELL + CELL / 2;
    // Red and green at 128 are the neutral normal. One texel that differs in either is enough, and
    // both loops then stop.
    bool differs = false;
    for (int dy = -32; dy < 32 && !differs; ++dy)
      for (int dx = -32; dx < 32 && !differs; ++dx)
        differs =
            atlas.normal_img.at(x + dx, y + dy, 0) != 128 || atlas.normal_img.at(x + dx, y + dy, 1) != 128;
    EXPECT_TRUE(differs) << tile << " has a flat normal cell";
  }
}

TEST(TileArt, shipped_files_only_add_unpainted_registry_tiles) {
  // Any other stem would add an atlas cell and shift every later tile.
  const std::set<std::string> tiles = block_tiles();
  // Starts from the material folders and adds the sprite stems. insert() reports false in its
  // second member when the name is already there, which is how a sprite sharing a material's name
  // shows up.
  std::set<std::string> shipped = material_folders();
  for (const auto& [stem, path] : sprite_files())
    EXPECT_TRUE(shipped.insert(stem).second) << stem << " shipped twice";
  for (const std::string& name : shipped) {
    EXPECT_TRUE(tiles.contains(name)) << name << " is no block's tile";
    EXPECT_FALSE(TILE_PAINTERS().contains(name)) << name << " would hide its painter";
  }
  // The loop above names a stray file by itself; the equality also covers the opposite direction,
  // a tile with neither a painter nor a shipped file.
  std::set<std::string> unpainted;
  for (const std::string& t : tiles)
    if (!TILE_PAINTERS().contains(t)) unpainted.insert(t);
  EXPECT_EQ(shipped, unpainted);
}

TEST(TileArt, material_bakes_are_128_pixel_8_bit_with_alpha_only_on_albedo) {
  for (const std::string& tile : material_folders()) {
    SCOPED_TRACE(tile);
    const struct {
      const char* file;
      int channels;
    } files[] = {{"albedo.png", 4}, {"normal.png", 3}, {"orm.png", 3}};
    for (const auto& f : files) {
      const util::Image img = material(tile, f.file);
      EXPECT_EQ(img.width(), MAT_TILE) << f.file;
      EXPECT_EQ(img.height(), MAT_TILE) << f.file;
      EXPECT_EQ(img.channels(), f.channels) << f.file;
      EXPECT_EQ(img.bits(), 8) << f.file;
    }
    // Every material tile is a solid surface.
    const util::Image albedo = material(tile, "albedo.png");
    // ASSERT ends the test at the first pixel that is not opaque, which keeps a transparent bake
    // from printing thousands of failures.
    for (int y = 0; y < MAT_TILE; ++y)
      for (int x = 0; x < MAT_TILE; ++x) ASSERT_EQ(albedo.at(x, y, 3), 255u) << x << "," << y;
  }
}

TEST(TileArt, material_bakes_tile_without_a_seam) {
  // The step across the wrap edge must be no larger than a step across some line inside
  // the tile (a joint between bricks or boards is such a line).
  for (const std::string& tile : material_folders())
    for (const char* file : {"albedo.png", "normal.png"}) {
      const util::Image img = material(tile, file);
      // Sums the absolute differences of red, green and blue between two whole lines: columns a
      // and b when `columns` is true, rows a and b otherwise. Alpha is left out.
      auto across = [&](bool columns, int a, int b) {
        long sum = 0;
        for (int i = 0; i < MAT_TILE; ++i)
          for (int c = 0; c < 3; ++c) {
            // The samples are unsigned, so they are cast to int before the subtraction; 10 - 12
            // would otherwise wrap to a huge number.
            const int pa = static_cast<int>(columns ? img.at(a, i, c) : img.at(i, a, c));
            const int pb = static_cast<int>(columns ? img.at(b, i, c) : img.at(i, b, c));
            sum += std::abs(pa - pb);
          }
        return sum;
      };
      for (bool columns : {true, false}) {
        // The widest step between neighbouring lines inside the tile is the yardstick. The wrap
        // step, last line to first, may reach one and a half times that: with a widest step of
        // 1,000 the limit is 1,500. A perfectly flat image has a widest step of 0 and so must wrap
        // with no step at all.
        long widest = 0;
        for (int k = 1; k < MAT_TILE; ++k) widest = std::max(widest, across(columns, k - 1, k));
        EXPECT_LE(across(columns, MAT_TILE - 1, 0), widest * 3 / 2)
            << tile << " " << file << (columns ? " left-right" : " top-bottom");
      }
    }
}

TEST(TileArt, normals_are_unit_tangent_space_vectors_with_green_up_the_image) {
  for (const std::string& tile : material_folders()) {
    const util::Image n = material(tile, "normal.png");
    for (int y = 0; y < MAT_TILE; y += 3)
      for (int x = 0; x < MAT_TILE; x += 3) {
        // Maps a stored 0 to -1 and 255 to +1. The neutral colour 128, 128, 255 becomes about
        // 0.004, 0.004, 1, whose length is well within the 0.03 allowed for 8-bit rounding.
        const double vx = n.at(x, y, 0) / 127.5 - 1, vy = n.at(x, y, 1) / 127.5 - 1,
                     vz = n.at(x, y, 2) / 127.5 - 1;
        ASSERT_GT(vz, 0.0) << tile << " faces into the surface at " << x << "," << y;
        ASSERT_NEAR(std::sqrt(vx * vx + vy * vy + vz * vz), 1.0, 0.03) << tile << " at " << x << "," << y;
      }
  }
  // Roof slates and clapboards thicken toward their lower edge, the bottom of the image, so
  // their faces tilt up the image: toward +v, which is green above the midpoint.
  for (const char* tile : {"roof_slate", "wood_siding"}) {
    const util::Image n = material(tile, "normal.png");
    int up = 0, down = 0;
    for (int y = 0; y < MAT_TILE; ++y)
      for (int x = 0; x < MAT_TILE; ++x) {
        // Values from 120 to 136 count as neither up nor down, so nearly flat texels do not blur
        // the result. A wholly flat map gives 0 and 0 and fails, because 0 is not greater than 4 *
        // 0.
        const int g = static_cast<int>(n.at(x, y, 1));
        up += g > 136;
        down += g < 120;
      }
    EXPECT_GT(up, 4 * down) << tile;
  }
}

TEST(TileArt, orm_follows_the_material) {
  // The bounds apply to the mean of one channel over the whole tile, so single texels may lie
  // outside them. A metallic mean of 230 is about 0.9 of full scale. Carpet has a row for each of
  // the two channels.
  const struct {
    const char* tile;
    int channel;  // 1 roughness, 2 metallic
    double lo, hi;
  } cases[] = {
      {"metal", 2, 230, 255},         {"metal_dark", 2, 230, 255},
      {"diamond_plate", 2, 230, 255}, {"corrugated_metal", 2, 230, 255},
      {"concrete", 2, 0, 5},          {"carpet", 2, 0, 5},
      {"marble", 1, 0, 50},           {"marble_dark", 1, 0, 50},
      {"granite_dark", 1, 0, 100},    {"carpet", 1, 240, 255},
      {"forest_floor", 1, 200, 255},  {"thatch", 1, 240, 255},
      {"asphalt", 1, 200, 255},
  };
  for (const auto& c : cases) {
    const double mean = channel_mean(material(c.tile, "orm.png"), c.channel);
    EXPECT_GE(mean, c.lo) << c.tile << " channel " << c.channel;
    EXPECT_LE(mean, c.hi) << c.tile << " channel " << c.channel;
  }
}

TEST(TileArt, tinted_tiles_are_near_white_and_neutral) {
  // Block tints multiply the art, so coloured art would shift every tinted block.
  for (const Block* b : block_defs()) {
    if (!b->tint) continue;
    for (const std::string& tile : b->tiles) {
      // A tinted block's tile without a material folder has no albedo to load, so it is skipped.
      if (!fs::exists(ASSET_ROOT / "materials" / tile)) continue;
      const util::Image a = material(tile, "albedo.png");
      const double r = channel_mean(a, 0), g = channel_mean(a, 1), bl = channel_mean(a, 2);
      // Channel means of 210, 212 and 215 pass: the darkest is above 200 and the spread of 5 is
      // below 10.
      EXPECT_GT(std::min({r, g, bl}), 200.0) << tile;
      EXPECT_LT(std::max({r, g, bl}) - std::min({r, g, bl}), 10.0) << tile;
    }
  }
}

TEST(TileArt, sprites_are_32_pixel_cutouts_and_models_stand_centred_on_the_ground) {
  for (const auto& [stem, path] : sprite_files()) {
    SCOPED_TRACE(stem);
    const util::Image img = util::png_load(path);
    ASSERT_EQ(img.width(), 32);
    ASSERT_EQ(img.height(), 32);
    ASSERT_EQ(img.channels(), 4);
    ASSERT_EQ(img.bits(), 8);
    int opaque = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        const std::uint32_t a = img.at(x, y, 3);
        EXPECT_TRUE(a == 0 || a == 255) << "soft alpha at " << x << "," << y;
        opaque += a == 255;
      }
    EXPECT_GT(opaque, 24) << "next to nothing drawn";
  }
  // Trees, kelp and lamps are stretched from v = 0 at the ground, so the bottom image row
  // must hold the trunk or post, in the middle of the quad.
  const std::map<std::string, fs::path> sprites = sprite_files();
  for (const Block* b : block_defs()) {
    if (!b->tree) continue;
    // The first tile of the block is the one looked up. The ASSERT must come before found->second
    // is read, since a missing sprite leaves the iterator at the end.
    const auto found = sprites.find(b->tiles.front());
    ASSERT_NE(found, sprites.end()) << b->name;
    const util::Image img = util::png_load(found->second);
    double sum = 0;
    int count = 0;
    // Row 31 is the bottom of the image. The comma keeps both updates under the if, so sum and
    // count cover the same opaque pixels.
    for (int x = 0; x < 32; ++x)
      if (img.at(x, 31, 3) == 255) sum += x, ++count;
    ASSERT_GT(count, 0) << b->name << " floats above the ground";
    // Columns run from 0 to 31, so the middle is 15.5. A trunk in columns 15 and 16 averages
    // exactly that; one in columns 12 and 13 averages 12.5 and fails.
    EXPECT_NEAR(sum / count, 15.5, 2.0) << b->name << " trunk off centre";
  }
}

}  // namespace
}  // namespace qorvale
