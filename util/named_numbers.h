#pragma once

// Constant tables from names to numbers (weights by vehicle kind, rates by step class) and
// their lookup, usable at compile time.

#include <array>
#include <cstddef>
#include <string_view>

namespace util {

struct NamedNumber {
  std::string_view name;
  double value;
};

// The number `table` gives `name`, or `fallback` when it lists none.
template <std::size_t N>
constexpr double number_for(const std::array<NamedNumber, N>& table, std::string_view name, double fallback) {
  for (const NamedNumber& entry : table)
    if (entry.name == name) return entry.value;
  return fallback;
}

}  // namespace util
