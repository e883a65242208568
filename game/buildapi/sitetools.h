#pragma once
// Site tools of the Build API: a tiered survey of a rectangle, the flat-site finder over the
// generator's prediction, and site preparation (levelling a pad) as an undo job.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "game/buildapi/plan.h"
#include "game/worldgen/archetype.h"

namespace qorvale {

class BuildAPI;
class World;

// One call may not read or write more than this; bigger areas are surveyed in pieces.
inline constexpr std::int64_t MAX_SURVEY_SIDE = 2048;
inline constexpr std::int64_t MAX_SITE_RADIUS = 2048;
inline constexpr std::int64_t MAX_PREPARE_SIDE = 256;
inline constexpr std::int64_t MAX_SKIRT = 32;

// Per column of a rectangle, indexed [x][y] with y fastest.
struct ColumnHeights {
  std::int64_t x0, y0, w, h;
  std::vector<std::int32_t> height;
  std::vector<BiomeId> biome;
  std::vector<bool> actual;  // the height came from chunk data
  std::int32_t water_depth(std::size_t i) const;
};
// Chunk data is a resident chunk or a stored file; nothing is generated.
ColumnHeights column_heights(const World& world, std::int64_t x0, std::int64_t y0, std::int64_t w,
                             std::int64_t h);

PlanJson survey(const World& world, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
                std::optional<std::int64_t> datum = std::nullopt, std::int64_t grid_max = 32);

PlanJson find_build_site(const World& world, std::int64_t w, std::int64_t h, std::int64_t near_x = 0,
                         std::int64_t near_y = 0, std::int64_t radius = 192, std::int64_t count = 5);

PlanJson prepare_site(BuildAPI& api, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
                      std::optional<std::int64_t> z = std::nullopt, const std::string& edge = "skirt",
                      const std::string& water = "refuse", std::int64_t skirt_width = 6, bool save = true);

}  // namespace qorvale
