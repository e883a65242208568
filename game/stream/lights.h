#pragma once

// Block lights: the registry of every light-emitting cell in the registered chunks, the
// analytic block-light sample and nearest-emitter distance that moving things and sounds
// use, and, unless the pipeline shades baked block light, one engine point light per
// emitter under the pipeline's light budget. Main thread, except that `block_light` and
// `nearest_torch_dist` may be asked from any thread (the world delegates to them).

#include <array>
#include <cstdint>
#include <glm/glm.hpp>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/scene/node_path.h"
#include "game/stream/chunkman_pipeline.h"
#include "game/world/blocklookup.h"
#include "game/world/chunkkey.h"
#include "game/world/world.h"

namespace qorvale {

// "legacy": no baked block light, point lights. "live": baked and shaded by the pipeline, no
// point lights. "dark": baked but not shaded (the pipeline lacks it), point lights.
enum class LightMode { legacy, live, dark };
std::string_view light_mode_name(LightMode mode);

class LightManager : public BlockLightSource {
 public:
  using Cell = std::array<int, 3>;  // a world cell (wx, wy, wz)

  // `render_root` is the scene root the point lights hang under; `pipeline` may be null.
  // `bake` is BLOCKLIGHT_BAKE unless a caller decides otherwise.
  LightManager(World& world, const engine::NodePath& render_root, const ChunkPipeline* pipeline = nullptr,
               bool bake = BLOCKLIGHT_BAKE);
  ~LightManager();
  LightManager(const LightManager&) = delete;
  LightManager& operator=(const LightManager&) = delete;

  LightMode mode() const { return _mode; }
  bool point_lights_active() const { return _mode != LightMode::live; }
  // The chunk manager's root: where "live" mode scales the irradiance.
  void set_chunk_root(const engine::NodePath& chunk_root) { _chunk_root = chunk_root; }

  void register_chunk(int cx, int cy);
  void unregister_chunk(int cx, int cy);
  void block_placed(int wx, int wy, int wz, BlockId bid);
  void block_broken(int wx, int wy, int wz);
  void set_enabled(bool enabled);
  bool enabled() const { return _enabled; }

  std::optional<double> nearest_torch_dist(const std::array<double, 3>& pos) const;
  std::array<double, 3> block_light(const std::array<double, 3>& pos) const override;

  void update(double dt, const engine::NodePath& chunk_root, const engine::NodePath& camera);
  void cleanup();

  struct Emitter {
    BlockId bid;
    Rgb seed;
  };
  // Read-only views for the systems that list emitters.
  std::optional<Emitter> registered(const Cell& cell) const;
  std::size_t registered_count() const;
  std::vector<Cell> chunk_cells(int cx, int cy) const;
  // The chunks registered now (whether or not they hold emitters).
  std::set<ChunkKey> chunk_keys() const;
  // The point light of a cell, empty when it has none.
  engine::NodePath light_node(const Cell& cell) const;
  std::vector<engine::NodePath> point_lights() const;  // in creation order
  bool budget_dirty() const { return _budget_dirty; }
  const engine::NodePath& root() const { return _root; }

 private:
  struct CellHash {
    std::size_t operator()(const Cell& c) const noexcept;
  };
  struct PointLight {
    engine::NodePath np;
    glm::vec4 base;
    bool flickers;
    std::uint64_t order;
  };

  void add_cell(const Cell& cell, BlockId bid);  // caller holds _lock
  void drop_cell(const Cell& cell);              // caller holds _lock
  void make_point_light(const Cell& cell, BlockId bid);
  void remove_point_light(const Cell& cell);
  // Calls `visit(cell, emitter)` for the registered emitters of the chunks within reach.
  template <class Visit>
  void walk(const std::array<double, 3>& pos, Visit&& visit) const;

  World& _world;
  const ChunkPipeline* _pipeline;
  LightMode _mode;
  engine::NodePath _root;
  engine::NodePath _chunk_root;

  mutable std::mutex _lock;  // guards _registry, _chunk_keys and _enabled for the samplers
  std::unordered_map<Cell, Emitter, CellHash> _registry;
  std::unordered_map<ChunkKey, std::vector<Cell>, ChunkKeyHash> _chunk_keys;
  bool _enabled = true;

  std::unordered_map<Cell, PointLight, CellHash> _lights;
  std::map<std::uint64_t, Cell> _light_order;
  std::uint64_t _next_order = 0;
  bool _budget_dirty = false;
  engine::NodePath _budget_root;
  double _flicker_clock = 0.0;
};

}  // namespace qorvale
