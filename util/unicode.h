#pragma once
// Character properties from the Unicode data, the same on every machine and locale: the
// White_Space property and the simple (one code point to one) lower-case mapping.

namespace util {

bool is_white_space(char32_t c);
// c itself when it has no lower-case mapping.
char32_t simple_lower(char32_t c);

}  // namespace util
