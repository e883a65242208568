// Per-id lookup tables derived once from the block registry. Hot paths index
// them with raw chunk contents, so every table covers the whole 16-bit id space:
// ids without a record (air, gaps, anything past MAX_ID) read false, 0 or neutral.
// All are built on first use and read-only afterwards; any thread may read them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "game/world/blocks.h"

namespace qorvale {

using ID_DTYPE = std::uint16_t;  // element type of chunk arrays
inline constexpr int ID_SPACE = 1 << 16;
template <class T>
using IdTable = std::array<T, ID_SPACE>;
using Rgb = std::array<float, 3>;

const IdTable<bool>& SOLID();
const IdTable<bool>& OPAQUE();
const IdTable<bool>& PLANT();
const IdTable<bool>& CUTOUT();
const IdTable<bool>& WATER();          // water and its flows
const IdTable<bool>& LAVA();           // lava and its flows
const IdTable<std::uint8_t>& LEVEL();  // 8 for a source, 1..7 for a flow, else 0
const IdTable<bool>& FENCE();
const IdTable<bool>& GATE();
const IdTable<bool>& GATE_OPEN();   // open gates and open doors
const IdTable<Rgb>& TINT();         // (1, 1, 1) where the row has no tint
const IdTable<bool>& LIGHT();       // the row emits block light
const IdTable<Rgb>& LIGHT_SEED();   // flood seed colour of an emitter, 0 elsewhere
const IdTable<bool>& FLAT_PLANT();  // plants that float on water
const IdTable<bool>& UNDERWATER();
const IdTable<bool>& TREE();
const IdTable<bool>& SHAPED();
const IdTable<bool>& DOOR();
const IdTable<bool>& ANCHOR();
const IdTable<bool>& GROUND();  // ground an animal can stand on

// Closed id <-> open id, both directions.
const std::map<BlockId, BlockId>& GATE_TOGGLE();
const std::map<BlockId, const Block*>& SHAPE_DEF();
// Width and height in blocks of a tree or lamp drawn as a sprite card.
const std::map<BlockId, std::array<float, 2>>& TREE_SPRITE_SIZE();
// Cells above the ground cell that a tree's trunk column fills.
const std::map<BlockId, int>& TREE_TRUNK_CELLS();

// The members of one shape family keyed by facing, in the order they were added.
struct FacingMap {
  std::vector<std::pair<std::string, BlockId>> members;
  std::optional<BlockId> find(std::string_view facing) const;
};
// Every member id of a family maps to the same FacingMap object.
const std::map<BlockId, const FacingMap*>& SHAPE_FAMILY();

// (x0, y0, z0, x1, y1, z1) in cell units.
using Box = std::array<float, 6>;
// Solid shaped ids other than doors; a solid id without an entry is a unit cube.
const std::map<BlockId, std::vector<Box>>& COLLISION_BOXES();

// (x0, y0, x1, y1) of the half cell toward a facing.
using Rect = std::array<float, 4>;
inline constexpr std::array<std::string_view, 5> FACING_SHAPES{"stair", "wedge", "hip", "valley",
                                                               "wedge_top"};
// Next facing counter-clockwise seen from above; nullopt for anything but e/n/w/s.
std::optional<std::string_view> CCW_NEXT(std::string_view facing);
std::optional<Rect> HIGH_HALF(std::string_view facing);

inline constexpr double BLOCKLIGHT_R_CAL = 13.0;
// Blocks after which the brightest emitter's flood falls below 1/32 of a
// radius-13 seed; the mesher pads its neighbourhood by this much.
int BLOCKLIGHT_PAD();
// The pad for a largest emitter radius (nullopt: nothing emits).
int blocklight_pad_for(std::optional<double> largest_radius);

}  // namespace qorvale
