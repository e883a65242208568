/*
 * Builds texture atlases from temporary asset folders and checks where tiles land, which art
 * source wins and when the generated files are reused. Tests of the shipped blocks share one atlas
 * built without assets, while the others build their own from a few blocks. An atlas resolves art
 * per tile name, lays the names out in a grid of 16 x 16 cells and fills matching colour, normal,
 * ORM and emission images. build_textures adds the disk side: it writes the images and stores a
 * fingerprint of the inputs, which decides at the next start whether the large files can stay.
 */
#include "game/art/textures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "game/art/painters.h"
#include "game/buildapi/datasheet.h"
#include "game/world/blocks.h"
#include "tests/game/art/image_digest.h"
#include "tests/support/console_capture.h"
#include "util/fs.h"
#include "util/image.h"
#include "util/sha1.h"

namespace qorvale {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class TempDir {
 public:
  // The process id separates running processes and the serial number separates folders within one
  // process, so a test can hold several at once.
  TempDir() {
    static int serial = 0;
    _path = fs::temp_directory_path() /
            ("qorvale_textures_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
    fs::remove_all(_path);
    fs::create_directories(_path);
  }
  ~TempDir() { fs::remove_all(_path); }
  const fs::path& path() const { return _path; }

 private:
  fs::path _path;
};

// Alpha is written just for four channels; with three, that write would land in the next pixel or
// past the end of the image.
util::Image solid(int w, int h, int channels, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  util::Image img(w, h, channels);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = pixel(img, x, y);
      p[0] = r, p[1] = g, p[2] = b;
      if (channels == 4) p[3] = 255;
    }
  return img;
}

// Creates the parent folders first, so a test can name a deep path in a fresh asset root.
void save(const fs::path& path, const util::Image& img) {
  fs::create_directories(path.parent_path());
  util::png_save(path, img);
}

// The pointers lead into the given vector, which has to outlive them and must not grow while they
// are in use.
std::vector<const Block*> pointers(const std::vector<Block>& blocks) {
  std::vector<const Block*> out;
  for (const Block& b : blocks) out.push_back(&b);
  return out;
}

// The atlas of the shipped program alone (no asset folders), built once: it is large.
class RegistryAtlas : public ::testing::Test {
 protected:
  // The empty folder stays alive along with the atlas because the fingerprint test passes its path
  // again later.
  static void SetUpTestSuite() {
    empty_assets = new TempDir();
    testsupport::ConsoleCapture console_1;  // the placeholder warnings
    atlas = new AtlasSet(empty_assets->path(), block_defs());
  }
  static void TearDownTestSuite() {
    delete atlas;
    delete empty_assets;
  }
  static TempDir* empty_assets;
  static AtlasSet* atlas;
};
TempDir* RegistryAtlas::empty_assets = nullptr;
AtlasSet* RegistryAtlas::atlas = nullptr;

// With 16 cells per row, 169 names fill ten rows and nine cells of the eleventh, so the deepest
// row index is 10. Stone is at 7 * 16 + 11 = 123 counted from zero.
TEST_F(RegistryAtlas, program_tiles_fill_eleven_rows_in_name_order) {
  EXPECT_EQ(atlas->tile_pos.size(), 169u);
  int deepest = 0;
  for (const auto& [name, pos] : atlas->tile_pos) deepest = std::max(deepest, pos.second);
  EXPECT_EQ(deepest, 10);
  EXPECT_EQ(atlas->tile_pos.at("asphalt"), (std::pair{0, 0}));
  EXPECT_EQ(atlas->tile_pos.at("stone"), (std::pair{11, 7}));  // the 124th name
  // A cell is 256 of 4096 pixels and its art the middle 128, behind a margin of 64. So u0 is 64 /
  // 4096, and v0 is 1 - 192 / 4096 because v runs upwards while rows are counted from the top.
  const TileUV a = atlas->uv("asphalt");
  EXPECT_DOUBLE_EQ(a.u0, 0.015625);
  EXPECT_DOUBLE_EQ(a.v0, 0.953125);
  EXPECT_DOUBLE_EQ(a.du, 0.03125);
  EXPECT_DOUBLE_EQ(a.dv, 0.03125);
}

// The rectangle has to end short of the cell's border, otherwise filtering would pull in colour
// from the neighbouring tile.
TEST_F(RegistryAtlas, uv_stays_inside_its_cell) {
  for (const auto& [name, pos] : atlas->tile_pos) {
    const TileUV r = atlas->uv(name);
    EXPECT_EQ(r.du, r.dv);
    const double cell = 256.0 / 4096.0;
    EXPECT_LT(r.u0 + r.du, (pos.first + 1) * cell) << name;
    EXPECT_GT(r.v0, 1.0 - (pos.second + 1) * cell) << name;
  }
  const TileUV s = atlas->uv("stone");
  EXPECT_DOUBLE_EQ(s.u0, (256.0 * 11 + 64) / 4096);
  // v0 + dv is the upper edge of the art: 1 - (1792 + 64) / 4096 = 0.546875.
  EXPECT_DOUBLE_EQ(s.v0 + s.dv, 1.0 - (256.0 * 7 + 64) / 4096);
  EXPECT_THROW(atlas->uv("no_such_tile"), std::out_of_range);
}

// With no asset files present there are two possible sources left, so the expected image can be
// worked out from the painter table alone.
TEST_F(RegistryAtlas, every_block_tile_has_art_from_its_painter_or_the_placeholder) {
  const std::string placeholder = digest(_placeholder_tile());
  for (const Block* b : block_defs())
    for (const std::string& tile : b->tiles) {
      ASSERT_TRUE(atlas->tiles.contains(tile)) << b->name << " " << tile;
      const auto painter = TILE_PAINTERS().find(tile);
      const std::string want = painter != TILE_PAINTERS().end() ? digest(painter->second()) : placeholder;
      EXPECT_EQ(digest(atlas->tiles.at(tile)), want) << tile;
    }
}

TEST_F(RegistryAtlas, cells_hold_wrapped_art_and_neutral_fills) {
  const auto [col, row] = atlas->tile_pos.at("stone");
  const util::Image& stone = atlas->tiles.at("stone");
  const int left = 256 * col, top = 256 * row;
  // The uneven steps of 7 and 5 sample the cell at changing offsets within the 8-pixel blocks
  // without visiting all 65536 pixels.
  for (int y = 0; y < 256; y += 7)
    for (int x = 0; x < 256; x += 5) {
      // 16-pixel art enlarged to 128 (8 x 8 blocks) and wrapped by 64 on each side.
      const int sx = ((x + 64) / 8) % 16, sy = ((y + 64) / 8) % 16;
      // For example x = 0 gives (64 / 8) % 16 = 8, x = 64 gives column 0 where the art proper
      // begins, and x = 255 gives 39 % 16 = 7.
      ASSERT_EQ(pixel(atlas->atlas_img, left + x, top + y)[0], pixel(stone, sx, sy)[0]) << x << "," << y;
    }
  // A tile without a normal map gets a flat one pointing straight out, and without an ORM map a
  // default whose green sample, the roughness, is 242.
  EXPECT_EQ(pixel(atlas->normal_img, left + 100, top + 100)[2], 255);
  EXPECT_EQ(pixel(atlas->normal_img, left + 100, top + 100)[0], 128);
  EXPECT_EQ(pixel(atlas->orm_img, left + 3, top + 3)[1], 242);

  const auto [pc, pr] = atlas->tile_pos.at("paint");  // an ORM override fills margins too
  // Both probes are corners of the cell, far inside the margin, so the override has to cover more
  // than the middle 128 pixels.
  EXPECT_EQ(pixel(atlas->orm_img, 256 * pc, 256 * pr)[1], 205);
  EXPECT_EQ(pixel(atlas->orm_img, 256 * pc + 255, 256 * pr + 255)[1], 205);

  const auto [lc, lr] = atlas->tile_pos.at("lava");
  // Emission cells are 64 pixels wide, a quarter of the colour atlas's 256, so the same grid
  // position is scaled by 64. Offset 30 is near the middle of the cell.
  const std::uint8_t* glow = pixel(atlas->emis_img, 64 * lc + 30, 64 * lr + 30);
  EXPECT_GT(glow[0], 100);
  EXPECT_EQ(glow[3], 255);
  const std::uint8_t* dark = pixel(atlas->emis_img, 64 * col + 30, 64 * row + 30);
  EXPECT_EQ(dark[0] + dark[1] + dark[2], 0);
  EXPECT_EQ(dark[3], 255);
}

// Colour images are decoded from sRGB, while normals and ORM values are plain numbers that such a
// decoding would bend.
TEST_F(RegistryAtlas, terrain_textures_keep_colour_and_data_apart) {
  const auto textures = terrain_textures(*atlas);
  for (const TerrainTexture& t : textures) {
    const bool colour = t.name == "atlas" || t.name == "emission";
    EXPECT_EQ(t.srgb, colour) << t.name;
    EXPECT_TRUE(t.mipmaps && t.linear_magnification && t.repeat);
    EXPECT_EQ(t.anisotropy, 8);
  }
  // The entry points at the atlas's own image and holds no copy, so the atlas must stay alive and
  // unreleased while the textures are in use.
  EXPECT_EQ(textures[0].image, &atlas->atlas_img);
  EXPECT_EQ(textures[1].image->width(), 1024);
}

// A handful of blocks keeps the atlases that tests build on their own small in content.
std::vector<Block> few_blocks() {
  // Grass and torch have painted art, while moss_top and moss_side have no source at all and
  // exercise the placeholder. The tiles are listed as top, side and bottom.
  std::vector<Block> blocks(3);
  blocks[0].bid = 1, blocks[0].name = "grass", blocks[0].tiles = {"grass_top", "grass_side", "dirt"};
  blocks[1].bid = 2, blocks[1].name = "torch", blocks[1].tiles = {"torch"};
  blocks[2].bid = 3, blocks[2].name = "moss", blocks[2].tiles = {"moss_top", "moss_side", "dirt"};
  return blocks;
}

// Puts a different kind of source behind each of several tiles, builds one atlas and then checks
// the tiles one by one. The files have to be in place before the atlas is constructed.
TEST(AtlasSources, priority_resizing_and_fallbacks) {
  TempDir assets;
  const fs::path a = assets.path();
  // Texture pack: a 64-pixel image is sampled down, a strip keeps its first frame.
  util::Image big = solid(64, 64, 4, 10, 20, 30);
  // Going from 64 to 16 pixels turns each 4 x 4 block into one pixel. The whole block is coloured,
  // so the expected 200 doesn't depend on which of its pixels is sampled.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) pixel(big, x, y)[0] = 200;  // the block that becomes pixel (0, 0)
  save(a / "texturepack" / "dirt.png", big);
  util::Image strip = solid(16, 512, 4, 1, 2, 3);
  // Row 20 belongs to the second 16-pixel frame. The mark sits there so that art taken from beyond
  // the first frame can be told apart.
  for (int x = 0; x < 16; ++x) pixel(strip, x, 20)[0] = 99;
  save(a / "texturepack" / "gravel.png", strip);
  save(a / "texturepack" / "cobblestone.png", solid(16, 16, 3, 7, 7, 7));  // ALT_NAMES stem
  // A 32-pixel sprite is stored as it is and enlarged 4 times in the atlas.
  util::Image sprite = solid(32, 32, 4, 50, 60, 70);
  // One odd pixel at column 1 makes the enlargement measurable: times 4 it must cover columns 4 to
  // 7 of the art, and column 8 must show the base colour again.
  pixel(sprite, 1, 0)[0] = 250;
  save(a / "flora" / "sprites" / "tall_grass.png", sprite);
  // Material bakes: a full one on a tile with an ORM override, one missing its ORM image,
  // and one that only the folder names.
  for (const char* name : {"paint", "aaa_only_material"}) {
    // Both bakes are complete but only 64 pixels wide, so they also test the enlargement to 128.
    save(a / "materials" / name / "albedo.png", solid(64, 64, 4, 90, 91, 92));
    save(a / "materials" / name / "normal.png", solid(64, 64, 3, 1, 2, 3));
    save(a / "materials" / name / "orm.png", solid(64, 64, 3, 4, 5, 6));
  }
  // This bake already has the full size, so the absent third image is the one reason to refuse it.
  save(a / "materials" / "sand" / "albedo.png", solid(128, 128, 4, 90, 91, 92));
  save(a / "materials" / "sand" / "normal.png", solid(128, 128, 3, 1, 2, 3));
  // A file that does not decode counts as missing.
  fs::create_directories(a / "texturepack");
  util::atomic_write(a / "texturepack" / "snow.png", std::string_view("not a png"));

  const std::vector<Block> blocks = few_blocks();
  const auto ptrs = pointers(blocks);
  testsupport::ConsoleCapture console_2;
  const AtlasSet atlas(a, ptrs);
  const std::string out = console_2.text();

  const util::Image& dirt = atlas.tiles.at("dirt");
  ASSERT_EQ(dirt.width(), 16);
  EXPECT_EQ(pixel(dirt, 0, 0)[0], 200);
  EXPECT_EQ(pixel(dirt, 1, 0)[0], 10);
  const util::Image& gravel = atlas.tiles.at("gravel");
  ASSERT_EQ(gravel.height(), 16);
  // The last row of the kept frame still has the base value, so the strip was cut and not squeezed
  // together.
  EXPECT_EQ(pixel(gravel, 0, 15)[0], 1);
  EXPECT_EQ(pixel(atlas.tiles.at("cobble"), 5, 5)[3], 255);  // RGB file loaded as RGBA
  EXPECT_EQ(pixel(atlas.tiles.at("cobble"), 5, 5)[0], 7);

  const util::Image& grass = atlas.tiles.at("tall_grass");
  ASSERT_EQ(grass.width(), 32);
  const auto [gc, gr] = atlas.tile_pos.at("tall_grass");
  for (int x = 0; x < 8; ++x) {
    // 64 skips the margin and 4 skips the enlarged column 0, so this reads cell columns 68 to 71;
    // the next check reads 72 to 75.
    EXPECT_EQ(pixel(atlas.atlas_img, 256 * gc + 64 + 4 + x % 4, 256 * gr + 64)[0], 250);
    EXPECT_EQ(pixel(atlas.atlas_img, 256 * gc + 64 + 8 + x % 4, 256 * gr + 64)[0], 50);
  }

  // The bake wins over the ORM override and is brought to 128 pixels.
  const auto [pc, pr] = atlas.tile_pos.at("paint");
  EXPECT_EQ(atlas.tiles.at("paint").width(), 128);
  EXPECT_EQ(pixel(atlas.orm_img, 256 * pc + 100, 256 * pr + 100)[2], 6);
  EXPECT_EQ(pixel(atlas.normal_img, 256 * pc + 100, 256 * pr + 100)[0], 1);
  // The datasheet's material means outlive the atlases' pixels: the bake's flat (4, 5, 6).
  AtlasSet released = atlas;
  released.release_atlases();
  EXPECT_TRUE(released.orm_img.empty() && released.atlas_img.empty());
  // The roughness comes from the green sample and the metal value from the blue one, both divided
  // by 255. The tile art itself is kept after the release.
  const TileSample paint = atlas_tile_source(released)("paint");
  EXPECT_DOUBLE_EQ(paint.rough, 5 / 255.0);
  EXPECT_DOUBLE_EQ(paint.metal, 6 / 255.0);
  ASSERT_TRUE(paint.art);
  EXPECT_EQ(paint.art->width(), 128);
  // Sand's bake lacks orm.png: it falls through to its painter; snow's broken file too.
  EXPECT_EQ(digest(atlas.tiles.at("sand")), digest(TILE_PAINTERS().at("sand")()));
  EXPECT_EQ(digest(atlas.tiles.at("snow")), digest(TILE_PAINTERS().at("snow")()));
  // A folder-only material still gets a cell, first in name order, shifting the rest.
  EXPECT_EQ(atlas.tile_pos.at("aaa_only_material"), (std::pair{0, 0}));
  // With these few blocks banner leads the program's own names, so the extra material moves it
  // from column 0 to column 1.
  EXPECT_EQ(atlas.tile_pos.at("banner"), (std::pair{1, 0}));
  // The block's tiles without any art fall to the placeholder with one line each.
  EXPECT_EQ(digest(atlas.tiles.at("moss_top")), digest(_placeholder_tile()));
  EXPECT_NE(out.find("[qorvale] WARNING: tile \"moss_side\" has no art source (pack/sprite/material/painter) "
                     "— magenta placeholder"),
            std::string::npos);
  // Dirt has a texture pack file, so it must not be reported along with the moss tiles.
  EXPECT_EQ(out.find("\"dirt\" has no art"), std::string::npos);
}

TEST(AtlasSources, full_grid_drops_asset_only_names_but_never_program_tiles) {
  TempDir assets;
  std::vector<Block> blocks(1);
  blocks[0].bid = 1, blocks[0].name = "many", blocks[0].tiles.clear();
  // The 178 made-up tiles and the 77 painted ones take 255 of the 256 cells, which leaves a single
  // cell for the two sprites that only the folder names.
  for (int i = 0; i < 256 - 77 - 1; ++i) blocks[0].tiles.push_back("t" + std::to_string(1000 + i));
  for (const char* extra : {"zz_a", "zz_b"})
    save(assets.path() / "flora" / "sprites" / (std::string(extra) + ".png"), solid(32, 32, 4, 1, 1, 1));
  const auto ptrs = pointers(blocks);
  testsupport::ConsoleCapture console_3;
  const AtlasSet atlas(assets.path(), ptrs);
  const std::string out = console_3.text();
  EXPECT_EQ(atlas.tile_pos.size(), 256u);
  // The free cell goes to the first name in order; the second is left out with a warning and the
  // build carries on.
  EXPECT_TRUE(atlas.tile_pos.contains("zz_a"));
  EXPECT_FALSE(atlas.tile_pos.contains("zz_b"));
  EXPECT_NE(out.find("\"zz_b\" left out of the atlas"), std::string::npos);

  // Two more block tiles make 257 names that the program itself needs. Dropping sprites can't make
  // room for them, so the constructor has to throw.
  blocks[0].tiles.push_back("t_over");
  blocks[0].tiles.push_back("t_over2");
  const auto more = pointers(blocks);
  try {
    AtlasSet too_many(assets.path(), more);
    FAIL() << "expected the grid to overflow";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "atlas grid too small");
  }
}

