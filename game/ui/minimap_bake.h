#pragma once
// The minimap's imagery: a world's map folder (a manifest and a pyramid of PNG tile levels,
// each with an affine from world blocks to its pixels), the coordinate functions, the choice
// of the level shown, and the canvas bake: a 1024 x 1024 window of one level composed from
// tiles on a worker thread of its own. Nothing here touches the engine.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <glm/glm.hpp>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "game/world/config_ui.h"
#include "util/image.h"

namespace qorvale {

// A manifest that cannot be used; what() is the error text of the console line.
class MapError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct MapLevel {
  std::string id;  // also its tile folder
  std::array<std::array<double, 3>, 2> affine{};
  std::array<double, 4> coverage{};  // x0, y0, w, h in world blocks
  int cols = 0, rows = 0;
  double blocks_per_px = 1.0;
  std::array<std::uint8_t, 4> fill{240, 240, 240, 255};

  // Lower edges included, upper edges excluded.
  bool covers(double wx, double wy) const;
};

struct MapManifest {
  std::filesystem::path folder;
  std::vector<MapLevel> levels;  // most detailed first
  double bearing = 0.0;          // true bearing of world +Y, degrees clockwise from north
  int tile_px = 512;
  std::string attribution;
  std::size_t default_level = 0;
};

// Checks the whole manifest; throws MapError with the error text.
MapManifest parse_manifest(std::string_view text, const std::filesystem::path& folder);
// The map folder's manifest; none when the folder holds no "manifest.json". Throws MapError
// for one that cannot be read or used.
std::optional<MapManifest> read_map_folder(const std::filesystem::path& folder);

struct SizeMode {
  std::string_view name;
  double side;   // widget side, screen units
  int view;      // level pixels across
  int recenter;  // level pixels of drift before a re-bake
};
inline constexpr std::array<SizeMode, 2> MODES{{
    {"normal", MINIMAP_SIZE, MINIMAP_VIEW_PX, MINIMAP_RECENTER_PX},
    {"large", MINIMAP_SIZE_LARGE, MINIMAP_VIEW_PX_LARGE, MINIMAP_RECENTER_PX_LARGE},
}};
// Every mode keeps slack between the view's edge and the canvas's edge when a re-bake starts.
constexpr bool modes_keep_slack() {
  for (const SizeMode& m : MODES)
    if ((MINIMAP_CANVAS_PX - m.view) / 2 <= m.recenter) return false;
  return true;
}
static_assert(modes_keep_slack(), "a size mode would scroll off its canvas before the re-bake lands");
// A name other than the two counts as "normal".
const SizeMode& size_mode(std::string_view name);

// The level's affine at a world position, in continuous level pixels.
glm::dvec2 world_px(const MapLevel& level, double wx, double wy);
// The texture offset at which a view x view window centred on level pixel (fpx, fpy) shows on
// the canvas of origin (ox, oy).
glm::dvec2 uv_window(double fpx, double fpy, int ox, int oy, int view);
// From the chosen level toward coarser ones, the first that covers the position; else the last.
std::size_t effective_level(const MapManifest& map, std::size_t chosen, double wx, double wy);

struct Canvas {
  std::size_t level = 0;
  int ox = 0, oy = 0;
};
// Whether a new canvas is needed: none yet, another level, or the player's level pixel on the
// canvas's level (fpx, fpy) farther than `recenter` from its centre along either axis.
bool bake_needed(const std::optional<Canvas>& canvas, std::size_t effective, double fpx, double fpy,
                 int recenter);
// The integer canvas centre of a continuous level pixel (halves to even, kept far inside int).
std::array<int, 2> canvas_centre(double fpx, double fpy);

struct BakeResult {
  std::vector<std::uint8_t> image;  // 1024 x 1024 RGBA8, bottom row first
  Canvas canvas;
};

// Decoded tiles keyed by (level, column, row), the least recently used evicted first.
class TileCache {
 public:
  static constexpr std::size_t CAPACITY = 24;
  explicit TileCache(const MapManifest& map) : _map(map) {}
  // The tile as RGBA8, or null when its file is missing (not cached). Throws MapError for a
  // tile that is not tile_px square (checked from its header, before decoding) or cannot be
  // decoded.
  std::shared_ptr<const util::Image> get(std::size_t level, int col, int row);
  std::size_t size() const { return _order.size(); }
  bool holds(std::size_t level, int col, int row) const { return _tiles.contains({level, col, row}); }

 private:
  using Key = std::tuple<std::size_t, int, int>;
  const MapManifest& _map;
  std::list<Key> _order;  // most recent at the back
  std::map<Key, std::pair<std::shared_ptr<const util::Image>, std::list<Key>::iterator>> _tiles;
};

// Composes the canvas of `level` centred on level pixel (pcx, pcy). Throws MapError from a
// bad tile.
BakeResult bake(const MapManifest& map, TileCache& cache, std::size_t level, int pcx, int pcy);

// One thread ("qor_minimap") that bakes canvases in turn and owns the tile cache. Jobs hold
// their own copy of the map data, so shutting down never waits: queued bakes are cancelled
// and a running one finishes on its own.
class BakeWorker {
 public:
  // `bind` runs first on the thread (registering it with the engine).
  BakeWorker(MapManifest map, const std::function<void()>& bind);
  ~BakeWorker();
  BakeWorker(const BakeWorker&) = delete;
  BakeWorker& operator=(const BakeWorker&) = delete;

  std::future<BakeResult> submit(std::size_t level, int pcx, int pcy);
  void shutdown();

 private:
  struct Shared;
  std::shared_ptr<Shared> _shared;
};

}  // namespace qorvale
