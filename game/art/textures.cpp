/*
 * Chooses art for the tiles, packs it into four images that share one layout, and keeps a
 * generated folder in step with them. The AtlasSet constructor gives the sorted tile names
 * consecutive grid cells and tries the loaders by priority until one has art. Loaders report a bad
 * file as an empty optional, so the search can move on to the next source. build_textures builds
 * the set in memory on every call, then hashes its inputs and rewrites the atlases and icons if
 * the hash differs from the cached one. The hash walks tile_pos, so the set must exist first.
 */
#include "game/art/textures.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <system_error>

#include "game/art/painters.h"
#include "game/world/config.h"
#include "game/worldgen/noise.h"
#include "util/console.h"
#include "util/fs.h"
#include "util/image.h"
#include "util/json.h"
#include "util/sha1.h"

namespace qorvale {

namespace fs = std::filesystem;

// Both _load_pack_tile and _atlas_fingerprint read this table, so a stem added here is found by
// the search and watched by the cache alike. The order within a row is the order of preference.
const std::map<std::string, std::vector<std::string>, std::less<>>& ALT_NAMES() {
  static const std::map<std::string, std::vector<std::string>, std::less<>> table{
      {"grass_top", {"grass_block_top"}},
      {"grass_side", {"grass_block_side"}},
      {"cobble", {"cobblestone"}},
      {"log_side", {"oak_log"}},
      {"log_top", {"oak_log_top"}},
      {"spruce_log_side", {"spruce_log"}},
      {"leaves", {"oak_leaves"}},
      {"spruce_leaves", {"spruce_leaves"}},
      {"planks", {"oak_planks"}},
      {"tall_grass", {"short_grass", "grass"}},
      {"flower_red", {"poppy"}},
      {"flower_yellow", {"dandelion"}},
      {"snowy_grass_side", {"grass_block_snow"}},
      {"bricks", {"bricks"}},
      {"sandstone", {"sandstone"}},
      {"sandstone_top", {"sandstone_top"}},
      {"water", {"water_still"}},
      {"lava", {"lava_still"}},
  };
  return table;
}

// The bytes stand for fractions of 255: gold_leaf has roughness 58 / 255 = 0.23 and metalness 150
// / 255 = 0.59. The fingerprint includes the rows, so an edit here rewrites the cached atlases.
const std::map<std::string, std::array<std::uint8_t, 3>, std::less<>>& ORM_OVERRIDES() {
  static const std::map<std::string, std::array<std::uint8_t, 3>, std::less<>> table{
      {"gold_leaf", {255, 58, 150}},
      {"curtain_glass_blue", {255, 48, 190}},
      {"curtain_glass_dark", {255, 48, 190}},
      {"curtain_glass_green", {255, 48, 190}},
      {"curtain_glass_bronze", {255, 48, 190}},
      {"curtain_glass_blue_lit", {255, 48, 190}},
      {"curtain_glass_dark_lit", {255, 48, 190}},
      {"curtain_glass_green_lit", {255, 48, 190}},
      {"curtain_glass_bronze_lit", {255, 48, 190}},
      {"window_glass", {255, 48, 190}},
      {"iron_grille", {255, 130, 200}},
      {"keel", {255, 140, 190}},
      {"lantern", {255, 160, 70}},
      {"wall_sconce", {255, 160, 70}},
      {"paint", {255, 205, 0}},
      {"clock_face", {255, 190, 0}},
      {"limestone", {255, 238, 0}},
      {"lift_button", {255, 90, 150}},
      {"bell", {255, 100, 200}},
      {"wall_plaque", {255, 100, 200}},
  };
  return table;
}

namespace {

// Shipped or user art is read only up to this side; anything larger counts as unreadable.
constexpr int MAX_ART_PX = 4096;
// Part of the fingerprint. Raise it after a change that the other inputs do not show, such as new
// pixels from a painter or a different way of packing, or the old files stay in the generated
// folder.
constexpr int CACHE_VERSION = 1;
constexpr int ICON_PX = 48;

// The order is the priority: a sprite found in the first folder hides one of the same name in the
// second. SPRITE_TAGS runs parallel by index, so both arrays must change together.
constexpr std::array<std::string_view, 2> SPRITE_DIRS{"flora/sprites", "streetlights/sprites"};
constexpr std::array<std::string_view, 2> SPRITE_TAGS{"fs", "sl"};

std::vector<const Block*> registry_blocks() { return block_defs(); }

// The error_code overload turns a missing or unreachable path into false instead of an exception.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// PNG width and height from the header, before anything is decoded.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::span<const std::uint8_t> file) {
  static constexpr std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // 24 bytes reach to the end of the height: 8 of signature, 4 of chunk length, 4 of chunk type,
  // then 4 each for width and height at offsets 16 and 20.
  if (file.size() < 24 || !std::equal(sig, sig + 8, file.begin())) return std::nullopt;
  // PNG stores its numbers with the highest byte first, so the bytes 00 00 10 00 read as 4096
  // whatever the machine's own byte order.
  auto be32 = [&](std::size_t at) {
    return std::uint32_t{file[at]} << 24 | std::uint32_t{file[at + 1]} << 16 |
           std::uint32_t{file[at + 2]} << 8 | std::uint32_t{file[at + 3]};
  };
  return std::pair{be32(16), be32(20)};
}

// The image as 8-bit samples with the given channel count (3 = RGB, 4 = RGBA).
util::Image to_8bit(const util::Image& src, int channels) {
  util::Image out(src.width(), src.height(), channels);
  const bool colour = src.channels() >= 3;
  const bool alpha = src.channels() == 2 || src.channels() == 4;
  // 16-bit samples keep their high byte, so 0xABCD becomes 0xAB.
  const int shift = src.bits() == 16 ? 8 : 0;
  for (int y = 0; y < src.height(); ++y)
    for (int x = 0; x < src.width(); ++x) {
      std::uint8_t* d = pixel(out, x, y);
      for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>(src.at(x, y, colour ? c : 0) >> shift);
      if (channels == 4)
        d[3] = alpha ? static_cast<std::uint8_t>(src.at(x, y, src.channels() - 1) >> shift) : 255;
    }
  return out;
}

// A file that is missing, cannot be decoded or is oversized gives nothing, so the tile
// falls through to its next source.
std::optional<util::Image> load_art(const fs::path& path, int channels) {
  if (!is_file(path)) return std::nullopt;
  try {
    const std::vector<std::uint8_t> file = util::read_file(path);
    const auto size = png_size(file);
    // Tested before png_read, so a header that claims a huge image is turned down without decoding
    // it.
    if (!size || size->first == 0 || size->second == 0 || size->first > MAX_ART_PX ||
        size->second > MAX_ART_PX)
      return std::nullopt;
    return to_8bit(util::png_read(file), channels);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The names come in whatever order the file system gives; the caller puts them in a set. A folder
// that is missing sets ec and yields an empty list. The extension must match exactly, so a file
// ending in .PNG is passed over.
std::vector<std::string> png_stems(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".png" && is_file(it->path())) out.push_back(it->path().stem().string());
  return out;
}

// An albedo is enough to put a name in the atlas, while _load_material_tile wants all three maps.
// A folder with the albedo alone therefore gets a cell whose art comes from another source.
std::vector<std::string> material_names(const fs::path& assets) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(assets / "materials", ec), end; !ec && it != end; it.increment(ec))
    if (is_file(it->path() / "albedo.png")) out.push_back(it->path().filename().string());
  return out;
}

