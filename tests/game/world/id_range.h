#pragma once
// Runs of block ids for the registry tests.
#include <set>

namespace qorvale::testing {

// The ids first to last, both included.
inline std::set<int> range(int first, int last) {
  std::set<int> out;
  for (int i = first; i <= last; ++i) out.insert(i);
  return out;
}

}  // namespace qorvale::testing
