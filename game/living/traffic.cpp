/*
 * Runs the cars around the player. The constructor loads the world's road asset and vehicle
 * manifest, then derives stop lines, spawnable lanes and the two fleets. After that update() moves
 * the clock on, tries at most one spawn, sorts the cars into lane queues and takes each through
 * route, leader, signal, speed step and lane change. Cars leave by a fade or by being marked
 * dropped, and the list is swept only after the pass. Lane geometry and the window are in local
 * coordinates; adding the anchor gives world ones. Odd events are merged into incidents, which
 * cleanup() writes out.
 */
#include "game/living/traffic.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <tuple>

#include "engine/audio/sound.h"
#include "game/world/config_living.h"
#include "util/console.h"
#include "util/crc32.h"
#include "util/fs.h"
#include "util/localtime.h"
#include "util/pymath.h"

namespace qorvale {

namespace fs = std::filesystem;

namespace {

// Takes each weight off `r` until nothing is left: with weights 3 and 1, r = 3.5 leaves 0.5 and
// then -0.5, so the second entry wins. The list must not be empty, because the fallback for
// rounding at the top of the range is its last entry.
template <class Entry>
const Entry& pick_weighted(const std::vector<Entry>& entries, double r) {
  for (const Entry& e : entries) {
    r -= e.weight;
    if (r <= 0.0) return e;
  }
  return entries.back();
}

}  // namespace

TrafficManager::TrafficManager(TrafficPeers peers)
    : budget(TRAFFIC_MAX),
      world_rng(util::crc32(peers.world_name)),
      _peers(std::move(peers)),
      _snd_rng(util::crc32(_peers.world_name + ":snd")) {
  root = _peers.scene_root.is_empty() ? engine::NodePath("traffic")
                                      : _peers.scene_root.attach_new_node("traffic");
  const auto row = DISTRICT_ASSETS.find(_peers.world_name);
  if (row == DISTRICT_ASSETS.end()) return;
  const fs::path path = _peers.root / row->second;
  // The error code keeps the file tests from throwing; a path that cannot be examined counts as
  // missing.
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return;
  const fs::path manifest = _peers.root / "assets" / "vehicles" / "manifest.json";
  if (!fs::is_regular_file(manifest, ec)) {
    util::say("[traffic] assets/vehicles missing — traffic off");
    return;
  }
  try {
    asset = load_asset(path);
  } catch (const TrafficAssetError& e) {
    util::say(fmt::format("[traffic] bad district asset {}: {}", util::path_text(path), e.what()));
    return;
  }
  try {
    _vehicles = load_vehicle_manifest(manifest);
  } catch (const std::exception& e) {
    util::say(fmt::format("[traffic] bad vehicle manifest {}: {}", util::path_text(manifest), e.what()));
    // The asset loaded well, but without vehicles it is dropped, so this exit leaves the same
    // state as the earlier ones.
    asset.reset();
    return;
  }
  anchor = asset->anchor;
  window = asset->window;
  p = params(asset->scale);
  brake_light = 0.5 * p.b;
  brake_hard = 1.3 * p.b;
  junctions = std::make_unique<Junctions>(*asset);

  // The stop line lies `back` before the lane's end but never below 1: a lane of 40 with a back of
  // 6 stops at 34, one of 5 at 1. A lane named twice keeps its last approach. The entries point
  // into the asset, so it has to stay in place as long as they are used.
  for (const SignalPlan& plan : asset->signals)
    for (const Approach& ap : plan.approaches)
      for (const std::string& id : ap.lanes)
        if (const Lane* lane = asset->lane(id))
          lane_signals.insert_or_assign(id, LaneSignal{&plan, ap.group, std::max(1.0, lane->len - ap.back)});

  // The minimum of 12 leaves _spawn_one a real range, since it keeps 4 clear at both ends: a lane
  // of 12 gives 4 to 8. A group without a link counts as exit 0 and passes; a negative exit rules
  // the lane out.
  for (const Lane& lane : asset->lanes) {
    const auto link = asset->links.find(lane.group);
    const double exit = link == asset->links.end() ? 0.0 : link->second.exit;
    if (!lane.blocked && lane.len >= 12.0 && exit >= 0.0) spawnable.push_back(&lane);
  }

  // A kind with a day weight keeps it at night, and NIGHT_WEIGHTS is consulted only for kinds
  // without one. The night fleet is therefore the day fleet plus the night-only kinds.
  for (const auto& [name, rec] : _vehicles.records) {
    const double day = util::number_for(SPAWN_WEIGHTS, rec.kind, 0.0);
    const double nightw = day > 0.0 ? day : util::number_for(NIGHT_WEIGHTS, rec.kind, 0.0);
    if (day > 0.0) day_fleet.push_back({name, day, rec.length, rec.kind});
    if (nightw > 0.0) night_fleet.push_back({name, nightw, rec.length, rec.kind});
  }

  _build_heads();
  _build_furniture();
}

// Does not call cleanup(), so destroying the manager writes no incident report.
TrafficManager::~TrafficManager() = default;

// Switching off hides the cars but keeps them. update() returns before it advances `t`, so cars
// and signals resume where they stood.
void TrafficManager::set_enabled(bool on) {
  enabled = on;
  if (!root) return;
  if (on) {
    root.show();
  } else {
    root.hide();
  }
}

// Zero or less switches traffic off and leaves the old budget untouched; a positive number also
// switches it back on.
void TrafficManager::set_budget(long long n) {
  if (n <= 0) {
    set_enabled(false);
    return;
  }
  budget = n;
  set_enabled(true);
}

// Chooses among lanes with at least one polyline vertex within TRAFFIC_RING, weighted by length,
// so a lane of 100 comes up twice as often as one of 50. Null when no lane is near.
const Lane* TrafficManager::_pick_lane(double lx, double ly) {
  std::vector<const Lane*> candidates;
  double total = 0.0;
  for (const Lane* lane : spawnable) {
    const bool near = std::any_of(lane->poly.begin(), lane->poly.end(), [&](const LanePoint2& v) {
      return std::hypot(v.x - lx, v.y - ly) <= TRAFFIC_RING;
    });
    if (!near) continue;
    candidates.push_back(lane);
    total += lane->len;
  }
  if (candidates.empty()) return nullptr;
  double r = world_rng.uniform(0.0, total);
  for (const Lane* lane : candidates) {
    r -= lane->len;
    if (r <= 0.0) return lane;
  }
  return candidates.back();
}

// `s` is a car's front and s - length its rear. Two cars clash when either would be closer than
// `pad` behind the other: with lengths of 4 and a pad of 2, a car at 10 is blocked by one at 14,
// but not by one at 16. Fading cars still count, dropped ones do not.
bool TrafficManager::_entry_blocked(const std::string& lane, double s, const VisibleCar* car, double length,
                                    double pad) const {
  for (const auto& other : cars) {
    if (other.get() == car || other->dropped || other->sim.lane != lane) continue;
    if (s - length - pad < other->sim.s && other->sim.s - other->length - pad < s) return true;
  }
  return false;
}

// The spot must lie between the near distance and the ring, so no car appears right beside the
// player, and inside the asset's window.
bool TrafficManager::_spawn_spot_ok(double x, double y, double lx, double ly) const {
  const double d2 = (x - lx) * (x - lx) + (y - ly) * (y - ly);
  if (!(TRAFFIC_SPAWN_NEAR * TRAFFIC_SPAWN_NEAR < d2 && d2 < TRAFFIC_RING * TRAFFIC_RING)) return false;
  return x >= window[0] && x <= window[2] && y >= window[1] && y <= window[3];
}

bool TrafficManager::_spawn_one(double px, double py) {
  const double lx = px - anchor[0], ly = py - anchor[1];
  for (int attempt = 0; attempt < 6; ++attempt) {
    const Lane* lane = _pick_lane(lx, ly);
    if (!lane) return false;
    // The slot advances on failed tries too, so the next try on this lane gets another seed. Lane
    // id and slot fix the car's random stream, and the order of the draws below is part of the
    // result: moving one changes every later value.
    const long long slot = slots[lane->id]++;
    auto car = std::make_unique<VisibleCar>(util::crc32(lane->id + ":" + std::to_string(slot)));
    const auto& fleet = night ? night_fleet : day_fleet;
    if (fleet.empty()) return false;
    double total = 0.0;
    for (const FleetEntry& f : fleet) total += f.weight;
    const FleetEntry& pick = pick_weighted(fleet, car->rng.uniform(0.0, total));
    const double s = car->rng.uniform(4.0, lane->len - 4.0);
    const LanePoint pt = lane_point(*lane, s);
    // Both tests come before the template is fetched and copied, so a rejected try creates no
    // node.
    if (!_spawn_spot_ok(pt.x, pt.y, lx, ly)) continue;
    if (_entry_blocked(lane->id, s, nullptr, pick.length, MIN_SPAWN_GAP)) continue;

    const std::optional<VehicleTemplate>& tpl = _template(pick.name);
    if (!tpl) return false;  // a skipped template spawns nothing
    car->np = tpl->node.copy_to(root);
    car->name = pick.name;
    car->length = pick.length;
    car->kind = pick.kind;
    car->sim.lane = lane->id;
    car->sim.s = s;
    car->sim.v = car->rng.uniform(0.4, 0.8) * lane->v0;
    car->light_cool = car->rng.uniform(0.0, VEHICLE_LIGHT_PERIOD);
    car->light_target = VEHICLE_ALBEDO_NORM;
    if (!tpl->lamp_keys.empty()) {
      std::map<std::string, engine::NodePath> lamps;
      for (const std::string& key : tpl->lamp_keys)
        if (auto child = car->np.find("lamp_" + key)) lamps.emplace(key, child);
      car->lamps = std::move(lamps);
      _set_headlamps(*car, night);
      _set_brakelamps(*car, false, true);
    }
    cars.push_back(std::move(car));
    junctions->_place(*cars.back(), *lane);
    _update_car_light(*cars.back(), 0.0, true);
    return true;
  }
  return false;
}

// A fade already running keeps its remaining time. The lamps are given up here, so the car is no
// longer touched when night falls or the brakes change.
void TrafficManager::_begin_fade(VisibleCar& car) {
  if (!car.fade) car.fade = FADE_T;
  if (car.np) car.np.set_transparency(engine::TransparencyMode::alpha);
  _clear_car_lamps(car);
}

// Only marks the car and removes its node; update() erases the entry after its pass, because the
// queues hold raw pointers to the cars.
void TrafficManager::_drop_car(VisibleCar& car) {
  car.dropped = true;
  _clear_car_lamps(car);
  if (car.np) car.np.remove_node();
}

void TrafficManager::_clear_car_lamps(VisibleCar& car) {
  if (car.lamps)
    for (const auto& [key, np] : *car.lamps) _clear_emission(np);
  car.lamps.reset();
}

void TrafficManager::update(double dt, const glm::dvec3& player_pos) {
  if (!enabled || inert()) return;
  t += dt;
  const double px = player_pos.x, py = player_pos.y;
  _apply_head_states(false);

  const std::optional<double> hour = _peers.hour ? _peers.hour() : std::nullopt;
  const bool now_night = hour ? headlamps_on(util::fmod_py(*hour, 24.0)) : false;
  // Lamps are switched only when day and night change over; a car spawned in between sets its own.
  // Without an hour it counts as day.
  if (now_night != night) {
    night = now_night;
    _set_streetlamps(night);
    for (auto& car : cars)
      if (car->lamps) _set_headlamps(*car, night);
  }

  horn_gate -= dt;
  spawn_cooldown -= dt;
  // The cooldown is set afresh, not added to, so a long frame does not lead to a burst of spawns.
  // Fading cars still count against the budget.
  if (spawn_cooldown <= 0.0) {
    spawn_cooldown = SPAWN_TICK;
    if (static_cast<long long>(cars.size()) < budget) _spawn_one(px, py);
  }

  // Built once before the pass: a car that changes lane during the pass stays in its old
  // queue, and a leader read from here carries whatever the pass has already done to it.
  LaneQueues queues;
  // Fading cars are left out, so nobody follows them as a leader.
  for (auto& car : cars)
    if (!car->fade) queues[car->sim.lane].push_back(car.get());
  // Ascending by `s`: the entry after a car is its leader, and the first entry is the rearmost car
  // of the lane.
  for (auto& [id, q] : queues)
    std::stable_sort(q.begin(), q.end(),
                     [](const VisibleCar* a, const VisibleCar* b) { return a->sim.s < b->sim.s; });

  long long surplus = static_cast<long long>(cars.size()) - budget;
  const bool audio = _peers.has_audio && _peers.has_audio();
  // Dropped cars stay in the list, marked, until the pass is over: the queues and the entry
  // test still see the list whole.
  const auto drop = [&](std::unique_ptr<VisibleCar>& c) { _drop_car(*c); };

  for (auto& owned : cars) {
    VisibleCar& car = *owned;
    const Lane* lane = asset->lane(car.sim.lane);
    // A fading car coasts at its last speed, past the lane's end if need be, with no regard for
    // leaders or signals.
    if (car.fade) {
      *car.fade -= dt;
      car.sim.s += car.sim.v * dt;
      junctions->_place(car, *lane);
      const auto l = static_cast<float>(car.light.value_or(car.light_target));
      if (car.np) car.np.set_color_scale({l, l, l, static_cast<float>(std::max(0.0, *car.fade) / FADE_T)});
      if (*car.fade <= 0.0) drop(owned);
      continue;
    }

    double remaining = lane->len - car.sim.s;
    // An absent next_id means no choice has been made yet; an empty one means the choice was made
    // and there is no lane to go to. This keeps the junction from being asked again every frame.
    if (!car.next_id && remaining < ROUTE_LOOKAHEAD) {
      const Lane* n = junctions->_next_lane(car, *lane);
      car.next_id = n ? n->id : std::string();
    }
    const Lane* next = car.next_id && !car.next_id->empty() ? asset->lane(*car.next_id) : nullptr;
    if (next && !car.swept && remaining < TURN_ZONE + 2.0) junctions->_plan_sweep(car, *lane, *next);

    std::optional<double> lead_gap;
    double lead_v = 0.0;
    if (const auto q = queues.find(lane->id); q != queues.end()) {
      const auto& list = q->second;
      const auto me = std::find(list.begin(), list.end(), &car);
      if (me != list.end() && me + 1 != list.end()) {
        // The gap runs from this car's front to the leader's rear: a leader at 30 with length 5
        // and a car at 20 give 5.
        lead_gap = (*(me + 1))->sim.s - (*(me + 1))->length - car.sim.s;
        lead_v = (*(me + 1))->sim.v;
      }
    }
    // With no leader in its own lane, the car follows the rearmost one in the next: 6 remaining
    // and a car of length 5 at 9 give a gap of 10.
    if (!lead_gap && next) {
      if (const auto q = queues.find(next->id); q != queues.end()) {
        for (const VisibleCar* o : q->second) {
          if (o == &car) continue;
          lead_gap = remaining + o->sim.s - o->length;
          lead_v = o->sim.v;
          break;
        }
      }
    }

    char light = GREEN;
    std::optional<double> stop;
    if (const auto sig = lane_signals.find(lane->id); sig != lane_signals.end()) {
      light = group_state(*sig->second.plan, sig->second.group, t);
      stop = sig->second.stop_s;
    }
    // A turn that has to yield is treated as a red light at the yield line, so step_car needs no
    // rule of its own for it. A car within 0.05 of the line or beyond it is no longer held. The
    // red also keeps a yielding car out of the stuck count below.
    if (light == GREEN && next && car.turn_deg < -TURN_STRAIGHT_DEG && remaining < YIELD_ZONE) {
      const double yield_line = stop ? *stop : std::max(1.0, lane->len - YIELD_BACK);
      if (car.sim.s < yield_line - 0.05 && junctions->_yield_blocks(car, *lane, queues)) {
        light = RED;
        stop = yield_line;
      }
    }

    double v0 = lane->v0;
    const bool turning = next && std::abs(car.turn_deg) > TURN_STRAIGHT_DEG && remaining < TURN_ZONE;
    if (turning || junctions->_sweep_u(car)) v0 = std::min(v0, TURN_V);

    const double v_before = car.sim.v;
    step_car(car.sim, dt, p, v0, stop, light, lead_gap, lead_gap ? lead_v : 0.0);

    bool held = false;
    if (car.sim.s >= lane->len) {
      if (!next) {
        const LanePoint end = lane_point(*lane, lane->len);
        const bool at_edge =
            std::abs(end.x - window[0]) <= WIN_EXIT_EPS || std::abs(end.x - window[2]) <= WIN_EXIT_EPS ||
            std::abs(end.y - window[1]) <= WIN_EXIT_EPS || std::abs(end.y - window[3]) <= WIN_EXIT_EPS;
        if (!at_edge) _report("dead_end", *lane, end.x, end.y);
        _begin_fade(car);
        junctions->_place(car, *lane);
        continue;
      }
      // The overshoot carries over: 50.3 on a lane of 50 enters the next at 0.3. If that place is
      // taken, the car waits at the very end with speed 0 and tries again next frame.
      const double s_next = car.sim.s - lane->len;
      if (_entry_blocked(next->id, s_next, &car, car.length, p.s0)) {
        car.sim.s = lane->len;
        car.sim.v = 0.0;
        held = true;
      } else {
        car.sim.lane = next->id;
        car.sim.s = s_next;
        car.sim.committed = false;
        // The route and the commitment belonged to the lane just left. A sweep still under way
        // keeps its mark, so it is not planned a second time.
        car.next_id.reset();
        if (car.swept && !car.sweep) car.swept = false;
        lane = next;
      }
    }

    // Only an unbroken wait counts, and the timer restarts after each report, so a long blockage
    // adds one hit per BLOCKED_T.
    if (held) {
      car.held_t += dt;
      if (car.held_t > BLOCKED_T) {
        car.held_t = 0.0;
        const LanePoint end = lane_point(*lane, lane->len);
        _report("blocked_entry", *lane, end.x, end.y);
      }
    } else {
      car.held_t = 0.0;
    }
    // Stuck means standing on green with no leader within 8; a queue behind another car is not
    // reported.
    if (light == GREEN && car.sim.v < 0.1 && (!lead_gap || *lead_gap > 8.0)) {
      car.stuck_t += dt;
      if (car.stuck_t > STUCK_T) {
        car.stuck_t = 0.0;
        const LanePoint at = lane_point(*lane, car.sim.s);
        _report("stuck", *lane, at.x, at.y);
      }
    } else {
      car.stuck_t = 0.0;
    }

    junctions->_place(car, *lane);
    _update_car_light(car, dt, false);
    if (car.lamps) {
      // The lower bound on dt avoids dividing by almost nothing. Slowing from 10 to 9.8 in 0.1 s
      // gives a deceleration of 2.
      const bool braking = held || car.sim.v < BRAKE_LAMP_HOLD_V ||
                           (dt > 0.0001 && (v_before - car.sim.v) / dt > BRAKE_LAMP_DECEL);
      _set_brakelamps(car, braking, false);
    }

    const glm::dvec3 pos{car.local.x + anchor[0], car.local.y + anchor[1], anchor[2]};
    const double d2 = (pos.x - px) * (pos.x - px) + (pos.y - py) * (pos.y - py);
    if (audio) _car_sounds(car, dt, v_before, light, lead_gap, held, pos, d2);

    // The margin keeps a car at the ring's edge from being spawned and dropped in turn.
    const double ring = TRAFFIC_RING + DESPAWN_MARGIN;
    bool left_ring = d2 > ring * ring;
    const bool left_window =
        car.local.x < window[0] - WINDOW_MARGIN || car.local.x > window[2] + WINDOW_MARGIN ||
        car.local.y < window[1] - WINDOW_MARGIN || car.local.y > window[3] + WINDOW_MARGIN;
    // Cars over budget go from the front of the list: with 12 cars and a budget of 10, the first
    // two still in range are dropped.
    if (!left_ring && !left_window && surplus > 0) {
      left_ring = true;
      --surplus;
    }
    if (left_ring) {
      drop(owned);
      continue;
    }
    if (left_window) _begin_fade(car);
  }
  std::erase_if(cars, [](const std::unique_ptr<VisibleCar>& c) { return c->dropped; });
  stats["cars"] = static_cast<long long>(cars.size());
  if (audio) _update_idle(dt, px, py);
}

void TrafficManager::_report(const std::string& kind, const Lane& lane, double x, double y) {
  if (!TRAFFIC_REPORTS) return;
  const auto X = static_cast<long long>(std::trunc(x)), Y = static_cast<long long>(std::trunc(y));
  // Incidents of one kind in the same 4 by 4 square are merged, and the first one's lane, place
  // and time stand. Floor division keeps squares even across zero: 3 falls in square 0, -1 in
  // square -1.
  auto key = std::make_tuple(kind, util::floordiv(X, 4), util::floordiv(Y, 4));
  for (auto& [k, inc] : incidents) {
    if (k == key) {
      ++inc.n;
      return;
    }
  }
  Incident inc;
  inc.kind = kind;
  inc.street = lane.name.value_or("?");
  inc.lane = lane.id;
  inc.local = {X, Y};
  inc.world = {static_cast<long long>(std::trunc(X + anchor[0])),
               static_cast<long long>(std::trunc(Y + anchor[1]))};
  inc.t = std::round(t * 10.0) / 10.0;
  incidents.emplace_back(std::move(key), std::move(inc));
}

std::string TrafficManager::_report_text() const {
  std::vector<const Incident*> rows;
  for (const auto& [key, inc] : incidents) rows.push_back(&inc);
  // By kind, then most hits first; ties stay in the order they were first seen.
  std::stable_sort(rows.begin(), rows.end(), [](const Incident* a, const Incident* b) {
    if (a->kind != b->kind) return a->kind < b->kind;
    return a->n > b->n;
  });
  std::vector<std::string> lines{"",
                                 fmt::format("## {} — session {}, {} distinct incidents ({} s simulated)",
                                             _peers.world_name, util::local_time_text("%Y-%m-%d"),
                                             incidents.size(), static_cast<long long>(std::nearbyint(t))),
                                 "", "| kind | street | lane | local | world | hits | first at |",
                                 "|---|---|---|---|---|---|---|"};
  for (const Incident* r : rows)
    lines.push_back(fmt::format("| {} | {} | {} | {},{} | {},{} | {} | {:.1f} s |", r->kind, r->street,
                                r->lane, r->local[0], r->local[1], r->world[0], r->world[1], r->n, r->t));
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

void TrafficManager::flush_reports(std::optional<fs::path> path) {
  // An empty list returns before the flag is set, so a later call can still write.
  if (incidents.empty() || reports_written) return;
  reports_written = true;  // a failed write is not tried again
  const fs::path file = path ? *path : _peers.report_dir / "TRAFFIC_REPORTS.md";
  std::error_code ec;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  // Appended once per world session: the oldest sessions go once it has grown large.
  util::cap_file(file, TRAFFIC_REPORTS_MAX_BYTES, "\n## ");
  std::ofstream out(file, std::ios::app | std::ios::binary);
  if (out) out << _report_text();
}

// The report goes first, while the incidents and clock are intact. Lamp emission is cleared before
// the root and its nodes are removed.
void TrafficManager::cleanup() {
  flush_reports();
  for (const Head& h : heads)
    for (const auto& [colour, np] : h.lamps) _clear_emission(np);
  for (const engine::NodePath& glow : streetlamp_glows) _clear_emission(glow);
  streetlamp_glows.clear();
  for (auto& [stem, sound] : _idle_cache)
    if (sound) sound->stop();
  _idle_cache.clear();
  _idle.reset();
  for (auto& car : cars) _clear_car_lamps(*car);
  cars.clear();
  heads.clear();
  _templates.clear();
  _head.reset();
  if (root) root.remove_node();
}

}  // namespace qorvale
