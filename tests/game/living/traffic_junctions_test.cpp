/*
 * Tests how cars choose a way through a junction, wait there and are placed on the road, with
 * lanes built from short JSON texts. A car comes from _next_lane with its onward lane and
 * turn_deg; _plan_sweep lays an arc from the end of one lane into the start of the next; _sweep_u
 * and _place then move the car along it. Apart from that path, _yield_blocks reads a conflict
 * table found from the lanes' geometry and the queues of cars on them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "game/living/traffic.h"

namespace qorvale {
namespace {

// Gives the JSON of one lane with LEN left open, which district replaces; without that step the
// text is not valid JSON.
std::string lane(const std::string& id, const std::string& edge, int i, const std::string& poly,
                 const std::string& cls = "primary", bool blocked = false) {
  // Straight polylines only, so the length is the distance of the two points.
  return R"({"id": ")" + id + R"(", "edge": ")" + edge + R"(", "dir": "f", "i": )" + std::to_string(i) +
         R"(, "poly": )" + poly + R"(, "len": LEN, "v0": 10, "class": ")" + cls + R"(", "blocked": )" +
         (blocked ? "true" : "false") + "}";
}

// Fills in each lane's length from its first and last point.
DistrictAsset district(std::vector<std::string> lanes, const std::string& links) {
  std::string all;
  for (std::string& l : lanes) {
    // First parse of a copy with length 0, just to read the points; l itself still holds LEN for
    // the real value.
    const DistrictAsset one = parse_asset(
        R"({"frame": {"scale": 1}, "anchor": {"x": 0, "y": 0, "z": 0}, "window": [0, 0, 1, 1],
            "links": {}, "signals": [], "lanes": [)" +
        std::string(l).replace(l.find("LEN"), 3, "0") + "]}");
    const auto& p = one.lanes[0].poly;
    l.replace(l.find("LEN"), 3,
              std::to_string(std::hypot(p.back().x - p.front().x, p.back().y - p.front().y)));
    all += (all.empty() ? "" : ", ") + l;
  }
  // An anchor away from zero shows whether a placed car gets it added.
  return parse_asset(R"({"frame": {"scale": 1}, "anchor": {"x": 100, "y": 200, "z": 50},
      "window": [-100, -100, 100, 100], "signals": [], "links": )" +
                     links + ", \"lanes\": [" + all + "]}");
}

// A junction at the origin. "in" arrives eastward; "east" goes straight on, "north" turns
// left, "south" turns right; "closed" is a group of blocked lanes.
DistrictAsset crossing(const std::string& links) {
  return district(
      {lane("in0", "in", 0, "[[-40, 1.5], [-5, 1.5]]"), lane("in1", "in", 1, "[[-40, 4.5], [-5, 4.5]]"),
       lane("in2", "in", 2, "[[-40, 7.5], [-5, 7.5]]"), lane("e0", "east", 0, "[[5, 1.5], [40, 1.5]]"),
       lane("e1", "east", 1, "[[5, 4.5], [40, 4.5]]"), lane("n0", "north", 0, "[[-1.5, 5], [-1.5, 40]]"),
       lane("n1", "north", 1, "[[-4.5, 5], [-4.5, 40]]"), lane("s0", "south", 0, "[[1.5, -5], [1.5, -40]]"),
       lane("c0", "closed", 0, "[[1.5, 5], [1.5, 40]]", "primary", true),
       lane("c1", "closed", 1, "[[4.5, 5], [4.5, 40]]", "primary", true)},
      links);
}

// Counts the onward groups of n cars that each make one choice. The cars differ only in the number
// they are built with, and a car with no way on counts as "none".
std::map<std::string, int> choices(const DistrictAsset& a, const std::string& from, int n) {
  const Junctions j(a);
  std::map<std::string, int> out;
  for (int k = 0; k < n; ++k) {
    VisibleCar car(static_cast<std::uint32_t>(k));
    const Lane* next = j._next_lane(car, *a.lane(from));
    ++out[next ? next->group : "none"];
  }
  return out;
}

TEST(TrafficJunctions, straight_on_weighs_three_times_a_left_turn) {
  const DistrictAsset a = crossing(R"({"in:f": {"out": ["east:f", "north:f"]}})");
  const auto n = choices(a, "in0", 8000);
  const double ratio = double(n.at("east:f")) / n.at("north:f");
  EXPECT_NEAR(ratio, 3.0, 0.25);
}

TEST(TrafficJunctions, turn_degrees_and_their_weights) {
  const DistrictAsset a = crossing(R"({"in:f": {"out": ["south:f"]}, "x": {"out": []}})");
  const Junctions j(a);
  VisibleCar car(1);
  ASSERT_EQ(j._next_lane(car, *a.lane("in0"))->id, "s0");
  EXPECT_NEAR(car.turn_deg, -90.0, 1e-9);  // right, the turn across oncoming traffic
  // Straight 3.0, left 1.0, right 0.45: right against straight is 0.45 / 3.45 of the draws.
  const DistrictAsset b = crossing(R"({"in:f": {"out": ["east:f", "south:f"]}})");
  const auto n = choices(b, "in0", 8000);
  EXPECT_NEAR(double(n.at("south:f")) / 8000, 0.45 / 3.45, 0.015);
}

TEST(TrafficJunctions, blocked_groups_and_empty_links_give_no_way_on) {
  // Closed and unknown groups drop out before the draw: with east beside closed, all 200 cars go
  // east instead of a share ending nowhere.
  struct Case {
    const char* links;
    std::string from;
    std::map<std::string, int> want;
  } cases[] = {
      {R"({"in:f": {"out": ["closed:f", "east:f"]}})", "in0", {{"east:f", 200}}},
      {R"({"in:f": {"out": ["closed:f"]}})", "in0", {{"none", 200}}},
      {R"({"in:f": {"out": []}})", "in0", {{"none", 200}}},
      {R"({"in:f": {"out": ["nowhere:f"]}})", "in0", {{"none", 200}}},
      {R"({})", "in0", {{"none", 200}}},
  };
  for (const Case& c : cases) EXPECT_EQ(choices(crossing(c.links), c.from, 200), c.want) << c.links;
}

TEST(TrafficJunctions, a_sink_keeps_a_twentieth_of_its_weight) {
  // North has a link entry without a way out, east has no entry, and only north is cut: 1.0 * 0.05
  // against 3.0, about 328 of 20000.
  const DistrictAsset a =
      crossing(R"({"in:f": {"out": ["east:f", "north:f"]}, "north:f": {"out": [], "exit": -2}})");
  const auto n = choices(a, "in0", 20000);
  EXPECT_NEAR(double(n.at("north:f")) / 20000, 0.05 / 3.05, 0.004);
}

TEST(TrafficJunctions, onward_lane_keeps_the_index_or_takes_the_nearest) {
  const DistrictAsset a = crossing(R"({"in:f": {"out": ["east:f"]}})");
  const Junctions j(a);
  // East has no index 2, so the car from in2 takes e1, the closest.
  struct Case {
    std::string from, to;
  } cases[] = {{"in0", "e0"}, {"in1", "e1"}, {"in2", "e1"}};
  for (const Case& c : cases) {
    VisibleCar car(3);
    EXPECT_EQ(j._next_lane(car, *a.lane(c.from))->id, c.to) << c.from;
  }
  EXPECT_EQ(j.groups().at("in:f").size(), 3u);
}

// Keeping left: a right turner on "x" (eastward, ending at (-5, 1.5)) meets the oncoming
// "o" (westward, ending at (5, -1.5)) and the departure "d" that leaves westward.
DistrictAsset yield_box() {
  // x, o and d meet in a box of 10 by 3 blocks around the origin, while far stays more than 70
  // blocks away from it.
  return district(
      {lane("x", "x", 0, "[[-45, 1.5], [-5, 1.5]]"), lane("o", "o", 0, "[[45, -1.5], [5, -1.5]]"),
       lane("d", "d", 0, "[[-5, -1.5], [-45, -1.5]]"), lane("far", "far", 0, "[[100, 50], [60, 50]]")},
      "{}");
}

TEST(TrafficJunctions, conflict_table_finds_opposing_lanes_within_the_family_radius) {
  const DistrictAsset a = yield_box();
  const Junctions j(a);
  ASSERT_NE(j.conflicts("x"), nullptr);
  EXPECT_EQ(j.conflicts("x")->approaches, std::vector<std::string>{"o"});
  EXPECT_EQ(j.conflicts("x")->departures, std::vector<std::string>{"d"});
  EXPECT_EQ(j.conflicts("far"), nullptr);
}

TEST(TrafficJunctions, yield_distances) {
  const DistrictAsset a = yield_box();
  const Junctions j(a);
  // Lanes are 40 long, so s = 30 is 10 before the end. A moving car is judged by speed and
  // distance, while a standing one blocks when it is in the mouth: 0.4 before the end does, 2
  // before does not. On the departure 8 blocks is the limit, and 8.0 itself is clear.
  struct Case {
    const char* what;
    std::string lane;
    double s, v;
    bool waits;
  } cases[] = {
      {"oncoming at 5 blocks/s 10 from its end (must keep 19)", "o", 30.0, 5.0, true},
      {"oncoming at 5 blocks/s 20 from its end", "o", 20.0, 5.0, false},
      {"oncoming stopped 2 before its end", "o", 38.0, 0.0, false},
      {"oncoming slow (0.5) near its end", "o", 37.0, 0.5, false},
      {"oncoming standing in the mouth", "o", 39.6, 0.0, true},
      {"a car still crossing on the departure", "d", 7.9, 3.0, true},
      {"a car clear of the box on the departure", "d", 8.0, 3.0, false},
  };
  VisibleCar me(1);
  me.sim = {"x", 35.0, 2.0};
  for (const Case& c : cases) {
    VisibleCar other(2);
    other.sim = {c.lane, c.s, c.v};
    const LaneQueues q{{"x", {&me}}, {c.lane, {&other}}};
    EXPECT_EQ(j._yield_blocks(me, *a.lane("x"), q), c.waits) << c.what;
  }
  EXPECT_FALSE(j._yield_blocks(me, *a.lane("far"), {{"o", {&me}}})) << "a lane without conflicts never waits";
}

TEST(TrafficJunctions, facing_right_turners_do_not_block_each_other_for_good) {
  // "o" turns right across "x" as well; both wait at their lines, 1 block before the end.
  const DistrictAsset a = yield_box();
  const Junctions j(a);
  VisibleCar x(1), o(2);
  x.sim = {"x", 39.0, 0.0};
  o.sim = {"o", 39.0, 0.0};
  // With both standing 1 block short, neither counts as coming; if they did, each would wait for
  // the other without end.
  const LaneQueues q{{"x", {&x}}, {"o", {&o}}};
  EXPECT_FALSE(j._yield_blocks(x, *a.lane("x"), q));
  EXPECT_FALSE(j._yield_blocks(o, *a.lane("o"), q));
  x.sim.v = 1.0;  // x moves first: o waits for it, x does not wait for o
  EXPECT_TRUE(j._yield_blocks(o, *a.lane("o"), q));
  EXPECT_FALSE(j._yield_blocks(x, *a.lane("x"), q));
}

DistrictAsset joins() {
  return district({lane("a", "a", 0, "[[-40, 0], [0, 0]]"), lane("b", "b", 0, "[[0.5, 0], [40, 0]]"),
                   lane("left", "left", 0, "[[6, 6], [6, 40]]"), lane("side", "side", 0, "[[4, 6], [40, 6]]"),
                   lane("skew", "skew", 0, "[[4, 6], [44, 6.6]]")},
                  "{}");
}

TEST(TrafficJunctions, corner_arcs) {
  const DistrictAsset a = joins();
  const Junctions j(a);
  // Returns the arc by value because the car ends with the call. swept is set even when no arc is
  // laid, so it marks the planning as done and not that an arc exists.
  const auto plan = [&](const std::string& to, double turn, double s = 20.0) {
    VisibleCar car(1);
    car.sim = {"a", s, 5.0};
    car.turn_deg = turn;
    j._plan_sweep(car, *a.lane("a"), *a.lane(to));
    EXPECT_TRUE(car.swept);
    return car.sweep;
  };
  EXPECT_FALSE(plan("b", 0.0)) << "a straight join whose lanes meet gets no arc";
  EXPECT_FALSE(plan("left", 90.0, 39.5)) << "too close to the end to begin an arc";

  const auto turn = plan("left", 90.0);
  ASSERT_TRUE(turn);
  EXPECT_DOUBLE_EQ(turn->back, 4.0);
  EXPECT_DOUBLE_EQ(turn->s0, 36.0);
  // fwd = min(max(4, 1.5 * gap + 2), 12, 0.8 * 34) with gap = |(6, 6)|.
  const double fwd = std::min(1.5 * std::hypot(6.0, 6.0) + 2.0, 12.0);
  // The gap of 8.49 gives 14.7, above the cap of 12, so the arc is 4 + 12 = 16 long.
  EXPECT_DOUBLE_EQ(turn->L, 4.0 + fwd);
  EXPECT_NEAR(turn->p1.x, 6.0, 1e-9) << "the apex where both lanes' tangents meet";
  EXPECT_NEAR(turn->p1.y, 0.0, 1e-9);

  // The ends lie 4 back on a, at (-4, 0), and 12 along side, at (16, 6). Parallel tangents have no
  // meeting point, so the control point falls back to the middle, (6, 3).
  const glm::dvec2 mid_side = (glm::dvec2(-4, 0) + glm::dvec2(16, 6)) * 0.5;
  const auto side = plan("side", 0.0);  // parallel tangents
  ASSERT_TRUE(side);
  EXPECT_NEAR(glm::distance(side->p1, mid_side), 0.0, 1e-9);
  // Skew climbs 0.6 in 40, so its line crosses a's near x = -396. An apex there would throw the
  // arc far off the road; the middle is taken again.
  const auto skew = plan("skew", 0.86);  // the tangents meet far beyond 3 L
  ASSERT_TRUE(skew);
  EXPECT_NEAR(glm::distance(skew->p1, (skew->p0 + skew->p2) * 0.5), 0.0, 1e-9);
}

TEST(TrafficJunctions, a_car_on_its_arc_moves_continuously_across_the_lane_change) {
  const DistrictAsset a = joins();
  const Junctions j(a);
  VisibleCar car(1);
  car.sim = {"a", 20.0, 5.0};
  car.turn_deg = 90.0;
  j._plan_sweep(car, *a.lane("a"), *a.lane("left"));
  car.sim.s = 40.0;
  // 40 - 36 on the old lane and 4 + 0 on the new one are the same point of the arc, which is why
  // neither place nor heading jumps.
  EXPECT_EQ(j._sweep_u(car), 4.0);
  j._place(car, *a.lane("a"));
  const glm::dvec2 before = car.local;
  const double h_before = car.heading_deg;
  car.sim = {"left", 0.0, 5.0};
  EXPECT_EQ(j._sweep_u(car), 4.0);
  j._place(car, *a.lane("left"));
  EXPECT_NEAR(glm::distance(before, car.local), 0.0, 1e-9);
  EXPECT_NEAR(car.heading_deg, h_before, 1e-9);

  car.sim.s = 30.0;  // past the arc: it ends and the car is back on the polyline
  j._place(car, *a.lane("left"));
  EXPECT_FALSE(car.sweep);
  EXPECT_NEAR(car.local.x, 6.0, 1e-9);
  EXPECT_NEAR(car.local.y, 36.0, 1e-9);
  EXPECT_NEAR(car.heading_deg, 0.0, 1e-9) << "northward is engine heading 0";

  car.sim = {"a", 20.0, 5.0};
  j._plan_sweep(car, *a.lane("a"), *a.lane("left"));
  car.sim.s = 10.0;
  EXPECT_FALSE(j._sweep_u(car)) << "before the arc begins";
  car.sim.lane = "b";
  EXPECT_FALSE(j._sweep_u(car));
  EXPECT_FALSE(car.swept) << "a car on neither lane loses its arc";
}

TEST(TrafficJunctions, placing_glides_straight_on_past_the_lane_end_and_adds_the_anchor) {
  const DistrictAsset a = joins();
  const Junctions j(a);
  VisibleCar car(1);
  car.np = engine::NodePath("car");
  car.sim = {"a", 43.0, 5.0};
  // 3 beyond the 40 of the lane: lane_point alone would stop at the last vertex, so the car is
  // carried on along the last heading. Engine heading is the lane's angle less 90 degrees, which
  // turns east into -90.
  j._place(car, *a.lane("a"));
  EXPECT_NEAR(car.local.x, 3.0, 1e-9);
  EXPECT_NEAR(car.heading_deg, -90.0, 1e-9) << "eastward";
  // 100 from the anchor plus 3; the node's position is in floats, hence the wider tolerance.
  EXPECT_NEAR(car.np.get_pos().x, 103.0f, 1e-4);
  EXPECT_NEAR(car.np.get_pos().y, 200.0f, 1e-4);
  EXPECT_NEAR(car.np.get_pos().z, 50.0f, 1e-4);
}

}  // namespace
}  // namespace qorvale
