/*
 * Holds the shot script language to its exact behaviour: what parses, what each line becomes, and
 * the wording and line number of each error listed. Text goes through parse_script into a Script
 * with global settings and a list of shots, and build_path then turns one shot into a spline,
 * still or orbit path. Most tests put a single line after a small valid script, so the line number
 * they expect follows from that prefix. Errors in the script come out as ScriptError, which
 * carries a line; undecodable bytes and coinciding keys come out as a plain std::invalid_argument.
 */
#include "game/film/shotscript.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

#include "util/pymath.h"

namespace qorvale {
namespace {

// The error text of a script, or a marker when it parses.
std::string error_of(const std::string& text) {
  // Only ScriptError is caught, so any other exception ends the calling test as a failure instead
  // of passing for an error text. The marker cannot be mistaken for a message, since those begin
  // with "line".
  try {
    parse_script(text);
  } catch (const ScriptError& e) {
    return e.what();
  }
  return "(parsed)";
}

// A title and an open shot: the line under test is line 3.
const std::string S = "title T\nshot a\n";
// Two keys that make shot 'a' a valid move.
const std::string MOVE = "key 0 0 0 h 0 p 0\nkey 0 10 0 h 0 p 0\n";

// The error is the whole text of what(), including the line number, so a changed word or a line
// counted wrongly fails the case.
struct Bad {
  std::string text;
  std::string error;
};

TEST(ShotScript, every_bad_line_gives_its_error_and_line) {
  // Several cases fix which of two errors wins. "speed fast 2" has a bad word and one value too
  // many, and the count is tested first. For an orbit the outermost point matters and not only the
  // centre: 999999990 + 20 passes the limit of 1000000000 although each number alone is in range.
  // Directive words are quoted in lower case, but a bad orbit token is quoted as typed, as
  // "HEIGHT" shows.
  const Bad cases[] = {
      // Global directives and the shot line.
      {S + "title X", "line 3: 'title' is global \u2014 put it before the first shot"},
      {"title :: (!)\nshot a", "line 1: 'title' needs a name (letters, digits, space, _ or -)"},
      {"title # all comment", "line 1: 'title' needs a name (letters, digits, space, _ or -)"},
      {S + "view 8", "line 3: 'view' is global \u2014 put it before the first shot"},
      {"title T\nview", "line 2: 'view' takes one number"},
      {"title T\nview 8 9", "line 2: 'view' takes one number"},
      {"title T\nview far", "line 2: view: expected numbers, got \"far\""},
      {"title T\nshot", "line 2: 'shot' takes one name (letters, digits, _ or -)"},
      {"title T\nshot a b", "line 2: 'shot' takes one name (letters, digits, _ or -)"},
      {"title T\nshot a.b", "line 2: 'shot' takes one name (letters, digits, _ or -)"},
      {"title T\nshot \u00e9t\u00e9", "line 2: 'shot' takes one name (letters, digits, _ or -)"},
      {S + MOVE + "shot a", "line 5: duplicate shot 'a'"},
      // The before-any-shot test comes before the unknown-word test.
      {"title T\nspeed 5", "line 2: 'speed' before any 'shot'"},
      {"title T\nZOOM 5", "line 2: 'zoom' before any 'shot'"},
      // Shot directives.
      {S + "hour 24", "line 3: hour is 0..24"},
      {S + "hour -1", "line 3: hour is 0..24"},
      {S + "hour 18 to 24", "line 3: hour is 0..24"},
      {S + "hour 18 at 6", "line 3: hour is 'hour H' or 'hour A to B' (a time-lapse)"},
      {S + "hour 18 6", "line 3: hour is 'hour H' or 'hour A to B' (a time-lapse)"},
      {S + "hour", "line 3: hour is 'hour H' or 'hour A to B' (a time-lapse)"},
      {S + "hour dusk", "line 3: hour: expected numbers, got \"dusk\""},
      {S + "hour 5 to x", "line 3: hour: expected numbers, got \"5 x\""},
      {S + "speed 0.5", "line 3: speed is 1..80 m/s"},
      {S + "speed 80.5", "line 3: speed is 1..80 m/s"},
      {S + "speed fast", "line 3: speed: expected numbers, got \"fast\""},
      {S + "speed fast 2", "line 3: 'speed' takes one number"},
      {S + "HOLD", "line 3: 'hold' takes one number"},
      {S + "settle 1 2", "line 3: 'settle' takes one number"},
      {S + "duration", "line 3: 'duration' takes one number"},
      {S + "fov", "line 3: 'fov' takes one number"},
      {S + "hold soon", "line 3: hold: expected numbers, got \"soon\""},
      {S + "duration 0.5", "line 3: duration is 1..300 s"},
      {S + "duration 301", "line 3: duration is 1..300 s"},
      {S + "fov 29", "line 3: fov is 30..110 degrees"},
      {S + "fov 111", "line 3: fov is 30..110 degrees"},
      {S + "aim 1 2", "line 3: aim is 'aim TX TY TZ'"},
      {S + "aim 1 2 x", "line 3: aim: expected numbers, got \"1 2 x\""},
      {S + MOVE + "aim 1 2 3", "line 5: 'aim' goes before the shot's keys"},
      {S + "orbit 0 0 0 radius 5 height 3\nkey 0 0 0 h 0 p 0", "line 4: a shot is keys OR an orbit"},
      {S + "key 1 2 3", "line 3: bare 'key X Y Z' needs an 'aim' line first (or use look / h p)"},
      {S + "key 1 2 3 4",
       "line 3: key is 'key X Y Z look TX TY TZ', 'key X Y Z h H p P', or 'key X Y Z' under an 'aim'"},
      {S + "key 1 2 3 at 4 5 6",
       "line 3: key is 'key X Y Z look TX TY TZ', 'key X Y Z h H p P', or 'key X Y Z' under an 'aim'"},
      {S + "key 1 2 3 h 0 x 0",
       "line 3: key is 'key X Y Z look TX TY TZ', 'key X Y Z h H p P', or 'key X Y Z' under an 'aim'"},
      {S + "key 1 2 z look 4 5 6", "line 3: key: expected numbers, got \"1 2 z\""},
      {S + "key 1 2 3 look 4 5 six", "line 3: look: expected numbers, got \"4 5 six\""},
      {S + "key 1 2 3 h west p 0", "line 3: h: expected numbers, got \"west\""},
      {S + "key 1 2 3 h 0 p up", "line 3: p: expected numbers, got \"up\""},
      {S + "key 0 0 0 h 0 p 0\norbit 0 0 0 radius 5 height 3", "line 4: a shot is keys OR an orbit"},
      {S + "orbit 0 0 0 radius 5 height 3\norbit 0 0 0 radius 5 height 3", "line 4: one orbit per shot"},
      {S + "orbit 0 0", "line 3: orbit CX CY CZ radius R height Z [arc DEG] [from DEG] [cw]"},
      {S + "orbit 0 0 x radius 5 height 3", "line 3: orbit centre: expected numbers, got \"0 0 x\""},
      {S + "orbit 0 0 0 radius 5 height 3 spin", "line 3: orbit: bad token 'spin'"},
      {S + "orbit 0 0 0 radius 5 HEIGHT", "line 3: orbit: bad token 'HEIGHT'"},
      {S + "orbit 0 0 0 radius big height 3", "line 3: radius: expected numbers, got \"big\""},
      {S + "orbit 0 0 0 radius 5", "line 3: orbit needs radius and height"},
      {S + "orbit 0 0 0 radius 1.5 height 3", "line 3: orbit radius under 2 m"},
      {S + "zoom 2", "line 3: unknown directive 'zoom'"},
      // Nothing beyond the world: positions as every other world position, finite lengths.
      {S + "key 1e308 0 0 h 0 p 0",
       "line 3: key needs x and y within [-1000000000, 1000000000] (WORLD_XY_LIMIT) and z within [0, 384] "
       "(the "
       "world's height)"},
      {S + "key 0 0 385 look 0 1 0",
       "line 3: key needs x and y within [-1000000000, 1000000000] (WORLD_XY_LIMIT) and z within [0, 384] "
       "(the "
       "world's height)"},
      {S + "key 0 0 10 look 0 -1e10 0",
       "line 3: look needs x and y within [-1000000000, 1000000000] (WORLD_XY_LIMIT) and z within [0, 384] "
       "(the "
       "world's height)"},
      {S + "aim 0 0 -5",
       "line 3: aim needs x and y within [-1000000000, 1000000000] (WORLD_XY_LIMIT) and z within [0, 384] "
       "(the "
       "world's height)"},
      {S + "key 0 0 0 h 1e308 p 0", "line 3: h is -3600..3600 degrees"},
      {S + "orbit 1e308 0 0 radius 5 height 3",
       "line 3: orbit centre needs x and y within [-1000000000, 1000000000] (WORLD_XY_LIMIT) and z within "
       "[0, "
       "384] (the world's height)"},
      {S + "orbit 0 0 0 radius 1e308 height 3",
       "line 3: orbit needs x and y within [-1000000000, 1000000000] (WORLD_XY_LIMIT)"},
      {S + "orbit 999999990 0 0 radius 20 height 3",
       "line 3: orbit needs x and y within [-1000000000, 1000000000] (WORLD_XY_LIMIT)"},
      {S + "orbit 0 0 0 radius 5 height 1e308", "line 3: orbit height is 0..384 (the world's height)"},
      {S + "orbit 0 0 0 radius 5 height 3 arc 1e308", "line 3: orbit arc is -3600..3600 degrees"},
      {S + "orbit 0 0 0 radius 5 height 3 from -1e308", "line 3: orbit from is -3600..3600 degrees"},
      {S + "hold 1e308", "line 3: hold is at most 300 s"},
      {S + "settle 301", "line 3: settle is at most 300 s"},
      // After the last line, in shot order, at the shot's line.
      {S + "orbit 0 0 0 radius 5 height 3\nduration 5",
       "line 2: shot 'a': 'duration' is for still shots \u2014 an orbit paces by speed"},
      {S + "orbit 0 0 0 radius 5 height 3\naim 1 1 1",
       "line 2: shot 'a': an orbit aims at its centre \u2014 no 'aim'"},
      {S + "duration 5\n" + MOVE, "line 2: shot 'a': a still shot ('duration') takes exactly one key"},
      {S + "duration 5\nspeed 8\nkey 0 0 0 h 0 p 0",
       "line 2: shot 'a': a still shot paces by 'duration', not 'speed'"},
      {S + "key 0 0 0 h 0 p 0",
       "line 2: shot 'a' needs two or more keys, an orbit, or one key + 'duration' (a still shot)"},
      {S + MOVE + "shot b\nshot c",
       "line 5: shot 'b' needs two or more keys, an orbit, or one key + 'duration' (a still shot)"},
      {"", "line 1: no shots in the script"},
      {"# nothing\n\ntitle T\n", "line 1: no shots in the script"},
      {"shot a\n" + MOVE,
       "line 1: script needs a 'title' line \u2014 it names the capture folder (captures/<title>/)"},
      // The shot checks run before the title test.
      {"shot a\nkey 0 0 0 h 0 p 0",
       "line 1: shot 'a' needs two or more keys, an orbit, or one key + 'duration' (a still shot)"},
  };
  // The script goes into the failure message because many cases differ in a single word.
  for (const Bad& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(ShotScript, error_keeps_line_and_message_apart) {
  const ScriptError e(12, "speed is 1..80 m/s");
  // The constructor puts the line in front of the message; lineno and msg give the two parts back
  // unjoined.
  EXPECT_STREQ(e.what(), "line 12: speed is 1..80 m/s");
  EXPECT_EQ(e.lineno(), 12);
  EXPECT_EQ(e.msg(), "speed is 1..80 m/s");
  // The binding compiles only while ScriptError derives from std::invalid_argument. Because it
  // does, a handler for ScriptError has to stand before one for the base class.
  const std::invalid_argument& as_value_error = e;
  EXPECT_STREQ(as_value_error.what(), "line 12: speed is 1..80 m/s");
}

TEST(ShotScript, every_directive_becomes_its_record) {
  // One script uses every directive, in mixed case. The first shot is a spline, the second a still
  // and the third an orbit.
  const Script s = parse_script(
      "TITLE My film: #1 (cut)\n"
      "view 12.7\n"
      "shot intro  # the opening\n"
      "hour 18 TO 6\n"
      "speed 12\n"
      "hold -3\n"
      "settle 2\n"
      "fov 60\n"
      "aim 10 0 0\n"
      "key 0 0 0\n"
      "Key 0 10 5 LOOK 0 20 5\n"
      "key 5 5 5 H 90 P 120\n"
      "shot Intro\n"
      "hour 1 to 2\n"
      "hour 7\n"
      "duration 5\n"
      "key 1 2 3 h 10 p -5\n"
      "shot circle\n"
      "orbit 1 2 3 radius 4 RADIUS 10 height 20 arc -90 from 45 CW\n");
  // The "#" starts a comment even inside a title, so "1 (cut)" is gone, and the colon before it is
  // cleaned away.
  EXPECT_EQ(s.meta.title, "My film");
  EXPECT_EQ(s.meta.view, 12);
  // Fatal, because the shots are indexed below.
  ASSERT_EQ(s.shots.size(), 3u);

  const Shot& intro = s.shots[0];
  EXPECT_EQ(intro.name, "intro");
  EXPECT_EQ(intro.line, 3);
  EXPECT_EQ(intro.hour, 18.0);
  // The "TO" between the hours is matched without regard to case.
  EXPECT_EQ(intro.hour2, 6.0);
  EXPECT_EQ(intro.speed, 12.0);
  // Tells a speed that was written from the default. A still shot must refuse the first and ignore
  // the second, and the value alone could not show which it is.
  EXPECT_TRUE(intro.has_speed);
  // A negative hold becomes 0 instead of an error.
  EXPECT_EQ(intro.hold, 0.0);
  EXPECT_EQ(intro.settle, 2.0);
  EXPECT_EQ(intro.fov, 60.0);
  ASSERT_TRUE(intro.aim);
  EXPECT_EQ(*intro.aim, (std::array<double, 3>{10, 0, 0}));
  EXPECT_FALSE(intro.duration);
  EXPECT_FALSE(intro.orbit);
  ASSERT_EQ(intro.keys.size(), 3u);
  // The bare key aims at (10, 0, 0): due east is heading -90; the look key faces north.
  EXPECT_EQ(intro.keys[0].pos, (std::array<double, 3>{0, 0, 0}));
  EXPECT_DOUBLE_EQ(intro.keys[0].h, -90.0);
  EXPECT_DOUBLE_EQ(intro.keys[0].p, 0.0);
  EXPECT_DOUBLE_EQ(intro.keys[1].h, 0.0);
  EXPECT_DOUBLE_EQ(intro.keys[1].p, 0.0);
  EXPECT_EQ(intro.keys[2], (Key{{5, 5, 5}, 90.0, 89.0}));  // pitch clamped

  // Shot names are case-sensitive; a later one-value hour clears the time-lapse end.
  const Shot& still = s.shots[1];
  EXPECT_EQ(still.name, "Intro");
  // Counted over the whole script: the second "shot" is its 13th line.
  EXPECT_EQ(still.line, 13);
  EXPECT_EQ(still.hour, 7.0);
  EXPECT_FALSE(still.hour2);
  EXPECT_EQ(still.duration, 5.0);
  // The default speed when no "speed" line is given.
  EXPECT_EQ(still.speed, 8.0);
  EXPECT_FALSE(still.has_speed);
  // Unset is not the same as 0 here: the first shot's "hold -3" gave a real 0.
  EXPECT_FALSE(still.hold);
  EXPECT_EQ(still.settle, 0.0);
  EXPECT_FALSE(still.fov);
  ASSERT_EQ(still.keys.size(), 1u);
  EXPECT_EQ(still.keys[0], (Key{{1, 2, 3}, 10.0, -5.0}));

  const Shot& circle = s.shots[2];
  EXPECT_TRUE(circle.keys.empty());
  ASSERT_TRUE(circle.orbit);
  // RADIUS is given twice and the later value, 10, stands. The negative arc is kept as written
  // beside the cw flag; the direction is worked out when the path is built.
  EXPECT_EQ(*circle.orbit, (Orbit{1, 2, 3, 10, 20, -90, 45, true}));
}

TEST(ShotScript, title_keeps_letters_digits_blanks_underscores_and_dashes) {
  struct Case {
    const char* line;
    const char* title;
  };
  // Characters outside the set are removed without a substitute, and the blanks that then meet are
  // merged: "a ! b" becomes "a  b" and then "a b". The accented letter goes too, so only ASCII
  // letters count. A second title replaces the first.
  const Case cases[] = {
      {"title My film: #1 (cut)", "My film"},
      {"title   Harbour  Night (take 2)!  ", "Harbour Night take 2"},
      {"title a ! b", "a b"},
      {"title caf\u00e9_au-lait :)", "caf_au-lait"},
      {"title first\ntitle second", "second"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_script(std::string(c.line) + "\nshot a\n" + MOVE).meta.title, c.title);
}

TEST(ShotScript, look_keys_aim_heading_and_pitch_at_the_target) {
  struct Case {
    const char* key;
    double h, p;
  };
  // North is +y and headings grow counter-clockwise, so looking at (3, 3) from the origin gives
  // -45. Pitch is the rise against the level distance: 10 up over 10 along is 45 degrees. With no
  // level distance at all it would be -90, which the limit of 89 turns into -89.
  const Case cases[] = {
      {"key 0 0 0 look 0 -5 0", 180.0, 0.0},    // south
      {"key 0 0 0 look -5 0 0", 90.0, 0.0},     // west
      {"key 0 0 0 look 3 3 0", -45.0, 0.0},     // north-east
      {"key 0 0 0 look 0 10 10", 0.0, 45.0},    // up
      {"key 0 0 10 look 0 0 0", 0.0, -89.0},    // straight down, clamped
      {"key 0 0 0 h 400 p -95", 400.0, -89.0},  // headings stay as given
  };
  for (const Case& c : cases) {
    // One key alone is no valid shot, so a duration makes it a still. For a heading of -180
    // against an expected 180, the sum below is -180, the modulo that takes the divisor's sign
    // makes it 180, and taking 180 off leaves 0.
    const Script s = parse_script(S + c.key + "\nduration 2");
    // Compared round the circle: south may come out as -180 or 180.
    EXPECT_NEAR(util::fmod_py(s.shots[0].keys[0].h - c.h + 180.0, 360.0) - 180.0, 0.0, 1e-9) << c.key;
    // The comparison round the circle would accept 40 for 400, so this case is also compared
    // exactly.
    if (c.h == 400.0) {
      EXPECT_EQ(s.shots[0].keys[0].h, 400.0);
    }
    EXPECT_DOUBLE_EQ(s.shots[0].keys[0].p, c.p) << c.key;
  }
}

// A value outside the range of int is held at the nearest end; converting such a double directly
// would be undefined behaviour in C++.
TEST(ShotScript, view_truncates_toward_zero_within_the_integer_range) {
  struct Case {
    const char* value;
    int view;
  };
  for (const Case& c :
       {Case{"12.7", 12}, {"-3.9", -3}, {"40", 40}, {"1e300", INT_MAX}, {"-1e300", INT_MIN}}) {
    const Script s = parse_script(std::string("title T\nview ") + c.value + "\nshot a\n" + MOVE);
    EXPECT_EQ(s.meta.view, c.view) << c.value;
  }
  // Without a "view" line the setting stays empty, so a script that leaves it out can be told from
  // one that asks for 0.
  EXPECT_FALSE(parse_script(S + MOVE).meta.view);
}

TEST(ShotScript, numbers_are_decimal_literals_only) {
  // A value too small for a double, such as 1e-999, is accepted and becomes 0. One that is too
  // large is refused further down.
  for (const char* good : {"5", "5.", ".5", "+2.5", "-0.5", "1e1", "2.5E-1", "0.001e+3", "1e-999"}) {
    // The tested line follows a complete shot, so a bad number is the only thing that can go
    // wrong.
    EXPECT_EQ(error_of(S + MOVE + "settle " + good), "(parsed)") << good;
  }
  EXPECT_EQ(parse_script(S + MOVE + "settle .5").shots[0].settle, 0.5);
  EXPECT_EQ(parse_script(S + MOVE + "settle 5.").shots[0].settle, 5.0);
  EXPECT_EQ(parse_script(S + MOVE + "settle 1e-999").shots[0].settle, 0.0);
  // Too large for a double: an infinite hold would stall the series for ever.
  for (const char* bad : {"1e999", "-1e999", "inf", "nan", "Infinity", "0x10", "1_000", ".", "e5", "5e",
                          "+-1", "1.2.3", "\u0665", "\uff15", "1,5"}) {
    // The list holds forms that other number readers take: "inf", "nan" and "0x10" are fine for
    // strtod, and digits of other scripts count as digits in Unicode. "-1e999" is refused as well,
    // although a smaller negative hold would simply become 0.
    EXPECT_EQ(error_of(S + MOVE + "hold " + bad),
              std::string("line 5: hold: expected numbers, got \"") + bad + "\"")
        << bad;
  }
  // The message quotes all the values read as one group, here the three coordinates, and not just
  // the bad one.
  EXPECT_EQ(error_of(S + "key 1e999 0 0 h 0 p 0"), "line 3: key: expected numbers, got \"1e999 0 0\"");
  EXPECT_EQ(error_of(S + MOVE + "settle 1e999"), "line 5: settle: expected numbers, got \"1e999\"");
}

TEST(ShotScript, lines_end_at_every_unicode_line_boundary) {
  // "zoom" stands on line 3 whichever boundary ends the lines before it.
  for (const char* sep :
       {"\n", "\r\n", "\r", "\v", "\f", "\x1c", "\x1d", "\x1e", "\u0085", "\u2028", "\u2029"}) {
    // The unknown word is reported as such only if "shot a" was seen as a line of its own;
    // otherwise the message would be about a missing shot or a bad name.
    EXPECT_EQ(error_of(std::string("title T") + sep + "shot a" + sep + "zoom"),
              "line 3: unknown directive 'zoom'")
        << unsigned(static_cast<unsigned char>(sep[0]));
  }
  // LF CR is two boundaries; a mixed file counts each of its own.
  EXPECT_EQ(error_of("title T\n\rshot a\nzoom"), "line 4: unknown directive 'zoom'");
  EXPECT_EQ(error_of("title T\r\nshot a\rkey 0 0 0 h 0 p 0\u2028key 0 1 0 h 0 p 0\r\n\r\nzoom"),
            "line 6: unknown directive 'zoom'");
}

TEST(ShotScript, white_space_and_case_follow_the_unicode_data) {
  // No-break, em and ideographic spaces trim and split like blanks.
  const Script s = parse_script(
      "title\u3000Night\u00a0Harbour \u2003 run\n"
      "\u2003shot\u00a0\u00a0a\u3000\n"
      "speed\u20005\u205f\n" +
      MOVE);
  // The em space between the two blanks goes as well, and the blanks on either side of it merge
  // into one.
  EXPECT_EQ(s.meta.title, "NightHarbour run");  // the no-break space is not a blank: cleaned away
  EXPECT_EQ(s.shots[0].name, "a");
  EXPECT_EQ(s.shots[0].speed, 5.0);
  // U+001F and the zero-width space are not white space.
  EXPECT_EQ(error_of(S + "speed\x1f"
                         "5"),
            "line 3: unknown directive 'speed\x1f"
            "5'");
  // The zero-width space does not split the line, so the whole of it counts as one directive word
  // and is quoted back with the 5 attached.
  EXPECT_EQ(error_of(S + "speed\u200b5"), "line 3: unknown directive 'speed\u200b5'");
  // Directive words lower-case by Unicode's mapping, whatever the locale.
  EXPECT_EQ(error_of(S + "\u00c9T\u00c9 5"), "line 3: unknown directive '\u00e9t\u00e9'");
  // The word is lower-cased before the test for a missing shot too, so both messages quote it the
  // same way.
  EXPECT_EQ(error_of("title T\n\u00c9T\u00c9"), "line 2: '\u00e9t\u00e9' before any 'shot'");
  EXPECT_EQ(error_of(S + "\u03a3PEED"), "line 3: unknown directive '\u03c3peed'");
  // The Kelvin sign lower-cases to "k".
  EXPECT_EQ(parse_script(S + "\u212aEY 0 0 0 h 0 p 0\nduration 3").shots[0].keys.size(), 1u);
}

TEST(ShotScript, text_that_is_not_utf8_is_refused_without_a_line) {
  // The byte 0xff occurs nowhere in UTF-8, and 0xc3 needs a continuation byte after it, which "("
  // is not.
  for (const char* bad : {"title T\nshot a\xff\n", "\xff", "title \xc3(\n"}) {
    // A ScriptError would satisfy EXPECT_THROW on its own, being derived from the type named here.
    // The inner handler catches that case first, records the failure and throws it on.
    EXPECT_THROW(
        {
          try {
            parse_script(bad);
          } catch (const ScriptError&) {
            ADD_FAILURE() << "a ScriptError for bytes that are not UTF-8";
            throw;
          }
        },
        std::invalid_argument);
  }
}

TEST(ShotScript, build_path_makes_the_kind_of_each_shot) {
  const Script s = parse_script(
      S + MOVE + "shot still\nduration 7\nkey 1 2 3 h 10 p 5\nshot round\norbit 0 0 0 radius 10 height 5");
  const CameraPath move = build_path(s.shots[0]);
  // Fatal, so that a path of the wrong kind stops the test before its length is looked at.
  ASSERT_NE(std::get_if<SplinePath>(&move.kind()), nullptr);
  EXPECT_NEAR(move.length(), 10.0, 1e-9);

  const CameraPath still = build_path(s.shots[1]);
  ASSERT_NE(std::get_if<StillPath>(&still.kind()), nullptr);
  // For a still the length is its duration in seconds, not a distance, and the pose is the same
  // wherever it is asked for.
  EXPECT_EQ(still.length(), 7.0);
  EXPECT_EQ(still.pose(3.0), (Pose{1, 2, 3, 10, 5}));

  const CameraPath round = build_path(s.shots[2]);
  ASSERT_NE(std::get_if<OrbitPath>(&round.kind()), nullptr);
  // Without "arc" the orbit is one full turn: 2 * pi * 10.
  EXPECT_NEAR(round.length(), 20.0 * std::numbers::pi, 1e-9);

  Shot same = s.shots[0];
  // Five millimetres from the first key. The two need not be equal to count as coinciding.
  same.keys[1].pos = {0.0, 0.005, 0.0};
  try {
    build_path(same);
    // Reached only when nothing was thrown; without it the test would pass in silence.
    ADD_FAILURE() << "coinciding keys made a path";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "keyframes coincide");
    // The path builder knows no script lines, so its error must not look like one that has a
    // number.
    EXPECT_EQ(dynamic_cast<const ScriptError*>(&e), nullptr);
  }
}

TEST(ShotScript, shots_at_the_edges_of_the_world_fly_paths_of_finite_length) {
  // Values at or next to the parser's limits. The keys lie at opposite corners, about 2.8e9 m
  // apart, and turn from 3600 to -3600 degrees; the orbit's radius stays just inside the limit and
  // its arc is ten full turns.
  const Script s = parse_script(
      "title T\nshot far\nkey -1000000000 1000000000 0 h 3600 p 0\nkey 1000000000 -1000000000 384 h -3600 p "
      "0\n"
      "hold 300\nsettle 300\n"
      "shot round\norbit 0 0 0 radius 999999999 height 384 arc -3600 from 3600\n");
  for (const Shot& shot : s.shots) {
    SCOPED_TRACE(shot.name);
    const CameraPath path = build_path(shot);
    EXPECT_TRUE(std::isfinite(path.length()));
    // Start, middle and end as fractions of the length, since pose takes a distance along the
    // path.
    for (const double u : {0.0, 0.5, 1.0}) {
      const Pose at = path.pose(u * path.length());
      for (double v : {at.x, at.y, at.z, at.h, at.p}) EXPECT_TRUE(std::isfinite(v)) << u;
    }
  }
}

TEST(ShotScript, orbit_starts_at_its_bearing_and_turns_its_way) {
  // Bearings run clockwise from north, so the start is radius * (sin, cos) of the bearing: 90
  // gives (10, 0) and 180 gives (0, -10).
  struct Case {
    const char* options;
    double x0, y0;  // start, relative to the centre
    double dy;      // sign of the first step north
  };
  const Case cases[] = {
      {"", 0, 10, 0},                   // bearing 0: due north
      {"from 90", 10, 0, +1},           // due east, counter-clockwise: north first
      {"from 90 cw", 10, 0, -1},        // clockwise: south first
      {"from 90 arc -180", 10, 0, -1},  // a negative arc turns clockwise too
      {"from 180", 0, -10, 0},
  };
  for (const Case& c : cases) {
    // The centre is away from the origin and at another height than the orbit, so a path that
    // forgot to add the centre would fail.
    const Script s = parse_script(S + "orbit 100 200 50 radius 10 height 60 " + c.options);
    const CameraPath path = build_path(s.shots[0]);
    const Pose start = path.pose(0.0);
    EXPECT_NEAR(start.x - 100, c.x0, 1e-9) << c.options;
    EXPECT_NEAR(start.y - 200, c.y0, 1e-9) << c.options;
    // The height is a world height: 60, not 50 + 60.
    EXPECT_EQ(start.z, 60.0);
    // From due north or south the first step goes almost straight sideways, so its change in y
    // says nothing about the direction.
    if (c.dy != 0) {
      // One metre on a 10 m circle is 0.1 rad, which from due east moves y by about 1 m.
      // Multiplying by the expected sign makes both directions a test for a positive number.
      EXPECT_GT((path.pose(1.0).y - start.y) * c.dy, 0.0) << c.options;
    }
  }
}

}  // namespace
}  // namespace qorvale