// The names the program itself needs: painters and the tiles of block records.
std::set<std::string, std::less<>> own_tile_names(std::span<const Block* const> blocks) {
  std::set<std::string, std::less<>> names;
  for (const auto& [name, painter] : TILE_PAINTERS()) names.insert(name);
  for (const Block* b : blocks)
    for (const std::string& t : b->tiles) names.insert(t);
  return names;
}

// Texture-pack files add no names: they can only replace the art of a tile that is known from
// elsewhere.
std::set<std::string, std::less<>> asset_tile_names(const fs::path& assets) {
  std::set<std::string, std::less<>> names;
  for (std::string& n : material_names(assets)) names.insert(std::move(n));
  for (std::string_view dir : SPRITE_DIRS)
    for (std::string& n : png_stems(assets / dir)) names.insert(std::move(n));
  return names;
}

// Tries the tile's own name, then its alternatives, and returns art 16 pixels wide. A file that
// exists but cannot be loaded does not end the search; the next stem gets its turn.
std::optional<util::Image> _load_pack_tile(const fs::path& assets, const std::string& name) {
  const fs::path dir = assets / "texturepack";
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  std::vector<std::string> stems{name};
  if (auto alt = ALT_NAMES().find(name); alt != ALT_NAMES().end())
    stems.insert(stems.end(), alt->second.begin(), alt->second.end());
  for (const std::string& stem : stems) {
    const fs::path path = dir / (stem + ".png");
    if (!is_file(path)) continue;
    std::optional<util::Image> img = load_art(path, 4);
    if (!img) continue;
    if (img->width() != TILE) {
      // Taller than wide means a strip of frames: 32 x 64 is cut to its top 32 x 32 and then
      // reduced to 16 x 16. Without the cut, both frames would be squeezed into one tile.
      if (img->height() > img->width()) *img = util::crop(*img, 0, 0, img->width(), img->width());
      return util::resize(*img, TILE, TILE, util::Resample::nearest);
    }
    // An animation strip gives its first frame.
    if (img->height() != TILE) return util::crop(*img, 0, 0, TILE, std::min(TILE, img->height()));
    return img;
  }
  return std::nullopt;
}

