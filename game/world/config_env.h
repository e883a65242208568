#pragma once

// The environment: the day, clouds, flare, far field, water, weather and ambience.

#include <array>

#include "game/world/config.h"
#include "game/world/config_mesh.h"

namespace qorvale {

// Environment.
inline constexpr double DAY_LENGTH = 1200.0;
inline constexpr double START_HOUR = 8.0;
inline constexpr double TIME_SCALE_MIN = 0.25;
inline constexpr double TIME_SCALE_MAX = 1024.0;
inline constexpr double CLOUD_ALT = SEA_LEVEL + 160;
inline constexpr double FLARE_SCALE = 0.45;
inline constexpr bool FARFIELD_ENABLE = true;
inline constexpr int FARFIELD_RES = 12;
inline constexpr double FARFIELD_RADIUS = 2600.0;
inline constexpr double FARFIELD_RECENTRE = 800.0;
inline constexpr double FARFIELD_NEAR = 45.0;
inline constexpr double FARFIELD_FAR = 6000.0;
inline constexpr double FARFIELD_FADE_START = 0.86;
inline constexpr double FARFIELD_SUN_GAIN = 0.85;
inline constexpr double FARFIELD_AMB_GAIN = 1.0;
inline constexpr double WATER_WAVE_AMP = 0.45;
inline constexpr double WATER_SWELL_SCALE = 0.5;
// The water body, shared by the sea plane and the voxel water so that pools match the sea.
// The sea plane lies where the surface of a sea-level source block sits.
inline constexpr double WATER_Z = SEA_LEVEL + 1 - WATER_SURFACE_DROP;
inline constexpr std::array<float, 3> DEEP_RGB{0.04f, 0.1f, 0.22f};
inline constexpr float SHALLOW_GAIN = 2.0f;
inline constexpr std::array<float, 3> SHALLOW_BIAS{0.02f, 0.12f, 0.1f};
inline constexpr std::array<float, 3> ABSORB_RGB{0.44f, 0.144f, 0.09f};  // extinction per block
inline constexpr float ALPHA_K = 0.32f;                                  // opacity rate per block
// The most cells one tick of a fluid processes; a larger wave spreads over several ticks.
inline constexpr int FLOW_BUDGET = 1200;
inline constexpr int WEATHER_FX_POOL = 320;
inline constexpr double WEATHER_FX_RADIUS = 10.0;
inline constexpr std::array<double, 2> WEATHER_STRIKE_SECONDS{12.0, 40.0};
inline constexpr double AMBIENCE_SAMPLE_PERIOD = 0.6;
inline constexpr double AMBIENCE_FADE_TAU = 2.5;
inline constexpr std::array<double, 2> AMBIENCE_ROTATE_SECONDS{180.0, 320.0};
inline constexpr int AMBIENCE_GRID_N = 7;
inline constexpr int AMBIENCE_GRID_STEP = 14;

}  // namespace qorvale
