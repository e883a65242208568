#pragma once
// The texture atlas set: every tile's art from its best source, packed into four atlases
// (albedo, normal, ORM, emission) that share one layout, plus the generated folder where
// the atlases, block icons, clouds, moon and crack stages are written for the engine.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "game/world/blocks.h"
#include "util/image.h"

namespace qorvale {

inline constexpr int TILE = 16;       // painted and texture-pack tiles
inline constexpr int MAT_TILE = 128;  // a tile's art inside the big atlases
inline constexpr int CELL = 256;      // art plus a 64-pixel wrap margin on every side
inline constexpr int GRID = 16;       // cells per row and column: at most 256 tiles
inline constexpr int ATLAS_PX = 4096;
inline constexpr int EMIS_ART = 32;
inline constexpr int EMIS_CELL = 64;
inline constexpr int EMIS_PX = 1024;

// Further file stems a texture pack may use for a tile, tried in order after its own name.
const std::map<std::string, std::vector<std::string>, std::less<>>& ALT_NAMES();
// Flat (occlusion, roughness, metallic) for tiles without a material bake.
const std::map<std::string, std::array<std::uint8_t, 3>, std::less<>>& ORM_OVERRIDES();

// Every tile the atlas carries, in plain text order: the painters, the material folders
// with an albedo, the sprites and every tile a block record names.
std::vector<std::string> atlas_tile_names(const std::filesystem::path& assets,
                                          std::span<const Block* const> blocks);

// Normalised rectangle of a tile's art, v running upward (v = 0 at the image's last row).
struct TileUV {
  double u0, v0, du, dv;
};

struct AtlasTextures;

class AtlasSet {
 public:
  // The shipped assets and the block registry.
  AtlasSet();
  // Throws std::runtime_error("atlas grid too small") when the program's own tiles (the
  // painters and the blocks' tiles) exceed the grid.
  AtlasSet(const std::filesystem::path& assets, std::span<const Block* const> blocks);

  // Throws std::out_of_range for a name that has no cell.
  TileUV uv(std::string_view name) const;
  // Frees the four atlases' pixels once their engine textures exist and are held for good:
  // the layout, the tiles' own art and the material means stay.
  void release_atlases();

  std::map<std::string, std::pair<int, int>, std::less<>> tile_pos;  // (column, row)
  std::map<std::string, util::Image, std::less<>> tiles;             // native art, any size
  util::Image atlas_img;                                             // 4096 RGBA, sRGB colour
  util::Image normal_img;                                            // 4096 RGB, linear
  util::Image orm_img;                                               // 4096 RGB, linear
  util::Image emis_img;                                              // 1024 RGBA, sRGB colour
  // Mean roughness and metalness over each tile's inner square of the ORM atlas.
  std::map<std::string, std::pair<double, double>, std::less<>> tile_rough_metal;
  // Set by build_textures: "atlas", "emission", "normal", "orm", "clouds", "moon",
  // "crack_0" .. "crack_4".
  std::map<std::string, std::filesystem::path, std::less<>> paths;
  std::filesystem::path icons_dir;
  // The engine textures of these atlases while anyone holds them; the chunk manager makes
  // them once, and every manager of this set after it shares them.
  mutable std::weak_ptr<const AtlasTextures> textures;
};

// Builds the atlas set and writes the generated folder: the atlases and icons only when
// their fingerprint changed (or `force`), the clouds, moon and crack stages every time.
AtlasSet build_textures(bool force = false);
AtlasSet build_textures(const std::filesystem::path& assets, const std::filesystem::path& generated,
                        std::span<const Block* const> blocks, bool force = false);

// How the chunk manager hands one atlas to the engine. All four are sampled alike:
// trilinear minification, linear magnification, anisotropy 8, repeat on both axes.
struct TerrainTexture {
  std::string_view name;  // the key in AtlasSet::paths
  const util::Image* image;
  bool srgb;  // colour data (albedo, emission); normal and ORM stay linear
  bool mipmaps = true;
  bool linear_magnification = true;
  int anisotropy = 8;
  bool repeat = true;
};
std::array<TerrainTexture, 4> terrain_textures(const AtlasSet& atlas);

// The auxiliary images, rewritten on every build_textures call.
util::Image _crack_stage(int stage);
util::Image _clouds();
util::Image _moon();
util::Image _placeholder_tile();
util::Image _icon_art(const util::Image& art);
// True when the generated folder holds the atlases, the icons and this fingerprint.
bool _cache_valid(const std::filesystem::path& generated, const std::string& fingerprint);
std::string _atlas_fingerprint(const AtlasSet& atlas, const std::filesystem::path& assets,
                               std::span<const Block* const> blocks);

}  // namespace qorvale