// The sprite keeps its own size here; the constructor scales it for the atlas and stores the
// unscaled art in tiles.
std::optional<util::Image> _load_flora_sprite(const fs::path& assets, const std::string& name) {
  for (std::string_view dir : SPRITE_DIRS)
    if (auto img = load_art(assets / dir / (name + ".png"), 4)) return img;
  return std::nullopt;
}

// Three maps of one surface, all MAT_TILE square, so they can go to _wrap_cell without another
// resize.
struct MaterialBake {
  util::Image albedo, normal, orm;
};

// Art of the right size is returned untouched, which spares it a resampling pass. Art that is not
// square is stretched to fit.
util::Image to_material_size(util::Image img) {
  if (img.width() == MAT_TILE && img.height() == MAT_TILE) return img;
  return util::resize(img, MAT_TILE, MAT_TILE, util::Resample::lanczos3);
}

// All or nothing: if one of the three maps is missing or unreadable the whole bake is dropped, so
// an albedo is never paired with a default normal or ORM cell.
std::optional<MaterialBake> _load_material_tile(const fs::path& assets, const std::string& name) {
  const fs::path dir = assets / "materials" / name;
  auto albedo = load_art(dir / "albedo.png", 4);
  if (!albedo) return std::nullopt;
  auto normal = load_art(dir / "normal.png", 3);
  auto orm = load_art(dir / "orm.png", 3);
  if (!normal || !orm) return std::nullopt;
  return MaterialBake{to_material_size(std::move(*albedo)), to_material_size(std::move(*normal)),
                      to_material_size(std::move(*orm))};
}

// Pixel art stays crisp when enlarged; reductions average.
util::Image _resize_rgba(const util::Image& art, int size) {
  if (art.width() == size && art.height() == size) return art;
  // One side below the target is enough to choose nearest. From 16 to 128 each pixel becomes an 8
  // x 8 block; from 128 to 32 the box filter averages 4 x 4 blocks.
  if (art.width() < size || art.height() < size)
    return util::resize(art, size, size, util::Resample::nearest);
  return util::resize(art, size, size, util::Resample::box);
}

