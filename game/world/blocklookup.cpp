/*
 * Turns the block registry into per-id tables plus a few sparse maps, all held in one object that
 * is built the first time an accessor is called. The build runs as a fixed sequence of fill steps,
 * each reading registry records and writing its own members; the ground step also reads flags set
 * by the first step, so it has to come later. Facing geometry is computed from half-cell
 * rectangles that the collision step raises into boxes. The public accessors return references
 * into that single object, while the facing and pad functions work without it.
 */
#include "game/world/blocklookup.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>

#include "game/world/config.h"
#include "game/world/config_mesh.h"

namespace qorvale {

namespace {

// Counter-clockwise order seen from above; CCW_NEXT steps through it and wraps from "s" back to
// "e".
constexpr std::array<std::string_view, 4> FACING_ORDER{"e", "n", "w", "s"};

// "_e" is not recognised, so the east member of a family has to carry the bare name: "x" and "x_n"
// both reduce to "x", but "x_e" would form a family of its own.
bool has_facing_suffix(std::string_view name) {
  return name.ends_with("_n") || name.ends_with("_w") || name.ends_with("_s");
}

bool is_facing_shape(std::string_view shape) {
  return std::find(FACING_SHAPES.begin(), FACING_SHAPES.end(), shape) != FACING_SHAPES.end();
}

// Anything other than "e", "w" or "n" falls through to "n", so callers must pass a real compass
// facing.
std::string_view opposite(std::string_view f) {
  if (f == "e") return "w";
  if (f == "w") return "e";
  if (f == "n") return "s";
  return "n";
}

// Empty when the rectangles do not overlap.
std::optional<Rect> intersect(const Rect& a, const Rect& b) {
  Rect r{std::max(a[0], b[0]), std::max(a[1], b[1]), std::min(a[2], b[2]), std::min(a[3], b[3])};
  // Strict comparison, so rectangles that only share an edge count as disjoint: the "e" and "w"
  // halves meet at x = 0.5 and give nothing.
  if (r[0] < r[2] && r[1] < r[3]) return r;
  return std::nullopt;
}

Box raise(const Rect& r, float z0, float z1) { return {r[0], r[1], z0, r[2], r[3], z1}; }

// Needs a record with a shape. The stair, wedge, hip, valley and wedge_top cases also need an
// e/n/w/s facing, because they dereference HIGH_HALF, which is empty for anything else. An
// unlisted shape returns no boxes, and the caller then records no entry for it.
std::vector<Box> boxes_for(const Block& b) {
  const std::string& shape = *b.shape;
  const std::string f = b.facing.value_or("");
  const Box lower{0, 0, 0, 1, 1, 0.5f};
  if (shape == "slab") {
    if (f == "top") return {{0, 0, 0.5f, 1, 1, 1}};
    return {lower};
  }
  // A wedge collides as the same two-step stair. Facing "e" gives the lower half cell plus x 0.5
  // to 1 over the full depth, from z 0.5 to 1.
  if (shape == "stair" || shape == "wedge") return {lower, raise(*HIGH_HALF(f), 0.5f, 1)};
  // Only the quarter shared by the facing and its counter-clockwise neighbour is raised: "e" with
  // "n" leaves x 0.5 to 1, y 0.5 to 1. Neighbouring halves always overlap, so the intersection is
  // never empty here.
  if (shape == "hip") return {lower, raise(*intersect(*HIGH_HALF(f), *HIGH_HALF(*CCW_NEXT(f))), 0.5f, 1)};
  // The upper layer is an L of three quarters. For "e" it is the east half plus the overlap of "n"
  // and "w" (x 0 to 0.5, y 0.5 to 1), which leaves only the south-west quarter low.
  if (shape == "valley")
    return {lower, raise(*HIGH_HALF(f), 0.5f, 1),
            raise(*intersect(*HIGH_HALF(*CCW_NEXT(f)), *HIGH_HALF(opposite(f))), 0.5f, 1)};
  // The stair turned upside down: a full upper slab with the facing half filled in beneath it.
  if (shape == "wedge_top") return {{0, 0, 0.5f, 1, 1, 1}, raise(*HIGH_HALF(f), 0, 0.5f)};
  if (shape == "column") return {{0.2f, 0.2f, 0, 0.8f, 0.8f, 1}};
  if (shape == "net") return {{0, 0, 0, 1, 1, 0.06f}};
  // Two plates 0.08 thick crossing at the cell centre, whatever the facing.
  if (shape == "pane") return {{0, 0.46f, 0, 1, 0.54f, 1}, {0.46f, 0, 0, 0.54f, 1, 1}};
  return {};
}

// Returns the key that ids differing only in orientation share, or nullopt for a block that
// belongs to no family. Slabs pair through "_top", so "x" and "x_top" share the key "x".
std::optional<std::string> family_name(const Block& b) {
  const std::string& name = b.name;
  if (b.shape) {
    const std::string& shape = *b.shape;
    if (is_facing_shape(shape)) return has_facing_suffix(name) ? name.substr(0, name.size() - 2) : name;
    if (shape == "slab") return name.ends_with("_top") ? name.substr(0, name.size() - 4) : name;
    if (shape == "door") {
      std::string base = name;
      // The facing suffix sits before "_open", so that has to come off first: "x_n_open" becomes
      // "x_n", then "x", and finally "x_open". Putting it back keeps open and closed doors in
      // separate families, so a facing key stays unambiguous within each.
      const bool open = base.ends_with("_open");
      if (open) base.resize(base.size() - 5);
      if (has_facing_suffix(base)) base.resize(base.size() - 2);
      return open ? base + "_open" : base;
    }
    return std::nullopt;
  }
  // Blocks without a shape join a family only through a compass facing; other facing values are
  // ignored.
  const std::string f = b.facing.value_or("");
  if (f == "e" || f == "n" || f == "w" || f == "s")
    return has_facing_suffix(name) ? name.substr(0, name.size() - 2) : name;
  return std::nullopt;
}

// The empty braces zero the arrays, which gives ids without a record their false or 0.
// shape_family points into families, so a copy of this struct would still refer to the original's
// maps.
struct Lookup {
  IdTable<bool> solid{}, opaque{}, plant{}, cutout{}, water{}, lava{}, fence{}, gate{}, gate_open{}, light{},
      flat_plant{}, underwater{}, tree{}, shaped{}, door{}, anchor{}, ground{};
  IdTable<std::uint8_t> level{};
  IdTable<Rgb> tint{};
  IdTable<Rgb> light_seed{};
  std::map<BlockId, BlockId> gate_toggle;
  std::map<BlockId, const Block*> shape_def;
  std::map<BlockId, std::array<float, 2>> tree_sprite_size;
  std::map<BlockId, int> tree_trunk_cells;
  std::deque<FacingMap> families;  // deque: members keep their address as families are added
  std::map<BlockId, const FacingMap*> shape_family;
  std::map<BlockId, std::vector<Box>> collision_boxes;
  int blocklight_pad = 0;
};

void fill_flags(Lookup& t) {
  // A multiplier's neutral value is one, also for ids without a record.
  t.tint.fill(Rgb{1.0f, 1.0f, 1.0f});
  for (const Block* b : block_defs()) {
    const BlockId id = b->bid;
    t.solid[id] = b->solid;
    t.opaque[id] = b->opaque;
    t.plant[id] = b->plant;
    t.cutout[id] = b->cutout;
    t.fence[id] = b->fence;
    t.gate[id] = b->gate;
    // Open is decided by the gate being passable, not by its name.
    t.gate_open[id] = b->gate && !b->solid;
    t.tint[id] = b->tint.value_or(Rgb{1.0f, 1.0f, 1.0f});
    t.light[id] = b->light.has_value();
    t.flat_plant[id] = b->plant && b->placement == "water_surface";
    t.underwater[id] = b->placement == "underwater";
    t.tree[id] = b->tree;
    t.shaped[id] = b->shape.has_value();
    t.door[id] = b->shape == "door";
    t.anchor[id] = b->anchor;
    if (b->shape) t.shape_def[id] = b;
  }
}

void fill_fluids(Lookup& t) {
  for (std::string_view fluid : {"water", "lava"}) {
    auto& table = fluid == "water" ? t.water : t.lava;
    const BlockId source = block_id(fluid);
    table[source] = true;
    // A source ranks one above the strongest flow, so levels compare directly; "water_flow_3" gets
    // level 3.
    t.level[source] = 8;
    for (int level = 1; level <= 7; ++level) {
      const BlockId flow = block_id(std::string(fluid) + "_flow_" + std::to_string(level));
      table[flow] = true;
      t.level[flow] = static_cast<std::uint8_t>(level);
    }
  }
}

void fill_ground(Lookup& t) {
  // Starts from solidity and then takes ids away, so fill_flags must already have filled solid,
  // fence, shaped and tree.
  t.ground = t.solid;
  for (std::string_view name : {"oak_leaves", "spruce_leaves", "oak_log", "spruce_log", "cactus"})
    t.ground[block_id(name)] = false;
  for (int id = 0; id < ID_SPACE; ++id)
    if (t.fence[id] || t.shaped[id] || t.tree[id]) t.ground[id] = false;
}

void fill_gate_toggle(Lookup& t) {
  for (const Block* b : block_defs()) {
    // Open variants are skipped because their closed partner writes both directions. A gate with
    // no "_open" record gets no entry, so a lookup in this map can miss.
    if (!b->gate || b->name.ends_with("_open")) continue;
    if (const Block* open = block_by_name(b->name + "_open")) {
      t.gate_toggle[b->bid] = open->bid;
      t.gate_toggle[open->bid] = b->bid;
    }
  }
}

void fill_trees(Lookup& t) {
  struct TreeSize {
    std::string_view name;
    std::array<float, 2> size;
    int trunk;
  };
  static constexpr TreeSize TREES[] = {
      {"tree_pine_burnt", {2.2f, 8.8f}, 3},
      {"tree_oak", {5.0f, 6.0f}, 3},
      {"tree_birch", {3.2f, 7.5f}, 4},
      {"tree_fir", {3.4f, 7.5f}, 4},
      {"tree_palm", {4.4f, 6.5f}, 4},
      {"tree_acacia", {6.2f, 5.7f}, 3},
      {"tree_dead", {3.0f, 5.7f}, 3},
      {"tree_autumn", {4.4f, 6.0f}, 3},
      {"tree_pine", {1.9f, 8.7f}, 4},
      {"bamboo_stand", {1.6f, 4.1f}, 2},
      {"saguaro", {1.0f, 3.2f}, 2},
      {"tree_baobab", {7.2f, 10.8f}, 4},
      {"tree_fir_snow", {2.1f, 5.7f}, 3},
      {"tree_dead_snow", {3.6f, 5.4f}, 3},
      {"tree_plane", {7.4f, 6.5f}, 3},
      {"tree_elm", {5.5f, 7.5f}, 4},
      {"tree_eucalyptus", {6.9f, 10.0f}, 4},
      {"tree_stone_pine", {7.7f, 9.2f}, 4},
      {"tree_clipped", {3.5f, 4.8f}, 2},
      {"tree_park", {13.5f, 12.4f}, 4},
      {"kelp", {0.7f, 3.3f}, 1},
      {"tree_dead_birch", {1.5f, 5.7f}, 4},
      {"tree_blossom", {2.2f, 3.9f}, 2},
  };
  for (const TreeSize& tree : TREES) {
    const BlockId id = block_id(tree.name);
    t.tree_sprite_size[id] = tree.size;
    t.tree_trunk_cells[id] = tree.trunk;
  }
  // Lamps are matched by their art, so every rotation of a lamp gets its size.
  struct LampSize {
    std::string_view tile;
    std::array<float, 2> size;
  };
  static constexpr LampSize LAMPS[] = {
      {"streetlamp_road", {3.8f, 3.8f}},  {"streetlamp_avenue", {3.3f, 3.3f}},
      {"streetlamp_twin", {3.4f, 3.4f}},  {"streetlamp_lantern", {2.8f, 2.8f}},
      {"streetlamp_globe", {2.4f, 2.4f}}, {"streetlamp_cluster", {2.6f, 2.6f}},
  };
  for (const Block* b : block_defs()) {
    // The empty check also protects the front() call below.
    if (!b->tree || b->tiles.empty()) continue;
    const std::string& tile = b->tiles.front();
    for (const LampSize& lamp : LAMPS)
      if (tile == lamp.tile) t.tree_sprite_size[b->bid] = lamp.size;
    // Tested by prefix, so a street lamp whose art is not in the size list still gets its one
    // trunk cell, but no sprite size.
    if (tile.starts_with("streetlamp_")) t.tree_trunk_cells[b->bid] = 1;
  }
}

void fill_families(Lookup& t) {
  std::map<std::string, FacingMap*> by_name;
  std::vector<std::pair<BlockId, std::string>> membership;
  for (const Block* b : block_defs()) {
    std::optional<std::string> family = family_name(*b);
    if (!family) continue;
    // A reference to the map slot: it is null the first time a family is seen, and the assignment
    // below stores the new FacingMap for later members.
    FacingMap*& map = by_name[*family];
    if (!map) map = &t.families.emplace_back();
    map->members.emplace_back(b->facing.value_or(""), b->bid);
    membership.emplace_back(b->bid, *family);
  }
  for (auto& [name, map] : by_name) {
    // The twin lamp has only "e" and "n": its arms span an axis, so the
    // opposite facings reuse the same rows.
    if (map->members.size() == 2 && map->find("e") && map->find("n")) {
      // The added rows reuse existing ids, so members e=10, n=11 gain w=10 and s=11. Those ids are
      // already in membership and need no further entry there.
      map->members.emplace_back("w", *map->find("e"));
      map->members.emplace_back("s", *map->find("n"));
    }
  }
  for (const auto& [id, family] : membership) t.shape_family[id] = by_name.at(family);
}

void fill_collision(Lookup& t) {
  for (const Block* b : block_defs()) {
    if (!b->solid || !b->shape || *b->shape == "door") continue;
    std::vector<Box> boxes = boxes_for(*b);
    // A shape without boxes is left out, which readers of the table take to mean a unit cube.
    if (!boxes.empty()) t.collision_boxes[b->bid] = std::move(boxes);
  }
}

void fill_light(Lookup& t) {
  std::optional<double> largest;
  for (const Block* b : block_defs()) {
    if (!b->light) continue;
    const auto [r, g, bl, radius] = *b->light;
    // A radius of 13 gives exactly the base intensity, and each extra block of radius divides by
    // the falloff once more. At radius 15 the seed is the intensity over the falloff squared, so
    // its flood fades to the same level two blocks further out.
    const double s = BLOCKLIGHT_INTENSITY * std::pow(SKYLIGHT_FALLOFF, BLOCKLIGHT_R_CAL - radius);
    t.light_seed[b->bid] = {static_cast<float>(r * s), static_cast<float>(g * s), static_cast<float>(bl * s)};
    largest = std::max(largest.value_or(radius), static_cast<double>(radius));
  }
  t.blocklight_pad = blocklight_pad_for(largest);
  // Without emitters the pad is 0, so largest holds a value whenever this branch is taken.
  if (t.blocklight_pad >= CHUNK) {
    // The mesher pads from the 3 x 3 chunks around it; a wider flood would be cut off.
    std::fprintf(stderr, "block light pad %d reaches the chunk size %d (largest emitter radius %g)\n",
                 t.blocklight_pad, CHUNK, *largest);
    std::abort();
  }
}

// Initialisation of a local static runs once, and threads arriving meanwhile wait for it. The fill
// steps must not call accessors such as SOLID(), since that would re-enter the initialiser;
// HIGH_HALF and CCW_NEXT are fine because they never come here.
const Lookup& lookup() {
  static const std::unique_ptr<const Lookup> t = [] {
    // Built on the heap because the full-range arrays add up to more than 2 MB, too much to risk
    // on a thread's stack.
    auto l = std::make_unique<Lookup>();
    fill_flags(*l);
    fill_fluids(*l);
    fill_ground(*l);
    fill_gate_toggle(*l);
    fill_trees(*l);
    fill_families(*l);
    fill_collision(*l);
    fill_light(*l);
    return l;
  }();
  return *t;
}

}  // namespace

std::optional<BlockId> FacingMap::find(std::string_view facing) const {
  // A linear scan in insertion order, so the first of two equal keys wins.
  for (const auto& [key, id] : members)
    if (key == facing) return id;
  return std::nullopt;
}

const IdTable<bool>& SOLID() { return lookup().solid; }
const IdTable<bool>& OPAQUE() { return lookup().opaque; }
const IdTable<bool>& PLANT() { return lookup().plant; }
const IdTable<bool>& CUTOUT() { return lookup().cutout; }
const IdTable<bool>& WATER() { return lookup().water; }
const IdTable<bool>& LAVA() { return lookup().lava; }
const IdTable<std::uint8_t>& LEVEL() { return lookup().level; }
const IdTable<bool>& FENCE() { return lookup().fence; }
const IdTable<bool>& GATE() { return lookup().gate; }
const IdTable<bool>& GATE_OPEN() { return lookup().gate_open; }
const IdTable<Rgb>& TINT() { return lookup().tint; }
const IdTable<bool>& LIGHT() { return lookup().light; }
const IdTable<Rgb>& LIGHT_SEED() { return lookup().light_seed; }
const IdTable<bool>& FLAT_PLANT() { return lookup().flat_plant; }
const IdTable<bool>& UNDERWATER() { return lookup().underwater; }
const IdTable<bool>& TREE() { return lookup().tree; }
const IdTable<bool>& SHAPED() { return lookup().shaped; }
const IdTable<bool>& DOOR() { return lookup().door; }
const IdTable<bool>& ANCHOR() { return lookup().anchor; }
const IdTable<bool>& GROUND() { return lookup().ground; }
const std::map<BlockId, BlockId>& GATE_TOGGLE() { return lookup().gate_toggle; }
const std::map<BlockId, const Block*>& SHAPE_DEF() { return lookup().shape_def; }
const std::map<BlockId, std::array<float, 2>>& TREE_SPRITE_SIZE() { return lookup().tree_sprite_size; }
const std::map<BlockId, int>& TREE_TRUNK_CELLS() { return lookup().tree_trunk_cells; }
const std::map<BlockId, const FacingMap*>& SHAPE_FAMILY() { return lookup().shape_family; }
const std::map<BlockId, std::vector<Box>>& COLLISION_BOXES() { return lookup().collision_boxes; }
int BLOCKLIGHT_PAD() { return lookup().blocklight_pad; }

// The returned view refers to a string literal and stays valid for the whole run.
std::optional<std::string_view> CCW_NEXT(std::string_view facing) {
  for (std::size_t i = 0; i < FACING_ORDER.size(); ++i)
    if (FACING_ORDER[i] == facing) return FACING_ORDER[(i + 1) % FACING_ORDER.size()];
  return std::nullopt;
}

// x grows to the east and y to the north, so "n" is the half with y from 0.5 to 1.
std::optional<Rect> HIGH_HALF(std::string_view facing) {
  if (facing == "e") return Rect{0.5f, 0.0f, 1.0f, 1.0f};
  if (facing == "n") return Rect{0.0f, 0.5f, 1.0f, 1.0f};
  if (facing == "w") return Rect{0.0f, 0.0f, 0.5f, 1.0f};
  if (facing == "s") return Rect{0.0f, 0.0f, 1.0f, 0.5f};
  return std::nullopt;
}

// Solves falloff^(13 - radius + d) = 1/32 for the distance d and rounds up to whole blocks. With a
// falloff of 0.8, for example, the logarithms give about 15.5, so radius 14 yields 16.5 and a pad
// of 17. The base intensity cancels out because the threshold is relative to a radius-13 seed.
int blocklight_pad_for(std::optional<double> largest_radius) {
  if (!largest_radius) return 0;
  return static_cast<int>(
      std::ceil(*largest_radius - BLOCKLIGHT_R_CAL + std::log(0.03125) / std::log(SKYLIGHT_FALLOFF)));
}

}  // namespace qorvale
