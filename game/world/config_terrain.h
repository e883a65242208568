/*
 * Sets the heights, slopes and scales that shape the land, as compile-time constants.
 */
#pragma once

// Terrain shaping: amplitudes, lines, slopes and provinces.

#include <array>

namespace qorvale {

// Terrain.
inline constexpr double MOUNTAIN_AMP = 115.0;
inline constexpr int ROCK_LINE = 28;
inline constexpr int SNOW_LINE = 38;
inline constexpr int GLACIER_LINE = 80;
inline constexpr int CLIFF_SLOPE = 3;
inline constexpr int SCREE_SLOPE = 2;
inline constexpr int SNOW_DEPTH_MAX = 4;
// Lies between SNOW_LINE and GLACIER_LINE, so 38 to 48 is above the snow line yet below this one.
inline constexpr int TREE_LINE = 48;
inline constexpr int CLAIM_APRON = 32;
inline constexpr double PROVINCE_SCALE = 3000.0;
inline constexpr double PROVINCE_EDGE = 0.05;
// Two cuts in rising order part a value into three ranges.
inline constexpr std::array<double, 2> PROVINCE_CUTS_V1{-0.12, 0.19};
inline constexpr double MESA_STEP = 9.0;

}  // namespace qorvale