// Extends square art by `margin` on every side with the opposite edge, as if tiled.
void _wrap_cell(const util::Image& art, int margin, util::Image& atlas, int left, int top) {
  const int n = art.width();
  const int side = n + 2 * margin;
  const int ch = atlas.channels();
  for (int y = 0; y < side; ++y) {
    // The remainder of a negative number is negative in C++, hence the added n. With n = 128 and
    // margin = 64, y = 0 gives -64 and then row 64, y = 64 gives row 0, and y = 192 gives row 0
    // again.
    const int sy = ((y - margin) % n + n) % n;
    for (int x = 0; x < side; ++x) {
      const int sx = ((x - margin) % n + n) % n;
      const std::uint8_t* s = pixel(art, sx, sy);
      std::uint8_t* d = pixel(atlas, left + x, top + y);
      for (int c = 0; c < ch; ++c) d[c] = s[c];
    }
  }
}

// The value must have as many entries as the image has channels; more would run into the next
// pixel and, at the last one, past the buffer.
void fill(util::Image& img, std::initializer_list<std::uint8_t> value) {
  const std::vector<std::uint8_t> v(value);
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) std::copy(v.begin(), v.end(), pixel(img, x, y));
}

// Meant for 3-channel images, and the square must lie inside the image, as nothing is clipped.
void fill_rect(util::Image& img, int left, int top, int size, const std::array<std::uint8_t, 3>& v) {
  for (int y = top; y < top + size; ++y)
    for (int x = left; x < left + size; ++x) std::copy(v.begin(), v.end(), pixel(img, x, y));
}

// The result goes into the fingerprint alone, where it is compared for equality, so the clock's
// epoch does not matter and 0 can stand for a failure.
std::int64_t mtime_ns(const fs::path& p) {
  std::error_code ec;
  const auto t = fs::last_write_time(p, ec);
  if (ec) return 0;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

std::uintmax_t size_of(const fs::path& p) {
  std::error_code ec;
  const auto s = fs::file_size(p, ec);
  return ec ? 0 : s;
}

// Atomic, so a second process starting at the same time never reads a torn file.
void write_png(const fs::path& path, const util::Image& img, int level = 6) {
  util::png_save(path, img, level);
}

}  // namespace

// Duplicates between the two sources appear once. The list is not cut to the grid, so it can hold
// asset names for which the constructor has no room.
std::vector<std::string> atlas_tile_names(const fs::path& assets, std::span<const Block* const> blocks) {
  std::set<std::string, std::less<>> names = own_tile_names(blocks);
  names.merge(asset_tile_names(assets));
  return {names.begin(), names.end()};
}

// Needs no file and no random stream, so it can serve as the last resort for any name.
util::Image _placeholder_tile() {
  util::Image t(TILE, TILE, 4);
  for (int y = 0; y < TILE; ++y)
    for (int x = 0; x < TILE; ++x) {
      const bool dark = (x >= 8) != (y >= 8);  // top-right and bottom-left quarters
      std::uint8_t* p = pixel(t, x, y);
      p[0] = dark ? 40 : 255;
      p[1] = 0;
      p[2] = dark ? 40 : 255;
      p[3] = 255;
    }
  return t;
}

namespace {

// The bake, the override or the default, averaged over a cell's inner square.
std::pair<double, double> cell_rough_metal(const util::Image& orm, int left, int top) {
  const auto px = orm.samples8();
  const int x0 = left + (CELL - MAT_TILE) / 2, y0 = top + (CELL - MAT_TILE) / 2;
  double g = 0, b = 0;
  for (int y = y0; y < y0 + MAT_TILE; ++y)
    for (int x = x0; x < x0 + MAT_TILE; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * ATLAS_PX + x) * 3;
      g += px[i + 1];
      b += px[i + 2];
    }
  const double n = double(MAT_TILE) * MAT_TILE * 255.0;
  return {g / n, b / n};
}

}  // namespace

// The temporary vector of blocks lives until the delegated constructor returns, which is long
// enough because the set keeps no reference to the span.
AtlasSet::AtlasSet() : AtlasSet(ASSETS, registry_blocks()) {}

