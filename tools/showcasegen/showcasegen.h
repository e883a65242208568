#pragma once

// The showcase worlds' committed sources, made by code: the terrain claims (the monastery's
// cliff, the melbourne district with its metro shell and collars) and the build plans of the
// monastery, the citadel and the two sanctuaries, with a vantage file per world. Nothing is
// random, so a rerun writes the same bytes.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "game/worldgen/terrainclaim.h"
#include "util/json.h"

namespace showcasegen {

// The metro field's fixed points: the street level under the district and the rectangles.
inline constexpr int STREET_Z = 135;  // the traffic's anchor z 136, less one
inline constexpr int TILE = 128;
inline constexpr int SHELL_X0 = -6 * TILE, SHELL_X1 = 6 * TILE - 1;  // tiles tx -6..5
inline constexpr int SHELL_Y0 = -8 * TILE, SHELL_Y1 = 4 * TILE - 1;  // tiles ty -8..3
inline constexpr int DISTRICT_X0 = -128, DISTRICT_X1 = 255, DISTRICT_Y0 = -128, DISTRICT_Y1 = 127;
inline constexpr int COLLAR = 96;      // width of the band that blends back to the live terrain
inline constexpr int SHELL_APRON = 8;  // neighbours share one field, so a narrow apron is seamless

struct NamedClaim {
  std::filesystem::path file;  // relative to docs/examples
  qorvale::TerrainClaim claim;
};
// The district claim, paved along the traffic network under `root`, the 138 shell tiles and the
// four collars, in the recipe's order.
std::vector<NamedClaim> melbourne_claims(const std::filesystem::path& root);
NamedClaim monastery_claim();

struct NamedPlan {
  std::filesystem::path file;  // relative to docs/examples
  util::Json plan;
};
std::vector<NamedPlan> plans();

// One vantage file per world, relative to docs/examples.
std::vector<NamedPlan> vantage_files();

}  // namespace showcasegen
