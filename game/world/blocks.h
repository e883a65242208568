// The block registry: every block type of the game, keyed by its persistent id.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qorvale {

using BlockId = std::uint16_t;

inline constexpr BlockId AIR = 0;
// One past the highest id; the length written into a world's meta as max_block_id.
inline constexpr int MAX_ID = 913;

struct Block {
  BlockId bid = AIR;
  std::string name{};
  // (top, sides, bottom), or one tile for sprite and model rows; doors hold
  // (upper leaf, lower leaf, edge).
  std::vector<std::string> tiles{"stone", "stone", "stone"};
  bool solid = true;
  bool opaque = true;
  bool plant = false;
  bool liquid = false;
  bool cutout = false;
  bool emissive = false;
  double hardness = 0.45;  // -1.0: nothing can break it
  std::string step_sound = "dirt";
  std::optional<std::array<float, 4>> light{};  // r, g, b, radius in blocks
  std::optional<std::array<float, 3>> tint{};
  bool item = false;
  bool fence = false;
  bool gate = false;
  std::string desc{};
  std::string category = "natural";
  std::vector<std::string> tags{};
  std::optional<std::string> shape{};
  std::optional<std::string> facing{};
  bool variant = false;
  bool anchor = false;
  std::string placement = "ground";
  bool tree = false;
};

// nullptr for air, for ids in the gaps and for ids out of range.
const Block* block(int id);
// nullptr for an unknown name.
const Block* block_by_name(std::string_view name);
// For names the game itself uses; throws std::out_of_range for an unknown name.
BlockId block_id(std::string_view name);
// Every record in definition order (the datasheet walks this).
const std::vector<const Block*>& block_defs();

using TitledKeys = std::vector<std::pair<std::string, std::string>>;
// Category key -> picker tab title, in tab order.
const TitledKeys& CATEGORIES();
// Tag key -> the meaning the datasheet publishes.
const TitledKeys& TAGS();
const std::vector<std::string>& HOTBAR();
// Names the block picker offers, by (category position, id).
const std::vector<std::string>& PALETTE();

// Throws std::runtime_error("duplicate block id in _defs") or ("duplicate block
// name in _defs"); the registry stops the program on either at load.
void check_unique(const std::vector<Block>& defs);

// The rows in definition order, as the makers produce them.
std::vector<Block> make_block_defs();

}  // namespace qorvale