AtlasSet::AtlasSet(const fs::path& assets, std::span<const Block* const> blocks) {
  // The program's own tiles always get a cell; names that only an asset folder brings
  // give way when the grid is full.
  const auto own = own_tile_names(blocks);
  if (own.size() > static_cast<std::size_t>(GRID * GRID)) throw std::runtime_error("atlas grid too small");
  std::set<std::string, std::less<>> names = own;
  // With 250 own tiles, 6 of the 256 cells remain. Extras arrive in text order, so the first 6 new
  // names get them and later ones are reported and skipped.
  std::size_t room = GRID * GRID - own.size();
  for (const std::string& extra : asset_tile_names(assets)) {
    // An own name already has its cell, so it must not use up room a second time.
    if (own.contains(extra)) continue;
    if (room == 0) {
      util::say("[qorvale] WARNING: tile \"" + extra + "\" left out of the atlas (grid full)");
      continue;
    }
    names.insert(extra);
    --room;
  }

  atlas_img = util::Image(ATLAS_PX, ATLAS_PX, 4);
  normal_img = util::Image(ATLAS_PX, ATLAS_PX, 3);
  orm_img = util::Image(ATLAS_PX, ATLAS_PX, 3);
  emis_img = util::Image(EMIS_PX, EMIS_PX, 4);
  // Defaults go in before the loop, so cells without a bake, override or mask keep them: a normal
  // pointing straight out, no occlusion, high roughness, no metal and no glow.
  fill(normal_img, {128, 128, 255});
  fill(orm_img, {255, 242, 0});
  fill(emis_img, {0, 0, 0, 255});

  int i = 0;
  for (const std::string& name : names) {
    // Cells fill row by row: index 17 lands in column 1, row 1, at pixel (256, 256). A new name
    // shifts all names sorted after it, so positions must be looked up in tile_pos and not stored
    // elsewhere.
    const int col = i % GRID, row = i / GRID;
    ++i;
    const int left = CELL * col, top = CELL * row;

    // Priority runs from texture pack to sprite, material, painter and placeholder, and the first
    // hit wins.
    std::optional<util::Image> art = _load_pack_tile(assets, name);
    if (!art) art = _load_flora_sprite(assets, name);
    std::optional<MaterialBake> bake;
    if (!art) {
      // Loaded only when neither pack nor sprite had art, so a material's normal and ORM maps
      // never end up beneath a different picture.
      bake = _load_material_tile(assets, name);
      if (bake) art = bake->albedo;
    }
    if (!art) {
      if (auto painter = TILE_PAINTERS().find(name); painter != TILE_PAINTERS().end())
        art = painter->second();
    }
    if (!art) {
      util::say("[qorvale] WARNING: tile \"" + name +
                "\" has no art source (pack/sprite/material/painter) — magenta placeholder");
      art = _placeholder_tile();
    }

    _wrap_cell(_resize_rgba(*art, MAT_TILE), (CELL - MAT_TILE) / 2, atlas_img, left, top);
    if (bake) {
      _wrap_cell(bake->normal, (CELL - MAT_TILE) / 2, normal_img, left, top);
      _wrap_cell(bake->orm, (CELL - MAT_TILE) / 2, orm_img, left, top);
    } else if (auto orm = ORM_OVERRIDES().find(name); orm != ORM_OVERRIDES().end()) {
      // Covers the whole cell, margin included, so samples filtered across the tile's edge read
      // the same values.
      fill_rect(orm_img, left, top, CELL, orm->second);
    }
    if (auto mask = EMISSION().find(name); mask != EMISSION().end()) {
      // The mask sees the art at its native size, before any enlargement, and its result is then
      // brought to 32 x 32.
      util::Image glow = _resize_rgba(mask->second(*art), EMIS_ART);
      // Resizing carries the mask's alpha along; the emission cell is made opaque like the
      // background around it.
      for (int y = 0; y < EMIS_ART; ++y)
        for (int x = 0; x < EMIS_ART; ++x) pixel(glow, x, y)[3] = 255;
      // A margin of 16 in a 64-pixel cell is the same fraction as 64 in 256, so one TileUV serves
      // all four atlases: (64 * col + 16) / 1024 equals (256 * col + 64) / 4096.
      _wrap_cell(glow, (EMIS_CELL - EMIS_ART) / 2, emis_img, EMIS_CELL * col, EMIS_CELL * row);
    }
    // Moves the art away, so this has to follow the atlas copy and the mask, which both still read
    // it.
    tiles.emplace(name, std::move(*art));
    tile_pos.emplace(name, std::pair{col, row});
    // Reads the ORM atlas back, so it must run after this tile's bake or override has been
    // written.
    tile_rough_metal.emplace(name, cell_rough_metal(orm_img, left, top));
  }
}

