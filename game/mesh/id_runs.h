#pragma once

// Columns of block ids read as runs of one id. Terrain columns are a few long runs (stone,
// dirt, air), so the mesher's scans look an id up once per run instead of once per cell.

#include <cstdint>
#include <cstring>

#include "game/world/chunkkey.h"

namespace qorvale {

// Calls fn(z0, z1, id) for each maximal run [z0, z1) of `id` in col[0, n), from the bottom up.
template <class Fn>
void for_each_run(const BlockId* col, int n, Fn&& fn) {
  static_assert(sizeof(BlockId) == 2);
  int z = 0;
  while (z < n) {
    const BlockId id = col[z];
    const int start = z++;
    // Four cells at a time while the run lasts.
    const std::uint64_t four = std::uint64_t(id) * 0x0001000100010001ull;
    for (std::uint64_t w; z + 4 <= n; z += 4) {
      std::memcpy(&w, col + z, sizeof w);
      if (w != four) break;
    }
    while (z < n && col[z] == id) ++z;
    fn(start, z, id);
  }
}

}  // namespace qorvale
