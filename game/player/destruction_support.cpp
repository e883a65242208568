// Structural support of the destruction object: door halves and fixtures that lost their
// hold pop, and solid clusters cut off from the ground fall as one body and shatter.

#include <algorithm>
#include <cmath>

#include "game/player/destruction.h"
#include "game/world/blocklookup.h"
#include "game/world/config_player.h"
#include "game/world/placement.h"

namespace qorvale {

namespace {

// Support passes through the six shared faces only; blocks that touch at an edge or corner do not
// hold each other.
constexpr std::array<Cell, 6> SIDES{{{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}}};
// Down-first: the last one pushed is searched next.
constexpr std::array<Cell, 6> PUSH_ORDER{
    {{0, 0, 1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, -1}}};

Cell plus(const Cell& c, const Cell& d) { return {c[0] + d[0], c[1] + d[1], c[2] + d[2]}; }

}  // namespace

// Runs once the cells are gone. Doors pop first, then fixtures, then each solid neighbour of a
// removed cell is searched for a hold. The grounded set is shared by the searches of one call, so
// cells already shown to be held end later searches early.
void Destruction::check_support(const std::vector<Cell>& removed, DirtySet& dirty) {
  if (removed.empty()) return;
  const CellSet popped = _pop_door_halves(removed, dirty);
  // Popped door halves count as removed cells too, so fixtures beside them are tested as well.
  std::vector<Cell> around = removed;
  around.insert(around.end(), popped.begin(), popped.end());
  _pop_fixtures(around, dirty);

  const auto& solid = SOLID();
  CellSet grounded;
  int lowest = removed.front()[2];
  for (const Cell& c : removed) lowest = std::min(lowest, c[2]);
  // Limits how deep a search goes: solid cells at or below this height count as held. It never
  // sinks under 2, so a lowest cell at 5 with a depth of 8 gives 2, not -3.
  const int z_floor = std::max(2, lowest - SUPPORT_DEPTH);
  for (const Cell& c : removed) {
    for (const Cell& d : SIDES) {
      const Cell nb = plus(c, d);
      // The block is read afresh for each neighbour, so cells taken out by an earlier collapse in
      // this loop no longer start a search.
      if (!solid[_at(nb)] || grounded.contains(nb)) continue;
      if (_support_component(nb, c[0], c[1], z_floor, grounded)) _collapse(_component, dirty);
    }
  }
}

// Depth-first search from one solid cell; true means that the cluster has no hold and its cells
// are in _component. Reaching an anchor, a grounded cell, the range or depth limit, or exceeding
// the cap counts as held, which bounds the work and leaves large structures standing. The scratch
// members are overwritten by the next call.
bool Destruction::_support_component(const Cell& start, int wx, int wy, int z_floor, CellSet& grounded) {
  const auto& solid = SOLID();
  const auto& anchor = ANCHOR();
  _stack.clear();
  _component.clear();
  _in_component.clear();
  _stack.push_back(start);
  bool held = false;
  while (!_stack.empty() && !held) {
    const Cell c = _stack.back();
    _stack.pop_back();
    // A cell can be pushed by several neighbours before its turn, so duplicates are dropped when
    // popped.
    if (_in_component.contains(c)) continue;
    if (grounded.contains(c)) {
      held = true;
      break;
    }
    const int id = _at(c);
    if (!solid[id]) continue;
    if (anchor[id] || std::abs(c[0] - wx) > SUPPORT_RANGE || std::abs(c[1] - wy) > SUPPORT_RANGE ||
        c[2] <= z_floor) {
      held = true;
      break;
    }
    _in_component.insert(c);
    _component.push_back(c);
    if (int(_component.size()) > SUPPORT_CAP) {
      held = true;
      break;
    }
    for (const Cell& d : PUSH_ORDER) _stack.push_back(plus(c, d));
  }
  // Everything visited connects to the hold that ended the search, so the whole partial cluster
  // can be remembered as grounded.
  if (held) grounded.insert(_component.begin(), _component.end());
  return !held;
}

// Counts the free cells under a block: from z 10 with solid ground at 6, the result is 10 - 7 = 3.
// When the scan finds nothing solid, the result is the distance to its lower limit, at most 30.
int Destruction::_drop_below(int x, int y, int z) const {
  const auto& solid = SOLID();
  const int lo = std::max(0, z - 30);
  for (int zz = z - 1; zz > lo; --zz)
    if (solid[world.block_at(x, y, zz)]) return z - (zz + 1);
  return z - lo;
}

// Takes the cluster by value because it is sorted here, which leaves the search's own _component
// untouched.
void Destruction::_collapse(std::vector<Cell> component, DirtySet& dirty) {
  const CellSet members(component.begin(), component.end());
  // Working bottom up removes the lower cells first, so _drop_below looks past them to what lies
  // under the cluster. In another order a cell could land on its own neighbour and report no fall.
  std::stable_sort(component.begin(), component.end(),
                   [](const Cell& a, const Cell& b) { return a[2] < b[2]; });
  Rig rig;
  rig.root = fx_root.attach_new_node("falling_blocks");
  std::optional<int> fall;
  for (const Cell& c : component) {
    const int id = _at(c);
    const Block* b = block(id);
    if (b == nullptr) continue;
    // Trees are handed to their own felling routine and add neither a cube nor a fall distance to
    // this body.
    if (TREE()[id]) {
      fell_mesh_tree(c, BlockId(id), std::nullopt, dirty);
      continue;
    }
    if (b->name == "sanctuary_banner" && app.sanctuary_remove) app.sanctuary_remove(c);
    // A cell that could not be removed gets no cube, so no falling copy appears beside a block
    // that still stands.
    if (!_remove(c, dirty)) continue;
    const Cell up{c[0], c[1], c[2] + 1};
    // A plant on top loses its ground and drops separately, unless it belongs to the cluster and
    // gets its own turn.
    if (const int above = _at(up); PLANT()[above] && !members.contains(up)) {
      drop_plant(up, BlockId(above));
      _remove(up, dirty);
    }
    auto np = _block_cube_copy(rig.root, BlockId(id));
    np.set_pos(float(c[0]) + 0.5f, float(c[1]) + 0.5f, float(c[2]) + 0.5f);
    rig.parts.emplace_back(np, BlockId(id));
    const int free_fall = _drop_below(c[0], c[1], c[2]);
    // The body falls as one, so the shortest free fall decides: columns with 5 and 2 free cells
    // fall 2.
    fall = fall ? std::min(*fall, free_fall) : free_fall;
  }
  const CellSet popped = _pop_door_halves(component, dirty);
  std::vector<Cell> around = component;
  around.insert(around.end(), popped.begin(), popped.end());
  _pop_fixtures(around, dirty);
  if (rig.parts.empty()) {
    rig.root.remove_node();
    return;
  }
  // Parts is not empty here, so fall has a value. The minimum of 0.3 gives even a body with no
  // free space a short drop.
  rig.drop = std::max(0.3, double(*fall));
  const Cell least = *std::min_element(component.begin(), component.end());
  const int cubes = int(rig.parts.size());
  // Read before the rig is moved into the list, after which its parts can no longer be relied on.
  const BlockId first = rig.parts.front().second;
  falls.push_back(std::move(rig));
  _sound_at(first, least, nullptr, 0.0);
  // Loudness grows with the number of cubes: 10 give 0.6, and from 26 on it stays at 1.0.
  if (app.play_at)
    app.play_at("destruction/collapse", glm::dvec3(least[0], least[1], least[2]),
                std::min(1.0, 0.35 + cubes / 40.0), {0.94, 1.06});
}

// Works through a list, and each popped half joins it, so the loss travels up and down a stack of
// door cells. A half that cannot be removed is not counted and passes nothing on.
CellSet Destruction::_pop_door_halves(const std::vector<Cell>& removed, DirtySet& dirty) {
  const auto& door = DOOR();
  CellSet popped;
  std::vector<Cell> work = removed;
  while (!work.empty()) {
    const Cell c = work.back();
    work.pop_back();
    for (const Cell& nb : {Cell{c[0], c[1], c[2] + 1}, Cell{c[0], c[1], c[2] - 1}}) {
      if (popped.contains(nb)) continue;
      const int id = _at(nb);
      if (!door[id]) continue;
      if (door_paired(BlockId(_at({nb[0], nb[1], nb[2] - 1})), BlockId(_at({nb[0], nb[1], nb[2] + 1}))))
        continue;
      if (!_remove(nb, dirty)) continue;
      _burst(nb, BlockId(id), 8);
      if (app.block_break_sound) app.block_break_sound(BlockId(id), nb);
      popped.insert(nb);
      work.push_back(nb);
    }
  }
  return popped;
}

// A single pass: a fixture that pops is not queued, as only solid blocks are accepted as support.
void Destruction::_pop_fixtures(const std::vector<Cell>& cells, DirtySet& dirty) {
  const auto& fixture = FIXTURE();
  const auto& solid = SOLID();
  CellSet examined;
  for (const Cell& c : cells) {
    for (const Cell& d : SIDES) {
      const Cell nb = plus(c, d);
      const int id = _at(nb);
      // A fixture may touch several of the cells; the set makes sure it is tested once.
      if (!fixture[id] || !examined.insert(nb).second) continue;
      if (fixture_supported(BlockId(id), [&](const Offset& o) { return solid[_at(plus(nb, o))]; })) continue;
      if (!_remove(nb, dirty)) continue;
      _burst(nb, BlockId(id), 6);
      if (app.block_break_sound) app.block_break_sound(BlockId(id), nb);
    }
  }
}

}  // namespace qorvale