// Far enough back that a file written during the test can't share the time, however coarse the
// file system's clock is.
fs::file_time_type long_ago() { return fs::file_time_type::clock::now() - std::chrono::hours(24 * 400); }

// Builds twice from the same inputs and tells rewritten files from kept ones by their write times,
// which are set back between the two builds.
TEST(GeneratedFolder, second_start_rewrites_only_the_small_images) {
  TempDir assets, gen;
  const std::vector<Block> blocks = few_blocks();
  const auto ptrs = pointers(blocks);
  // Neither level of this path exists yet, so the build has to create both.
  const fs::path out = gen.path() / "deep" / "generated";
  testsupport::ConsoleCapture console_4;
  AtlasSet first = build_textures(assets.path(), out, ptrs);

  for (const char* f :
       {"atlas.png", "normal.png", "orm.png", "emission.png", "atlas_cache.json", "clouds.png", "moon.png",
        "crack_0.png", "crack_4.png", "icons/grass.png", "icons/torch.png"})
    EXPECT_TRUE(fs::exists(out / f)) << f;
  EXPECT_EQ(util::png_load(out / "atlas.png").width(), 4096);
  EXPECT_EQ(util::png_load(out / "orm.png").channels(), 3);
  EXPECT_EQ(util::png_load(out / "emission.png").width(), 1024);
  EXPECT_EQ(first.paths.at("crack_3"), out / "crack_3.png");
  EXPECT_EQ(first.icons_dir, out / "icons");
  const std::string cache = util::read_text(out / "atlas_cache.json");
  // The file is one JSON string: 40 hex digits of a SHA-1 and two quotes.
  EXPECT_EQ(cache.size(), 42u);
  EXPECT_EQ(cache.front(), '"');

  // The grass icon is its side tile with every pixel repeated 3 x 3.
  const util::Image icon = util::png_load(out / "icons" / "grass.png");
  ASSERT_EQ(icon.width(), 48);
  const util::Image& side = first.tiles.at("grass_side");
  // Dividing by 3 leads back to the source pixel, so icon column 47 reads column 15 of the tile.
  for (int y = 0; y < 48; y += 5)
    for (int x = 0; x < 48; x += 3) ASSERT_EQ(icon.at(x, y, 1), pixel(side, x / 3, y / 3)[1]);

  // Held in a variable because the comparison after the second build needs the very same time, and
  // a later call would return a later one.
  const auto old = long_ago();
  for (const char* f : {"atlas.png", "normal.png", "orm.png", "emission.png", "icons/torch.png", "clouds.png",
                        "moon.png", "crack_2.png"})
    fs::last_write_time(out / f, old);
  testsupport::ConsoleCapture console_5;
  build_textures(assets.path(), out, ptrs);
  for (const char* f : {"atlas.png", "normal.png", "orm.png", "emission.png", "icons/torch.png"})
    EXPECT_EQ(fs::last_write_time(out / f), old) << f << " was rewritten";
  // These images are outside the cached set and are written at every start.
  for (const char* f : {"clouds.png", "moon.png", "crack_2.png"})
    EXPECT_NE(fs::last_write_time(out / f), old) << f << " was not rewritten";
}

