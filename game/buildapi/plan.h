#pragma once
// The build-plan language: the JSON document an agent writes to describe one structure,
// its ops, the block-name resolution and the refusal error with its fix-it messages.
// Reading a plan never touches the world; the rasterizer turns it into a grid.
#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "game/world/blocks.h"
#include "game/world/config.h"

namespace qorvale {

using PlanJson = nlohmann::ordered_json;
using Vec3 = std::array<std::int64_t, 3>;

// A plan refused with one fix-it message. Anything else thrown while reading a plan (a
// missing block field, a value that is no integer) is a general failure of the request.
class PlanError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The answer to a refused request: {"status": "rejected", "violations": [message]}.
PlanJson rejected(std::string_view message);

// Grid values: untouched, air (carved), or a block id above 0.
inline constexpr std::int32_t UNSET = -1;

// A dense block grid, x then y then z with z innermost.
struct Grid {
  Vec3 size{0, 0, 0};
  std::vector<std::int32_t> cells;

  Grid() = default;
  Grid(const Vec3& shape, std::int32_t fill);
  std::int64_t index(std::int64_t x, std::int64_t y, std::int64_t z) const {
    return (x * size[1] + y) * size[2] + z;
  }
  std::int32_t at(std::int64_t x, std::int64_t y, std::int64_t z) const { return cells[index(x, y, z)]; }
  std::int64_t volume() const { return size[0] * size[1] * size[2]; }
};

// The world's blocks over a grid's box, indexed like the grid; what `replace` reads.
using BaseCells = std::vector<std::uint16_t>;

// Local bounds of an op: minimum corner and exclusive maximum corner.
struct Extent {
  Vec3 lo, hi;
};

inline constexpr std::array<std::string_view, 10> BIOME_NAMES{
    "plains", "forest", "desert", "snowy", "ocean", "beach", "taiga", "wetland", "tropical", "sclerophyll"};
inline constexpr std::array<std::string_view, 10> BIOME_CHARS{"p", "f", "d", "s", "o",
                                                              "b", "T", "w", "r", "y"};
inline constexpr std::array<std::string_view, 10> SURFACE_BLOCK{
    "grass", "grass", "sand", "snowy_grass", "sand", "sand", "forest_moss", "mud", "grass", "grass"};

inline constexpr int UNDO_KEEP = 10;
inline constexpr std::int64_t SUPPORT_BFS_CAP = 800'000;
// Prop categories a furnished room lets the player walk through.
inline constexpr std::array<std::string_view, 3> PASS_THROUGH{"carpet", "curtain", "picture"};

// Painting is bounded separately from the grid: a repeat with a zero step or thick lines
// can write far more cells than the grid holds.
inline constexpr std::uint64_t PAINT_BUDGET = 256'000'000;
inline constexpr int MAX_REPEAT_DEPTH = 8;

struct StairDir {
  std::string_view facing;
  int dx, dy;
};
// An accepted stair direction, matched after lower-casing; empty for anything else.
std::optional<StairDir> stair_dir(std::string_view text);

// Ids the Build API looks for, resolved from the registry once.
struct BuildIds {
  BlockId oak_log, spruce_log, oak_leaves, spruce_leaves, dirt, sanctuary_banner, home_beacon, lift_button;
};
const BuildIds& build_ids();

// A block name (after one level of palette substitution) to its id; "air" is 0. Throws
// PlanError for an unknown name, with a close-match hint, and for an item.
BlockId resolve_block(const PlanJson& name, const PlanJson* palette);

// The op's local bounds shifted by `offset`, or empty for an op that paints nothing.
// Validates the op's geometry; throws the unknown-op error for a kind outside the table.
std::optional<Extent> _extent(const PlanJson& op, const Vec3& offset);

// Paints one op, shifted by `offset`, into `grid`, whose cell [0, 0, 0] lies at local
// `origin`. `base` is the world's content over the grid (needed by `replace` only).
void _paint(const PlanJson& op, Grid& grid, const Vec3& origin, const Vec3& offset, const PlanJson& palette,
            const BaseCells* base);

// True when a replace op occurs among the ops or, at any depth, in a repeat body.
bool _needs_base(const PlanJson& ops);

// An upper bound of the cells the ops write (at least one per op painted), saturating.
std::uint64_t _paint_cost(const PlanJson& ops);

// A plan value read as an integer, fractions truncated toward zero. Throws PlanError for a
// number beyond 1,000,000,000 either way, std::runtime_error (a general failure, not a plan
// refusal) for anything that is not a number.
std::int64_t plan_int(const PlanJson& value, std::string_view what);

}  // namespace qorvale
