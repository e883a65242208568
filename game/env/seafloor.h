#pragma once

// The seafloor window under the sea plane: a square of absolute floor heights around the
// player, baked on a worker of its own from the generator's column heights with the resident
// chunks laid over them, and bound to the water surface on the main thread. Where a value is
// `DRY` the plane draws nothing and the chunk meshes show the water instead.

#include <array>
#include <functional>
#include <future>
#include <glm/glm.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "game/world/chunkkey.h"
#include "game/world/config_env.h"

namespace engine {
class Texture;
}
namespace qorlume {
class WaterSurface;
}

namespace qorvale {

class World;
class WorldGen;
class TerrainClaim;

// One sample a block column, on the column's centre: the mesher leaves single columns to the
// plane (a block mined out of a deck), and a coarser lattice would miss them and show the
// bare seabed there.
inline constexpr int SEAFLOOR_RES = 1024;            // samples per side
inline constexpr double SEAFLOOR_WINDOW_M = 1023.0;  // from the first sample to the last
inline constexpr double SEAFLOOR_CELL = SEAFLOOR_WINDOW_M / (SEAFLOOR_RES - 1);
static_assert(SEAFLOOR_CELL == 1.0 && SEAFLOOR_RES % 2 == 0, "samples sit on column centres");
inline constexpr float SEAFLOOR_DRY = float(WATER_Z + 100.0);

// Per column of one chunk array (index lx * CHUNK + ly), the floor the plane shades over:
// 1 + the highest cell that is not air, water or an underwater plant. A column the plane owns
// (exactly those whose sea-level top the mesher leaves out) and land standing above the sea
// surface with nothing wet on it keep their floor; every other column reads `SEAFLOOR_DRY`.
std::array<float, CHUNK * CHUNK> column_floors(const ChunkCells& cells);

// World position of sample k along one axis of a window centred on `centre`.
inline double seafloor_sample(double centre, int k) {
  return centre - SEAFLOOR_WINDOW_M / 2 + k * SEAFLOOR_CELL;
}

struct SeafloorChunk {
  ChunkKey key;
  ChunkArray blocks;
};

// The generator's floors of the latest centre, kept while the claims stand, so that a bake at
// the same centre only lays the chunks over them again. They are asked of the generator at
// every second column each way, one answer for its 2 x 2 block: the chunks within view are
// laid over them column by column, and the smooth terrain beyond only tints the depth. Asking
// at every column would make a cold bake three times as long (530 ms against 190 ms) to move
// the shore by one block at most, beyond the resident chunks, where the far terrain is drawn
// in cells of 12.
struct SeafloorBase {
  std::optional<glm::dvec2> centre;
  std::shared_ptr<const std::vector<TerrainClaim>> claims;
  std::vector<float> floors;
};

// The window centred on (cx, cy): SEAFLOOR_RES rows, row i holding the samples of x position
// i (west to east) and place j within it the sample of y position j (south to north). Columns
// of the chunks given replace the generator's floor.
std::vector<float> bake_seafloor(const WorldGen& gen, double cx, double cy,
                                 const std::vector<SeafloorChunk>& chunks, SeafloorBase* base = nullptr);

class SeafloorMap {
 public:
  static constexpr double RECENTER_M = 96.0;
  static constexpr double DIRTY_DEBOUNCE_S = 0.75;
  // A flood edits every frame and is never quiet: its new sea columns, which the mesher leaves
  // to the plane, would show no water until it settled (a breach into a 64 x 64 basin writes
  // at every water tick for 18 s, into a 128 x 128 one for 63 s).
  static constexpr double DIRTY_MAX_WAIT_S = 3.0;

  using BakeFn =
      std::function<std::vector<float>(const WorldGen& gen, double cx, double cy,
                                       const std::vector<SeafloorChunk>& chunks, SeafloorBase* base)>;

  // `real_time`: the engine clock's real seconds, which stamp the edits; `bake` stands in for
  // `bake_seafloor` where given. Starts the worker and makes the texture; bakes nothing yet.
  SeafloorMap(World& world, std::function<double()> real_time, BakeFn bake = {});
  ~SeafloorMap();
  SeafloorMap(const SeafloorMap&) = delete;
  SeafloorMap& operator=(const SeafloorMap&) = delete;

  // The world's edit listener: an edit in the shore band (up to two above sea level), or
  // above it in a column whose sea-level cell is water, asks for a new bake once edits have
  // been quiet for DIRTY_DEBOUNCE_S, or DIRTY_MAX_WAIT_S after the first of them at the latest.
  void notify_edit(int wx, int wy, int wz);
  // The world's chunk edit listener: a chunk written whole (a build, a prepared site, an
  // undo) asks for a bake as an edit does, when it lies in the window of the latest bake.
  void notify_chunk(int cx, int cy);

  // Main thread, every frame: lands a finished bake (binding the window) and starts the next
  // one when there is no window yet, an edit has settled, or (x, y) has drifted more than
  // RECENTER_M from the window's centre along either axis.
  using WindowSink =
      std::function<void(const std::shared_ptr<engine::Texture>& tex, glm::vec2 origin_xy, double size)>;
  void update(const WindowSink& bind, double x, double y);
  void update(qorlume::WaterSurface& surface, double x, double y);

  // Stops the worker without waiting: queued work is dropped, a running bake forgotten.
  void cleanup();

  const std::shared_ptr<engine::Texture>& texture() const { return _texture; }
  // The centre of the window bound last; none before the first one lands.
  const std::optional<glm::dvec2>& window_centre() const { return _window; }
  bool baking() const { return _inflight.valid(); }

 private:
  struct Worker;

  bool _bake_needed(double x, double y) const;
  void _submit(glm::dvec2 centre);

  World* _world;
  std::function<double()> _real_time;
  BakeFn _bake;
  std::shared_ptr<Worker> _worker;
  std::shared_ptr<engine::Texture> _texture;
  std::future<std::vector<float>> _inflight;
  glm::dvec2 _pending{0.0};
  std::optional<glm::dvec2> _window;
  mutable std::mutex _edit_mutex;
  std::optional<double> _edit_stamp;                // the latest edit not yet baked
  std::optional<double> _edit_first;                // the first of them
  std::optional<std::array<int, 4>> _baked_chunks;  // kx0, kx1, ky0, ky1 of the latest bake
  bool _stopped = false;
};

}  // namespace qorvale
