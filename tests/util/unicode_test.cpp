#include "util/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Unicode, white_space_is_the_unicode_property_not_the_c_library_or_python_set) {
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00a0', U'\u1680', U'\u2000',
                     U'\u200a', U'\u2028', U'\u2029', U'\u202f', U'\u205f', U'\u3000'})
    EXPECT_TRUE(util::is_white_space(c)) << std::hex << unsigned(c);
  // The separators U+001C..U+001F, zero-width space, the Mongolian vowel separator and the
  // byte-order mark look blank but are not white space.
  for (char32_t c : {U'\x1c', U'\x1f', U'\u200b', U'\u180e', U'\ufeff', U'a', U'\0', U'\U0010FFFF'})
    EXPECT_FALSE(util::is_white_space(c)) << std::hex << unsigned(c);
}

TEST(Unicode, simple_lower_maps_one_code_point_to_one) {
  struct Case {
    char32_t in, out;
  };
  for (const Case& c : {Case{U'A', U'a'},
                        {U'z', U'z'},
                        {U'7', U'7'},
                        {U'\u00c9', U'\u00e9'},
                        {U'\u0130', U'i'},  // full mapping would add a combining dot
                        {U'\u03a3', U'\u03c3'},
                        {U'\u212a', U'k'},
                        {U'\u1e9e', U'\u00df'},
                        {U'\U00010400', U'\U00010428'},
                        {U'\u00df', U'\u00df'},
                        {U'\u4e00', U'\u4e00'}})
    EXPECT_EQ(util::simple_lower(c.in), c.out) << std::hex << unsigned(c.in);
}

}  // namespace
