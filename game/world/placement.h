// Whether a plant may stand in a cell and whether a wall or ceiling fixture
// still hangs: pure functions of block ids, shared by every path that places
// or removes blocks.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "game/world/blocklookup.h"

namespace qorvale {

using Offset = std::array<int, 3>;  // dx, dy, dz

// Fixture shape -> the neighbour offsets that can hold it, in test order.
const std::map<std::string, std::vector<Offset>>& FIXTURE_SUPPORT();
// Rows whose shape is a key of FIXTURE_SUPPORT.
const IdTable<bool>& FIXTURE();

// May `bid` occupy a cell between `below_bid` and `above_bid`? Without the
// cell above, the underwater rule checks the floor alone.
bool placement_ok(BlockId bid, BlockId below_bid, std::optional<BlockId> above_bid = std::nullopt);

// For FIXTURE ids only: true when any offset of the row's shape holds a solid
// neighbour; the first solid answer ends the test.
bool fixture_supported(BlockId bid, const std::function<bool(const Offset&)>& solid_at);

// Whether a door cell keeps its leaf, from the ids below and above it: a top half stands on
// its base, a base stands on a solid sill under its top half.
bool door_paired(BlockId below_bid, BlockId above_bid);

}  // namespace qorvale
