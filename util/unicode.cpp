/*
 * Answers ASCII with plain comparisons and looks up other code points by binary search in sorted
 * tables.
 */
#include "util/unicode.h"

#include <algorithm>

#include "util/unicode_tables.h"

namespace util {

namespace tables = unicode_tables;

// Most text that reaches these is ASCII; it skips the search.
bool is_white_space(char32_t c) {
  if (c < 0x80) return c == U' ' || (c >= U'\t' && c <= U'\r');
  const auto& ws = tables::WHITE_SPACE;
  // Finds the first range ending at or after c; the earlier ones end before it, so only the start
  // is left to check.
  const auto it = std::lower_bound(ws.begin(), ws.end(), c,
                                   [](const tables::Range& r, char32_t v) { return r.last < v; });
  return it != ws.end() && it->first <= c;
}

char32_t simple_lower(char32_t c) {
  if (c < 0x80) return (c >= U'A' && c <= U'Z') ? c + 32 : c;
  const auto& map = tables::SIMPLE_LOWER;
  const auto it = std::lower_bound(map.begin(), map.end(), c,
                                   [](const tables::Mapping& m, char32_t v) { return m.from < v; });
  return (it != map.end() && it->from == c) ? it->to : c;
}

}  // namespace util
