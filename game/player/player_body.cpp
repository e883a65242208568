// The body: collision query and solver, step-up, walking, swimming, flying, landing, the
// fluid probe, height and the pose queries. No engine calls here.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <glm/geometric.hpp>
#include <glm/trigonometric.hpp>
#include <nlohmann/json.hpp>
#include <string>

#include "game/player/combat.h"
#include "game/player/player.h"
#include "game/world/blocklookup.h"
#include "game/world/config.h"
#include "game/world/config_player.h"
#include "game/world/world.h"
#include "util/pymath.h"

namespace qorvale {

namespace {

// Longest move in one solver pass. A fall at 50 for a 0.05 s frame covers 2.5 and is cut into 10
// passes, because the solver tests just the end position of a pass.
constexpr double MAX_SUBSTEP = 0.25;
constexpr double LAND_MIN_VZ = -50.0;
constexpr double FLUID_MIN_VZ = -2.2;
// Gap left between the body and a face it stopped at, so the next query does not find that face
// again.
constexpr double SKIN = 0.0001;
// Taken off a query's upper edge before flooring: an edge at exactly 5.0 ends in cell 4, not 5.
constexpr double FACE_EPS = 1e-9;
// The support slab reaches from 0.06 below the feet to 0.02 above, so a body resting a SKIN above
// the floor still finds it.
constexpr double SUPPORT_BELOW = 0.06;
constexpr double SUPPORT_ABOVE = 0.02;
constexpr double HOP_REACH = PLAYER_HALF_W + 0.6;

int floor_int(double v) { return static_cast<int>(std::floor(v)); }

// COLLISION_BOXES indexed by id, so the hot query does no map lookup.
const IdTable<const std::vector<Box>*>& shape_boxes() {
  // Built on the first call and kept. A null entry means the id has no shape of its own, and a
  // solid block then counts as a full cube.
  static const auto table = [] {
    auto t = std::make_unique<IdTable<const std::vector<Box>*>>();
    t->fill(nullptr);
    for (const auto& [id, boxes] : COLLISION_BOXES()) (*t)[id] = &boxes;
    return t;
  }();
  return *table;
}

// The chunk buffers one query touches, each taken from the world once.
class ChunkCache {
 public:
  explicit ChunkCache(const World& world) : _world(world) {}

  // Returns null for an unresident column, and that answer is cached too. The pointer is backed by
  // the array held in a slot, which a later call may replace, so callers ask again per column.
  const ChunkCells* at(int cx, int cy) {
    for (int i = 0; i < _count; ++i)
      if (_keys[i].cx == cx && _keys[i].cy == cy) return _arrays[i].get();
    ChunkArray array = _world.get_blocks(cx, cy);
    const ChunkCells* cells = array.get();
    if (_count < CAPACITY) {
      _keys[_count] = {cx, cy};
      _arrays[_count] = std::move(array);
      ++_count;
    } else {
      // A query wider than the cache: keep the newest in the last slot.
      _keys[CAPACITY - 1] = {cx, cy};
      _arrays[CAPACITY - 1] = std::move(array);
    }
    return cells;
  }

