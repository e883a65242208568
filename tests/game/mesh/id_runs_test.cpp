/*
 * Checks the column-scanning helpers against plain cell-by-cell loops over one shared set of named
 * columns. Each test builds the expected answer the slow way, runs the helper on the same data and
 * length, and compares the two. Results are gathered in vectors, so the order of the callbacks
 * counts as well as their content. The column's name goes into the failure trace.
 */
#include "game/mesh/id_runs.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace qorvale {
namespace {

using Column = std::vector<BlockId>;

// Columns that put run ends, thresholds and air at every offset inside a word and at the tail,
// and the largest ids beside the smallest.
std::vector<std::pair<std::string, Column>> columns() {
  std::vector<std::pair<std::string, Column>> out{
      {"empty", {}},
      {"one", {7}},
      {"air", Column(13, AIR)},
      {"stone under air", {3, 3, 3, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0}},
      {"short runs", {3, 14, 3, 3, 14, 14, 14, 3, 45, 45, 3, 3, 3, 3, 3, 3, 2, 1}},
      {"largest ids", {0xffff, 24, 0xffff, 0x8017, 24, 0x8018, 23, 0x7fff, 0x8000, 25, 0xffff, 0xffff, 24}},
      {"carry into an emitter", {0x8017, 24, 0x8017, 24, 0x8017, 24, 0x8017, 24, 0x8017}},
  };
  // Every run length from 1 to 9 at every start offset, so a run ends in each lane.
  for (int offset = 0; offset < 4; ++offset)
    for (int length = 1; length <= 9; ++length) {
      Column c(std::size_t(offset), 5);
      // The run covers cells offset up to offset + length, end excluded: offset 2 with length 3
      // fills cells 2 to 4, so the expected run is (2, 5, 900).
      c.insert(c.end(), std::size_t(length), 900);
      c.insert(c.end(), 3, 6);
      out.push_back({"run " + std::to_string(length) + " at " + std::to_string(offset), c});
    }
  // Deterministic noise over a few ids, low and high.
  std::uint32_t s = 12345;
  for (int k = 0; k < 20; ++k) {
    Column c;
    for (int z = 0; z < 40 + k; ++z) {
      // Unsigned arithmetic wraps, and s carries over between columns, so each continues the same
      // repeatable sequence.
      s = s * 1664525u + 1013904223u;
      static constexpr BlockId IDS[] = {AIR, 3, 3, 3, 24, 25, 45, 900, 0x8017, 0xffff};
      c.push_back(IDS[(s >> 12) % 10]);
    }
    out.push_back({"noise " + std::to_string(k), c});
  }
  return out;
}

TEST(IdRuns, runs_split_a_column_exactly_where_the_id_changes) {
  for (const auto& [name, col] : columns()) {
    SCOPED_TRACE(name);
    std::vector<std::tuple<int, int, BlockId>> want, got;
    // No increment here: the inner loop moves z at least one cell, since col[start] equals itself.
    for (int z = 0; z < int(col.size());) {
      const int start = z;
      while (z < int(col.size()) && col[z] == col[start]) ++z;
      want.emplace_back(start, z, col[start]);
    }
    for_each_run(col.data(), int(col.size()),
                 [&](int z0, int z1, BlockId id) { got.emplace_back(z0, z1, id); });
    EXPECT_EQ(got, want);
  }
}

TEST(IdRuns, cells_at_or_above_a_threshold_are_all_found_and_only_those) {
  for (const BlockId lowest :
       {BlockId(1), BlockId(24), BlockId(25), BlockId(900), BlockId(0x8000), BlockId(0xffff)})
    for (const auto& [name, col] : columns()) {
      SCOPED_TRACE(name + " from " + std::to_string(lowest));
      std::vector<int> want, got;
      for (int z = 0; z < int(col.size()); ++z)
        if (col[z] >= lowest) want.push_back(z);
      // With lowest 0x8000, "largest ids" must give 0, 2, 3, 5, 8, 10, 11; a signed comparison
      // would fail.
      for_each_at_least(col.data(), int(col.size()), lowest, [&](int z) { got.push_back(z); });
      EXPECT_EQ(got, want);
    }
}

TEST(IdRuns, top_is_one_above_the_highest_picked_cell) {
  auto low = [](BlockId id) { return id < 10; };
  for (const auto& [name, col] : columns()) {
    SCOPED_TRACE(name);
    int want = 0;
    // The last match wins, and no match leaves 0. "short runs" gives 18, "largest ids" gives 0.
    for (int z = 0; z < int(col.size()); ++z)
      if (col[z] != AIR && low(col[z])) want = z + 1;
    EXPECT_EQ(top_of(col.data(), int(col.size()), low), want);
  }
}

}  // namespace
}  // namespace qorvale
