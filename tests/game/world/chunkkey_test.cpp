/*
 * Pins how positions and cells map to chunks 16 cells wide. A position is cut toward zero before
 * the floor division, so -0.99 lies in chunk 0 and -16.5 in -1, while cell -1 lies in -1.
 */
#include "game/world/chunkkey.h"

#include <gtest/gtest.h>

namespace {

using qorvale::ChunkKey;

TEST(ChunkOf, positions_truncate_toward_zero_and_cells_floor) {
  struct Case {
    double x, y;
    ChunkKey pos_chunk;
  };
  const Case cases[] = {
      {0.0, 0.0, {0, 0}},      {15.9, 16.0, {0, 1}},     {-0.5, -0.99, {0, 0}},
      {-1.0, -16.0, {-1, -1}}, {-16.5, -17.0, {-1, -2}}, {1e9, -1e9, {62500000, -62500000}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qorvale::chunk_of_pos(c.x, c.y), c.pos_chunk) << c.x << ", " << c.y;
  }
  EXPECT_EQ(qorvale::chunk_of_cell(-1, 16), (ChunkKey{-1, 1}));
  EXPECT_EQ(qorvale::chunk_of_cell(-16, -17), (ChunkKey{-1, -2}));
  EXPECT_EQ(qorvale::chunk_of_cell(15, 0), (ChunkKey{0, 0}));
}

}  // namespace
