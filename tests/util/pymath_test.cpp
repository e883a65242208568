/*
 * Compares the arithmetic helpers with Python's results where C++ differs: the sign of quotients
 * and remainders, ties in rounding, and decimal rounding of binary fractions. Results are compared
 * exactly, without a tolerance, and signed zeros get their own signbit checks because -0.0 == 0.0.
 */
#include "util/pymath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

// C++ truncates toward zero, so -7 / 2 is -3 with remainder -1. Flooring gives -4 with remainder
// 1, and -4 * 2 + 1 is -7 again.
TEST(PyMath, floor_division_and_modulo_follow_the_divisor_sign) {
  struct Case {
    std::int64_t a, b, q, r;
  };
  // Expected values from Python's // and %.
  const Case cases[] = {
      {-7, 2, -4, 1},   {7, -2, -4, -1},  {-7, -2, 3, -1}, {7, 2, 3, 1},
      {-16, 16, -1, 0}, {-1, 16, -1, 15}, {0, 16, 0, 0},   {-17, 16, -2, 15},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::floordiv(c.a, c.b), c.q) << c.a << " // " << c.b;
    EXPECT_EQ(util::floormod(c.a, c.b), c.r) << c.a << " % " << c.b;
    EXPECT_EQ(util::floordiv(c.a, c.b) * c.b + util::floormod(c.a, c.b), c.a);
  }
  // Also proves that both functions can be used in constant expressions.
  static_assert(util::floordiv(-1, 16) == -1 && util::floormod(-1, 16) == 15);
}

TEST(PyMath, float_modulo_matches_python) {
  struct Case {
    double a, b, want;
  };
  const Case cases[] = {
      {-1.0, 3.0, 2.0}, {1.0, -3.0, -2.0},   {5.5, 2.0, 1.5},
      {-5.5, 2.0, 0.5}, {1e-20, -3.0, -3.0},  // the tiny remainder is absorbed, as in Python
  };
  for (const auto& c : cases) EXPECT_EQ(util::fmod_py(c.a, c.b), c.want) << c.a << " % " << c.b;
  // A zero result carries the divisor's sign.
  EXPECT_TRUE(std::signbit(util::fmod_py(0.0, -3.0)));
  EXPECT_FALSE(std::signbit(util::fmod_py(-0.0, 3.0)));
  // Python raises ZeroDivisionError here; this function returns NaN instead.
  EXPECT_TRUE(std::isnan(util::fmod_py(1.0, 0.0)));
}

TEST(PyMath, round_half_even_to_integer) {
  struct Case {
    double x;
    std::int64_t want;
  };
  // 4503599627370497 is 2^52 + 1, where doubles are 1 apart. Adding 0.5 and flooring would give
  // ...498, so large values must not go through that shortcut.
  const Case cases[] = {
      {0.5, 0},
      {1.5, 2},
      {2.5, 2},
      {-0.5, 0},
      {-1.5, -2},
      {-2.5, -2},
      {2.4999999999999996, 2},
      {4503599627370497.0, 4503599627370497},
      {-9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
      {2.7, 3},
      {-2.7, -3},
  };
  for (const auto& c : cases) EXPECT_EQ(util::round_half_even(c.x), c.want) << c.x;
  EXPECT_THROW(util::round_half_even(std::nan("")), std::domain_error);
  EXPECT_THROW(util::round_half_even(INFINITY), std::overflow_error);
  // 2^63 is one past the largest int64, whereas -2^63 in the table above is the smallest and still
  // fits.
  EXPECT_THROW(util::round_half_even(9223372036854775808.0), std::overflow_error);
}

// 2.675 is stored slightly below its decimal form and so goes down to 2.67. 0.125 is stored
// exactly, which makes it a true tie, and the even digit wins: 0.12.
TEST(PyMath, round_to_digits_uses_the_exact_binary_value) {
  struct Case {
    double x;
    // Negative counts round to tens, hundreds and so on: 150 with -2 is a tie between 100 and 200
    // and goes to 200.
    int n;
    double want;
  };
  // Expected values printed by Python 3's round(x, n).
  const Case cases[] = {
      {2.675, 2, 2.67},
      {0.125, 2, 0.12},
      {0.375, 2, 0.38},
      {0.05, 1, 0.1},
      {0.15, 1, 0.1},
      {0.25, 1, 0.2},
      {0.35, 1, 0.3},
      {1.5, 0, 2.0},
      {2.5, 0, 2.0},
      {-2.5, 0, -2.0},
      {12345.0, -2, 12300.0},
      {50.0, -2, 0.0},
      {150.0, -2, 200.0},
      {-250.0, -2, -200.0},
      {123.456, -1, 120.0},
      {7.0, -1, 10.0},
      {5.0, -1, 0.0},
      {15.0, -1, 20.0},
      {0.30000000000000004, 15, 0.3},
      {1.0000000000000002, 15, 1.0},
      {1e-300, 2, 0.0},
      {5e-324, 400, 5e-324},
  };
  for (const auto& c : cases) EXPECT_EQ(util::round_to(c.x, c.n), c.want) << c.x << " to " << c.n;
  EXPECT_TRUE(std::signbit(util::round_to(-0.4, 0)));
  EXPECT_TRUE(std::isinf(util::round_to(-INFINITY, 2)));
  // Rounding to a multiple of 1e308 would give 2e308, beyond the range of double.
  EXPECT_THROW(util::round_to(1.7976931348623157e308, -308), std::overflow_error);
}

}  // namespace