 private:
  // Four slots cover a query box that straddles a chunk corner.
  static constexpr int CAPACITY = 4;
  const World& _world;
  std::array<ChunkKey, CAPACITY> _keys{};
  std::array<ChunkArray, CAPACITY> _arrays{};
  int _count = 0;
};

// Strict comparisons: boxes that merely share a face do not overlap.
bool overlaps_strictly(const CollisionBox& b, const glm::dvec3& lo, const glm::dvec3& hi) {
  return b.x0 < hi.x && b.x1 > lo.x && b.y0 < hi.y && b.y1 > lo.y && b.z0 < hi.z && b.z1 > lo.z;
}

// Visits the collision boxes the query box meets; `visit` returns true to stop.
// Unresident columns and everything below z = 0 are solid, so the body cannot leave
// the loaded terrain.
template <class Visit>
void scan_boxes(const World& world, const glm::dvec3& lo, const glm::dvec3& hi, Visit&& visit) {
  const int x0 = floor_int(lo.x), y0 = floor_int(lo.y), z0 = floor_int(lo.z);
  const int x1 = floor_int(hi.x - FACE_EPS), y1 = floor_int(hi.y - FACE_EPS), z1 = floor_int(hi.z - FACE_EPS);
  const auto& solid = SOLID();
  const auto& fence = FENCE();
  const auto& shapes = shape_boxes();
  ChunkCache cache(world);
  for (int bx = x0; bx <= x1; ++bx) {
    for (int by = y0; by <= y1; ++by) {
      const auto s = split(bx, by);
      const ChunkCells* cells = cache.at(s.cx, s.cy);
      // With no cells to read, the whole height of the query is reported as full cubes.
      if (cells == nullptr) {
        for (int bz = z0; bz <= z1; ++bz)
          if (visit(CollisionBox{double(bx), double(by), double(bz), bx + 1.0, by + 1.0, bz + 1.0})) return;
        continue;
      }
      // One layer below the query, where a fence's top half-metre reaches up from.
      for (int bz = z0 - 1; bz <= z1; ++bz) {
        // The extra layer matters for fences alone; other blocks end at their own cell's top.
        const bool extra = bz < z0;
        if (bz < 0) {
          if (!extra && visit(CollisionBox{double(bx), double(by), double(bz), bx + 1.0, by + 1.0, bz + 1.0}))
            return;
          continue;
        }
        if (bz >= WORLD_H) continue;
        const BlockId id = cells->at(s.lx, s.ly, bz);
        if (fence[id]) {
          // A fence standing in cell 10 with a collision height of 1.5 reaches 11.5, so a query
          // starting at 11.2 meets it while one starting at 11.6 does not.
          if (lo.z < bz + FENCE_COLLIDE_H && visit(CollisionBox{double(bx), double(by), double(bz), bx + 1.0,
                                                                by + 1.0, bz + FENCE_COLLIDE_H}))
            return;
          continue;
        }
        if (extra || !solid[id]) continue;
        const std::vector<Box>* boxes = shapes[id];
        // A full cube needs no overlap test, because the cell range was already cut to the query
        // box.
        if (boxes == nullptr) {
          if (visit(CollisionBox{double(bx), double(by), double(bz), bx + 1.0, by + 1.0, bz + 1.0})) return;
          continue;
        }
        for (const Box& b : *boxes) {
          const CollisionBox moved{bx + double(b[0]), by + double(b[1]), bz + double(b[2]),
                                   bx + double(b[3]), by + double(b[4]), bz + double(b[5])};
          // A shaped box may fill just part of its cell, so being in range does not prove contact.
          if (overlaps_strictly(moved, lo, hi) && visit(moved)) return;
        }
      }
    }
  }
}

glm::dvec3 body_lo(const glm::dvec3& at) { return {at.x - PLAYER_HALF_W, at.y - PLAYER_HALF_W, at.z}; }
glm::dvec3 body_hi(const glm::dvec3& at, double h) {
  return {at.x + PLAYER_HALF_W, at.y + PLAYER_HALF_W, at.z + h};
}

// The visitor assigns and returns true, which ends the scan at the first box.
bool any_box(const World& world, const glm::dvec3& lo, const glm::dvec3& hi) {
  bool found = false;
  scan_boxes(world, lo, hi, [&](const CollisionBox&) { return found = true; });
  return found;
}

}  // namespace

std::vector<CollisionBox> Player::_blocks_in(const glm::dvec3& lo, const glm::dvec3& hi) const {
  std::vector<CollisionBox> out;
  scan_boxes(world, lo, hi, [&](const CollisionBox& b) {
    out.push_back(b);
    return false;
  });
  return out;
}

bool Player::_collides(const glm::dvec3& at, double body_height) const {
  return any_box(world, body_lo(at), body_hi(at, body_height));
}

// Moves the body along one axis and returns true if something was in the way. The body is placed
// at the destination, and the boxes met there decide where it stops: falling onto a top at 64
// leaves the feet at 64.0001. The path between is not examined, so callers must pass short moves.
bool Player::_move_axis(int axis, double amount) {
  if (amount == 0.0) return false;
  const double before = pos[axis];
  glm::dvec3 next = pos;
  next[axis] += amount;
  bool met = false;
  double stop = next[axis];
  scan_boxes(world, body_lo(next), body_hi(next, height), [&](const CollisionBox& b) {
    double c;
    if (axis == 2) {
      c = amount > 0 ? b.z0 - height - SKIN : b.z1 + SKIN;
    } else {
      const double lo = axis == 0 ? b.x0 : b.y0;
      const double hi = axis == 0 ? b.x1 : b.y1;
      c = amount > 0 ? lo - PLAYER_HALF_W - SKIN : hi + PLAYER_HALF_W + SKIN;
    }
    // The most restrictive stop wins; it may lie behind the start, pushing the body out.
    if (!met)
      stop = c;
    else
      stop = amount > 0 ? std::min(stop, c) : std::max(stop, c);
    met = true;
    return false;
  });
  if (!met) {
    pos = next;
    return false;
  }
  next[axis] = stop;
  // The stop can itself lie inside another box, for example in a tight gap; the axis then keeps
  // its starting value.
  if (_collides(next)) next[axis] = before;
  pos = next;
  return true;
}

// Tries to finish a blocked horizontal move on top of the obstacle. The caller passes the position
// from before the block, since _move_axis has already shifted pos to the stop. From feet at
// 64.0001, a top at 64.5 is a rise of 0.4999 and puts the feet at 64.5001, provided STEP_HEIGHT
// allows it. On failure pos is untouched.
bool Player::_step_up(int axis, double amount, std::optional<glm::dvec3> origin) {
  glm::dvec3 at = origin.value_or(pos);
  const double feet = at.z;
  at[axis] += amount;
  std::vector<double> tops;
  scan_boxes(world, body_lo(at), body_hi(at, height), [&](const CollisionBox& b) {
    tops.push_back(b.z1);
    return false;
  });
  // Ascending order finds the lowest ledge that works and lets the loop end at the first one that
  // is too high.
  std::sort(tops.begin(), tops.end());
  tops.erase(std::unique(tops.begin(), tops.end()), tops.end());
  for (const double top : tops) {
    const double rise = top - feet;
    if (rise <= 0.0) continue;
    if (rise > STEP_HEIGHT) break;
    glm::dvec3 raised = at;
    raised.z = top + SKIN;
    // A ceiling or a higher box may still be in the way here, so the next top gets its turn.
    if (_collides(raised)) continue;
    pos = raised;
    // The body rises at once; the lag lets the camera follow smoothly, and the climbed height goes
    // into the walked distance.
    _climbed += rise;
    _step_lag = std::min(_step_lag + rise, STEP_SMOOTH_MAX);
    return true;
  }
  return false;
}

bool Player::_has_support() const {
  return any_box(world, {pos.x - PLAYER_HALF_W, pos.y - PLAYER_HALF_W, pos.z - SUPPORT_BELOW},
                 {pos.x + PLAYER_HALF_W, pos.y + PLAYER_HALF_W, pos.z + SUPPORT_ABOVE});
}

// Tells whether a swimmer can hop out onto a bank in the wished direction. With the feet in cell
// 62, cells 64 and 65 ahead must be free of solid blocks, so a bank filling cell 63 can be
// mounted. Without a direction there is nothing to test.
bool Player::_hop_headroom(const glm::dvec3& wish) const {
  const double len = std::hypot(wish.x, wish.y);
  if (len < 0.001) return false;
  const int bx = floor_int(pos.x + wish.x / len * HOP_REACH);
  const int by = floor_int(pos.y + wish.y / len * HOP_REACH);
  const int feet = floor_int(pos.z);
  const auto& solid = SOLID();
  return !solid[world.block_at(bx, by, feet + 2)] && !solid[world.block_at(bx, by, feet + 3)];
}

void Player::_fluid_state() {
  const int bx = floor_int(pos.x), by = floor_int(pos.y);
  // Probing 0.3 above the feet keeps very shallow fluid from switching the body to swimming. The
  // head probe uses the eased eye height, so it follows a crouch.
  const BlockId feet = static_cast<BlockId>(world.block_at(bx, by, floor_int(pos.z + 0.3)));
  const BlockId head = static_cast<BlockId>(world.block_at(bx, by, floor_int(pos.z + eye_height)));
  const auto& water = WATER();
  const auto& underwater = UNDERWATER();
  const auto& lava = LAVA();
  in_water = water[feet] || underwater[feet];
  head_in_water = water[head] || underwater[head];
  in_lava = lava[feet];
  head_in_lava = lava[head];
}

// Opposite keys cancel out. The stick is added to the keys and the sum clamped, so using both
// gives no extra speed. Locked input returns all zeros.
Player::MoveInput Player::_move_input() const {
  MoveInput in;
  if (input_locked) return in;
  in.forward = double(key_down("w")) - double(key_down("s"));
  in.strafe = double(key_down("d")) - double(key_down("a"));
  in.fast = key_down("shift") || key_down("lshift");
  if (app.pad != nullptr) {
    const auto axes = app.pad->move_axes();
    in.forward = std::clamp(in.forward + axes[0], -1.0, 1.0);
    in.strafe = std::clamp(in.strafe + axes[1], -1.0, 1.0);
    in.fast = in.fast || app.pad->sprint_held();
  }
  return in;
}

bool Player::_jump_held() const {
  if (input_locked) return false;
  return key_down("space") || (app.pad != nullptr && app.pad->jump_held());
}

bool Player::_crouch_held() const {
  if (input_locked) return false;
  return key_down("control") || key_down("lcontrol");
}

// Runs one frame on foot or in fluid: wished direction, then vertical speed, then sub-stepped
// movement, then the state flags. It relies on the fluid flags set by _fluid_state this frame and
// on on_ground left by the previous one.
void Player::_update_walk(double dt) {
  const MoveInput in = _move_input();
  // Sprinting while moving cancels the toggled crouch; a held crouch key is unaffected.
  if (_pad_crouch && in.fast && (in.forward != 0.0 || in.strafe != 0.0)) _pad_crouch = false;
  const bool crouch = _crouch_held() || _pad_crouch;
  const bool fast = in.fast && !crouch;
  const bool swimming = in_water || in_lava;
  const bool jump = _jump_held();

  const double h = glm::radians(heading);
  // Heading 0 faces +y and grows towards -x: at 90 degrees forward is (-1, 0).
  glm::dvec3 wish = in.forward * glm::dvec3(-std::sin(h), std::cos(h), 0.0) +
                    in.strafe * glm::dvec3(std::cos(h), std::sin(h), 0.0);
  const double wish_len = std::hypot(wish.x, wish.y);
  // Two keys give a length of about 1.41, which is cut to 1 so diagonals are not faster. A
  // half-pushed stick stays below 1 and keeps its slower pace.
  if (wish_len > 1.0) wish /= wish_len;
  double speed;
  if (swimming) {
    speed = SWIM_SPEED * (in_lava ? 0.5 : 1.0);
  } else {
    speed = WALK_SPEED * (fast ? RUN_MULT : 1.0) * (crouch ? CROUCH_SPEED_MULT : 1.0);
  }
  wish *= speed;

  if (swimming) {
    vel.z -= GRAVITY * 0.22 * dt;
    // The cap is the larger of the swim speed and the current speed, so a body already rising
    // faster is not slowed by holding jump.
    if (jump) vel.z = std::min(vel.z + (GRAVITY * 0.9 + 6.0) * dt, std::max(SWIM_UP_SPEED, vel.z));
    vel.z *= std::exp(-WATER_DRAG * dt);
    // A fast fall is cut to 2.2 on the first frame in fluid, so a landing there has at most that
    // impact.
    vel.z = std::max(vel.z, FLUID_MIN_VZ);
  } else {
    if (on_ground && jump) {
      vel.z = JUMP_SPEED;
      on_ground = false;
      _pad_crouch = false;
    }
    // Gravity acts on the ground as well: the small downward move meets the floor, which confirms
    // on_ground and zeroes the speed again.
    vel.z -= GRAVITY * dt;
    vel.z = std::max(vel.z, LAND_MIN_VZ);
  }

  const glm::dvec3 disp{wish.x * dt, wish.y * dt, vel.z * dt};
  const double largest = std::max({std::abs(disp.x), std::abs(disp.y), std::abs(disp.z)});
  // At least one pass runs even with no displacement, which also keeps the divisions by n valid.
  const int n = std::max(1, static_cast<int>(std::ceil(largest / MAX_SUBSTEP)));
  // Both values are taken before the loop, because a landing inside it overwrites vel.z and
  // on_ground.
  const double impact = -vel.z;
  const bool airborne = !on_ground;
  double dz = disp.z;
  bool landed = false;
  bool blocked_horizontally = false;

  for (int i = 0; i < n; ++i) {
    for (int axis = 0; axis < 2; ++axis) {
      const double share = disp[axis] / n;
      if (share == 0.0) continue;
      const glm::dvec3 before = pos;
      if (_move_axis(axis, share)) {
        // A step up needs firm ground; a body in the air or swimming is simply blocked.
        if (!(on_ground && !swimming && _step_up(axis, share, before))) blocked_horizontally = true;
      }
      // A crouching player never walks off a ledge.
      if (crouch && on_ground && !swimming && !_has_support()) pos = before;
    }
    const double share = dz / n;
    if (_move_axis(2, share)) {
      // A landing counts once per frame, and just for a body that began the frame in the air.
      if (share < 0.0 && airborne && !landed) {
        landed = true;
        _land(impact);
      }
      if (share < 0.0) on_ground = true;
      vel.z = 0.0;
      // The remaining passes then move horizontally only, and a zero dz cannot clear on_ground.
      dz = 0.0;
    } else if (dz < -1e-6) {
      on_ground = false;
    }
  }

  if (swimming && blocked_horizontally && jump && _hop_headroom(wish)) vel.z = SWIM_HOP_SPEED;
  // Catches a body that left an edge in a pass after dz was zeroed.
  if (on_ground && !_has_support()) on_ground = false;

  const double planar = std::hypot(wish.x, wish.y);
  is_moving = planar > 0.1 && (on_ground || swimming);
  is_running = is_moving && fast && !swimming;
  is_crouched = crouch;
  // Planar distance and climb combine as the sides of a right triangle: 0.3 across and 0.4 up add
  // 0.5.
  if (is_moving) walked_distance += std::sqrt(planar * dt * planar * dt + _climbed * _climbed);
  // Reset even when not moving, so a climb is not carried into a later frame.
  _climbed = 0.0;
}

// Flies without gravity or momentum: the velocity comes afresh from the input and vel is not used.
// Collisions still apply, and a blocked axis leaves the others free, so the body slides along
// walls.
void Player::_update_fly(double dt) {
  const MoveInput in = _move_input();
  double up = double(_jump_held()) - double(_crouch_held());
  if (app.pad != nullptr && !input_locked) up += app.pad->fly_climb();
  up = std::clamp(up, -1.0, 1.0);

  const double h = glm::radians(heading);
  const double p = glm::radians(pitch);
  // With directional flight the pitch tilts forward: at 30 degrees up, 0.87 of the speed goes
  // ahead and 0.5 climbs. Otherwise forward stays level.
  const glm::dvec3 forward =
      fly_directional ? glm::dvec3(-std::sin(h) * std::cos(p), std::cos(h) * std::cos(p), std::sin(p))
                      : glm::dvec3(-std::sin(h), std::cos(h), 0.0);
  const glm::dvec3 right{std::cos(h), std::sin(h), 0.0};
  glm::dvec3 wish = forward * in.forward + right * in.strafe;
  const double wish_len = glm::length(wish);
  if (wish_len > 1.0) wish /= wish_len;

  const double speed = fly_speed * (in.fast ? FLY_FAST_MULT : 1.0);
  // Climb is added after the wish was limited, so level flight plus full climb reaches about 1.28
  // times the speed. The pass count uses this total length.
  const glm::dvec3 velocity = wish * speed + glm::dvec3(0.0, 0.0, up * speed * 0.8);
  const int n = std::max(1, static_cast<int>(std::ceil(glm::length(velocity) * dt / MAX_SUBSTEP)));
  const glm::dvec3 share = velocity * dt / double(n);
  for (int i = 0; i < n; ++i)
    for (int axis = 0; axis < 3; ++axis) _move_axis(axis, share[axis]);

  on_ground = false;
  is_moving = glm::dot(wish, wish) > 0.01;
  is_running = false;
  is_crouched = false;
}

// Turns the impact speed back into the height of a free fall, v squared over twice the gravity. A
// fall 3 blocks beyond FALL_SAFE_H costs 3 times FALL_DMG_PER_BLOCK. Sound and pad hear of every
// landing, with zero damage for a short one.
void Player::_land(double impact_speed) {
  const double fall_height = impact_speed * impact_speed / (2.0 * GRAVITY);
  double damage = 0.0;
  if (fall_height > FALL_SAFE_H) {
    damage = (fall_height - FALL_SAFE_H) * FALL_DMG_PER_BLOCK;
    if (combat != nullptr) combat->hurt(damage, std::nullopt, std::string("fall"));
  }
  if (app.land_sound) app.land_sound(fall_height, damage);
  if (app.pad != nullptr) app.pad->on_land(impact_speed);
}

int Player::_clamp_cm(double cm) {
  // NaN and infinity give the default height; NaN would otherwise pass through the clamp.
  if (!std::isfinite(cm)) return static_cast<int>(PLAYER_HEIGHT * 100);
  // The bounds are whole numbers, so clamping before rounding gives the same result.
  const double bounded = std::clamp(cm, double(PLAYER_HEIGHT_MIN_CM), double(PLAYER_HEIGHT_MAX_CM));
  // Ties go to the even number: 180.5 becomes 180 and 181.5 becomes 182.
  return static_cast<int>(util::round_half_even(bounded));
}

// Accepts a number, a boolean as 1 or 0, or a string that is a number with optional blanks around
// it. "175 " gives 175, while "175cm", text that does not parse and other types fall through to
// the default height.
int Player::_clamp_cm(const nlohmann::ordered_json& value) {
  if (value.is_number()) return _clamp_cm(value.get<double>());
  if (value.is_boolean()) return _clamp_cm(value.get<bool>() ? 1.0 : 0.0);
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    try {
      std::size_t used = 0;
      const double v = std::stod(text, &used);
      if (text.find_first_not_of(" \t\n\r\f\v", used) == std::string::npos) return _clamp_cm(v);
    } catch (const std::exception&) {
    }
  }
  return _clamp_cm(std::nan(""));
}

