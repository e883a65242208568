#include "game/env/fluids.h"

#include <algorithm>
#include <utility>

#include "game/stream/chunkman.h"
#include "game/world/blocks.h"
#include "game/world/config.h"
#include "game/world/config_env.h"
#include "game/world/world.h"

namespace qorvale {

namespace {

// Sideways neighbours in the order the rules visit them: +x, -x, +y, -y.
constexpr std::array<std::array<int, 2>, 4> SIDES{{{1, 0}, {-1, 0}, {0, 1}, {0, -1}}};

// Raises the writing flag for one write and lowers it however the write ends.
class WritingScope {
 public:
  explicit WritingScope(bool& flag) : _flag(flag) { _flag = true; }
  ~WritingScope() { _flag = false; }
  WritingScope(const WritingScope&) = delete;
  WritingScope& operator=(const WritingScope&) = delete;

 private:
  bool& _flag;
};

}  // namespace

FluidSim::FluidSim(World& world, ChunkManager* chunkman, const FluidParams& params)
    : _world(world),
      _chunkman(chunkman),
      _p(params),
      _basalt(block_id("basalt")),
      _liq(params.LIQ()),
      _other(params.OTHER()) {
  _listener = world.add_edit_listener([this](int wx, int wy, int wz) { _on_edit(wx, wy, wz); });
}

void FluidSim::_on_edit(int wx, int wy, int wz) {
  if (_writing) return;
  wake_around(wx, wy, wz);
}

void FluidSim::wake_around(int wx, int wy, int wz) {
  _wake({wx, wy, wz});
  for (const auto& [dx, dy] : SIDES) _wake({wx + dx, wy + dy, wz});
  _wake({wx, wy, wz + 1});
  _wake({wx, wy, wz - 1});
}

void FluidSim::_wake(const FluidCell& c) {
  if (_next_seen.insert(c).second) _next_order.push_back(c);
}

void FluidSim::step(double dt) {
  _acc += dt;
  if (_acc < _p.PERIOD) return;
  // Ticks stay at least PERIOD apart and fall on frames; the remainder is not carried.
  _acc = 0.0;
  if (idle()) return;
  if (_queue.empty()) {
    _queue.assign(_next_order.begin(), _next_order.end());
    _next_order.clear();
    _next_seen.clear();
  }
  try {
    // Every cell taken counts, a dropped one too, so the budget bounds the tick.
    for (int processed = 0; processed < FLOW_BUDGET && !_queue.empty(); ++processed) {
      const FluidCell c = _queue.front();
      _queue.pop_front();
      _process(c);
    }
  } catch (...) {
    _end_tick();
    throw;
  }
  _end_tick();
}

void FluidSim::_end_tick() {
  // Arrays held past the tick would go stale and make every later edit of them copy.
  _cache.clear();
  if (!_remesh.empty() && _chunkman) _chunkman->pending_remesh.insert(_remesh.begin(), _remesh.end());
  _remesh.clear();
}

void FluidSim::_process(const FluidCell& c) {
  const auto id = _read(c.x, c.y, c.z);
  if (!id) return;
  if (*id == _p.SOURCE) {
    _spread(c, 8);
    return;
  }
  if (*id != AIR && !_liq[*id]) return;
  const int target = _target_level(c);
  const int current = *id == AIR ? 0 : LEVEL()[*id];
  if (target != current) {
    _write(c, _p.ID_FOR_LEVEL[target]);
    wake_around(c.x, c.y, c.z);
  }
  if (target == 0) return;
  if (_p.CONVERTS && _try_convert(c)) return;
  _spread(c, target);
}

int FluidSim::_target_level(const FluidCell& c) {
  // Falling fluid fills the cell below at full level.
  if (const auto above = _read(c.x, c.y, c.z + 1); above && _liq[*above]) return 7;
  int best = 0;
  for (const auto& [dx, dy] : SIDES) {
    const FluidCell n{c.x + dx, c.y + dy, c.z};
    const auto nid = _read(n.x, n.y, n.z);
    if (!nid || !_liq[*nid]) continue;
    // A neighbour that can still fall feeds nothing sideways.
    if (_supported(n)) best = std::max(best, int(LEVEL()[*nid]) - _p.DROP);
  }
  return best;
}

bool FluidSim::_supported(const FluidCell& c) {
  const auto below = _read(c.x, c.y, c.z - 1);
  // Unknown ground (unloaded, or under the world) holds the fluid rather than swallowing it.
  if (!below) return true;
  return SOLID()[*below] || _liq[*below] || UNDERWATER()[*below];
}

void FluidSim::_spread(const FluidCell& c, int lv) {
  const FluidCell down{c.x, c.y, c.z - 1};
  if (const auto below = _read(down.x, down.y, down.z)) {
    if (_other[*below]) {
      _quench(down);
      return;
    }
    if (*below == AIR || (_liq[*below] && *below != _p.SOURCE && LEVEL()[*below] < 7)) {
      _write(down, _p.ID_FOR_LEVEL[7]);
      wake_around(down.x, down.y, down.z);
      return;
    }
  }
  if (lv <= _p.DROP || !_supported(c)) return;
  const int out = lv - _p.DROP;
  for (const auto& [dx, dy] : SIDES) {
    const FluidCell n{c.x + dx, c.y + dy, c.z};
    const auto nid = _read(n.x, n.y, n.z);
    if (!nid) continue;
    if (_other[*nid]) {
      _quench(n);
    } else if (*nid == AIR || (_liq[*nid] && *nid != _p.SOURCE && LEVEL()[*nid] < out)) {
      _write(n, _p.ID_FOR_LEVEL[out]);
      wake_around(n.x, n.y, n.z);
    }
  }
}

bool FluidSim::_try_convert(const FluidCell& c) {
  const auto below = _read(c.x, c.y, c.z - 1);
  if (!below || !(SOLID()[*below] || _liq[*below])) return false;
  int sources = 0;
  bool sea_fed = false;
  for (const auto& [dx, dy] : SIDES) {
    if (_read(c.x + dx, c.y + dy, c.z) != _p.SOURCE) continue;
    ++sources;
    if (const auto under = _read(c.x + dx, c.y + dy, c.z - 1); under && _liq[*under]) sea_fed = true;
  }
  if (sources == 0) return false;
  bool convert = sources >= 2 && (SOLID()[*below] || *below == _p.SOURCE);
  // A breach of the sea advances through a one-cell mouth; a lone source poured on land,
  // with nothing wet under it, never multiplies.
  if (!convert) convert = sea_fed && c.z == SEA_LEVEL && _open_sky(c);
  if (!convert) return false;
  _write(c, _p.SOURCE);
  wake_around(c.x, c.y, c.z);
  return true;
}

bool FluidSim::_open_sky(const FluidCell& c) {
  const auto s = split(c.x, c.y);
  const ChunkCells* cells = _chunk(s.cx, s.cy);
  if (!cells) return false;
  const IdTable<bool>& water = WATER();
  for (int z = c.z + 1; z < WORLD_H; ++z) {
    const BlockId id = cells->at(s.lx, s.ly, z);
    if (id != AIR && !water[id]) return false;
  }
  return true;
}

void FluidSim::_quench(const FluidCell& c) {
  _write(c, _basalt);
  wake_around(c.x, c.y, c.z);
}

void FluidSim::_write(const FluidCell& c, BlockId bid) {
  const ChunkKey key = chunk_of_cell(c.x, c.y);
  std::erase_if(_cache, [&](const CachedChunk& e) { return e.key == key; });
  DirtySet keys;
  {
    const WritingScope writing(_writing);
    keys = _world.set_block(c.x, c.y, c.z, bid);
  }
  _remesh.insert(keys.begin(), keys.end());
}

std::optional<BlockId> FluidSim::_read(int x, int y, int z) {
  if (z < 0 || z >= WORLD_H) return std::nullopt;
  const auto s = split(x, y);
  const ChunkCells* cells = _chunk(s.cx, s.cy);
  if (!cells) return std::nullopt;
  return cells->at(s.lx, s.ly, z);
}

const ChunkCells* FluidSim::_chunk(int cx, int cy) {
  const ChunkKey key{cx, cy};
  for (const CachedChunk& e : _cache)
    if (e.key == key) return e.cells.get();
  // An absent chunk is remembered as absent for the rest of the tick.
  _cache.push_back({key, _world.get_blocks(cx, cy)});
  return _cache.back().cells.get();
}

}  // namespace qorvale
