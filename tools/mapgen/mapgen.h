#pragma once

// The map imagery of the "melbourne" world, made from the world itself: three levels of
// 512-pixel tiles around the spawn, painted from the generator's column heights and biomes,
// its rivers and a light hillshade, with the streets its claims pave on top. Nothing is
// random, so a rerun over the same inputs writes the same bytes.

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "game/worldgen/worldgen.h"
#include "util/image.h"
#include "util/json.h"

namespace mapgen {

inline constexpr int GENERATOR_VERSION = 2;
inline constexpr int TILE_PX = 512;

// What the tiles are painted from, with paths relative to the program root.
struct Inputs {
  long long seed = 0;
  std::string archetype;
  std::vector<std::string> claims;  // the world recipe's claim files, when all are present
};
Inputs melbourne_inputs(const std::filesystem::path& root);
// The inputs with a digest of every file: kept in the manifest, so stale tiles are seen.
util::Json fingerprint(const std::filesystem::path& root, const Inputs& inputs);

struct Level {
  std::string id;
  int blocks_per_px;
  long long x0, y0;  // south-west corner of the covered square
  long long span;    // blocks across
  int grid() const { return int(span / blocks_per_px / TILE_PX); }
};
std::vector<Level> levels_around(long long spawn_x, long long spawn_y);

struct Painter {
  std::shared_ptr<qorvale::WorldGen> gen;
};
Painter make_painter(const std::filesystem::path& root, const Inputs& inputs);

util::Json manifest(const Inputs& inputs, const util::Json& source, const std::vector<Level>& levels);
// Tile (col, row) of a level, RGB, north row first.
util::Image paint_tile(const Painter& painter, const Level& level, int col, int row);

}  // namespace mapgen