TEST(GeneratedFolder, missing_or_broken_cache_pieces_invalidate_it) {
  TempDir assets, gen;
  const fs::path g = gen.path();
  const std::vector<Block> blocks = few_blocks();
  const auto ptrs = pointers(blocks);
  testsupport::ConsoleCapture console_6;
  const AtlasSet atlas = build_textures(assets.path(), g, ptrs);
  // Computed here from the same atlas, folder and blocks, it must equal what the build stored, or
  // the valid starting state below would not hold.
  const std::string fingerprint = _atlas_fingerprint(atlas, assets.path(), ptrs);
  ASSERT_TRUE(_cache_valid(g, fingerprint));
  EXPECT_FALSE(_cache_valid(g, std::string(40, '0')));  // other inputs

  // The spare name lies inside the generated folder, so the rename stays on one file system and
  // works for the icons folder as well as for single files.
  const fs::path aside = g / "aside";
  struct Case {
    const char* what;
    fs::path moved;  // moved aside and back
    std::string_view cache_text;
  };
  // A case either moves a file or folder away or replaces the cache text; the empty field marks
  // the step to skip.
  for (const Case& c : {Case{"orm.png missing", "orm.png", {}}, Case{"atlas.png missing", "atlas.png", {}},
                        Case{"icons missing", "icons", {}}, Case{"cache missing", "atlas_cache.json", {}},
                        Case{"cache not JSON", {}, "{oops"}, Case{"cache not a string", {}, "[1]"}}) {
    // The text is read before the damage and written back after it, so the next case starts from
    // an intact folder.
    const std::string cache = util::read_text(g / "atlas_cache.json");
    if (!c.moved.empty()) fs::rename(g / c.moved, aside);
    if (!c.cache_text.empty()) util::atomic_write(g / "atlas_cache.json", c.cache_text);
    EXPECT_FALSE(_cache_valid(g, fingerprint)) << c.what;
    if (!c.moved.empty()) fs::rename(aside, g / c.moved);
    util::atomic_write(g / "atlas_cache.json", cache);
    // Confirms that the repair worked. Without it, damage left by one case could make the
    // following ones pass for the wrong reason.
    ASSERT_TRUE(_cache_valid(g, fingerprint)) << c.what;
  }

  // A rewrite goes through even when the cache is valid if forced, and repairs the set.
  fs::remove(g / "orm.png");
  fs::last_write_time(g / "atlas.png", long_ago());
  testsupport::ConsoleCapture console_7;
  // The inputs haven't changed, so the fingerprint from the first build still has to match after
  // the forced one.
  build_textures(assets.path(), g, ptrs, true);
  EXPECT_NE(fs::last_write_time(g / "atlas.png"), long_ago());
  EXPECT_TRUE(_cache_valid(g, fingerprint));
}

