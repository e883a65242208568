/*
 * Checks the choice of sample count from a table, passing the offered counts in as a list.
 */
#include "engine/gfx/sample_counts.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

TEST(SampleCounts, the_nearest_offered_count_and_the_smaller_of_two_as_near) {
  struct Case {
    long long requested;
    std::vector<int> offered;
    int used;
  };
  const std::vector<int> usual{2, 4, 8};
  // 6 is equally far from 4 and 8, so it takes 4. 1 takes 2, not 0: multisampling stays on for
  // positive requests unless nothing is offered.
  const Case cases[] = {
      {4, usual, 4},
      {64, usual, 8},
      {LLONG_MAX, usual, 8},
      {3, usual, 2},
      {6, usual, 4},
      {7, usual, 8},
      {1, usual, 2},
      {0, usual, 0},
      {-3, usual, 0},
      {LLONG_MIN, usual, 0},
      {4, {}, 0},
      {16, {1, 2, 3, 4, 5, 6}, 6},
      {5, {1, 2, 3, 4, 5, 6}, 5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(engine::nearest_sample_count(c.requested, c.offered), c.used) << c.requested;
}

}  // namespace
