#include "util/pymath.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace util {

double fmod_py(double a, double b) {
  if (b == 0.0) return std::nan("");
  double m = std::fmod(a, b);
  if (m != 0.0) {
    if ((b < 0) != (m < 0)) m += b;
  } else {
    m = std::copysign(0.0, b);
  }
  return m;
}

std::int64_t round_half_even(double x) {
  if (std::isnan(x)) throw std::domain_error("cannot convert float NaN to integer");
  if (std::isinf(x)) throw std::overflow_error("cannot convert float infinity to integer");
  // Rounding to an integer is exact in binary, so only the tie rule needs care.
  double r = std::floor(x);
  double diff = x - r;
  if (diff > 0.5 || (diff == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
  // 2^63 itself is out of range; everything below it converts exactly.
  if (r >= 9223372036854775808.0 || r < -9223372036854775808.0)
    throw std::overflow_error("rounded value out of the 64-bit integer range");
  return static_cast<std::int64_t>(r);
}

double round_to(double x, int ndigits) {
  if (!std::isfinite(x) || x == 0.0) return x;
  // Beyond these bounds every double is already a whole multiple of 10^-ndigits, or
  // every double rounds to zero.
  if (ndigits > 330) return x;
  if (ndigits < -310) return std::copysign(0.0, x);

  // glibc prints the exact decimal expansion of a double; 1074 fraction digits is enough
  // for the smallest subnormal.
  char buf[1500];
  const int len = std::snprintf(buf, sizeof buf, "%.1080f", std::fabs(x));
  std::string digits(buf, static_cast<std::size_t>(len));
  const std::size_t point = digits.find('.');
  std::string whole = digits.substr(0, point);
  std::string frac = digits.substr(point + 1);

  // Put every digit in one string with the decimal point at `point_at`.
  std::string all = whole + frac;
  const long point_at = static_cast<long>(whole.size());
  // Pad on the left so that rounding at a negative position always has a digit to keep.
  const long pad = ndigits < 0 ? -ndigits + 1 : 1;
  all.insert(0, static_cast<std::size_t>(pad), '0');
  const long keep = point_at + pad + ndigits;  // digits kept before the cut

  std::string kept = all.substr(0, static_cast<std::size_t>(keep));
  const std::string rest = all.substr(static_cast<std::size_t>(keep));
  bool up = false;
  if (!rest.empty() && rest[0] > '5') {
    up = true;
  } else if (!rest.empty() && rest[0] == '5') {
    const bool above = rest.find_first_not_of('0', 1) != std::string::npos;
    up = above || ((kept.back() - '0') % 2 == 1);
  }
  if (up) {
    long i = static_cast<long>(kept.size()) - 1;
    while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9') kept[static_cast<std::size_t>(i--)] = '0';
    if (i >= 0)
      ++kept[static_cast<std::size_t>(i)];
    else
      kept.insert(0, 1, '1');
  }

  std::string text = (x < 0 ? "-" : "") + kept + "e" + std::to_string(-ndigits);
  const double result = std::strtod(text.c_str(), nullptr);
  if (std::isinf(result)) throw std::overflow_error("rounded value too large");
  return result;
}

}  // namespace util
