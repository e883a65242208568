#pragma once

// Rendering set up at start: shadows, ambient occlusion and the far plane.

#include <atomic>

namespace qorvale {

// Rendering at start.
inline constexpr int SHADOW_MAP_SIZE = 4096;
inline std::atomic<double> SHADOW_EXTENT_RADIUS{110.0};
inline constexpr double SHADOW_EXTENT_DEPTH = 500.0;
inline constexpr double AO_RADIUS_OUTDOOR = 0.8;
inline constexpr double AO_RADIUS_INTERIOR = 0.3;
inline constexpr double AO_NEAR_Z_FULL = 2.5;
inline constexpr double AO_NEAR_Z_OFF = 10.0;
inline constexpr bool AO_USE_ENGINE_SEAM = true;
inline constexpr double FAR_PLANE = 1400.0;

}  // namespace qorvale