int Player::set_height_cm(double cm, bool announce) {
  const int target = _clamp_cm(cm);
  if (target == height_cm) return height_cm;
  // Growing needs free space at the new height; shrinking cannot cause a collision, so it is not
  // tested.
  if (target > height_cm && _collides(pos, target / 100.0)) {
    if (announce) flash("no headroom to stand taller");
    return height_cm;
  }
  height_cm = target;
  height = target / 100.0;
  // The constructor reads this value back, so the height persists with the world's metadata.
  world.set_meta("player_height_cm", target);
  if (announce) flash(fmt::format("height {} cm", target));
  return height_cm;
}

int Player::adjust_height(int d_cm) { return set_height_cm(height_cm + d_cm); }

// Lifts a stuck body straight up to the first height where it fits: from 63.4 it tries 64.02, then
// 65.02 and so on. False means either that it was not stuck or that no height was free.
bool Player::unstick() {
  if (!_collides(pos)) return false;
  const int first = std::max(floor_int(pos.z), -1);
  // Keeps the head below the world's top: a height of 1.8 counts as 2 cells, so the last try has
  // its feet at WORLD_H - 3 + 0.02.
  const int last = WORLD_H - static_cast<int>(std::ceil(height)) - 2;
  for (int k = first; k <= last; ++k) {
    const glm::dvec3 at{pos.x, pos.y, k + 1.02};
    if (!_collides(at)) {
      pos = at;
      return true;
    }
  }
  return false;
}

