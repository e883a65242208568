#pragma once
// The game's own pixel art: 77 tile painters and the 13 emission masks that derive a tile's
// glow from its albedo. Everything here is deterministic: a tile name always gives the same
// pixels, whatever else was painted before it.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "game/worldgen/noise.h"
#include "util/image.h"

namespace qorvale {

// The channels of one pixel of an 8-bit image.
inline std::uint8_t* pixel(util::Image& img, int x, int y) {
  return img.samples8().data() + (static_cast<std::size_t>(y) * img.width() + x) * img.channels();
}
inline const std::uint8_t* pixel(const util::Image& img, int x, int y) {
  return img.samples8().data() + (static_cast<std::size_t>(y) * img.width() + x) * img.channels();
}

// The stream of a painter: seeded with the CRC-32 of "qorvale:" + key.
TerrainRng _rng(std::string_view key);

using Painter = util::Image (*)();
using EmissionMask = util::Image (*)(const util::Image& albedo);

// Tile name -> painter of its 16 x 16 RGBA art.
const std::map<std::string, Painter, std::less<>>& TILE_PAINTERS();
// Tile name -> emission mask, applied to the tile's art at whatever size it has.
const std::map<std::string, EmissionMask, std::less<>>& EMISSION();

// Mask constants; the atlas cache fingerprint covers them.
inline constexpr std::array<int, 3> CURTAIN_LIT_RGB{155, 149, 109};
inline constexpr double CURTAIN_LIT_FACTOR = 1.0;
inline constexpr std::array<int, 3> LAMP_GLOW_RGB{255, 214, 150};

}  // namespace qorvale
