/*
 * Holds the close-match search and its similarity ratio to fixed results, including the order of
 * ties and the treatment of frequent characters in long text.
 */
#include "util/closematch.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

// Expected values from Python 3's difflib.
TEST(CloseMatch, suggestions_match_difflib) {
  const Names names = {"stone",   "stone_bricks", "sandstone", "cobblestone", "glowstone", "bricks",
                       "oak_log", "oak_planks",   "birch_log", "torch",       "glass",     "red_glass",
                       "water",   "lava",         "dirt",      "grass_block"};
  struct Case {
    const char* word;
    Names want;
  };
  // With a limit of three and a cutoff of 0.6, "oak" keeps oak_log at exactly 2*3/10 = 0.6, while
  // "stone" drops cobblestone (2*5/16 = 0.625) because three names score higher.
  const Case cases[] = {
      {"stnoe", {"stone"}},
      {"glas", {"glass", "red_glass"}},
      {"oak", {"oak_log"}},
      {"brick", {"bricks"}},
      {"torhc", {"torch"}},
      {"xyz", {}},
      {"stone", {"stone", "sandstone", "glowstone"}},
      {"dirt_path", {"dirt"}},
      {"lavaa", {"lava"}},
  };
  for (const auto& c : cases) EXPECT_EQ(util::get_close_matches(c.word, names), c.want) << c.word;
  // Equal scores come larger text first.
  EXPECT_EQ(util::get_close_matches("ab", Names{"ab", "ba", "aa", "bb"}, 4, 0.0),
            (Names{"ab", "bb", "ba", "aa"}));
}

TEST(CloseMatch, ratio_counts_code_points_and_junks_common_elements_of_long_text) {
  struct Case {
    std::string a, b;
    double want;
  };
  // At 221 characters this passes difflib's threshold of 200, so the frequent x and y are left out
  // of the search for a match but still extend one: "xxxhello" matches all 8, giving 16/229.
  const std::string long_b = std::string(150, 'x') + "hello world" + std::string(60, 'y');
  // Argument order matters: "tide" against "diet" matches only the t, giving 2*1/8. The accented
  // row gives 2*2/5 = 0.8, where counting bytes would give 0.75.
  const Case cases[] = {
      {"abcd", "bcde", 0.75},
      {"", "", 1.0},
      {"a", "", 0.0},
      {"tide", "diet", 0.25},
      {"\xc3\xa9", "e", 0.0},
      {"\xc3\xa9\xc3\xa9"
       "a",
       "\xc3\xa9"
       "a",
       0.8},
      {"hello there" + std::string(10, 'x'), long_b, 0.05785123966942149},
      {"xxxhello", long_b, 0.06986899563318777},
      {std::string(30, 'x') + std::string(30, 'y'), long_b, 0.21352313167259787},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(util::sequence_ratio(c.a, c.b), c.want) << c.a << " / " << c.b;
}

TEST(CloseMatch, bad_arguments_are_refused) {
  // A zero limit or a cutoff above 1 throws instead of returning an empty list.
  EXPECT_THROW(util::get_close_matches("a", Names{"a"}, 0), std::invalid_argument);
  EXPECT_THROW(util::get_close_matches("a", Names{"a"}, 3, 1.5), std::invalid_argument);
}

}  // namespace
