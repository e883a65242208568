/*
 * Keeps two parallel records of light-emitting cells: a registry, listed by chunk and read by the
 * samplers under the lock, and scene point lights, which exist unless the pipeline shades the
 * baked light. Chunk and block events change the registry first and the lights after the lock is
 * released, then mark the budget dirty. The next update of an enabled manager hands the current
 * lights to the pipeline and makes the torches flicker. The samplers never touch the scene: they
 * walk the listed cells near a position.
 */
#include "game/stream/lights.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/scene/light.h"
#include "game/world/blocklookup.h"
#include "game/world/blocks.h"
#include "game/world/config.h"
#include "game/world/config_mesh.h"

namespace qorvale {

std::string_view light_mode_name(LightMode mode) {
  switch (mode) {
    case LightMode::legacy:
      return "legacy";
    case LightMode::live:
      return "live";
    case LightMode::dark:
      return "dark";
  }
  return "legacy";
}

std::size_t LightManager::CellHash::operator()(const Cell& c) const noexcept {
  std::uint64_t h = std::uint32_t(c[0]);
  // The unsigned casts give negative coordinates a fixed 32-bit pattern, and the last shift folds
  // high bits into the low ones, which pick the bucket.
  h = h * 0x9E3779B97F4A7C15ull ^ std::uint32_t(c[1]);
  h = h * 0x9E3779B97F4A7C15ull ^ std::uint32_t(c[2]);
  return std::size_t(h ^ (h >> 29));
}

namespace {

using Cell = LightManager::Cell;

ChunkKey chunk_of(const Cell& cell) { return chunk_of_cell(cell[0], cell[1]); }

double cell_distance(const std::array<double, 3>& pos, const Cell& cell) {
  const double dx = pos[0] - (cell[0] + 0.5), dy = pos[1] - (cell[1] + 0.5), dz = pos[2] - (cell[2] + 0.5);
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

LightManager::LightManager(World& world, const engine::NodePath& render_root, const ChunkPipeline* pipeline,
                           bool bake)
    : _world(world), _pipeline(pipeline) {
  if (!bake)
    _mode = LightMode::legacy;
  else
    _mode = pipeline && pipeline->set_vertex_irradiance ? LightMode::live : LightMode::dark;
  _root = render_root.attach_new_node("block_lights");
  _world.set_light_registry(this);
}

LightManager::~LightManager() { cleanup(); }

void LightManager::add_cell(const Cell& cell, BlockId bid) { _registry[cell] = {bid, LIGHT_SEED()[bid]}; }

void LightManager::drop_cell(const Cell& cell) { _registry.erase(cell); }

void LightManager::make_point_light(const Cell& cell, BlockId bid) {
  const Block* b = block(bid);
  if (!b || !b->light) return;
  const auto [r, g, bl, radius] = *b->light;
  const std::string name = "block_light_" + std::to_string(cell[0]) + "_" + std::to_string(cell[1]) + "_" +
                           std::to_string(cell[2]);
  engine::NodePath np = engine::make_light(_root, name, engine::Light::Type::point);
  engine::Light* light = engine::light_of(np);
  const glm::vec4 color(r * BLOCKLIGHT_INTENSITY, g * BLOCKLIGHT_INTENSITY, bl * BLOCKLIGHT_INTENSITY, 1.0f);
  light->color = color;
  // Read as constant, linear and quadratic terms, this divides the light by 1 + 20 at a distance
  // equal to the radius, leaving about a twentieth.
  light->attenuation = {1.0f, 0.0f, 20.0f / (radius * radius)};
  np.set_pos(float(cell[0] + 0.5), float(cell[1] + 0.5), float(cell[2] + 0.6));
  // The rising number keys an ordered map, which gives point_lights its creation order; _lights
  // itself is unordered.
  const std::uint64_t order = _next_order++;
  _lights[cell] = {np, color, b->name == "torch", order};
  _light_order[order] = cell;
}

void LightManager::remove_point_light(const Cell& cell) {
  auto it = _lights.find(cell);
  if (it == _lights.end()) return;
  it->second.np.remove_node();
  _light_order.erase(it->second.order);
  _lights.erase(it);
}

void LightManager::register_chunk(int cx, int cy) {
  const auto listed = _world.chunk_light_blocks(cx, cy);
  std::vector<Cell> cells;
  std::vector<std::pair<Cell, BlockId>> added;
  {
    std::lock_guard lock(_lock);
    for (const LightBlock& e : listed) {
      const Cell cell{e.wx, e.wy, e.wz};
      // A cell already registered keeps its emitter and gets no second point light, but it still
      // goes into the chunk's list, or unregister_chunk would leave it behind.
      if (!_registry.contains(cell)) {
        add_cell(cell, e.bid);
        added.emplace_back(cell, e.bid);
      }
      cells.push_back(cell);
    }
    _chunk_keys[{cx, cy}] = cells;
  }
  // Scene nodes are made after the lock is released, so samplers on other threads don't wait for
  // them.
  if (point_lights_active())
    for (const auto& [cell, bid] : added) make_point_light(cell, bid);
  if (!cells.empty()) _budget_dirty = true;
}

void LightManager::unregister_chunk(int cx, int cy) {
  std::vector<Cell> cells;
  {
    std::lock_guard lock(_lock);
    auto it = _chunk_keys.find({cx, cy});
    if (it != _chunk_keys.end()) {
      cells = std::move(it->second);
      _chunk_keys.erase(it);
    }
    for (const Cell& cell : cells) drop_cell(cell);
  }
  // Does nothing for cells without a point light, as in live mode.
  for (const Cell& cell : cells) remove_point_light(cell);
  _budget_dirty = true;
}

void LightManager::block_placed(int wx, int wy, int wz, BlockId bid) {
  const Cell cell{wx, wy, wz};
  {
    std::lock_guard lock(_lock);
    // Testing for a registered cell under the same lock as the insertion keeps one list entry and
    // one light per cell.
    if (!LIGHT()[bid] || _registry.contains(cell)) return;
    add_cell(cell, bid);
    _chunk_keys[chunk_of(cell)].push_back(cell);
  }
  if (point_lights_active()) make_point_light(cell, bid);
  _budget_dirty = true;
}

void LightManager::block_broken(int wx, int wy, int wz) {
  const Cell cell{wx, wy, wz};
  {
    std::lock_guard lock(_lock);
    if (!_registry.contains(cell)) return;
    drop_cell(cell);
    auto it = _chunk_keys.find(chunk_of(cell));
    // The list stays even when it becomes empty, so the chunk still counts as registered.
    if (it != _chunk_keys.end()) std::erase(it->second, cell);
  }
  remove_point_light(cell);
  _budget_dirty = true;
}

void LightManager::set_enabled(bool enabled) {
  {
    std::lock_guard lock(_lock);
    if (_enabled == enabled) return;
    _enabled = enabled;
  }
  // With no point lights to unbind, switching only scales the baked light under the chunk root.
  if (_mode == LightMode::live) {
    if (_pipeline && _pipeline->set_irradiance_scale && !_chunk_root.is_empty())
      _pipeline->set_irradiance_scale(_chunk_root, enabled ? 1.0f : 0.0f);
    return;
  }
  if (enabled) {
    _budget_dirty = true;
  } else {
    // Hiding the lights' root would not do: the budget binds each light onto the chunk root.
    if (!_budget_root.is_empty() && _pipeline && _pipeline->clear_light_budget)
      _pipeline->clear_light_budget(_budget_root);
    // Forgetting the root keeps cleanup from clearing the same budget again; update sets it anew
    // once the lights are back on.
    _budget_root = {};
  }
}

template <class Visit>
void LightManager::walk(const std::array<double, 3>& pos, Visit&& visit) const {
  // Floor, not truncation: at negative coordinates truncation would shift the window a chunk
  // away from the position and miss emitters within reach.
  const int pad = BLOCKLIGHT_PAD();
  const int px = int(std::floor(pos[0])), py = int(std::floor(pos[1]));
  // Chunks are 16 cells wide and the shift rounds down, also below zero. With px = -3 and a pad of
  // 15 the range is -18 >> 4 = -2 to 12 >> 4 = 0, so three chunks are visited.
  for (int cx = (px - pad) >> 4; cx <= (px + pad) >> 4; ++cx)
    for (int cy = (py - pad) >> 4; cy <= (py + pad) >> 4; ++cy) {
      auto it = _chunk_keys.find({cx, cy});
      if (it == _chunk_keys.end()) continue;
      for (const Cell& cell : it->second) {
        auto reg = _registry.find(cell);
        if (reg != _registry.end()) visit(cell, reg->second);
      }
    }
}

std::optional<double> LightManager::nearest_torch_dist(const std::array<double, 3>& pos) const {
  std::lock_guard lock(_lock);
  std::optional<double> best;
  walk(pos, [&](const Cell& cell, const Emitter&) {
    const double d = cell_distance(pos, cell);
    // The walk covers whole chunks, so it also yields cells beyond the pad, which are dropped
    // here. With none in reach the result stays empty.
    if (d <= BLOCKLIGHT_PAD() && (!best || d < *best)) best = d;
  });
  return best;
}

std::array<double, 3> LightManager::block_light(const std::array<double, 3>& pos) const {
  std::lock_guard lock(_lock);
  std::array<double, 3> out{0.0, 0.0, 0.0};
  if (!_enabled) return out;
  walk(pos, [&](const Cell& cell, const Emitter& e) {
    const double d = cell_distance(pos, cell);
    if (d > BLOCKLIGHT_PAD()) return;
    // The brightest emitter per channel wins, as the baked flood keeps the maximum.
    const double k = std::pow(SKYLIGHT_FALLOFF, d);
    // With a falloff of 0.8, an emitter two cells away gives k = 0.64, so a seed channel of 0.5
    // yields 0.32, kept only if no other emitter gave more.
    for (int c = 0; c < 3; ++c) out[c] = std::max(out[c], e.seed[c] * k);
  });
  return out;
}

void LightManager::update(double dt, const engine::NodePath& chunk_root, const engine::NodePath& camera) {
  if (!point_lights_active() || !_enabled) return;
  if (_budget_dirty) {
    _budget_dirty = false;
    if (_pipeline && _pipeline->set_light_budget) {
      // Two below the pipeline's maximum, but at least two: a maximum of 16 gives 14, and a
      // maximum of 3 still gives 2.
      _pipeline->set_light_budget(chunk_root, point_lights(), std::max(2, _pipeline->max_lights - 2), camera,
                                  1.3);
      _budget_root = chunk_root;
    }
  }
  _flicker_clock += dt;
  const double t = _flicker_clock;
  for (auto& [cell, light] : _lights) {
    if (!light.flickers) continue;
    const glm::vec3 p = light.np.get_pos();
    const double s = 13.7 * p.x + 7.3 * p.y;
    // The two waves swing by 0.12 and 0.06 around 0.88, so the factor stays between 0.70 and 1.06.
    // The phase s comes from x and y, which sets neighbouring torches out of step, while torches
    // stacked in one column flicker together.
    const double k = 0.88 + 0.12 * std::sin(9.0 * t + s) + 0.06 * std::sin(23.0 * t + 1.7 * s);
    // Scaled from the stored base colour, not the current one, or the factors would pile up frame
    // after frame.
    engine::light_of(light.np)->color = glm::vec4(glm::vec3(light.base) * float(k), light.base.a);
  }
}

// May run twice, by an explicit call and again from the destructor: the emptied roots and
// containers make the second run do nothing.
void LightManager::cleanup() {
  if (!_budget_root.is_empty() && _pipeline && _pipeline->clear_light_budget)
    _pipeline->clear_light_budget(_budget_root);
  _budget_root = {};
  if (!_root.is_empty()) _root.remove_node();
  _lights.clear();
  _light_order.clear();
  {
    std::lock_guard lock(_lock);
    _registry.clear();
    _chunk_keys.clear();
  }
  // Another manager may have registered itself with the world since; its registration must stay.
  if (_world.light_registry() == this) _world.set_light_registry(nullptr);
}

std::optional<LightManager::Emitter> LightManager::registered(const Cell& cell) const {
  std::lock_guard lock(_lock);
  auto it = _registry.find(cell);
  if (it == _registry.end()) return std::nullopt;
  return it->second;
}

std::size_t LightManager::registered_count() const {
  std::lock_guard lock(_lock);
  return _registry.size();
}

std::vector<LightManager::Cell> LightManager::chunk_cells(int cx, int cy) const {
  std::lock_guard lock(_lock);
  auto it = _chunk_keys.find({cx, cy});
  return it == _chunk_keys.end() ? std::vector<Cell>{} : it->second;
}

std::set<ChunkKey> LightManager::chunk_keys() const {
  std::lock_guard lock(_lock);
  std::set<ChunkKey> out;
  for (const auto& [key, cells] : _chunk_keys) out.insert(key);
  return out;
}

engine::NodePath LightManager::light_node(const Cell& cell) const {
  auto it = _lights.find(cell);
  return it == _lights.end() ? engine::NodePath{} : it->second.np;
}

std::vector<engine::NodePath> LightManager::point_lights() const {
  std::vector<engine::NodePath> out;
  out.reserve(_light_order.size());
  // at() relies on both maps changing together, as make_point_light and remove_point_light do; an
  // order entry without its light would throw.
  for (const auto& [order, cell] : _light_order) out.push_back(_lights.at(cell).np);
  return out;
}

}  // namespace qorvale
