/*
 * Turns district JSON into lanes, links, signal plans and furniture, then works out where a
 * distance along a lane lies, what a signal group shows and how a car moves on. Parsing stops at
 * the first bad value, so the later functions lean on what it has checked: two or more points per
 * lane and a cycle above zero. For each step, step_car takes the nearer of the leader and a held
 * stop line as its gap, gets an acceleration from idm_accel, then updates speed and position.
 * Between calls the moving state lives only in the caller's Car.
 */
#include "game/living/traffic_core.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "util/fs.h"
#include "util/json.h"
#include "util/pymath.h"

namespace qorvale {

namespace {

using util::Json;

// Being noreturn lets id_text end on a call to it without a return value.
[[noreturn]] void bad(const std::string& what) { throw TrafficAssetError(what); }

// Returns a reference into obj, so the parsed document must outlive its use. A non-object gives
// the same missing-key error.
const Json& need(const Json& obj, const char* key, const std::string& where) {
  if (!obj.is_object() || !obj.contains(key)) bad(where + ": missing key '" + key + "'");
  return obj[key];
}

// The finite check matters to later range checks: a NaN compares false with everything, so it
// would slip past tests such as "<= 0.0".
double number(const Json& v, const std::string& where) {
  if (!v.is_number()) bad(where + " is not a number");
  const double x = v.get<double>();
  if (!std::isfinite(x)) bad(where + " is not finite");
  return x;
}

double number_at(const Json& obj, const char* key, const std::string& where) {
  return number(need(obj, key, where), where + "." + key);
}

// Numbers read as util::dumps writes them (3 is "3", 3.0 is "3.0"), strings raw: these texts
// feed seeds, group keys and reports.
std::string id_text(const Json& v, const std::string& where) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return util::dumps(v);
  bad(where + " is neither text nor a number");
}

LanePoint2 point(const Json& v, const std::string& where) {
  if (!v.is_array() || v.size() < 2) bad(where + " is not an [x, y] pair");
  return {number(v[0], where + "[0]"), number(v[1], where + "[1]")};
}

// Errors name the lane by its index until the id is read, and by the id after that.
Lane parse_lane(const Json& j, std::size_t k) {
  const std::string where = "lanes[" + std::to_string(k) + "]";
  Lane lane;
  lane.id = id_text(need(j, "id", where), where + ".id");
  const std::string named = "lane " + lane.id;
  lane.edge = id_text(need(j, "edge", named), named + ".edge");
  lane.dir = id_text(need(j, "dir", named), named + ".dir");
  lane.group = lane.edge + ":" + lane.dir;
  const double i = number_at(j, "i", named);
  // Read as a double first, so 2.0 passes and 2.5 is refused before the cast could cut it to 2.
  if (i != std::floor(i)) bad(named + ".i is not a whole number");
  lane.i = static_cast<long long>(i);
  const Json& poly = need(j, "poly", named);
  if (!poly.is_array() || poly.size() < 2) bad(named + ".poly needs at least two points");
  for (std::size_t n = 0; n < poly.size(); ++n)
    lane.poly.push_back(point(poly[n], named + ".poly[" + std::to_string(n) + "]"));
  lane.len = number_at(j, "len", named);
  if (lane.len < 0.0) bad(named + ".len is negative");
  lane.v0 = number_at(j, "v0", named);
  const Json& cls = need(j, "class", named);
  if (!cls.is_string()) bad(named + ".class is not text");
  lane.cls = cls.get<std::string>();
  // The two optional keys are lenient: a name that is not text stays unset, and a blocked that is
  // not a boolean counts as false.
  if (j.contains("name") && j["name"].is_string()) lane.name = j["name"].get<std::string>();
  lane.blocked = j.contains("blocked") && j["blocked"].is_boolean() && j["blocked"].get<bool>();
  // One entry per vertex, measured from poly and not from the file's len: points (0,0), (3,4),
  // (3,10) give 0, 5, 11. lane_point indexes poly and cum together, so they must stay the same
  // size.
  lane.cum.push_back(0.0);
  for (std::size_t n = 1; n < lane.poly.size(); ++n) {
    const double dx = lane.poly[n].x - lane.poly[n - 1].x, dy = lane.poly[n].y - lane.poly[n - 1].y;
    lane.cum.push_back(lane.cum.back() + std::hypot(dx, dy));
  }
  return lane;
}

SignalPlan parse_plan(const Json& j, std::size_t k) {
  std::string where = "signals[" + std::to_string(k) + "]";
  SignalPlan plan;
  plan.node = id_text(need(j, "node", where), where + ".node");
  where = "signal " + plan.node;
  // A cycle that is not a positive finite number would divide the timeline by zero.
  plan.cycle = number_at(j, "cycle", where);
  if (plan.cycle <= 0.0) bad(where + ".cycle must be above 0");
  plan.offset = number_at(j, "offset", where);
  const std::pair<const char*, double*> times[] = {{"green_a", &plan.green_a},
                                                   {"green_b", &plan.green_b},
                                                   {"yellow", &plan.yellow},
                                                   {"allred", &plan.allred}};
  // Zero is allowed and just drops that phase; a negative time would put the phase ends in
  // group_state out of order.
  for (const auto& [key, field] : times) {
    *field = number_at(j, key, where);
    if (*field < 0.0) bad(where + "." + key + " is negative");
  }
  const Json& approaches = need(j, "approaches", where);
  if (!approaches.is_array()) bad(where + ".approaches is not an array");
  for (std::size_t n = 0; n < approaches.size(); ++n) {
    const std::string aw = where + ".approaches[" + std::to_string(n) + "]";
    const Json& a = approaches[n];
    Approach ap;
    const Json& group = need(a, "group", aw);
    if (!group.is_string()) bad(aw + ".group is not text");
    ap.group = group.get<std::string>();
    const Json& lanes = need(a, "lanes", aw);
    if (!lanes.is_array()) bad(aw + ".lanes is not an array");
    // These ids, like those in a link's out list, are not matched against the lanes here;
    // DistrictAsset::lane gives null for one it does not know.
    for (const Json& id : lanes) ap.lanes.push_back(id_text(id, aw + ".lanes"));
    ap.back = number_at(a, "back", aw);
    ap.stop = point(need(a, "stop", aw), aw + ".stop");
    plan.approaches.push_back(std::move(ap));
  }
  return plan;
}

}  // namespace