// Calls to uv still work afterwards, but terrain_textures would hand out empty images, so upload
// first.
void AtlasSet::release_atlases() {
  atlas_img = {};
  normal_img = {};
  orm_img = {};
  emis_img = {};
}

// Column 1, row 2 gives u0 = 320 / 4096 = 0.078125. Rows count downward but v runs upward, so top
// = 1 - 576 / 4096 = 0.859375, and v0 lies one span of 0.03125 below it, at 0.828125.
TileUV AtlasSet::uv(std::string_view name) const {
  const auto it = tile_pos.find(name);
  if (it == tile_pos.end()) throw std::out_of_range(fmt::format("no atlas tile \"{}\"", name));
  const auto [col, row] = it->second;
  const double span = static_cast<double>(MAT_TILE) / ATLAS_PX;
  const double margin = (CELL - MAT_TILE) / 2;
  const double u0 = (CELL * col + margin) / ATLAS_PX;
  const double top = 1.0 - (CELL * row + margin) / ATLAS_PX;
  return {u0, top - span, span, span};
}

// The entries point into the given set, so they are valid only while it stays alive and in place.
std::array<TerrainTexture, 4> terrain_textures(const AtlasSet& atlas) {
  return {{
      {"atlas", &atlas.atlas_img, true},
      {"emission", &atlas.emis_img, true},
      {"normal", &atlas.normal_img, false},
      {"orm", &atlas.orm_img, false},
  }};
}

util::Image _icon_art(const util::Image& art) {
  if (art.width() == ICON_PX && art.height() == ICON_PX) return art;
  // A 16-pixel tile repeats each pixel 3 x 3, which is nearest sampling too.
  if (art.width() < ICON_PX || art.height() < ICON_PX)
    return util::resize(art, ICON_PX, ICON_PX, util::Resample::nearest);
  return util::resize(art, ICON_PX, ICON_PX, util::Resample::lanczos3);
}

