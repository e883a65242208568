/*
 * Checks the traffic arithmetic and the asset reader against small tables of cases worked out by
 * hand. Parsing turns JSON into lanes with running lengths, lane_point turns a distance along a
 * lane into a place and heading, and group_state turns a time into a light. step_car takes the
 * light, the stop line and the leader's gap and speed, returns the acceleration and changes the
 * car it is given, so comparisons start from copies.
 */
#include "game/living/traffic_core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

namespace qorvale {
namespace {

constexpr double PI = std::numbers::pi;

// A lane east 10 blocks, then north 10 blocks.
Lane bent_lane() {
  return parse_asset(R"({"frame": {"scale": 1.0}, "anchor": {"x": 0, "y": 0, "z": 0},
    "window": [0, 0, 50, 50], "links": {}, "signals": [],
    "lanes": [{"id": 1, "edge": 2, "dir": "f", "i": 0, "poly": [[0, 0], [10, 0], [10, 10]],
               "len": 20, "v0": 10, "class": "primary"}]})")
      .lanes.front();
}

SignalPlan plan(double cycle, double offset = 0.0) {
  SignalPlan p;
  p.cycle = cycle;
  p.offset = offset;
  p.green_a = 10;
  p.yellow = 3;
  p.allred = 2;
  p.green_b = 8;
  return p;
}

TEST(TrafficCore, lane_point_clamps_at_both_ends_and_takes_the_segment_heading) {
  const Lane lane = bent_lane();
  EXPECT_EQ(lane.cum, (std::vector<double>{0, 10, 20}));
  struct Case {
    double s, x, y, heading;
  } cases[] = {
      {-3.0, 0, 0, 0.0},       // before the start: first vertex, first heading
      {0.0, 0, 0, 0.0},        //
      {5.0, 5, 0, 0.0},        //
      {10.0, 10, 0, 0.0},      // a vertex belongs to the segment it ends
      {15.0, 10, 5, PI / 2},   //
      {20.0, 10, 10, PI / 2},  // the end
      {26.0, 10, 10, PI / 2},  // beyond the end: last vertex, last heading
  };
  for (const Case& c : cases) {
    const LanePoint p = lane_point(lane, c.s);
    EXPECT_NEAR(p.x, c.x, 1e-12) << c.s;
    EXPECT_NEAR(p.y, c.y, 1e-12) << c.s;
    EXPECT_NEAR(p.heading, c.heading, 1e-12) << c.s;
  }
}

TEST(TrafficCore, signal_timeline_of_both_groups) {
  // Marks: A green < 10, A yellow < 13, all red < 15, B green < 23, B yellow < 26; the rest of
  // a 30 s cycle is red for both.
  const SignalPlan p = plan(30.0);
  struct Case {
    // -1 reads as 29 and -20 as 10, so times wrap into the cycle on both sides of zero.
    double t;
    char a, b;
  } cases[] = {{0.0, GREEN, RED},  {9.99, GREEN, RED},  {10.0, YELLOW, RED}, {13.0, RED, RED},
               {15.0, RED, GREEN}, {23.0, RED, YELLOW}, {26.0, RED, RED},    {29.9, RED, RED},
               {30.0, GREEN, RED}, {-1.0, RED, RED},    {-20.0, YELLOW, RED}};
  for (const Case& c : cases) {
    EXPECT_EQ(group_state(p, "A", c.t), c.a) << c.t;
    EXPECT_EQ(group_state(p, "B", c.t), c.b) << c.t;
    EXPECT_EQ(group_state(p, "north", c.t), c.b) << "any other group follows B, " << c.t;
  }
  // The offset is added to the time: 5 + 5 is 10, the first moment of A's yellow. Taken away it
  // would give 0, still green.
  const SignalPlan shifted = plan(30.0, 5.0);
  EXPECT_EQ(group_state(shifted, "A", 5.0), YELLOW);  // local 10
  Approach ap;
  ap.group = "B";
  EXPECT_EQ(approach_state(p, ap, 16.0), GREEN);
}

TEST(TrafficCore, params_scale_lengths_but_not_the_headway) {
  // At scale 1 the values are 2.5, 2, 4.5 and 2, and half of each is expected here. T is a time in
  // seconds, so it has no length to scale.
  const IdmParams p = params(0.5);
  EXPECT_DOUBLE_EQ(p.a, 1.25);
  EXPECT_DOUBLE_EQ(p.b, 1.0);
  EXPECT_DOUBLE_EQ(p.bmax, 2.25);
  EXPECT_DOUBLE_EQ(p.s0, 1.0);
  EXPECT_DOUBLE_EQ(p.T, 1.1);
}

TEST(TrafficCore, idm_floors_desired_speed_and_gap) {
  // The arguments are speed, desired speed, gap, closing speed and parameters. In the first case
  // the gap of 1e9 makes the following term vanish, so only a * (1 - (v / v0)^4) is left.
  const IdmParams p = params(1.0);
  // v0 below 0.1 counts as 0.1: r = 0.05 / 0.1.
  EXPECT_NEAR(idm_accel(0.05, 0.0, 1e9, 0.0, p), 2.5 * (1 - std::pow(0.5, 4)), 1e-9);
  // A gap below 0.05 counts as 0.05: s* = s0 = 2 at rest.
  EXPECT_NEAR(idm_accel(0.0, 10.0, 0.0, 0.0, p), 2.5 * (1 - std::pow(2.0 / 0.05, 2)), 1e-9);
  // The closing term.
  const double s_star = 2.0 + 5.0 * 1.1 + 5.0 * 2.0 / (2.0 * std::sqrt(5.0));
  // s* is 2 + 5.5 + 2.236 = 9.736, where sqrt(5) is the root of a * b = 2.5 * 2. The acceleration
  // comes to 2.5 * (1 - 0.0625 - 0.237), about 1.75.
  EXPECT_NEAR(idm_accel(5.0, 10.0, 20.0, 2.0, p), 2.5 * (1 - std::pow(0.5, 4) - std::pow(s_star / 20.0, 2)),
              1e-9);
}

TEST(TrafficCore, can_stop_needs_distance) {
  // 5 blocks/s needs 25 / (2 * 2.8) = 4.46 blocks, between the 4.5 that passes and the 4.4 that
  // fails. A distance of 0 or less fails even for a standing car.
  const IdmParams p = params(1.0);  // firm brake 2.8
  struct Case {
    double v, dist;
    bool ok;
  } cases[] = {{0.0, 0.0, false}, {0.0, -1.0, false}, {5.0, 4.5, true}, {5.0, 4.4, false}};
  for (const Case& c : cases) EXPECT_EQ(can_stop(c.v, c.dist, p), c.ok) << c.v << " " << c.dist;
}

TEST(TrafficCore, step_car_free_road) {
  const IdmParams p = params(1.0);
  Car at_speed{"1", 0.0, 10.0};
  EXPECT_DOUBLE_EQ(step_car(at_speed, 0.1, p, 10.0), 0.0);
  EXPECT_DOUBLE_EQ(at_speed.s, 1.0);
  Car fast{"1", 0.0, 20.0};
  EXPECT_DOUBLE_EQ(step_car(fast, 0.1, p, 10.0), -p.bmax);  // clamped
  // The position moves with the updated speed.
  Car rest{"1", 0.0, 0.0};
  EXPECT_DOUBLE_EQ(step_car(rest, 0.5, p, 10.0), p.a);
  EXPECT_DOUBLE_EQ(rest.v, 1.25);
  EXPECT_DOUBLE_EQ(rest.s, 0.625);
}

TEST(TrafficCore, step_car_never_reverses) {
  const IdmParams p = params(1.0);
  Car c{"1", 0.0, 1.0};
  // Full braking would take the speed to 1 - 4.5 = -3.5 in this second; it stops at 0 and the
  // position with it.
  step_car(c, 1.0, p, 10.0, std::nullopt, GREEN, 0.1, 0.0);
  EXPECT_EQ(c.v, 0.0);
  EXPECT_EQ(c.s, 0.0);
}

TEST(TrafficCore, step_car_at_signals) {
  const IdmParams p = params(1.0);
  // The stop line is at 50. Yellow from 40 at 10 blocks/s needs 100 / 5.6 = 17.9 blocks to stop
  // but has 10, so the car commits; from 48.5 it has 1.5, less than s0 = 2, and commits although
  // it is slow.
  struct Case {
    const char* what;
    double s, v;
    bool committed;
    char light;
    bool holds;  // brakes for the line
    bool committed_after;
  } cases[] = {
      {"green ignores the line and resets the decision", 48.0, 10.0, true, GREEN, false, false},
      {"red holds", 30.0, 5.0, false, RED, true, false},
      {"yellow that can stop holds", 20.0, 5.0, false, YELLOW, true, false},
      {"yellow within s0 commits at once", 48.5, 1.0, false, YELLOW, false, true},
      {"yellow too fast to stop commits", 40.0, 10.0, false, YELLOW, false, true},
      {"a committed car holds on red", 40.0, 10.0, true, RED, true, true},
      {"just short of half a block past the line on red holds", 50.4, 1.0, false, RED, true, false},
      {"half a block past the line is free", 50.5, 1.0, false, RED, false, false},
  };
  for (const Case& c : cases) {
    Car car{"1", c.s, c.v, c.committed};
    Car free_car = car;
    const double acc = step_car(car, 0.1, p, 10.0, 50.0, c.light);
    // Braking for the line is told by comparison with a copy on a free road, since a car at its
    // desired speed has no acceleration to show.
    const double free_acc = step_car(free_car, 0.1, p, 10.0);
    EXPECT_EQ(acc < free_acc - 1e-9, c.holds) << c.what;
    EXPECT_EQ(car.committed, c.committed_after) << c.what;
  }
  // A committed car caught by red near the line brakes at up to bmax.
  Car late{"1", 45.0, 10.0, true};
  // Stopping from 10 within 5 blocks takes 100 / 10 = 10, far above the bmax of 4.5.
  EXPECT_DOUBLE_EQ(step_car(late, 0.1, p, 10.0, 50.0, RED), -p.bmax);
}

TEST(TrafficCore, the_stop_line_replaces_a_farther_leader_only) {
  const IdmParams p = params(1.0);
  Car a{"1", 40.0, 5.0}, b = a, c = a;
  step_car(a, 0.1, p, 10.0, 50.0, RED, 30.0, 5.0);  // line (10) nearer than the leader
  // The line acts as a standing leader 10 blocks ahead.
  step_car(b, 0.1, p, 10.0, std::nullopt, GREEN, 10.0, 0.0);
  EXPECT_DOUBLE_EQ(a.v, b.v);
  Car d = c;
  step_car(c, 0.1, p, 10.0, 50.0, RED, 4.0, 5.0);  // leader nearer than the line stands
  step_car(d, 0.1, p, 10.0, std::nullopt, GREEN, 4.0, 5.0);
  EXPECT_DOUBLE_EQ(c.v, d.v);
}

TEST(TrafficCore, asset_texts_of_numbers_and_strings) {
  const DistrictAsset a = parse_asset(R"({"frame": {"scale": 1.0}, "anchor": {"x": 1, "y": 2, "z": 3},
    "window": [0, 0, 50, 50], "links": {"3:1.0": {"out": ["7:b"]}}, "signals": [],
    "lanes": [{"id": 3, "edge": 3, "dir": 1.0, "i": 0, "poly": [[0, 0], [3, 4]], "len": 5, "v0": 10,
               "class": "primary", "name": "High St"},
              {"id": "x", "edge": 7, "dir": "b", "i": 1, "poly": [[0, 0], [1, 0]], "len": 1, "v0": 10,
               "class": "lane", "blocked": true}]})");
  EXPECT_EQ(a.lanes[0].id, "3");
  // The number 1.0 keeps its decimal in the group name, as the key in links has it; a group that
  // read "3:1" would not find its link.
  EXPECT_EQ(a.lanes[0].group, "3:1.0");
  EXPECT_EQ(a.lanes[1].group, "7:b");
  EXPECT_EQ(a.lane("x"), &a.lanes[1]);
  EXPECT_TRUE(a.lanes[1].blocked);
  EXPECT_EQ(a.lanes[0].name, "High St");
  EXPECT_EQ(a.links.at("3:1.0").exit, 0.0);
  EXPECT_EQ(a.anchor, (std::array<double, 3>{1, 2, 3}));
}