DistrictAsset parse_asset(const std::string& text) {
  Json j;
  try {
    j = util::loads(text);
  } catch (const util::JsonError& e) {
    bad(std::string("not JSON: ") + e.what());
  }
  if (!j.is_object()) bad("the top level is not an object");
  DistrictAsset asset;
  asset.scale = number_at(need(j, "frame", "frame"), "scale", "frame");
  if (asset.scale <= 0.0) bad("frame.scale must be above 0");
  const Json& anchor = need(j, "anchor", "top level");
  asset.anchor = {number_at(anchor, "x", "anchor"), number_at(anchor, "y", "anchor"),
                  number_at(anchor, "z", "anchor")};
  const Json& window = need(j, "window", "top level");
  if (!window.is_array() || window.size() != 4) bad("window is not 4 numbers");
  for (std::size_t n = 0; n < 4; ++n)
    asset.window[n] = number(window[n], "window[" + std::to_string(n) + "]");
  if (asset.window[0] > asset.window[2] || asset.window[1] > asset.window[3])
    bad("window corners are out of order");

  const Json& lanes = need(j, "lanes", "top level");
  if (!lanes.is_array()) bad("lanes is not an array");
  for (std::size_t k = 0; k < lanes.size(); ++k) {
    asset.lanes.push_back(parse_lane(lanes[k], k));
    // The map holds indexes, not pointers, because the vector moves its lanes as it grows. Ids are
    // compared as text, so 3 and "3" count as the same lane.
    if (!asset.lane_map.emplace(asset.lanes.back().id, k).second)
      bad("lane " + asset.lanes.back().id + " twice");
  }

  const Json& links = need(j, "links", "top level");
  if (!links.is_object()) bad("links is not an object");
  for (const auto& [key, value] : links.items()) {
    const std::string where = "links." + key;
    Link link;
    const Json& out = need(value, "out", where);
    if (!out.is_array()) bad(where + ".out is not an array");
    for (const Json& g : out) link.out.push_back(id_text(g, where + ".out"));
    if (value.contains("exit")) link.exit = number(value["exit"], where + ".exit");
    asset.links.emplace(key, std::move(link));
  }

  const Json& signals = need(j, "signals", "top level");
  if (!signals.is_array()) bad("signals is not an array");
  for (std::size_t k = 0; k < signals.size(); ++k) asset.signals.push_back(parse_plan(signals[k], k));

  if (j.contains("furniture")) {
    const Json& furniture = j["furniture"];
    if (!furniture.is_object()) bad("furniture is not an object");
    for (const auto& [name, sites] : furniture.items()) {
      const std::string where = "furniture." + name;
      if (!sites.is_array()) bad(where + " is not an array");
      std::vector<FurnitureSite> placed;
      for (const Json& s : sites)
        placed.push_back({number_at(s, "x", where), number_at(s, "y", where), number_at(s, "h", where)});
      asset.furniture.emplace_back(name, std::move(placed));
    }
  }
  return asset;
}

DistrictAsset load_asset(const std::filesystem::path& path) {
  std::string text;
  try {
    // Only the read sits in the try block, so errors from parse_asset keep their own message.
    text = util::read_text(path);
  } catch (const std::exception& e) {
    bad(std::string("cannot read: ") + e.what());
  }
  return parse_asset(text);
}

