#pragma once
// Furnished rooms in the per-world interiors registry (interiors/index.json and one shard per
// building): the install verb with its fit check, and the remove verb. Neither changes a block.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "game/buildapi/plan.h"

namespace qorvale {

class World;

// A building's bbox may span at most this many blocks in x and in y; more would make the
// game's reader list millions of chunk columns.
inline constexpr std::int64_t FURNISH_MAX_SPAN = 1024;

// The install report; writes the registry only when nothing refuses.
PlanJson furnish_install(World& world, const PlanJson& plan);
// A whole building without `anchor`, else the one room at it.
PlanJson furnish_remove(World& world, const std::string& key,
                        const std::optional<std::array<std::int64_t, 3>>& anchor = std::nullopt);

}  // namespace qorvale
