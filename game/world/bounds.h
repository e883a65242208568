#pragma once

// The world's range, checked where a position enters from outside (a plan, a command line, a
// script, a request): x and y within WORLD_XY_LIMIT, z within the world's height. Inside it no
// sum or product of coordinates can overflow, and no length made of them is infinite.

#include <optional>
#include <string>
#include <string_view>

namespace qorvale {

// Why x and y lie outside the world (or are no numbers), after `what`; none when inside.
std::optional<std::string> xy_fault(std::string_view what, double x, double y);
// The same, and z within [0, WORLD_H].
std::optional<std::string> position_fault(std::string_view what, double x, double y, double z);

}  // namespace qorvale
