#pragma once
// The horizon beyond the streamed chunks: a coarse ring of terrain out to 2.6 km, baked from
// the generator's column queries on a worker thread and drawn by a camera of its own between
// the sky and the world, lit by the hour and hazed like the near terrain. It also holds the
// sky's cloud deck, so far peaks hide it, and tells the lens flare when a far ridge hides the
// sun (the main depth buffer never sees the ring).

#include <atomic>
#include <cstdint>
#include <functional>
#include <glm/glm.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "engine/scene/node_path.h"
#include "game/env/daynight.h"
#include "game/world/config_env.h"
#include "game/worldgen/archetype.h"
#include "render/ambient.h"

namespace qorvale {

class Sky;
class WorldGen;
struct FarFieldSlot;
struct LandedBake;

struct FarFieldMeta {
  std::int64_t cx = 0, cy = 0;  // the snapped centre
  int n = 0;                    // grid side
  int res = 0;
  double radius = 0.0;
  // The generator's heights before the water raise, index i * n + j (i along x, j along y).
  std::vector<std::int32_t> height;
  std::int64_t x0 = 0, y0 = 0;  // world x of column 0, world y of row 0
  bool operator==(const FarFieldMeta&) const = default;
};

inline constexpr int FARFIELD_ROW_FLOATS = 10;  // x y z, normal, r g b, fade

struct FarFieldBake {
  std::vector<float> rows;  // n * n rows of FARFIELD_ROW_FLOATS
  std::vector<std::uint32_t> indices;
  FarFieldMeta meta;
};

// The columns of a grid as the generator answered them, in grid order.
struct FarFieldColumns {
  std::span<const std::int32_t> height;
  std::span<const BiomeId> biome;
  std::span<const double> snow, glacier;
};

// The whole bake around (cx, cy); pure, so a worker may run it.
FarFieldBake bake_arrays(const WorldGen& gen, double cx, double cy, double radius = FARFIELD_RADIUS,
                         int res = FARFIELD_RES);
// The bake's arithmetic over columns already queried, for a grid of side 2 * floor(radius /
// res) + 1 around the snapped centre (scx, scy).
FarFieldBake assemble_bake(std::int64_t scx, std::int64_t scy, double radius, int res,
                           const FarFieldColumns& columns);
// 0..1 for the sun seen from `cam` over the baked heights: 0 when a ridge hides it.
double horizon_gate(const FarFieldMeta& meta, const glm::vec3& cam, const glm::vec3& sun_dir);

struct FarFieldPeers {
  EnvPipeline pipeline;     // its scene-camera registration
  engine::NodePath camera;  // the main camera
  // This frame's haze values of the render pipeline.
  std::function<qorlume::HazeFeed()> haze_feed;
  // The world's generator, read when a bake starts; the bake keeps it alive.
  std::function<std::shared_ptr<const WorldGen>()> generator;
  // Stands in for bake_arrays where given.
  std::function<FarFieldBake(const WorldGen& gen, double cx, double cy)> bake;
};

class FarField {
 public:
  explicit FarField(FarFieldPeers peers);
  ~FarField();
  FarField(const FarField&) = delete;
  FarField& operator=(const FarField&) = delete;

  // Takes the sky's cloud deck under the ring root, so the ring's ridges hide it.
  void adopt_clouds(Sky& sky);
  // Starts one bake on its own thread unless disabled or one is running.
  void request_bake(double cx, double cy);
  void update(double dt, const SkySample& p, const glm::vec3& sun_dir, const glm::vec3& light_dir,
              const glm::vec3& light_color, const glm::vec3& cam_pos);
  // Shows or hides the ring only; the adopted deck stays.
  void set_visible(bool visible);
  double flare_gate(const glm::vec3& cam_pos, const glm::vec3& sun_dir);
  // Unregisters the camera, removes the ring with the adopted deck and disables; a bake still
  // running finishes on its own with what it holds and is dropped.
  void cleanup();

  bool enabled = false;
  engine::NodePath root;
  engine::NodePath camera;
  engine::NodePath mesh;
  bool visible = true;
  std::optional<FarFieldMeta> meta;

  bool bake_running() const;

 private:
  struct GateKey {
    std::int64_t cx, cy, sx, sy, sz;
    bool operator==(const GateKey&) const = default;
  };

  void _attach(LandedBake bake);

  FarFieldPeers _peers;
  std::optional<int> _registration;
  std::shared_ptr<FarFieldSlot> _slot;
  std::thread _thread;
  std::optional<std::pair<GateKey, double>> _gate_cache;
};

// Waits for the bakes that outlived their far field; the process calls it before it ends.
void join_orphaned_bakes();

}  // namespace qorvale