// Puts the body at the home spawn if one is set, else at the world spawn, and returns which it
// was. The body is left frozen, so update skips all physics until frozen is cleared.
bool Player::teleport_to_spawn() {
  const auto home = world.home_spawn();
  if (home) {
    pos = {(*home)[0], (*home)[1], (*home)[2]};
    arrive_exact = true;
  } else {
    pos = app.spawn_point;
    arrive_exact = false;
  }
  vel = glm::dvec3(0.0);
  on_ground = false;
  frozen = true;
  return home.has_value();
}

// Finds the block underfoot as the highest top beneath the body's footprint, so standing on an
// edge reports the block that carries the body, not the one under its centre.
BlockId Player::ground_block() const {
  const int x0 = floor_int(pos.x - PLAYER_HALF_W), x1 = floor_int(pos.x + PLAYER_HALF_W - FACE_EPS);
  const int y0 = floor_int(pos.y - PLAYER_HALF_W), y1 = floor_int(pos.y + PLAYER_HALF_W - FACE_EPS);
  const int upper = floor_int(pos.z - 0.001);
  const auto& solid = SOLID();
  const auto& fence = FENCE();
  const auto& shapes = shape_boxes();
  ChunkCache cache(world);
  std::optional<BlockId> best;
  double best_top = 0.0;
  const auto offer = [&](BlockId id, double top) {
    // Tops from 0.6 below the feet to 0.02 above qualify. On equal tops the first one offered
    // stays.
    if (top > pos.z - 0.6 && top <= pos.z + 0.02 && (!best || top > best_top)) {
      best = id;
      best_top = top;
    }
  };
  for (int bx = x0; bx <= x1; ++bx) {
    for (int by = y0; by <= y1; ++by) {
      const auto s = split(bx, by);
      const ChunkCells* cells = cache.at(s.cx, s.cy);
      if (cells == nullptr) continue;
      // Feet at 64.0001 give layers 63 and 62; the lower one is needed for fences, whose tops rise
      // above their own cell.
      for (const int bz : {upper, upper - 1}) {
        if (bz < 0 || bz >= WORLD_H) continue;
        const BlockId id = cells->at(s.lx, s.ly, bz);
        if (fence[id]) {
          offer(id, bz + FENCE_COLLIDE_H);
        } else if (solid[id]) {
          if (const auto* boxes = shapes[id]) {
            for (const Box& b : *boxes) offer(id, bz + double(b[5]));
          } else {
            offer(id, bz + 1.0);
          }
        }
      }
    }
  }
  // With no top in reach, as in mid-air, the cell 0.4 below the feet centre answers instead.
  if (best) return *best;
  return static_cast<BlockId>(world.block_at(floor_int(pos.x), floor_int(pos.y), floor_int(pos.z - 0.4)));
}

// Compares against the whole cell, whatever the block's shape. The tests are strict, so a cell
// flush with the body does not overlap.
bool Player::aabb_overlaps_cell(int bx, int by, int bz) const {
  return pos.x - PLAYER_HALF_W < bx + 1 && pos.x + PLAYER_HALF_W > bx && pos.y - PLAYER_HALF_W < by + 1 &&
         pos.y + PLAYER_HALF_W > by && pos.z < bz + 1 && pos.z + height > bz;
}

}  // namespace qorvale
