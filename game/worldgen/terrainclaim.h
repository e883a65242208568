#pragma once
// A terrain claim pins the ground of a world rectangle to a stored snapshot of the
// column query, blending back to the live generator across an apron around it. A claim may
// also pave columns of its rectangle: their top block is the paving, and the generator keeps
// caves, trees and decoration off them.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "game/world/blocks.h"
#include "game/world/config.h"
#include "game/worldgen/archetype.h"

namespace qorvale {

inline constexpr std::int32_t DRESS_OFF = 32767;

struct ClaimSample {
  std::int32_t height;
  BiomeId biome;
  double river;  // 0..1
};

class TerrainClaim {
 public:
  // The snapshot arrays are flat, indexed [x - bx0][y - by0] with y fastest, and must
  // have shape (w + 2 apron, h + 2 apron). Throws std::invalid_argument otherwise, or
  // for a rectangle smaller than 1x1 or an apron below 1.
  TerrainClaim(std::string name, std::int64_t x0, std::int64_t y0, std::int64_t w, std::int64_t h,
               std::int64_t apron, std::array<std::int64_t, 2> shape, std::vector<std::int32_t> heights,
               std::vector<BiomeId> biome, std::vector<std::uint8_t> river, std::int64_t world_h = WORLD_H,
               std::string provenance = {}, std::optional<std::array<std::int32_t, 3>> dress = std::nullopt,
               std::vector<BlockId> surface = {});

  std::string name;
  std::int64_t x0, y0, w, h, apron, world_h;
  std::string provenance;
  std::optional<std::array<std::int32_t, 3>> dress;  // snow, glacier, tree lines
  std::vector<std::int32_t> heights;
  std::vector<BiomeId> biome;
  std::vector<std::uint8_t> river;
  // Empty, or the paving block of every snapshot column (air: unpaved); only columns of the
  // rectangle itself are paved, never the apron's.
  std::vector<BlockId> surface;

  std::int64_t x1() const { return x0 + w - 1; }
  std::int64_t y1() const { return y0 + h - 1; }
  std::int64_t bx0() const { return x0 - apron; }
  std::int64_t by0() const { return y0 - apron; }
  std::int64_t bx1() const { return x1() + apron; }
  std::int64_t by1() const { return y1() + apron; }
  std::int64_t nx() const { return w + 2 * apron; }
  std::int64_t ny() const { return h + 2 * apron; }

  // False only when the box lies wholly outside the outer box (bounds inclusive).
  bool overlaps(std::int64_t xmin, std::int64_t xmax, std::int64_t ymin, std::int64_t ymax) const;
  // 1 inside the rectangle, a smoothstep down to 0 at distance `apron` outside it.
  double weight(std::int64_t wx, std::int64_t wy) const;
  ClaimSample sample(std::int64_t wx, std::int64_t wy) const;
  // The paving of a column, air outside the rectangle or where it lays none.
  BlockId paving(std::int64_t wx, std::int64_t wy) const;

  // Reads a claim file, checking every member's type, shape and range; throws
  // std::runtime_error naming the first problem.
  static TerrainClaim load(const std::filesystem::path& path);
};

}  // namespace qorvale
