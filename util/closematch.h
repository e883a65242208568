#pragma once
// Close-match suggestions for misspelt names, as Python's difflib computes them.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace util {

// difflib.SequenceMatcher(None, a, b).ratio(): 2 * matched / (len(a) + len(b)), counted
// in code points, 1.0 for two empty texts.
double sequence_ratio(std::string_view a, std::string_view b);

// difflib.get_close_matches: up to n possibilities whose ratio against word is at least
// cutoff, best first (equal scores: the larger text first, as Python orders them).
// Throws std::invalid_argument for n < 1 or a cutoff outside 0..1.
std::vector<std::string> get_close_matches(std::string_view word, std::span<const std::string> possibilities,
                                           int n = 3, double cutoff = 0.6);

}  // namespace util
