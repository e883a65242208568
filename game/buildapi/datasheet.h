#pragma once
// The block datasheet: what every block is, looks like, collides as and needs, derived from
// the registry, the real tile art and the live constants, as blocks.json, its brief sibling
// and BLOCKS.md. Built without the engine.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "game/buildapi/plan.h"
#include "util/image.h"

namespace qorvale {

inline constexpr int FORMAT = 6;

// The configuration values the sheet publishes; defaults are the game's.
struct SheetConfig {
  int world_h, sea_level, support_cap, support_range, support_depth, block_hits_ref;
  double fence_collide_h, step_height;
  static SheetConfig live();
};

// A tile's art (absent when it has none) and its material roughness and metalness (0..1).
struct TileSample {
  std::optional<util::Image> art;
  double rough = 0.95, metal = 0.0;
};
using TileSource = std::function<TileSample(const std::string& tile)>;
class AtlasSet;
// The tiles as the atlas resolves them from the shipped assets; builds a whole atlas.
TileSource atlas_tile_source();
// The tiles of an atlas set that outlives the source.
TileSource atlas_tile_source(const AtlasSet& atlas);

// {"tile", "rgb", "rgb4"?, "rough", "metal", "source"?}; `asset` is the manifest's asset id.
PlanJson face_record(const std::string& tile, const TileSample& sample, const std::string& asset = {});

// Throws std::runtime_error for a block tag outside the tag table.
PlanJson build_datasheet(const TileSource& tiles, const SheetConfig& config = SheetConfig::live());
PlanJson build_datasheet();
PlanJson build_brief(const PlanJson& sheet);
std::string build_markdown(const PlanJson& sheet);
std::vector<std::string> diff_names(const PlanJson& generated, const PlanJson& committed);

// The docs folder of the program root.
std::filesystem::path DOCS();
// Writes blocks.json, blocks_brief.json and BLOCKS.md into an existing folder; returns the sheet.
PlanJson write_datasheet(const std::filesystem::path& docs_dir);

}  // namespace qorvale
