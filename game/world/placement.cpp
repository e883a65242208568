/*
 * Answers placement questions from block ids and the lookup tables, without touching the world
 * itself. Plants are judged by their block's placement text, and fixtures by the neighbour offsets
 * listed for their shape, which also decide the fixture id table. Both tables are built on first
 * use and then shared.
 */
#include "game/world/placement.h"

#include <memory>

namespace qorvale {

namespace {

const std::vector<Offset> SIDES{{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}};
const Offset BELOW{0, 0, -1};
const Offset ABOVE{0, 0, 1};

}  // namespace

const std::map<std::string, std::vector<Offset>>& FIXTURE_SUPPORT() {
  static const std::map<std::string, std::vector<Offset>> support{
      {"lantern", {BELOW, ABOVE}}, {"bell", {ABOVE}}, {"sconce", SIDES}, {"tapestry", SIDES},
      {"plaque", SIDES},           {"button", SIDES}, {"sign", {BELOW}}, {"rope", {BELOW}},
  };
  return support;
}

const IdTable<bool>& FIXTURE() {
  static const std::unique_ptr<const IdTable<bool>> fixture = [] {
    auto t = std::make_unique<IdTable<bool>>();
    t->fill(false);
    // Ids without a block, without a shape or with an unlisted shape keep the false filled in
    // above.
    for (const Block* b : block_defs())
      if (b->shape && FIXTURE_SUPPORT().contains(*b->shape)) (*t)[b->bid] = true;
    return t;
  }();
  return *fixture;
}

bool placement_ok(BlockId bid, BlockId below_bid, std::optional<BlockId> above_bid) {
  const auto& solid = SOLID();
  const auto& water = WATER();
  const Block* b = block(bid);
  // An id with no block gets the ground rule, the final return, as does any placement text not
  // tested below.
  const std::string_view placement = b ? std::string_view(b->placement) : "ground";
  if (placement == "water_surface") return water[below_bid];
  if (placement == "bank") return solid[below_bid] || water[below_bid];
  if (placement == "underwater") return solid[below_bid] && (!above_bid || water[*above_bid]);
  return solid[below_bid];
}

bool fixture_supported(BlockId bid, const std::function<bool(const Offset&)>& solid_at) {
  const Block* b = block(bid);
  if (!b || !b->shape) return false;
  auto it = FIXTURE_SUPPORT().find(*b->shape);
  if (it == FIXTURE_SUPPORT().end()) return false;
  for (const Offset& offset : it->second)
    if (solid_at(offset)) return true;
  return false;
}

bool door_paired(BlockId below_bid, BlockId above_bid) {
  // A door below is enough, whatever is above; otherwise both the solid sill and the door above
  // are needed.
  return DOOR()[below_bid] || (SOLID()[below_bid] && DOOR()[above_bid]);
}

}  // namespace qorvale