// Values follow the field order a, b, bmax, s0, T. Accelerations and the standing gap grow with
// scale, but T is in seconds and does not: scale 2 gives a = 5, s0 = 4, T = 1.1.
IdmParams params(double scale) { return {2.5 * scale, 2.0 * scale, 4.5 * scale, 2.0 * scale, 1.1}; }

// Distances off either end clamp to the first or last point. With cum 0, 10, 30, s = 15 falls in
// segment 1 at t = 0.25; s = 10 stays in segment 0, so a vertex takes the heading of the segment
// leading into it.
LanePoint lane_point(const Lane& lane, double s) {
  const std::size_t segments = lane.poly.size() - 1;
  std::size_t k = 0;  // segment k runs from vertex k to k + 1
  if (s <= 0.0) {
    k = 0;
  } else if (s >= lane.cum.back()) {
    k = segments - 1;
  } else {
    while (k + 1 < segments && lane.cum[k + 1] < s) ++k;
  }
  const LanePoint2 a = lane.poly[k], b = lane.poly[k + 1];
  const double seg = lane.cum[k + 1] - lane.cum[k];
  // Repeated points make a segment of zero length, which would divide by zero.
  const double t = seg > 0.0 ? std::clamp((s - lane.cum[k]) / seg, 0.0, 1.0) : 0.0;
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, std::atan2(b.y - a.y, b.x - a.x)};
}

// Group "A" goes first and any other name gets the second phase. With green_a 20, yellow 3, allred
// 2 and green_b 15, A is green to 20 and yellow to 23; the other is red to 25, green to 40 and
// yellow to 43. Whatever is left of the cycle is red for both.
char group_state(const SignalPlan& plan, const std::string& group, double t) {
  const double local = util::fmod_py(t + plan.offset, plan.cycle);
  const double m1 = plan.green_a, m2 = m1 + plan.yellow, m3 = m2 + plan.allred, m4 = m3 + plan.green_b,
               m5 = m4 + plan.yellow;
  if (group == "A") return local < m1 ? GREEN : local < m2 ? YELLOW : RED;
  if (local < m3) return RED;
  return local < m4 ? GREEN : local < m5 ? YELLOW : RED;
}

char approach_state(const SignalPlan& plan, const Approach& approach, double t) {
  return group_state(plan, approach.group, t);
}

// At scale 1, v = v0 = 10, closing 0 and gap 26 give s_star = 2 + 11 = 13, q = 0.5 and an
// acceleration of -0.625. The inner max keeps the wanted gap at s0 or more when the leader pulls
// away; the floors on v0 and gap avoid dividing by zero, and an overlap brakes hard.
double idm_accel(double v, double v0, double gap, double closing, const IdmParams& p) {
  const double r = v / std::max(v0, 0.1);
  const double s_star = p.s0 + std::max(0.0, v * p.T + v * closing / (2.0 * std::sqrt(p.a * p.b)));
  const double q = s_star / std::max(gap, 0.05);
  return p.a * (1.0 - r * r * r * r - q * q);
}

// Allows braking at 1.4 times the comfortable b: at scale 1, a speed of 10 needs 100 / 5.6, about
// 17.9 blocks.
bool can_stop(double v, double dist, const IdmParams& p) {
  if (dist <= 0.0) return false;
  return v * v <= 2.0 * (1.4 * p.b) * dist;
}

double step_car(Car& car, double dt, const IdmParams& p, double v0, std::optional<double> stop_s, char light,
                std::optional<double> lead_gap, double lead_v) {
  std::optional<double> gap = lead_gap;
  double closing = car.v - lead_v;
  if (stop_s) {
    const double d = *stop_s - car.s;
    if (light == GREEN) {
      // A car up to half a block past the line still answers to it; farther on, the line is
      // ignored.
      car.committed = false;
    } else if (d > -0.5) {
      bool hold = true;
      if (light == YELLOW) {
        // Measured to s0 short of the line, where the car-following law comes to rest. At scale 1,
        // v = 10 and d = 15 leave 13 blocks, too few, so the car commits and later yellow steps do
        // not change its mind.
        if (!car.committed && !can_stop(car.v, d - p.s0, p)) car.committed = true;
        hold = !car.committed;
      }
      // The line acts as a standing leader, hence closing at the car's full speed, but only when
      // it is nearer than the real one.
      if (hold && (!gap || d < *gap)) {
        gap = d;
        closing = car.v;
      }
    }
  }
  double acc;
  if (!gap) {
    const double r = car.v / std::max(v0, 0.1);
    acc = p.a * (1.0 - r * r * r * r);
  } else {
    acc = idm_accel(car.v, v0, *gap, closing, p);
  }
  // Braking is capped at bmax, since a tiny gap makes the raw value huge.
  acc = std::clamp(acc, -p.bmax, p.a);
  // Speed is updated before position and floored at zero, so a car never rolls backwards. The
  // returned value is from before that floor and can be negative for a standing car.
  car.v = std::max(0.0, car.v + acc * dt);
  car.s += car.v * dt;
  return acc;
}

}  // namespace qorvale
