/*
 * Checks coordinates against the world's limits and returns nothing when they fit, or a message
 * giving the caller's label and the allowed ranges.
 */
#include "game/world/bounds.h"

#include <fmt/format.h>

#include "game/world/config.h"

namespace qorvale {

namespace {

// Written so that NaN lies outside too.
bool within(double v, double lo, double hi) { return v >= lo && v <= hi; }

}  // namespace

std::optional<std::string> xy_fault(std::string_view what, double x, double y) {
  // Converting before negating keeps -limit correct even if the constant is unsigned.
  const double limit = double(WORLD_XY_LIMIT);
  if (within(x, -limit, limit) && within(y, -limit, limit)) return std::nullopt;
  return fmt::format("{} needs x and y within [-{}, {}] (WORLD_XY_LIMIT)", what, WORLD_XY_LIMIT,
                     WORLD_XY_LIMIT);
}

std::optional<std::string> position_fault(std::string_view what, double x, double y, double z) {
  const double limit = double(WORLD_XY_LIMIT);
  // Unlike x and y, z has no negative half: -0.5 is a fault, while exactly WORLD_H still passes.
  if (within(x, -limit, limit) && within(y, -limit, limit) && within(z, 0.0, double(WORLD_H)))
    return std::nullopt;
  return fmt::format(
      "{} needs x and y within [-{}, {}] (WORLD_XY_LIMIT) and z within [0, {}] (the world's height)", what,
      WORLD_XY_LIMIT, WORLD_XY_LIMIT, WORLD_H);
}

}  // namespace qorvale
