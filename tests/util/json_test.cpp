#include "util/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace {

using util::Json;

// Expected texts below were printed by Python 3's json.dumps / json.loads and pasted here.

Json sample() {
  Json inner = Json::object();
  inner["c"] = nullptr;
  inner["a"] = true;
  Json v = Json::object();
  v["b"] = Json::array({1, 2, inner});
  v["a"] = Json::object();
  v["\xc3\xa9"] = "snow \xe2\x9d\x84 \xf0\x9d\x84\x9e \x7f\x01\n\t\"\\/";
  v["e"] = Json::array();
  v["z"] = false;
  return v;
}

TEST(Json, dumps_layout_matches_python_for_every_indent_and_key_order) {
  struct Case {
    std::optional<int> indent;
    bool sort_keys;
    const char* want;
  };
  const Case cases[] = {
      {std::nullopt, false,
       "{\"b\": [1, 2, {\"c\": null, \"a\": true}], \"a\": {}, \"\\u00e9\": \"snow \\u2744 \\ud834\\udd1e "
       "\\u007f\\u0001\\n\\t\\\"\\\\/\", \"e\": [], \"z\": false}"},
      {std::nullopt, true,
       "{\"a\": {}, \"b\": [1, 2, {\"a\": true, \"c\": null}], \"e\": [], \"z\": false, \"\\u00e9\": \"snow "
       "\\u2744 \\ud834\\udd1e \\u007f\\u0001\\n\\t\\\"\\\\/\"}"},
      {0, false,
       "{\n\"b\": [\n1,\n2,\n{\n\"c\": null,\n\"a\": true\n}\n],\n\"a\": {},\n\"\\u00e9\": \"snow \\u2744 "
       "\\ud834\\udd1e \\u007f\\u0001\\n\\t\\\"\\\\/\",\n\"e\": [],\n\"z\": false\n}"},
      {0, true,
       "{\n\"a\": {},\n\"b\": [\n1,\n2,\n{\n\"a\": true,\n\"c\": null\n}\n],\n\"e\": [],\n\"z\": "
       "false,\n\"\\u00e9\": \"snow \\u2744 \\ud834\\udd1e \\u007f\\u0001\\n\\t\\\"\\\\/\"\n}"},
      {1, false,
       "{\n \"b\": [\n  1,\n  2,\n  {\n   \"c\": null,\n   \"a\": true\n  }\n ],\n \"a\": {},\n \"\\u00e9\": "
       "\"snow \\u2744 \\ud834\\udd1e \\u007f\\u0001\\n\\t\\\"\\\\/\",\n \"e\": [],\n \"z\": false\n}"},
      {1, true,
       "{\n \"a\": {},\n \"b\": [\n  1,\n  2,\n  {\n   \"a\": true,\n   \"c\": null\n  }\n ],\n \"e\": [],\n "
       "\"z\": false,\n \"\\u00e9\": \"snow \\u2744 \\ud834\\udd1e \\u007f\\u0001\\n\\t\\\"\\\\/\"\n}"},
      {2, false,
       "{\n  \"b\": [\n    1,\n    2,\n    {\n      \"c\": null,\n      \"a\": true\n    }\n  ],\n  \"a\": "
       "{},\n  \"\\u00e9\": \"snow \\u2744 \\ud834\\udd1e \\u007f\\u0001\\n\\t\\\"\\\\/\",\n  \"e\": [],\n  "
       "\"z\": false\n}"},
      {2, true,
       "{\n  \"a\": {},\n  \"b\": [\n    1,\n    2,\n    {\n      \"a\": true,\n      \"c\": null\n    }\n  "
       "],\n  \"e\": [],\n  \"z\": false,\n  \"\\u00e9\": \"snow \\u2744 \\ud834\\udd1e "
       "\\u007f\\u0001\\n\\t\\\"\\\\/\"\n}"},
  };
  const Json v = sample();
  for (const auto& c : cases)
    EXPECT_EQ(util::dumps(v, c.indent, c.sort_keys), c.want)
        << "indent " << (c.indent ? std::to_string(*c.indent) : "none") << " sort " << c.sort_keys;
  EXPECT_EQ(util::dumps(Json::parse(R"([[[]], {}])"), 1), "[\n [\n  []\n ],\n {}\n]");
}

TEST(Json, dumps_without_ensure_ascii_keeps_utf8_but_escapes_controls) {
  EXPECT_EQ(util::dumps(sample(), std::nullopt, false, false),
            "{\"b\": [1, 2, {\"c\": null, \"a\": true}], \"a\": {}, \"\xc3\xa9\": \"snow \xe2\x9d\x84 "
            "\xf0\x9d\x84\x9e \x7f\\u0001\\n\\t\\\"\\\\/\", \"e\": [], \"z\": false}");
}

