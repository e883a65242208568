// Tree felling of the destruction object: voxel trees tip over as a rig of cubes and shatter,
// mesh trees lose their whole trunk column and their model falls as a prop.

#include <cmath>
#include <glm/geometric.hpp>
#include <glm/vec4.hpp>
#include <numbers>

#include "game/art/flora.h"
#include "game/mesh/mesher_light.h"
#include "game/player/destruction.h"
#include "game/world/blocklookup.h"
#include "game/world/config_flora.h"
#include "game/world/config_player.h"

namespace qorvale {

namespace {

bool in_tree_ids(int id) {
  static const BlockId ids[] = {block_id("oak_log"), block_id("spruce_log"), block_id("oak_leaves"),
                                block_id("spruce_leaves")};
  for (BlockId t : ids)
    if (id == t) return true;
  return false;
}

}  // namespace

// Returns degrees such that (-sin h, cos h) is the horizontal fall direction: (0, 1) gives 0 and
// (1, 0) gives -90.
double Destruction::_fall_heading(std::optional<glm::dvec3> direction) {
  double fx = 0.0, fy = 0.0;
  if (direction) fx = direction->x, fy = direction->y;
  double len = std::hypot(fx, fy);
  // A missing or almost vertical direction has no usable heading, so one is drawn at random: (0.1,
  // 0.1, -0.99) has a horizontal length of 0.14 and counts as vertical.
  if (!direction || len < 0.2) {
    const double a = _rng.uniform(0.0, 2.0 * std::numbers::pi);
    fx = std::cos(a), fy = std::sin(a), len = 1.0;
  }
  fx /= len, fy /= len;
  return std::atan2(-fx, fy) * 180.0 / std::numbers::pi;
}

std::vector<Cell> Destruction::_maybe_fell(const Cell& cut, std::optional<glm::dvec3> direction,
                                           DirtySet& dirty) {
  const Cell above{cut[0], cut[1], cut[2] + 1};
  // Without a log or leaf directly above the cut nothing happens: no rig, no sound, an empty
  // result.
  if (!in_tree_ids(_at(above))) return {};
  std::vector<std::pair<Cell, BlockId>> collected;
  CellSet seen;
  std::vector<Cell> stack{above};
  // The cap counts accepted cells, so what a very large tree has beyond it stays in the world.
  while (!stack.empty() && int(collected.size()) < TREE_FELL_MAX) {
    const Cell c = stack.back();
    stack.pop_back();
    // A cell can be pushed by up to six neighbours; marking it before the tests means that
    // rejected cells are also examined once.
    if (!seen.insert(c).second) continue;
    if (std::abs(c[0] - cut[0]) > FELL_REACH || std::abs(c[1] - cut[1]) > FELL_REACH) continue;
    const int dz = c[2] - cut[2];
    // Keeps the stump: with the cut at z 10, only cells from z 11 to 50 can go.
    if (dz < 1 || dz > 40) continue;
    const int id = _at(c);
    if (!in_tree_ids(id)) continue;
    collected.emplace_back(c, BlockId(id));
    for (const Cell& d :
         {Cell{1, 0, 0}, Cell{-1, 0, 0}, Cell{0, 1, 0}, Cell{0, -1, 0}, Cell{0, 0, 1}, Cell{0, 0, -1}})
      stack.push_back({c[0] + d[0], c[1] + d[1], c[2] + d[2]});
  }
  std::vector<Cell> cells;
  // The ids were stored during the search because a removed cell no longer tells what it was.
  for (const auto& [c, bid] : collected) {
    _remove(c, dirty);
    cells.push_back(c);
  }
  _build_fell_rig(cut, collected, _fall_heading(direction));
  // The first entry is the cell right above the cut, so the trunk's foot picks the sound.
  if (!collected.empty()) _sound_at(collected.front().second, cut, "destruction/timber_crack", 1.0);
  return cells;
}

void Destruction::_build_fell_rig(const Cell& cut, const std::vector<std::pair<Cell, BlockId>>& cells,
                                  double heading) {
  Rig rig;
  rig.root = fx_root.attach_new_node("felled_tree");
  // The pivot is the centre of the cut cell's top face, so that tilting the root swings the tree
  // about the stump.
  rig.root.set_pos(float(cut[0]) + 0.5f, float(cut[1]) + 0.5f, float(cut[2]) + 1.0f);
  rig.root.set_h(float(heading));
  for (const auto& [c, bid] : cells) {
    auto np = _block_cube_copy(rig.root, bid);
    // Placed in the frame of the root's parent: the root is already turned, and local coordinates
    // would rotate the cubes away from their cells.
    np.set_pos(rig.root.get_parent(), glm::vec3(float(c[0]) + 0.5f, float(c[1]) + 0.5f, float(c[2]) + 0.5f));
    rig.parts.emplace_back(np, bid);
  }
  fells.push_back(std::move(rig));
}

void Destruction::_shatter_rig(Rig& rig) {
  // Small rigs get two cubes per part, large ones one: 40 parts give 80 cubes, 41 give 41. This
  // limits how much of the shared debris pool one tree recycles.
  const int per = rig.parts.size() <= 40 ? 2 : 1;
  std::optional<glm::dvec3> first;
  for (std::size_t i = 0; i < rig.parts.size(); ++i) {
    const auto& [np, bid] = rig.parts[i];
    // Read relative to fx_root to include the rig's tilt, and before the root is removed.
    const glm::dvec3 p(np.get_pos(fx_root));
    if (i == 0) first = p;
    spawn_debris(p, bid, per, glm::dvec3(0.0, 0.0, 2.0), 1.8);
    // The burst callback takes a lower corner while p is a centre, hence the half-cell shift.
    if (i < 40 && app.burst) app.burst(p - 0.5, bid, 2);
  }
  rig.root.remove_node();
  if (!first) return;
  if (app.disturb) app.disturb(first->x, first->y, 18.0);
  // The crash cell by the floor: truncating would pick the neighbouring cell at negative x or y.
  const Cell at{int(std::floor(first->x)), int(std::floor(first->y)), int(std::floor(first->z))};
  if (app.block_break_sound) app.block_break_sound(rig.parts.front().second, at);
  if (app.play_at)
    app.play_at("destruction/timber_crash", glm::dvec3(at[0], at[1], at[2]), 1.0, {0.92, 1.05});
}

std::vector<Cell> Destruction::fell_mesh_tree(const Cell& cut, BlockId bid, const glm::dvec3& direction,
                                              DirtySet& dirty) {
  return fell_mesh_tree(cut, bid, std::optional<glm::dvec3>(direction), dirty);
}

std::vector<Cell> Destruction::fell_mesh_tree(const Cell& cut, BlockId bid,
                                              std::optional<glm::dvec3> direction, DirtySet& dirty) {
  // The cut may be anywhere on the trunk, so the base is sought downwards through equal blocks, no
  // lower than z 1.
  Cell base = cut;
  while (base[2] > 1 && _at({base[0], base[1], base[2] - 1}) == bid) --base[2];
  std::vector<Cell> removed;
  // Gaps up to the cut are passed over, as the cut cell may already be air; above it the first
  // different block ends the trunk. A base at 18 and a cut at 20 scan z 18 to 28.
  for (Cell c = base; c[2] <= cut[2] + 8; ++c[2]) {
    if (_at(c) == bid) {
      if (_remove(c, dirty)) removed.push_back(c);
    } else if (c[2] > cut[2]) {
      break;
    }
  }
  _spawn_tree_prop(base, bid, direction);
  return removed;
}

void Destruction::_spawn_tree_prop(const Cell& cell, BlockId bid, std::optional<glm::dvec3> direction) {
  // Variant, scale and quarter turn all come from this hash, so the same cell and block give the
  // same prop.
  const std::uint32_t h = cell_hash(cell[0], cell[1], cell[2], bid);
  const double heading = _fall_heading(direction);
  engine::NodePath tmpl;
  const bool mesh_style = FLORA_STYLE.load() == FloraStyle::mesh;
  const auto meshes = _plant_meshes.find(bid);
  const bool use_mesh = mesh_style && meshes != _plant_meshes.end() && !meshes->second.empty();
  if (use_mesh) {
    tmpl = meshes->second[h % meshes->second.size()];
  } else if (const auto card = _plant_cards.find(bid); card != _plant_cards.end()) {
    tmpl = card->second;
  }
  if (tmpl.is_empty()) return;  // no template nor card: the trunk goes without a prop
  TreeProp prop;
  prop.root = fx_root.attach_new_node("felled_mesh_tree");
  prop.root.set_pos(float(cell[0]) + 0.5f, float(cell[1]) + 0.5f, float(cell[2]));
  prop.root.set_h(float(heading));
  prop.model = tmpl.copy_to(prop.root);
  const auto j = _plant_jitter.find(bid);
  const float s = j != _plant_jitter.end() ? hash_scale(h, j->second[0], j->second[1]) : 1.0f;
  if (use_mesh) {
    const auto yaw = _plant_yaw.find(bid);
    // With quarter 1 and heading 30 the local turn is 60, which adds up to 90 in the world.
    const int quarter = yaw != _plant_yaw.end() ? yaw->second : int((h >> 8) % 4);
    // The model keeps the world orientation it had while standing.
    prop.model.set_h(float(90.0 * quarter - heading));
    prop.model.set_scale(s);
  } else {
    // Cards are scaled by width on x and y and by height on z; blocks without an entry use 3 by 5.
    const auto size = TREE_SPRITE_SIZE().find(bid);
    const std::array<float, 2> wh =
        size != TREE_SPRITE_SIZE().end() ? size->second : std::array<float, 2>{3.0f, 5.0f};
    prop.model.set_scale(wh[0] * s, wh[0] * s, wh[1] * s);
  }
  prop.light = _light_curve(float(world.sky_light(cell[0], cell[1], cell[2])));
  const float l = float(prop.light);
  prop.model.set_color_scale(glm::vec4(l, l, l, 1.0f));
  prop.bid = bid;
  tree_fells.push_back(std::move(prop));
}

void Destruction::_tree_crash(TreeProp& prop) {
  // The root stays at the trunk's foot, so chips and sound come from there and not from the crown.
  const glm::dvec3 p(prop.root.get_pos());
  // By the floor, so a trunk at negative x or y crashes in its own cell.
  const Cell at{int(std::floor(p.x)), int(std::floor(p.y)), int(std::floor(p.z))};
  _burst(at, prop.bid, 10);
  if (app.disturb) app.disturb(p.x, p.y, 14.0);
  if (app.block_break_sound) app.block_break_sound(prop.bid, at);
}

}  // namespace qorvale
