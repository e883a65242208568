/*
 * Expands one short call into the rows of a block family: four facings, two slab halves, eight
 * door states, lamp facings or seven levels of two fluids. Each generator appends to the caller's
 * vector, deriving ids by adding an offset to a first id and names by adding suffixes, so the
 * order of facings fixes persistent ids. Fields not set here keep the Block defaults. Clashes with
 * neighbouring families are not looked for here; check_unique finds them once the whole table
 * exists.
 */
#include "game/world/blocks_makers.h"

#include <array>
#include <string_view>

namespace qorvale {

namespace {

// The facing arrays share one index k, which is also the offset from a family's first id.
// Reordering FACINGS or FACING_SUFFIX would give ids in saved worlds another facing or name.
constexpr std::array<std::string_view, 4> FACINGS{"e", "n", "w", "s"};
constexpr std::array<std::string_view, 4> FACING_SUFFIX{"", "_n", "_w", "_s"};
constexpr std::array<std::string_view, 4> DIRECTION{"east/+X", "north/+Y", "west/-X", "south/-Y"};
// Where the high corner of a hip or valley sits for each facing.
constexpr std::array<std::string_view, 4> HIGH_CORNER{"+X+Y", "-X+Y", "-X-Y", "+X-Y"};

// Describes the east row. A shape that matches none of the tests gets the valley text, and hips
// and valleys leave out the turning sentence.
std::string explain_shape(const std::string& shape) {
  const std::string turning =
      " Placed by hand it turns to face the way you look; the other facings are its "
      "rotation variants.";
  if (shape == "stair")
    return "a half-height tread with a full-height back half, ascending east/+X." + turning;
  if (shape == "wedge")
    return "a true 45-degree slope ascending east/+X; its collision approximates a stair." + turning;
  if (shape == "wedge_top")
    return "the ceiling mirror of the wedge, full height at its east/+X side; for eaves, "
           "arches and overhangs." +
           turning;
  if (shape == "hip") return "the outer roof corner where two slopes meet, high corner at +X+Y.";
  return "the inner roof corner where two slopes meet, full height at +X and +Y.";
}

std::string variant_desc(const RotationCall& call, int k) {
  std::string text = call.label + " rotation variant of " + call.base;
  if (call.shape == "hip" || call.shape == "valley")
    return text + ", high corner at " + std::string(HIGH_CORNER[k]) + ".";
  return text + ", ascending " + std::string(DIRECTION[k]) + ".";
}

}  // namespace

std::vector<std::string> cube(const std::string& tile) { return {tile, tile, tile}; }

std::array<float, 4> glow(float r, float g, float b, float radius) { return {r, g, b, radius}; }

std::array<float, 3> rgb(float r, float g, float b) { return {r, g, b}; }

// With first 100 and base oak_stairs this yields 100 oak_stairs, 101 oak_stairs_n, 102
// oak_stairs_w and 103 oak_stairs_s. solid keeps its default of true.
void add_rotation_family(std::vector<Block>& defs, const RotationCall& call) {
  for (int k = 0; k < 4; ++k) {
    Block b;
    b.bid = static_cast<BlockId>(call.first + k);
    b.name = call.base + std::string(FACING_SUFFIX[k]);
    b.tiles = cube(call.tile);
    b.opaque = false;
    b.cutout = call.cutout;
    b.hardness = call.hardness;
    b.step_sound = call.step_sound;
    b.desc = k == 0 ? call.label + " " + explain_shape(call.shape) : variant_desc(call, k);
    b.category = call.category;
    b.shape = call.shape;
    b.facing = std::string(FACINGS[k]);
    b.variant = k != 0;
    defs.push_back(std::move(b));
  }
}

void add_slab_pair(std::vector<Block>& defs, const SlabCall& call) {
  Block bottom;
  bottom.bid = static_cast<BlockId>(call.first);
  bottom.name = call.base + "_slab";
  bottom.tiles = cube(call.tile);
  bottom.opaque = false;
  bottom.hardness = call.hardness;
  bottom.step_sound = call.step_sound;
  bottom.desc = call.label +
                " a half block filling the lower half of its cell, for low steps, ledges and "
                "thin floors. Clicking the underside of a block places the top half instead.";
  bottom.category = "shape";
  bottom.shape = "slab";
  bottom.facing = "bottom";

  // The copy carries the material fields over. bottom has to stay intact until top.desc has read
  // bottom.name, so both moves come last.
  Block top = bottom;
  top.bid = static_cast<BlockId>(call.first + 1);
  top.name = call.base + "_slab_top";
  top.desc = call.label + " the upper-half variant of " + bottom.name + ", filling the top half of its cell.";
  top.facing = "top";
  top.variant = true;

  defs.push_back(std::move(bottom));
  defs.push_back(std::move(top));
}

void add_door(std::vector<Block>& defs, const DoorCall& call) {
  for (int open = 0; open < 2; ++open) {
    for (int k = 0; k < 4; ++k) {
      Block b;
      // Closed rows take offsets 0 to 3 and open rows 4 to 7: from 700, open and facing south is
      // 700 + 4 + 3 = 707, named door_wood_s_open.
      b.bid = static_cast<BlockId>(call.first + open * 4 + k);
      b.name = call.base + std::string(FACING_SUFFIX[k]) + (open ? "_open" : "");
      b.tiles = call.tiles;
      b.solid = !open;
      b.opaque = false;
      b.cutout = call.cutout;
      b.hardness = call.hardness;
      b.step_sound = "wood";
      b.gate = true;
      b.desc = open ? call.open_desc : call.closed_desc;
      b.category = "decorative";
      b.shape = "door";
      b.facing = std::string(FACINGS[k]);
      b.variant = k != 0;
      defs.push_back(std::move(b));
    }
  }
}

void add_street_lamp(std::vector<Block>& defs, int first, const std::string& base, const std::string& desc,
                     const std::vector<std::string>& suffixes) {
  // FACINGS is indexed by suffix position, so suffixes may hold at most four entries.
  for (std::size_t k = 0; k < suffixes.size(); ++k) {
    Block b;
    b.bid = static_cast<BlockId>(first + static_cast<int>(k));
    b.name = base + suffixes[k];
    b.tiles = cube(base);
    b.solid = false;
    b.opaque = false;
    b.emissive = true;
    b.hardness = 0.6;
    b.step_sound = "stone";
    b.light = glow(1.0f, 0.82f, 0.55f, 13.0f);
    b.desc = desc;
    b.category = "glass-light";
    b.facing = std::string(FACINGS[k]);
    b.variant = !suffixes[k].empty();
    b.tree = true;
    defs.push_back(std::move(b));
  }
}

void add_fluid_flows(std::vector<Block>& defs) {
  for (int level = 7; level >= 1; --level) {
    for (bool lava : {true, false}) {
      const std::string fluid = lava ? "lava" : "water";
      Block b;
      // Level 7 maps to 223 or 230 and level 1 to 229 or 236. Lava is appended before water at
      // each level, so definition order runs 223, 230, 224, 231 while the ids stay grouped by
      // fluid.
      b.bid = static_cast<BlockId>((lava ? 223 : 230) + (7 - level));
      b.name = fluid + "_flow_" + std::to_string(level);
      b.tiles = cube(fluid);
      b.solid = false;
      b.opaque = lava;
      b.liquid = true;
      b.emissive = lava;
      b.hardness = -1.0;
      b.desc = "Spreading " + fluid + " at level " + std::to_string(level) +
               " of 7, a state of the fluid simulation; not placeable. Place the " + fluid +
               " source instead.";
      b.category = "liquid";
      b.variant = true;
      defs.push_back(std::move(b));
    }
  }
}

}  // namespace qorvale
