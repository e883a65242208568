#pragma once
// Deterministic mutation of inputs for the fuzz tests: bytes damaged the ways files and
// requests get damaged, and one value of a sound JSON document replaced by a hostile one, so
// that mutations also reach the readers behind the parsers.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "util/json.h"

namespace qorvale::testing {

using Bytes = std::string;

// Texts that tend to break readers: extreme and non-finite numbers, bytes that are not
// UTF-8, empty and wrongly typed values.
inline const char* const TOKENS[] = {
    "1e308", "-1e308", "Infinity", "NaN",  "4294967296", "9223372036854775808",
    "-1",    "0",      "1e17",     "null", "[]",         "{}",
    "\"",    "\xff",   "\xc3",     "true", "99999999",   "-2147483649",
    "'>u2'", "(16,",   "'<i8'",    "..",   "/",          "\\u0000"};

class Mutator {
 public:
  explicit Mutator(std::uint32_t seed) : _rng(seed) {}

  Bytes operator()(Bytes s) {
    const int ops = pick(1, 4);
    for (int k = 0; k < ops; ++k) {
      const std::size_t n = s.size();
      switch (pick(0, 6)) {
        case 0:  // flip one bit
          if (n) s[at(n)] ^= static_cast<char>(1 << pick(0, 7));
          break;
        case 1:  // one byte anew
          if (n) s[at(n)] = static_cast<char>(pick(0, 255));
          break;
        case 2:  // a token inserted
          s.insert(n ? at(n + 1) : 0, TOKENS[pick(0, std::size(TOKENS) - 1)]);
          break;
        case 3:  // a range removed
          if (n) {
            const std::size_t from = at(n);
            s.erase(from, static_cast<std::size_t>(pick(1, 16)));
          }
          break;
        case 4:  // a range repeated
          if (n) {
            const std::size_t from = at(n);
            s.insert(from, s.substr(from, static_cast<std::size_t>(pick(1, 32))));
          }
          break;
        case 5:  // cut short
          if (n) s.resize(at(n));
          break;
        default:  // a run of digits becomes a token
          if (n) {
            std::size_t i = s.find_first_of("0123456789", at(n));
            if (i == std::string::npos) break;
            std::size_t j = s.find_first_not_of("0123456789", i);
            s.replace(i, (j == std::string::npos ? n : j) - i, TOKENS[pick(0, 9)]);
          }
          break;
      }
    }
    return s;
  }
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(_rng); }

 private:
  std::size_t at(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(_rng); }
  std::mt19937 _rng;
};

// One value somewhere in a JSON document replaced by a hostile one, so mutations also reach
// the readers behind the parser.
inline util::Json mutate_value(util::Json doc, Mutator& mutate) {
  static const util::Json HOSTILE = util::loads(
      R"([1e308, -1e308, NaN, Infinity, 4294967296, 9223372036854775807, -9223372036854775808,
          18446744073709551615, 1000000000, -1000000000, -1, 0, 0.5, "", "..", "../../x", [], {}, null, true,
          [1000000000, 1000000000, 1000000000], [2147483648, 0, 0], [-1, -1, -1], [1, 2], "9999999999"])");
  std::vector<util::Json*> nodes;
  const auto collect = [&](auto& self, util::Json& v) -> void {
    nodes.push_back(&v);
    if (v.is_structured())
      for (auto& child : v) self(self, child);
  };
  collect(collect, doc);
  util::Json* victim = nodes[static_cast<std::size_t>(mutate.pick(1, static_cast<int>(nodes.size()) - 1))];
  *victim = HOSTILE[static_cast<std::size_t>(mutate.pick(0, static_cast<int>(HOSTILE.size()) - 1))];
  return doc;
}

// Runs one mutated case: any exception is a clear refusal except running out of memory,
// which means the reader believed a size it should have refused.
template <class Body>
void refuse_or_accept(Body body, const Bytes& input) {
  try {
    body();
  } catch (const std::bad_alloc&) {
    ADD_FAILURE() << "ran out of memory on " << ::testing::PrintToString(input.substr(0, 200));
  } catch (const std::exception&) {
  }
}

}  // namespace qorvale::testing
