#pragma once

#include <algorithm>
#include <cmath>
#include <optional>

namespace engine {

// The value a volume setter keeps: below 0 counts as 0; a value that is not finite is
// ignored (nullopt).
inline std::optional<double> accepted_volume(double volume) {
  if (!std::isfinite(volume)) return std::nullopt;
  return std::max(0.0, volume);
}

// The value a play-rate setter keeps: only finite positive rates; others are ignored.
inline std::optional<double> accepted_rate(double rate) {
  if (!std::isfinite(rate) || rate <= 0.0) return std::nullopt;
  return rate;
}

}  // namespace engine