// Hashes what the images are made from, not their pixels: constants, names, file times and sizes,
// and block records. Files count only if they exist, so adding or deleting one changes the hash
// just as editing it does.
std::string _atlas_fingerprint(const AtlasSet& atlas, const fs::path& assets,
                               std::span<const Block* const> blocks) {
  util::Sha1 sha;
  // The newline keeps the pieces apart; without it, "ab" then "c" would hash like "a" then "bc".
  auto feed = [&sha](const std::string& piece) { sha.update(piece).update(std::string_view("\n")); };
  feed(fmt::format("{}:{}:{}:{}:{}", CACHE_VERSION, TILE, MAT_TILE, GRID, EMIS_ART));
  feed(fmt::format("({}, {}, {}) {} ({}, {}, {})", CURTAIN_LIT_RGB[0], CURTAIN_LIT_RGB[1], CURTAIN_LIT_RGB[2],
                   CURTAIN_LIT_FACTOR, LAMP_GLOW_RGB[0], LAMP_GLOW_RGB[1], LAMP_GLOW_RGB[2]));
  std::string keys;
  for (const auto& [name, mask] : EMISSION()) keys += (keys.empty() ? "" : ",") + name;
  feed(keys);
  for (const auto& [name, orm] : ORM_OVERRIDES())
    feed(fmt::format("{} {} {} {}", name, orm[0], orm[1], orm[2]));
  for (const auto& [name, pos] : atlas.tile_pos) {
    feed(name);
    for (const char* file : {"albedo.png", "normal.png", "orm.png"}) {
      const fs::path p = assets / "materials" / name / file;
      if (is_file(p)) feed(fmt::format("{} {} {}", file, mtime_ns(p), size_of(p)));
    }
    // Builds the same list of stems as _load_pack_tile, so every file that function could choose
    // is watched. Keep the two in step.
    std::vector<std::string> stems{name};
    if (auto alt = ALT_NAMES().find(name); alt != ALT_NAMES().end())
      stems.insert(stems.end(), alt->second.begin(), alt->second.end());
    for (const std::string& stem : stems) {
      const fs::path p = assets / "texturepack" / (stem + ".png");
      if (is_file(p)) feed(fmt::format("pk {} {} {}", stem, mtime_ns(p), size_of(p)));
    }
    for (std::size_t k = 0; k < SPRITE_DIRS.size(); ++k) {
      const fs::path p = assets / SPRITE_DIRS[k] / (name + ".png");
      if (is_file(p)) feed(fmt::format("{} {} {} {}", SPRITE_TAGS[k], name, mtime_ns(p), size_of(p)));
    }
  }
  // The block's name and tiles decide the icon's file name and picture, so a changed record has to
  // rewrite the icons.
  for (const Block* b : blocks) feed(fmt::format("{},{},{}", b->bid, b->name, fmt::join(b->tiles, ",")));
  return sha.hex_digest();
}

// Draws dark random walks that grow in number and length: stage 0 has 3 walks of 5 steps, stage 4
// has 11 of 17. The stage is part of the seed, so a stage looks the same on every run.
util::Image _crack_stage(int stage) {
  TerrainRng g = _rng(fmt::format("crack{}", stage));
  util::Image t(TILE, TILE, 4);
  for (int walk = 0; walk < 3 + 2 * stage; ++walk) {
    int x = static_cast<int>(g.integers(3, 13));
    int y = static_cast<int>(g.integers(3, 13));
    for (int step = 0; step < 5 + 3 * stage; ++step) {
      // A walk may leave the tile; the wrap brings it back on the other side, so x = -1 paints
      // column 15.
      std::uint8_t* p = pixel(t, ((x % TILE) + TILE) % TILE, ((y % TILE) + TILE) % TILE);
      p[0] = p[1] = p[2] = 16;
      p[3] = 210;
      x += static_cast<int>(g.integers(-1, 2));
      y += static_cast<int>(g.integers(-1, 2));
    }
  }
  return t;
}

// Blurs a 64 x 64 field of noise twice, cuts it at a threshold and enlarges every cell to 8 x 8
// pixels, which gives a 512 x 512 image. The fixed seed makes it identical on each call.
util::Image _clouds() {
  constexpr int n = 64;
  TerrainRng g(777);
  std::vector<double> field(n * n);
  for (double& v : field) v = g.uniform();
  for (int pass = 0; pass < 2; ++pass) {
    // A pass writes to a second buffer, so each mean is taken from the old values and not from
    // neighbours already blurred.
    std::vector<double> next(n * n);
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        double sum = 0.0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx)
            sum += field[static_cast<std::size_t>(((y + dy + n) % n) * n + (x + dx + n) % n)];
        next[static_cast<std::size_t>(y * n + x)] = sum / 9.0;
      }
    field.swap(next);
  }
  util::Image img(n * 8, n * 8, 4);
  for (int y = 0; y < n * 8; ++y)
    for (int x = 0; x < n * 8; ++x) {
      std::uint8_t* p = pixel(img, x, y);
      p[0] = p[1] = p[2] = 255;
      p[3] = field[static_cast<std::size_t>((y / 8) * n + x / 8)] > 0.55 ? 210 : 0;
    }
  return img;
}

