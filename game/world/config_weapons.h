#pragma once

// The weapons: the shot effects and the weapon system (the booms' levels are with the sound).

#include <array>

namespace qorvale {

// Shot effects.
inline constexpr double SPRITE_GAIN = 0.7;
inline constexpr int MAX_BOLTS = 96;
inline constexpr double STREAK_UNIT = 1.0;
inline constexpr double IMPACT_TIME = 0.16;
inline constexpr double EXPLODE_TIME = 0.45;
inline constexpr double FLASH_TIME = 0.055;
inline constexpr double FLASH_LIGHT_INTENSITY = 7.0;
inline constexpr std::array<double, 3> FLASH_CORE{1.0, 0.95, 0.8};
inline constexpr std::array<double, 3> FLASH_CORONA{1.0, 0.55, 0.15};
inline constexpr std::array<double, 3> FLASH_LIGHT{1.0, 0.72, 0.38};
inline constexpr std::array<double, 3> EXPLODE_LIGHT_COLOR{1.0, 0.6, 0.22};
inline constexpr double EXPLODE_LIGHT_INTENSITY = 16.0;
inline constexpr std::array<double, 3> EXPLODE_ATTENUATION{1.0, 0.14, 0.08};
inline constexpr double EXPLODE_FX_EMISSION = 2.0;
inline constexpr double EXPLODE_FX_SPEED = 2.0;
inline constexpr double EXPLODE_FX_FADE = 0.5;

// The weapon system.
inline constexpr double GUNSHOT_SCARE_RADIUS = 22.0;

}  // namespace qorvale
