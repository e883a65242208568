#pragma once

// Meshing and light: ambient occlusion, sky-light floods and block light.

#include <array>

namespace qorvale {

// Meshing and light.
inline constexpr std::array<double, 4> AO_LEVELS{0.42, 0.62, 0.82, 1.0};
inline constexpr double SKYLIGHT_FLOOR = 0.38;
inline constexpr int SKYLIGHT_PAD = 8;
inline constexpr int SKYLIGHT_ITERS = 6;
inline constexpr double SKYLIGHT_FALLOFF = 0.78;
inline constexpr double WATER_FALLOFF = 0.6;
inline constexpr double WATER_SURFACE_DROP = 0.125;
inline constexpr double BLOCKLIGHT_INTENSITY = 9.0;

}  // namespace qorvale