util::Image _moon() {
  constexpr int n = 64;
  TerrainRng g(99);
  util::Image img(n, n, 4);
  const double radius = 0.42 * n;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      if (std::hypot(x - 31.5, y - 31.5) < radius) {
        std::uint8_t* p = pixel(img, x, y);
        p[0] = 226, p[1] = 229, p[2] = 216, p[3] = 255;
      }
  for (int k = 0; k < 9; ++k) {
    const int cx = static_cast<int>(g.integers(12, 52));
    const int cy = static_cast<int>(g.integers(12, 52));
    const int r = static_cast<int>(g.integers(2, 6));
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        std::uint8_t* p = pixel(img, x, y);
        // Pixels outside the disc still have alpha 0, which clips craters at the moon's edge. The
        // comparison leaves out the rim itself: r = 2 marks a 3 x 3 block.
        if (p[3] == 0 || (x - cx) * (x - cx) + (y - cy) * (y - cy) >= r * r) continue;
        p[0] = 198, p[1] = 202, p[2] = 188;
      }
  }
  return img;
}

// A missing, unreadable or malformed cache file counts as a mismatch and leads to a rewrite, not
// to an error. The icons are checked as a folder, not one by one.
bool _cache_valid(const fs::path& generated, const std::string& fingerprint) {
  try {
    const util::Json cached = util::loads(util::read_text(generated / "atlas_cache.json"));
    if (!cached.is_string() || cached.get<std::string>() != fingerprint) return false;
  } catch (const std::exception&) {
    return false;
  }
  std::error_code ec;
  if (!fs::is_directory(generated / "icons", ec)) return false;
  for (const char* f : {"atlas.png", "normal.png", "orm.png", "emission.png"})
    if (!is_file(generated / f)) return false;
  return true;
}

AtlasSet build_textures(bool force) { return build_textures(ASSETS, GENERATED, registry_blocks(), force); }

// A valid cache saves the writing, not the building: the atlases are made in memory either way,
// and the caller gets the same set.
AtlasSet build_textures(const fs::path& assets, const fs::path& generated,
                        std::span<const Block* const> blocks, bool force) {
  fs::create_directories(generated);
  AtlasSet atlas(assets, blocks);
  const std::string fingerprint = _atlas_fingerprint(atlas, assets, blocks);
  const fs::path icons = generated / "icons";

  if (force || !_cache_valid(generated, fingerprint)) {
    // The game reads the atlases from memory; these files are a cache and a reference, so
    // speed of writing four 4096-pixel images beats their size.
    write_png(generated / "atlas.png", atlas.atlas_img, 1);
    write_png(generated / "emission.png", atlas.emis_img, 1);
    write_png(generated / "normal.png", atlas.normal_img, 1);
    write_png(generated / "orm.png", atlas.orm_img, 1);
    fs::create_directories(icons);
    for (const Block* b : blocks) {
      // One or two tiles: the first is the icon; three or more: the second. A block must name at
      // least one tile. The lookup finds it because the constructor gave every tile of these same
      // blocks a cell.
      const std::string& tile = b->tiles.size() < 3 ? b->tiles.front() : b->tiles[1];
      write_png(icons / (b->name + ".png"), _icon_art(atlas.tiles.at(tile)));
    }
    // Written last: an interrupted rewrite leaves the cache invalid for the next start.
    util::atomic_write(generated / "atlas_cache.json", util::dumps(util::Json(fingerprint)));
  }

  write_png(generated / "clouds.png", _clouds());
  write_png(generated / "moon.png", _moon());
  // This assignment replaces the whole map, so the crack entries have to be added after it.
  atlas.paths = {{"atlas", generated / "atlas.png"},   {"emission", generated / "emission.png"},
                 {"normal", generated / "normal.png"}, {"orm", generated / "orm.png"},
                 {"clouds", generated / "clouds.png"}, {"moon", generated / "moon.png"}};
  for (int s = 0; s < 5; ++s) {
    const std::string key = fmt::format("crack_{}", s);
    write_png(generated / (key + ".png"), _crack_stage(s));
    atlas.paths[key] = generated / (key + ".png");
  }
  atlas.icons_dir = icons;
  return atlas;
}

}  // namespace qorvale
