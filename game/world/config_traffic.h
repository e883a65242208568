#pragma once

// Road traffic: the manager, the junctions and the visible cars. The budget, ring and light
// constants shared with the settings live in config_living.h.

#include <array>
#include <string_view>

namespace qorvale {

// Manager: lengths in blocks, times in seconds, speeds in blocks per second.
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

// Junctions.
inline constexpr double SWEEP_MIN_DEG = 20.0;
inline constexpr double SWEEP_MAX_LEN = 12.0;
inline constexpr double YIELD_MOVING = 0.5;
inline constexpr double YIELD_GAP_T = 2.8, YIELD_GAP_BASE = 5.0;
inline constexpr double YIELD_BOX_CLEAR = 8.0;
inline constexpr double YIELD_FAMILY_R = 12.0;
inline constexpr double SINK_W = 0.05;
inline constexpr std::array<double, 3> TURN_W{3.0, 1.0, 0.45};  // straight, left, right

// Visible cars.
inline constexpr double HEADLAMP_ON_HOUR = 19.0, HEADLAMP_OFF_HOUR = 6.5;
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
inline constexpr int OBSTRUCT_H = 2;

}  // namespace qorvale
