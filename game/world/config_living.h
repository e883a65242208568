/*
 * Fixes the limits, distances and timings of creatures, vehicles and rooms as compile-time
 * constants, so they need no locking and no set-up order. Several values make sense only next to a
 * neighbour, and changing one means checking the other.
 */
#pragma once

// The living world: animals, traffic and interiors.

#include <array>
#include <cstdint>

namespace qorvale {

// Living world.
inline constexpr int ANIMAL_CHUNK_RADIUS = 9;
inline constexpr double ANIMAL_HERD_CHANCE = 0.08;
inline constexpr double ANIMAL_TERRITORY_RADIUS = 12.0;
inline constexpr int ANIMAL_MAX = 56;
inline constexpr int CORPSE_MAX = 10;
inline constexpr double ANIMAL_ANIM_CULL_DIST = 60.0;
// Larger than ANIMAL_ANIM_CULL_DIST, which leaves a band between 60 and 110 blocks where only the
// nearer limit has been passed.
inline constexpr double ANIMAL_HIDE_DIST = 110.0;
// At this rate a half turn takes 180 / 140, about 1.3 seconds.
inline constexpr double ANIMAL_TURN_SPEED = 140.0;
inline constexpr double ANIMAL_RUN_MULT = 3.0;
inline constexpr double ANIMAL_FLAVOR_CHANCE = 0.45;
inline constexpr double ANIMAL_WALK_CHANCE = 0.4;
inline constexpr std::array<double, 2> ANIMAL_FLAVOR_SECONDS{5.0, 14.0};
inline constexpr double ANIMAL_CROSSFADE = 0.3;
inline constexpr double ANIMAL_ARRIVE_DIST = 0.7;
inline constexpr double ANIMAL_SCAN_PERIOD = 0.5;
// Between 1 and 2, so a ledge of one block fits within it and a ledge of two does not.
inline constexpr double ANIMAL_MAX_STEP = 1.3;
inline constexpr double ANIMAL_Z_RATE = 5.0;
inline constexpr double ANIMAL_Z_RATE_UP = 14.0;
inline constexpr double ANIMAL_ALBEDO_NORM = 0.6;
inline constexpr double ANIMAL_LIGHT_PERIOD = 0.5;
inline constexpr double ANIMAL_LIGHT_RATE = 3.0;
// An animal's body and behaviour.
inline constexpr double LAUNCH_IMPULSE = 50.0;
inline constexpr double LAUNCH_MIN = 1.0;
inline constexpr double LAUNCH_MAX_UP = 22.0;
inline constexpr double AGGRO_RADIUS = 14.0;
// 14 blocks times 1.5 is 21, still under HUNT_GIVE_UP_DIST; past 30, a hunt could begin farther
// out than the distance at which it is dropped.
inline constexpr double NIGHT_AGGRO_MULT = 1.5;
inline constexpr double ATTACK_RANGE = 1.6;
inline constexpr double LUNGE_TIME = 0.35;
// Wider than ATTACK_RANGE by 0.6 blocks, which leaves room for a target that moves away during the
// lunge.
inline constexpr double LUNGE_HIT_RANGE = 2.2;
inline constexpr double ATTACK_COOLDOWN = 1.2;
inline constexpr double HUNT_GIVE_UP_DIST = 30.0;
inline constexpr double HUNT_GIVE_UP_TIME = 25.0;
inline constexpr double RETREAT_HP_FRAC = 0.3;
inline constexpr double PANIC_RADIUS = 10.0;
inline constexpr double CORPSE_SETTLE = 2.5;
inline constexpr double ANIMAL_HIT_RADIUS = 0.35;
// Blocks for each hit point; 20 hit points make 0.24, which with ANIMAL_HIT_RADIUS comes to 0.59.
inline constexpr double ANIMAL_HIT_RADIUS_PER_HP = 0.012;
inline constexpr int TRAFFIC_MAX = 30;
inline constexpr double TRAFFIC_RING = 150.0;
inline constexpr double TRAFFIC_SPAWN_NEAR = 25.0;
inline constexpr double VEHICLE_ALBEDO_NORM = 0.6;
inline constexpr double VEHICLE_LIGHT_PERIOD = 0.5;
inline constexpr double VEHICLE_LIGHT_RATE = 3.0;
inline constexpr bool TRAFFIC_REPORTS = true;
// The report file keeps its newest sessions once it grows past this.
inline constexpr std::uintmax_t TRAFFIC_REPORTS_MAX_BYTES = 1u << 20;
inline constexpr double LAMP_EMISSION = 1.6;
inline constexpr double INTERIOR_ALBEDO_NORM = 1.0;
inline constexpr double INTERIOR_FLOOR_LIFT = 0.2;
inline constexpr double INTERIOR_TICK_S = 0.5;
inline constexpr double INTERIOR_HOLD_LIVE_S = 6.0;
// Longer than the live hold, just as the warm limit of 16 is larger than the live limit of 6.
inline constexpr double INTERIOR_HOLD_WARM_S = 30.0;
inline constexpr int INTERIOR_MAX_LIVE = 6;
inline constexpr int INTERIOR_MAX_WARM = 16;
inline constexpr double INTERIOR_NEAR_R = 12.0;

}  // namespace qorvale