TEST(Json, floats_print_as_python_repr) {
  struct Case {
    double x;
    const char* want;
  };
  const Case cases[] = {
      {1.0, "1.0"},
      {1e-05, "1e-05"},
      {1e16, "1e+16"},
      {0.1, "0.1"},
      {123456789.0, "123456789.0"},
      {1e22, "1e+22"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {1.5e-07, "1.5e-07"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-3.25, "-3.25"},
      {1.0 / 3.0, "0.3333333333333333"},
      {100.0, "100.0"},
      {1234567890123456.7, "1234567890123456.8"},
      {12345678901234567.0, "1.2345678901234568e+16"},
      {3.14159e-10, "3.14159e-10"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::nan(""), "NaN"},
      {INFINITY, "Infinity"},
      {-INFINITY, "-Infinity"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::dumps(Json(c.x)), c.want) << c.want;
}

TEST(Json, integer_extremes_keep_every_digit) {
  EXPECT_EQ(util::dumps(Json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(util::dumps(Json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  const Json big = util::loads("[18446744073709551615, -9223372036854775808, 18446744073709551616]");
  EXPECT_EQ(big[0].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(big[1].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(big[2].is_number_float());
}

TEST(Json, dumps_refuses_text_that_is_not_utf8) {
  EXPECT_THROW(util::dumps(Json("bad \xff byte")), util::JsonError);
  EXPECT_THROW(util::dumps(Json("overlong \xc0\xaf")), util::JsonError);
}

TEST(Json, loads_keeps_member_order_and_round_trips) {
  const char* text =
      R"({"zeta": 1, "alpha": [1.5, "x\u00e9\ud834\udd1e", null], "mid": {"b": true, "a": false}})";
  const Json v = util::loads(text);
  std::string keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys += it.key() + ",";
  EXPECT_EQ(keys, "zeta,alpha,mid,");
  EXPECT_EQ(v["alpha"][1].get<std::string>(), "x\xc3\xa9\xf0\x9d\x84\x9e");
  EXPECT_EQ(util::dumps(v), text);
  // A repeated key keeps its first place and takes the last value, as a Python dict does.
  EXPECT_EQ(util::dumps(util::loads(R"({"a": 1, "b": 2, "a": 3})")), R"({"a": 3, "b": 2})");
}

TEST(Json, loads_accepts_python_non_finite_words) {
  const Json v = util::loads("[NaN, Infinity, -Infinity, 1e400, -1e-400]");
  EXPECT_TRUE(std::isnan(v[0].get<double>()));
  EXPECT_EQ(v[1].get<double>(), INFINITY);
  EXPECT_EQ(v[2].get<double>(), -INFINITY);
  EXPECT_EQ(v[3].get<double>(), INFINITY);
  EXPECT_TRUE(std::signbit(v[4].get<double>()));
  EXPECT_EQ(util::dumps(v), "[NaN, Infinity, -Infinity, Infinity, -0.0]");
}

TEST(Json, loads_errors_read_like_python) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"", "Expecting value: line 1 column 1 (char 0)"},
      {"[1,]", "Expecting value: line 1 column 4 (char 3)"},
      {"{\"a\":1,}", "Expecting property name enclosed in double quotes: line 1 column 8 (char 7)"},
      {"{\"a\" 1}", "Expecting ':' delimiter: line 1 column 6 (char 5)"},
      {"[1 2]", "Expecting ',' delimiter: line 1 column 4 (char 3)"},
      {"\"abc", "Unterminated string starting at: line 1 column 1 (char 0)"},
      {"\"a\x01\"", "Invalid control character at: line 1 column 3 (char 2)"},
      {"\"\\x\"", "Invalid \\escape: line 1 column 2 (char 1)"},
      {"\"\\u12g4\"", "Invalid \\uXXXX escape: line 1 column 3 (char 2)"},
      {"nul", "Expecting value: line 1 column 1 (char 0)"},
      {"1 2", "Extra data: line 1 column 3 (char 2)"},
      {"{\n \"a\": 1,\n x}", "Expecting property name enclosed in double quotes: line 3 column 2 (char 12)"},
      {"{\"\xc3\xa9\": x}", "Expecting value: line 1 column 7 (char 6)"},
      {"-", "Expecting value: line 1 column 1 (char 0)"},
      {"[1,\n\n  ", "Expecting value: line 3 column 3 (char 7)"},
  };
  for (const auto& c : cases) {
    try {
      util::loads(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const util::JsonError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.text;
    }
  }
}

TEST(Json, loads_refuses_what_utf8_text_cannot_hold_and_deep_nesting) {
  EXPECT_THROW(util::loads("\"\\ud800\""), util::JsonError);  // lone surrogate
  EXPECT_THROW(util::loads("\"\xff\""), util::JsonError);
  EXPECT_THROW(util::loads(std::string(100000, '[')), util::JsonError);
  EXPECT_NO_THROW(util::loads(std::string(500, '[') + std::string(500, ']')));
}

}  // namespace
