/*
 * Draws integers from the Mersenne Twister by rejection, drawing again when a value exceeds the
 * span.
 */
#include "util/mtrng.h"

#include <bit>

namespace util {

MtRng::MtRng() : _engine(std::random_device{}()) {}

std::int64_t MtRng::randint(std::int64_t lo, std::int64_t hi) {
  const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
  if (span == 0) return lo;
  const int bits = std::bit_width(span);
  for (;;) {
    std::uint64_t r = next();
    if (bits > 32) r = (r << 32) | next();
    // A span of 5 needs 3 bits: the top 3 are kept, and 6 or 7 is redrawn.
    r >>= (bits > 32 ? 64 : 32) - bits;
    if (r <= span) return static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + r);
  }
}

}  // namespace util
