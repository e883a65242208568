#pragma once

// A Mersenne Twister with our own conversions to numbers: the standard library's
// distributions differ between library builds, so a seeded draw (a pock mark's shape, a
// weapon effect) would not look the same everywhere.

#include <cstdint>
#include <random>

namespace util {

class MtRng {
 public:
  explicit MtRng(std::uint32_t seed) : _engine(seed) {}
  // Seeded from the system's entropy, for draws that only vary presentation.
  MtRng();

  std::uint32_t next() { return _engine(); }
  // Uniform in [0, 1) with 53 random bits from two draws.
  double uniform() {
    const std::uint32_t a = next() >> 5, b = next() >> 6;
    return (a * 67108864.0 + b) * (1.0 / 9007199254740992.0);
  }
  double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  // Uniform integer in [lo, hi], both included; lo <= hi. Draws the fewest bits that cover the
  // span and rejects the overshoot, so there is no modulo bias.
  std::int64_t randint(std::int64_t lo, std::int64_t hi);

 private:
  std::mt19937 _engine;
};

}  // namespace util
