#include "util/closematch.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "util/utf8.h"

namespace util {

namespace {

std::u32string code_points(std::string_view text) {
  // Bytes that are not UTF-8 count as one unit each rather than failing a suggestion.
  std::u32string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (const auto cp = utf8_next(text, i))
      out += *cp;
    else
      out += static_cast<char32_t>(0x110000 + static_cast<unsigned char>(text[i++]));
  }
  return out;
}

// The matcher indexes b; a is matched against it. Elements of b that are too common
// (b of 200 or more, an element more than 1% + 1 times) are left out of the index, which
// is difflib's "autojunk" rule.
class Matcher {
 public:
  explicit Matcher(std::u32string b) : _b(std::move(b)) {
    for (std::size_t j = 0; j < _b.size(); ++j) _b2j[_b[j]].push_back(j);
    if (_b.size() >= 200) {
      const std::size_t limit = _b.size() / 100 + 1;
      for (auto it = _b2j.begin(); it != _b2j.end();)
        it = it->second.size() > limit ? _b2j.erase(it) : std::next(it);
    }
  }

  std::size_t matched(const std::u32string& a) const {
    std::size_t total = 0;
    struct Range {
      std::size_t alo, ahi, blo, bhi;
    };
    std::vector<Range> queue = {{0, a.size(), 0, _b.size()}};
    while (!queue.empty()) {
      const Range r = queue.back();
      queue.pop_back();
      const auto [i, j, k] = longest_match(a, r.alo, r.ahi, r.blo, r.bhi);
      if (k == 0) continue;
      total += k;
      if (r.alo < i && r.blo < j) queue.push_back({r.alo, i, r.blo, j});
      if (i + k < r.ahi && j + k < r.bhi) queue.push_back({i + k, r.ahi, j + k, r.bhi});
    }
    return total;
  }

  std::size_t size() const { return _b.size(); }

 private:
  struct Match {
    std::size_t i, j, k;
  };

  Match longest_match(const std::u32string& a, std::size_t alo, std::size_t ahi, std::size_t blo,
                      std::size_t bhi) const {
    std::size_t besti = alo, bestj = blo, bestk = 0;
    // j2len[j]: length of the match ending at a[i-1], b[j].
    std::unordered_map<std::size_t, std::size_t> j2len, next;
    for (std::size_t i = alo; i < ahi; ++i) {
      next.clear();
      const auto found = _b2j.find(a[i]);
      if (found != _b2j.end()) {
        for (std::size_t j : found->second) {
          if (j < blo) continue;
          if (j >= bhi) break;
          const auto prev = j > 0 ? j2len.find(j - 1) : j2len.end();
          const std::size_t k = (prev != j2len.end() ? prev->second : 0) + 1;
          next[j] = k;
          if (k > bestk) {
            besti = i + 1 - k;
            bestj = j + 1 - k;
            bestk = k;
          }
        }
      }
      std::swap(j2len, next);
    }
    // Grow the match over elements the index left out.
    while (besti > alo && bestj > blo && a[besti - 1] == _b[bestj - 1]) --besti, --bestj, ++bestk;
    while (besti + bestk < ahi && bestj + bestk < bhi && a[besti + bestk] == _b[bestj + bestk]) ++bestk;
    return {besti, bestj, bestk};
  }

  std::u32string _b;
  std::unordered_map<char32_t, std::vector<std::size_t>> _b2j;
};

double ratio_of(std::size_t matched, std::size_t length) {
  return length ? 2.0 * static_cast<double>(matched) / static_cast<double>(length) : 1.0;
}

// As many units as code_points makes of the text.
std::size_t unit_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n)
    if (!utf8_next(text, i)) ++i;
  return n;
}

}  // namespace

double sequence_ratio(std::string_view a, std::string_view b) {
  const std::u32string ua = code_points(a);
  const Matcher m(code_points(b));
  return ratio_of(m.matched(ua), ua.size() + m.size());
}

std::vector<std::string> get_close_matches(std::string_view word, std::span<const std::string> possibilities,
                                           int n, double cutoff) {
  if (n < 1) throw std::invalid_argument("n must be > 0");
  if (!(cutoff >= 0.0 && cutoff <= 1.0)) throw std::invalid_argument("cutoff must be in [0.0, 1.0]");
  // The lengths alone bound every ratio: a word that no possibility can come near is never
  // indexed, which for a long one (text from a request) would cost far more than the search.
  const std::size_t word_units = unit_count(word);
  const bool reachable = std::any_of(possibilities.begin(), possibilities.end(), [&](const std::string& p) {
    const std::size_t units = unit_count(p);
    return ratio_of(std::min(units, word_units), units + word_units) >= cutoff;
  });
  if (!reachable) return {};
  const Matcher m(code_points(word));
  std::vector<std::pair<double, const std::string*>> scored;
  for (const auto& p : possibilities) {
    const std::u32string up = code_points(p);
    // min(len) bounds the ratio from above, which skips most candidates cheaply.
    if (ratio_of(std::min(up.size(), m.size()), up.size() + m.size()) < cutoff) continue;
    const double r = ratio_of(m.matched(up), up.size() + m.size());
    if (r >= cutoff) scored.emplace_back(r, &p);
  }
  std::sort(scored.begin(), scored.end(), [](const auto& x, const auto& y) {
    if (x.first != y.first) return x.first > y.first;
    return *x.second > *y.second;
  });
  std::vector<std::string> out;
  for (std::size_t k = 0; k < scored.size() && out.size() < static_cast<std::size_t>(n); ++k)
    out.push_back(*scored[k].second);
  return out;
}

}  // namespace util