TEST(TrafficCore, bad_assets_are_refused_with_what_is_wrong) {
  const std::string lane =
      R"({"id": 1, "edge": 1, "dir": "f", "i": 0, "poly": POLY, "len": 5, "v0": 10, "class": "primary"})";
  const std::string signal =
      R"({"node": 1, "cycle": CYCLE, "offset": 0, "green_a": GA, "green_b": 5, "yellow": 2, "allred": 1, "approaches": []})";
  const auto asset = [&](std::string poly, std::string cycle, std::string ga) {
    std::string l = lane, s = signal;
    l.replace(l.find("POLY"), 4, poly);
    s.replace(s.find("CYCLE"), 5, cycle);
    s.replace(s.find("GA"), 2, ga);
    return R"({"frame": {"scale": 1.0}, "anchor": {"x": 0, "y": 0, "z": 0}, "window": [0, 0, 9, 9],
              "links": {}, "lanes": [)" +
           l + "], \"signals\": [" + s + "]}";
  };
  // The basis of the table is itself valid, so a refusal of a case built from it comes from the
  // one value that was changed.
  EXPECT_NO_THROW(parse_asset(asset("[[0, 0], [5, 0]]", "30", "5")));
  struct Case {
    std::string text, says;
  } cases[] = {
      {asset("[[0, 0]]", "30", "5"), "at least two points"},
      {asset("[[0, 0], [NaN, 0]]", "30", "5"), "not finite"},
      {asset("[[0, 0], [5, 0]]", "0", "5"), "cycle"},
      {asset("[[0, 0], [5, 0]]", "-30", "5"), "cycle"},
      {asset("[[0, 0], [5, 0]]", "Infinity", "5"), "not finite"},
      {asset("[[0, 0], [5, 0]]", "30", "-1"), "green_a is negative"},
      {R"({"frame": {"scale": 1.0}, "window": [0, 0, 1, 1], "lanes": [], "links": {}, "signals": []})",
       "'anchor'"},
      {"not json", "not JSON"},
  };
  for (const Case& c : cases) {
    try {
      parse_asset(c.text);
      ADD_FAILURE() << "accepted: " << c.says;
    } catch (const TrafficAssetError& e) {
      // The message must name the fault; another exception type would escape the handler and fail
      // the test.
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(load_asset("/nonexistent/qorvale/district.json"), TrafficAssetError);
}

}  // namespace
}  // namespace qorvale
