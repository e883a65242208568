#pragma once

// Road traffic: the manager, the junctions and the visible cars. The budget, ring and light
// constants shared with the settings live in config_living.h.

#include <array>
#include <string_view>
#include <utility>

#include "util/named_numbers.h"

namespace qorvale {

// Manager: lengths in blocks, times in seconds, speeds in blocks per second.
// Spawn weights by vehicle kind (other kinds 0), and the kinds that join them at night.
inline constexpr std::array<util::NamedNumber, 6> SPAWN_WEIGHTS{
    {{"sedan", 1.0}, {"suv", 0.6}, {"taxi", 0.35}, {"van", 0.2}, {"truck", 0.12}, {"bus", 0.08}}};
inline constexpr std::array<util::NamedNumber, 1> NIGHT_WEIGHTS{{{"racing", 0.9}}};
inline constexpr double TURN_STRAIGHT_DEG = 25.0;
inline constexpr double TURN_V = 2.4;
inline constexpr double TURN_ZONE = 8.0;
inline constexpr double FADE_T = 1.2;
inline constexpr double WIN_EXIT_EPS = 1.5;
inline constexpr double YIELD_ZONE = 12.0;
inline constexpr double YIELD_BACK = 2.5;
inline constexpr double STUCK_T = 25.0, BLOCKED_T = 12.0;
inline constexpr double SPAWN_TICK = 0.25;
inline constexpr double ROUTE_LOOKAHEAD = 25.0;
inline constexpr double DESPAWN_MARGIN = 40.0;
inline constexpr double WINDOW_MARGIN = 8.0;
inline constexpr double MIN_SPAWN_GAP = 8.0;

// Junctions. Routing weights by road class; any other class weighs 0.5.
inline constexpr std::array<util::NamedNumber, 6> CLASS_WEIGHT{{{"primary", 1.0},
                                                                {"secondary", 1.0},
                                                                {"tertiary", 0.7},
                                                                {"residential", 0.4},
                                                                {"unclassified", 0.4},
                                                                {"service", 0.2}}};
inline constexpr double CLASS_WEIGHT_OTHER = 0.5;
inline constexpr double SWEEP_MIN_DEG = 20.0;
inline constexpr double SWEEP_MAX_LEN = 12.0;
inline constexpr double YIELD_MOVING = 0.5;
inline constexpr double YIELD_GAP_T = 2.8, YIELD_GAP_BASE = 5.0;
inline constexpr double YIELD_BOX_CLEAR = 8.0;
inline constexpr double YIELD_FAMILY_R = 12.0;
inline constexpr double SINK_W = 0.05;
inline constexpr std::array<double, 3> TURN_W{3.0, 1.0, 0.45};  // straight, left, right

// Visible cars. Lamps are on from the first hour and off from the second.
inline constexpr std::array<double, 2> HEADLAMP_HOURS{19.0, 6.5};
inline constexpr double LAMP_OFF_SCALE = 0.22;
inline constexpr double LAMP_HEAD_K = 2.2, LAMP_BRAKE_K = 1.3, LAMP_TAIL_K = 0.45, LAMP_ACCENT_K = 0.8;
inline constexpr double STREETLAMP_K = 2.2;
inline constexpr double BRAKE_LAMP_DECEL = 0.12;
inline constexpr double BRAKE_LAMP_HOLD_V = 0.3;
inline constexpr double PASSBY_AUDIBLE = 60.0, PASSBY_EXIT = 68.0;
inline constexpr double PASSBY_MIN_V = 2.0;
inline constexpr double BRAKE_AUDIBLE = 40.0, BRAKE_COOLDOWN = 3.0;
inline constexpr double HORN_AUDIBLE = 90.0, HORN_WAIT = 4.0;
inline constexpr std::array<double, 2> HORN_GLOBAL_GAP{6.0, 15.0};
inline constexpr double IDLE_AUDIBLE = 26.0, IDLE_REF = 5.0, IDLE_OFFSET = 4.0;
// Engine-idle file stems by vehicle kind (a kind may list several), and those of every other kind.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> IDLE_FILES{
    {{"truck", "truck_01"}, {"bus", "bus_01"}}};
inline constexpr std::array<std::string_view, 3> IDLE_CAR_FILES{"car_01", "car_02", "car_03"};
inline constexpr int OBSTRUCT_H = 2;

}  // namespace qorvale
