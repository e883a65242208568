#pragma once

// Water and lava flow: one cellular simulation run twice with two parameter sets. It wakes
// only through the world's edit listeners, processes the cells woken for each tick in the
// order they were woken, writes every change through `World::set_block` like a player edit
// and hands the chunks to re-mesh to the chunk manager's queued set. Main thread only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <unordered_set>
#include <vector>

#include "game/world/blocklookup.h"
#include "game/world/chunkkey.h"
#include "util/registration.h"

namespace qorvale {

class ChunkManager;
class World;

struct FluidCell {
  int x = 0, y = 0, z = 0;
  friend bool operator==(const FluidCell&, const FluidCell&) = default;
};

struct FluidCellHash {
  std::size_t operator()(const FluidCell& c) const noexcept {
    std::uint64_t h = std::uint32_t(c.x);
    h = h * 0x9E3779B97F4A7C15ull ^ std::uint32_t(c.y);
    h = h * 0x9E3779B97F4A7C15ull ^ std::uint32_t(c.z);
    return std::size_t(h ^ (h >> 29));
  }
};

// What distinguishes the two fluids.
struct FluidParams {
  BlockId SOURCE;
  std::array<BlockId, 9> ID_FOR_LEVEL;  // level 0 (air) .. 8 (the source)
  const IdTable<bool>& (*LIQ)();        // the own fluid, source and flows
  const IdTable<bool>& (*OTHER)();      // the rival fluid
  double PERIOD;                        // seconds between ticks
  int DROP;                             // level lost per sideways step
  bool CONVERTS;                        // flowing cells may become sources
};

class FluidSim {
 public:
  // Registers the edit listener; `chunkman` may be null, and then no re-mesh keys are handed on.
  FluidSim(World& world, ChunkManager* chunkman, const FluidParams& params);
  FluidSim(const FluidSim&) = delete;
  FluidSim& operator=(const FluidSim&) = delete;

  // The world's edit listener: wakes around the cell unless the write is this simulation's own.
  void _on_edit(int wx, int wy, int wz);
  // The cell, its four horizontal neighbours and the cells above and below it, for the next tick.
  void wake_around(int wx, int wy, int wz);
  // Every frame: runs a tick once PERIOD has gathered.
  void step(double dt);

  const FluidParams& params() const { return _p; }
  std::size_t queued() const { return _queue.size(); }
  std::size_t pending() const { return _next_order.size(); }
  bool idle() const { return _queue.empty() && _next_order.empty(); }

 private:
  struct CachedChunk {
    ChunkKey key;
    ChunkArray cells;
  };

  void _end_tick();
  void _process(const FluidCell& c);
  int _target_level(const FluidCell& c);
  bool _supported(const FluidCell& c);
  void _spread(const FluidCell& c, int lv);
  bool _try_convert(const FluidCell& c);
  bool _open_sky(const FluidCell& c);
  void _quench(const FluidCell& c);
  void _write(const FluidCell& c, BlockId bid);
  void _wake(const FluidCell& c);

  // Nothing for a height outside the world or a chunk that is not resident.
  std::optional<BlockId> _read(int x, int y, int z);
  const ChunkCells* _chunk(int cx, int cy);

  World& _world;
  ChunkManager* _chunkman;
  FluidParams _p;
  BlockId _basalt;
  const IdTable<bool>& _liq;
  const IdTable<bool>& _other;

  std::deque<FluidCell> _queue;
  std::vector<FluidCell> _next_order;
  std::unordered_set<FluidCell, FluidCellHash> _next_seen;
  double _acc = 0.0;
  bool _writing = false;
  std::set<ChunkKey> _remesh;  // gathered over a tick
  // The arrays read during one tick; a chunk's entry is dropped before each write to it, so
  // the write does not copy the buffer for our sake and the next read sees the new one.
  std::vector<CachedChunk> _cache;
  util::Registration _listener;
};

class WaterFlow : public FluidSim {
 public:
  static constexpr BlockId SOURCE = 12;
  // water_flow_<lv> is 230 + (7 - lv).
  static constexpr std::array<BlockId, 9> ID_FOR_LEVEL{0, 236, 235, 234, 233, 232, 231, 230, SOURCE};
  static constexpr auto LIQ = &WATER;
  static constexpr auto OTHER = &LAVA;
  static constexpr double PERIOD = 0.22;
  static constexpr int DROP = 1;
  static constexpr bool CONVERTS = true;
  static constexpr FluidParams PARAMS{SOURCE, ID_FOR_LEVEL, LIQ, OTHER, PERIOD, DROP, CONVERTS};

  explicit WaterFlow(World& world, ChunkManager* chunkman = nullptr) : FluidSim(world, chunkman, PARAMS) {}
};

class LavaFlow : public FluidSim {
 public:
  static constexpr BlockId SOURCE = 28;
  // lava_flow_<lv> is 223 + (7 - lv).
  static constexpr std::array<BlockId, 9> ID_FOR_LEVEL{0, 229, 228, 227, 226, 225, 224, 223, SOURCE};
  static constexpr auto LIQ = &LAVA;
  static constexpr auto OTHER = &WATER;
  static constexpr double PERIOD = 0.9;
  static constexpr int DROP = 2;
  static constexpr bool CONVERTS = false;
  static constexpr FluidParams PARAMS{SOURCE, ID_FOR_LEVEL, LIQ, OTHER, PERIOD, DROP, CONVERTS};

  explicit LavaFlow(World& world, ChunkManager* chunkman = nullptr) : FluidSim(world, chunkman, PARAMS) {}
};

}  // namespace qorvale