// The atlas stays the same throughout, so a different fingerprint can only come from the block
// list or the asset folder.
TEST_F(RegistryAtlas, fingerprint_follows_blocks_and_asset_files) {
  std::vector<Block> blocks = few_blocks();
  const std::string base = _atlas_fingerprint(*atlas, empty_assets->path(), pointers(blocks));
  EXPECT_EQ(base.size(), 40u);
  EXPECT_EQ(base, _atlas_fingerprint(*atlas, empty_assets->path(), pointers(blocks)));

  std::vector<Block> moved = blocks;
  // The set of tile names is unchanged and only the faces differ, so the fingerprint has to cover
  // the order of a block's tiles too.
  std::swap(moved[0].tiles[0], moved[0].tiles[2]);  // a tile moved between faces
  EXPECT_NE(_atlas_fingerprint(*atlas, empty_assets->path(), pointers(moved)), base);
  std::vector<Block> added = blocks;
  // The new block reuses known tiles and adds no art, yet it needs an icon of its own, so it has
  // to count as a change.
  added.push_back(blocks[0]);
  added.back().bid = 9, added.back().name = "grass2";
  EXPECT_NE(_atlas_fingerprint(*atlas, empty_assets->path(), pointers(added)), base);

  TempDir assets;
  save(assets.path() / "texturepack" / "grass_block_top.png", solid(16, 16, 4, 1, 2, 3));
  const std::string with_pack = _atlas_fingerprint(*atlas, assets.path(), pointers(blocks));
  EXPECT_NE(with_pack, base);
  fs::last_write_time(assets.path() / "texturepack" / "grass_block_top.png", long_ago());  // touched
  // The bytes are the same and just the write time moved, which is already enough to force a
  // rebuild.
  EXPECT_NE(_atlas_fingerprint(*atlas, assets.path(), pointers(blocks)), with_pack);
}

