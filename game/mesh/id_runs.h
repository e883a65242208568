#pragma once

// Columns of block ids scanned several ids to a word. Terrain columns are a few long runs
// (stone, dirt, air) of low ids, so the mesher's scans look an id up once per run, or pass over
// whole words, instead of looking up every cell.

#include <bit>
#include <cstdint>
#include <cstring>

#include "game/world/blocks.h"

namespace qorvale {

// Calls fn(z0, z1, id) for each maximal run [z0, z1) of `id` in col[0, n), from the bottom up.
template <class Fn>
void for_each_run(const BlockId* col, int n, Fn&& fn) {
  static_assert(sizeof(BlockId) == 2 && std::endian::native == std::endian::little);
  int z = 0;
  while (z < n) {
    const BlockId id = col[z];
    const int start = z++;
    // Four cells at a time: the first lane that differs ends the run (lane 0 is the lowest
    // address, so the low bits).
    const std::uint64_t four = std::uint64_t(id) * 0x0001000100010001ull;
    bool ended = false;
    while (!ended && z + 4 <= n) {
      std::uint64_t w;
      std::memcpy(&w, col + z, sizeof w);
      const std::uint64_t diff = w ^ four;
      ended = diff != 0;
      z += ended ? std::countr_zero(diff) / 16 : 4;
    }
    if (!ended)
      while (z < n && col[z] == id) ++z;
    fn(start, z, id);
  }
}

// Calls fn(z) for every cell of col[0, n) whose id is at least `lowest`, bottom up; eight
// lower ids at a time are passed over with one test.
template <class Fn>
void for_each_at_least(const BlockId* col, int n, BlockId lowest, Fn&& fn) {
  using Ids = BlockId __attribute__((vector_size(16)));
  const Ids low = Ids{} + lowest;
  int z = 0;
  for (; z + 8 <= n; z += 8) {
    Ids ids;
    std::memcpy(&ids, col + z, sizeof ids);
    const auto hit = ids >= low;
    std::uint64_t half[2];
    std::memcpy(half, &hit, sizeof half);
    if (!(half[0] | half[1])) continue;
    for (int k = z; k < z + 8; ++k)
      if (col[k] >= lowest) fn(k);
  }
  for (; z < n; ++z)
    if (col[z] >= lowest) fn(z);
}

// One above the highest cell of col[0, n) that `is` picks, 0 for none; the air above the
// ground is passed over four cells at a time.
template <class Pred>
int top_of(const BlockId* col, int n, Pred&& is) {
  int z = n;
  for (std::uint64_t w; z >= 4; z -= 4) {
    std::memcpy(&w, col + z - 4, sizeof w);
    if (w) break;
  }
  for (; z > 0; --z)
    if (col[z - 1] != AIR && is(col[z - 1])) return z;
  return 0;
}

}  // namespace qorvale
