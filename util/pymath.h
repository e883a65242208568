#pragma once
// Python's numeric rules where they differ from C++: division and modulo round toward
// negative infinity (the remainder takes the divisor's sign), and round() goes half to even.
#include <cstdint>

namespace util {

// Precondition: b != 0, and not (a == INT64_MIN and b == -1). Chunk and cell maths use
// these on hot paths, so they do not check.
constexpr std::int64_t floordiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

constexpr std::int64_t floormod(std::int64_t a, std::int64_t b) {
  std::int64_t r = a % b;
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return r;
}

// Python's float %: the result has the sign of b (a zero result too); NaN when b is 0.
double fmod_py(double a, double b);

// Python's round(x): nearest integer, ties to even. Throws std::domain_error for NaN and
// std::overflow_error for an infinity or a value outside the 64-bit range.
std::int64_t round_half_even(double x);

// Python's round(x, ndigits): the exact binary value of x rounded to ndigits decimal places
// (negative ndigits round to tens, hundreds, ...), ties to even, read back as the nearest
// double. So round_to(2.675, 2) is 2.67, since 2.675 is stored slightly below that tie.
// Non-finite x comes back unchanged; throws std::overflow_error when the result overflows.
double round_to(double x, int ndigits);

}  // namespace util
