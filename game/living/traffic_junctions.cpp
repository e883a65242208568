// Junction decisions: route choice by road class and turn, yielding of right turners, corner
// arcs and the placing of car nodes.

#include <algorithm>
#include <cmath>

#include "game/living/traffic.h"
#include "util/pymath.h"

namespace qorvale {

namespace {

// Brings an angle difference into [-180, 180), so 190 becomes 370 mod 360 = 10, less 180 = -170.
double wrap_deg(double d) { return util::fmod_py(d + 180.0, 360.0) - 180.0; }

double dist(double ax, double ay, double bx, double by) { return std::hypot(ax - bx, ay - by); }

}  // namespace

// Precomputes all that depends on the map alone: lanes by group, and for each lane the other lanes
// it may conflict with. The groups hold pointers into asset.lanes, so that list must stay in place
// for as long as this object is used.
Junctions::Junctions(const DistrictAsset& asset) : _asset(asset) {
  for (const Lane& lane : asset.lanes) _groups[lane.group].push_back(&lane);
  // Sorting by lane index makes front() the lowest index, which _next_lane relies on. Lanes with
  // equal indices keep their asset order.
  for (auto& [key, lanes] : _groups)
    std::stable_sort(lanes.begin(), lanes.end(), [](const Lane* a, const Lane* b) { return a->i < b->i; });

  struct Ends {
    LanePoint start, end;
  };
  // End points are computed once per lane, because the loop below compares every lane with every
  // other one.
  std::vector<Ends> ends;
  ends.reserve(asset.lanes.size());
  for (const Lane& lane : asset.lanes) ends.push_back({lane_point(lane, 0.0), lane_point(lane, lane.len)});
  // Everything is measured from the end of lane x, where a car would wait: opposing lanes that end
  // nearby are approaches, opposing lanes that start nearby are departures.
  for (std::size_t x = 0; x < asset.lanes.size(); ++x) {
    Conflicts c;
    const LanePoint& xe = ends[x].end;
    for (std::size_t o = 0; o < asset.lanes.size(); ++o) {
      if (o == x) continue;
      const LanePoint& oe = ends[o].end;
      const LanePoint& os = ends[o].start;
      // Headings more than 120 degrees apart: the cosine of the difference below -0.5.
      if (dist(oe.x, oe.y, xe.x, xe.y) < YIELD_FAMILY_R && std::cos(oe.heading - xe.heading) < -0.5)
        c.approaches.push_back(asset.lanes[o].id);
      if (dist(os.x, os.y, xe.x, xe.y) < YIELD_FAMILY_R && std::cos(os.heading - xe.heading) < -0.5)
        c.departures.push_back(asset.lanes[o].id);
    }
    // Lanes without conflicts get no entry, so a null from conflicts() means there is nothing to
    // yield to.
    if (!c.approaches.empty() || !c.departures.empty()) _conflicts.emplace(asset.lanes[x].id, std::move(c));
  }
}

const Junctions::Conflicts* Junctions::conflicts(const std::string& lane_id) const {
  const auto it = _conflicts.find(lane_id);
  return it == _conflicts.end() ? nullptr : &it->second;
}

// Draws the next group at random by weight, then picks a lane in it. On success it also stores the
// turn angle in the car, which _plan_sweep reads later. It returns null, with no random number
// drawn, when no outgoing group has an open lane.
const Lane* Junctions::_next_lane(VisibleCar& car, const Lane& lane) const {
  const auto link = _asset.links.find(lane.group);
  if (link == _asset.links.end() || link->second.out.empty()) return nullptr;
  const double incoming = lane_point(lane, lane.len).heading;
  struct Candidate {
    std::vector<const Lane*> open;
    double weight, turn;
  };
  std::vector<Candidate> candidates;
  double total = 0.0;
  for (const std::string& key : link->second.out) {
    const auto g = _groups.find(key);
    if (g == _groups.end() || g->second.empty()) continue;
    std::vector<const Lane*> open;
    for (const Lane* l : g->second)
      if (!l->blocked) open.push_back(l);
    if (open.empty()) continue;
    // Positive angles are left turns. An incoming heading of -170 and an outgoing one of 170
    // differ by 340, which wraps to -20, a slight right.
    const double d = wrap_deg((lane_point(*open.front(), 0.0).heading - incoming) * DEG_PER_RAD);
    const double turn_w = std::abs(d) <= TURN_STRAIGHT_DEG ? TURN_W[0] : d > 0.0 ? TURN_W[1] : TURN_W[2];
    double w = util::number_for(CLASS_WEIGHT, g->second.front()->cls, CLASS_WEIGHT_OTHER) * turn_w;
    const auto own = _asset.links.find(key);
    if (own != _asset.links.end() && own->second.exit < 0.0) w *= SINK_W;
    candidates.push_back({std::move(open), w, d});
    total += w;
  }
  if (candidates.empty()) return nullptr;
  // Weighted draw: with weights 3 and 1, r = 3.5 drops to 0.5 and then to -0.5, so the second
  // candidate wins. The last candidate is preset in case rounding leaves r just above zero.
  double r = car.rng.uniform(0.0, total);
  const Candidate* chosen = &candidates.back();
  for (const Candidate& c : candidates) {
    r -= c.weight;
    if (r <= 0.0) {
      chosen = &c;
      break;
    }
  }
  car.turn_deg = chosen->turn;
  for (const Lane* l : chosen->open)
    if (l->i == lane.i) return l;
  // The same lane index is not open, so the index is clamped to a position in the open list: index
  // 2 with two open lanes takes the second.
  const auto k = std::min<std::size_t>(static_cast<std::size_t>(std::max<long long>(lane.i, 0)),
                                       chosen->open.size() - 1);
  return chosen->open[k];
}

bool Junctions::_yield_blocks(const VisibleCar&, const Lane& lane, const LaneQueues& queues) const {
  const Conflicts* c = conflicts(lane.id);
  if (!c) return false;
  for (const std::string& id : c->approaches) {
    const auto q = queues.find(id);
    if (q == queues.end()) continue;
    const Lane* other = _asset.lane(id);
    for (const VisibleCar* o : q->second) {
      // A car within 0.5 of its lane end, or past it, blocks even when standing. Farther back it
      // blocks only while moving, and only if its distance is less than what it covers in
      // YIELD_GAP_T plus a base margin.
      const double to_end = other->len - o->sim.s;
      if (to_end < 0.5) return true;
      if (o->sim.v > YIELD_MOVING && to_end < o->sim.v * YIELD_GAP_T + YIELD_GAP_BASE) return true;
    }
  }
  for (const std::string& id : c->departures) {
    const auto q = queues.find(id);
    if (q == queues.end()) continue;
    // A car that has just entered the departing lane still counts as being in the junction.
    for (const VisibleCar* o : q->second)
      if (o->sim.s < YIELD_BOX_CLEAR) return true;
  }
  return false;
}

// Plans a quadratic curve from the end of one lane into the next. It needs the turn angle from
// _next_lane. The swept flag is set even when no curve results, and _place then simply follows the
// lane.
void Junctions::_plan_sweep(VisibleCar& car, const Lane& lane, const Lane& next) const {
  car.swept = true;
  car.sweep.reset();
  const LanePoint end = lane_point(lane, lane.len), start = lane_point(next, 0.0);
  const double gap = dist(end.x, end.y, start.x, start.y);
  if (std::abs(car.turn_deg) < SWEEP_MIN_DEG && gap < 1.5) return;
  // The curve must begin ahead of the car. On a lane of length 20 with the car at 17, limit is
  // 2.7, so the curve starts at 17.3.
  const double limit = lane.len - car.sim.s - 0.3;
  if (limit < 0.5) return;
  const double back = std::min({4.0, 0.4 * lane.len, limit});
  const double fwd = std::min({std::max(4.0, 1.5 * gap + 2.0), SWEEP_MAX_LEN, 0.8 * next.len});
  Sweep sw;
  sw.lane0 = lane.id;
  sw.lane1 = next.id;
  sw.s0 = lane.len - back;
  sw.back = back;
  sw.L = back + fwd;
  const LanePoint a = lane_point(lane, sw.s0), b = lane_point(next, fwd);
  sw.p0 = {a.x, a.y};
  sw.p2 = {b.x, b.y};
  const glm::dvec2 d0{std::cos(a.heading), std::sin(a.heading)}, d2{std::cos(b.heading), std::sin(b.heading)};
  // The midpoint as control point gives a straight line, kept when the two headings are parallel
  // or their crossing is unusable.
  sw.p1 = (sw.p0 + sw.p2) * 0.5;
  const double den = d0.x * d2.y - d0.y * d2.x;
  if (std::abs(den) > 1e-6) {
    const glm::dvec2 D = sw.p2 - sw.p0;
    // Solves p0 + ta * d0 + tb * d2 = p2. Both distances must be positive, so that the corner lies
    // ahead of the start and behind the end. With d0 = (1, 0), d2 = (0, 1) and D = (4, 4), both
    // are 4.
    const double ta = (D.x * d2.y - D.y * d2.x) / den;
    const double tb = (d0.x * D.y - d0.y * D.x) / den;
    if (ta > 0.2 && ta < 3.0 * sw.L && tb > 0.2 && tb < 3.0 * sw.L) sw.p1 = sw.p0 + ta * d0;
  }
  car.sweep = std::move(sw);
}

// Converts the lane position into distance along the curve. The value is continuous across the
// lane change, as both formulas give sw.back at the joint. A car on any third lane loses its
// curve.
std::optional<double> Junctions::_sweep_u(VisibleCar& car) const {
  if (!car.swept || !car.sweep) return std::nullopt;
  const Sweep& sw = *car.sweep;
  if (car.sim.lane == sw.lane0) {
    const double u = car.sim.s - sw.s0;
    if (u < 0.0) return std::nullopt;
    return u;
  }
  if (car.sim.lane == sw.lane1) return sw.back + car.sim.s;
  car.swept = false;
  car.sweep.reset();
  return std::nullopt;
}

void Junctions::_place(VisibleCar& car, const Lane& lane) const {
  const double ax = _asset.anchor[0], ay = _asset.anchor[1], az = _asset.anchor[2];
  if (const auto u = _sweep_u(car)) {
    const Sweep& sw = *car.sweep;
    // The curve is finished, so it is dropped and the same call goes on to place the car on its
    // lane.
    if (*u >= sw.L) {
      car.swept = false;
      car.sweep.reset();
    } else {
      const double t = *u / sw.L;
      const glm::dvec2 pos = (1 - t) * (1 - t) * sw.p0 + 2 * (1 - t) * t * sw.p1 + t * t * sw.p2;
      const glm::dvec2 dir = 2 * (1 - t) * (sw.p1 - sw.p0) + 2 * t * (sw.p2 - sw.p1);
      car.local = pos;
      if (car.np) car.np.set_pos(float(pos.x + ax), float(pos.y + ay), float(az));
      // A vanishing derivative has no direction, so the previous heading stays.
      if (glm::dot(dir, dir) > 1e-9) {
        car.heading_deg = std::atan2(-dir.x, dir.y) * DEG_PER_RAD;
        if (car.np) car.np.set_h(float(car.heading_deg));
      }
      return;
    }
  }
  double x, y, heading;
  // A car past the lane end is carried straight on along the final heading.
  if (car.sim.s > lane.len) {
    const LanePoint e = lane_point(lane, lane.len);
    const double over = car.sim.s - lane.len;
    x = e.x + std::cos(e.heading) * over;
    y = e.y + std::sin(e.heading) * over;
    heading = e.heading;
  } else {
    const LanePoint q = lane_point(lane, car.sim.s);
    x = q.x;
    y = q.y;
    heading = q.heading;
  }
  car.local = {x, y};
  // The template's +Y axis along the travel direction (cos, sin): heading atan2(-dx, dy).
  car.heading_deg = std::atan2(-std::cos(heading), std::sin(heading)) * DEG_PER_RAD;
  if (car.np) {
    car.np.set_pos(float(x + ax), float(y + ay), float(az));
    car.np.set_h(float(car.heading_deg));
  }
}

}  // namespace qorvale