// Checks the generated images by their properties and not by pinned digests, so the drawing may
// change as long as sizes, alpha values and limits hold.
TEST(AuxiliaryImages, cracks_moon_and_clouds) {
  for (int stage = 0; stage < 5; ++stage) {
    const util::Image crack = _crack_stage(stage);
    ASSERT_EQ(crack.width(), 16);
    int dark = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        if (pixel(crack, x, y)[3] == 210)
          ++dark;
        else
          EXPECT_EQ(pixel(crack, x, y)[3], 0);
    EXPECT_GE(dark, 1) << stage;
    // The product is an upper limit, as crossing cracks share pixels: 3 * 5 = 15 at stage 0 and 11
    // * 17 = 187 at stage 4.
    EXPECT_LE(dark, (3 + 2 * stage) * (5 + 3 * stage)) << stage;
    // A second drawing of the same stage must match the first, so the pattern may not depend on
    // what was drawn before.
    EXPECT_EQ(digest(crack), digest(_crack_stage(stage)));
  }
  const util::Image moon = _moon();
  ASSERT_EQ(moon.width(), 64);
  // Besides the corners, a point near the middle of the top edge is clear, so the disc doesn't
  // touch the image border.
  for (auto [x, y] : {std::pair{0, 0}, {63, 0}, {0, 63}, {63, 63}, {31, 2}})
    EXPECT_EQ(pixel(moon, x, y)[3], 0);
  EXPECT_EQ(pixel(moon, 31, 31)[3], 255);

  const util::Image clouds = _clouds();
  ASSERT_EQ(clouds.width(), 512);
  int cloudy = 0;
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 512; ++x) {
      const std::uint8_t* p = pixel(clouds, x, y);
      ASSERT_TRUE(p[3] == 0 || p[3] == 210);
      // Integer division finds the first pixel of the block: x = 13 gives 13 / 8 * 8 = 8.
      // Comparing with it proves that alpha is constant within a block.
      ASSERT_EQ(p[3], pixel(clouds, x / 8 * 8, y / 8 * 8)[3]);  // 8 x 8 blocks
      cloudy += p[3] == 210;
    }
  // Both limits together rule out an empty sky and a closed cover.
  EXPECT_GT(cloudy, 0);
  EXPECT_LT(cloudy, 512 * 512);
}

}  // namespace
}  // namespace qorvale
