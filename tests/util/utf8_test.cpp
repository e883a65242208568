/*
 * Exercises the conversions between code points, UTF-8 and UTF-16, then the shortened echo of a
 * text. Strict UTF-8 reading refuses malformed input, while the lossy readers and the UTF-16
 * decoder put U+FFFD in its place and carry on.
 */
#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8, round_trips_every_length_and_refuses_what_is_not_utf8) {
  // One code point for each UTF-8 length, from one byte to four.
  const std::u32string points = U"a\u00e9\u2744\U0001D11E";
  std::string text;
  for (char32_t cp : points) util::utf8_append(text, cp);
  EXPECT_EQ(text, "a\xc3\xa9\xe2\x9d\x84\xf0\x9d\x84\x9e");
  EXPECT_EQ(util::utf8_decode(text), points);
  // Overlong slash, a surrogate, past U+10FFFF, a cut sequence, a stray continuation byte.
  for (const char* bad : {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x9d", "\x80"}) {
    std::size_t i = 0;
    EXPECT_FALSE(util::utf8_next(bad, i).has_value());
    // A refusal leaves the position where it was, so the caller decides how far to skip.
    EXPECT_EQ(i, 0u);
  }
}

TEST(Utf16, pairs_stand_for_one_code_point_and_a_lone_half_reads_as_the_replacement) {
  const std::u32string points = U"a\u00e9\U0001F600z";
  const std::u16string wide = util::utf16_encode(points);
  // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give 0xD83D and its lower ten,
  // 0x200, give 0xDE00.
  EXPECT_EQ(wide, (std::u16string{u'a', 0x00E9, 0xD83D, 0xDE00, u'z'}));
  EXPECT_EQ(util::utf16_decode(wide), points);
  struct Case {
    std::u16string in;
    std::u32string out;
  };
  // An unpaired half uses up only itself: the x after 0xD83D survives, and a pair in the wrong
  // order becomes two replacements.
  for (const Case& c : {Case{{0xD83D, u'x'}, U"\uFFFDx"}, Case{{u'x', 0xDE00}, U"x\uFFFD"},
                        Case{{0xDE00, 0xD83D}, U"\uFFFD\uFFFD"}, Case{{0xD83D}, U"\uFFFD"}}) {
    EXPECT_EQ(util::utf16_decode(c.in), c.out);
  }
}

}  // namespace

TEST(Utf8, lossy_reading_keeps_utf8_and_replaces_every_other_byte) {
  // Replacement goes byte by byte: the three bytes of the encoded surrogate become three U+FFFD,
  // and the lone \xc3 leaves the space after it intact.
  const std::string bad = "G\xffT caf\xc3\xa9 \xc3 \xed\xa0\x80 \xf0\x9f\x98\x80";
  EXPECT_EQ(util::utf8_lossy(bad), "G\uFFFDT caf\u00e9 \uFFFD \uFFFD\uFFFD\uFFFD \U0001F600");
  EXPECT_EQ(util::utf8_decode_lossy(bad), U"G\uFFFDT caf\u00e9 \uFFFD \uFFFD\uFFFD\uFFFD \U0001F600");
  EXPECT_EQ(util::utf8_lossy(""), "");
  // Lossy output must itself pass the strict decoder.
  EXPECT_NO_THROW(util::utf8_decode(util::utf8_lossy(bad)));
}

TEST(Utf8, an_echo_keeps_short_text_and_cuts_long_text_to_its_start_and_its_length) {
  struct Case {
    std::string text;
    // Limits the characters kept from the start, not the length of the echo: the ellipsis and the
    // total count come on top.
    std::size_t max;
    std::string echo;
  };
  const std::string e_acute = "\xc3\xa9";
  std::string two_hundred_accents;
  for (int i = 0; i < 200; ++i) two_hundred_accents += e_acute;
  const Case cases[] = {
      {"", 3, ""},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc\u2026 (4 characters)"},
      // Characters, not bytes: 200 two-byte letters are 400 bytes and still whole.
      {two_hundred_accents, 200, two_hundred_accents},
      {two_hundred_accents + "x", 200, two_hundred_accents + "\u2026 (201 characters)"},
      // A byte that is not UTF-8 is one character, and reads U+FFFD.
      {"\xff\xfe"
       "ab",
       3,
       "\ufffd\ufffd"
       "a\u2026 (4 characters)"},
      {"\xff", 3, "\ufffd"},
      {std::string(1000, 'a'), 2, "aa\u2026 (1,000 characters)"},
      {std::string(1234567, 'a'), 1, "a\u2026 (1,234,567 characters)"},
  };
  for (const Case& c : cases) EXPECT_EQ(util::echo(c.text, c.max), c.echo) << c.text.size();
  // Leaves out the limit to test the default, ECHO_CHARS.
  const std::string request_sized(33'554'432, 'x');
  const std::string cut = util::echo(request_sized);
  EXPECT_EQ(cut, std::string(util::ECHO_CHARS, 'x') + "\u2026 (33,554,432 characters)");
}
