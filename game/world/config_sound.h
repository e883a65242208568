#pragma once

// Sound volumes, strides and distances.

namespace qorvale {

// Sound.
inline constexpr double SFX_VOLUME = 0.55;
inline constexpr double STEP_VOLUME = 0.5;
inline constexpr double AMBIENCE_VOLUME = 0.5;
inline constexpr double MUSIC_VOLUME = 0.35;
inline constexpr double STEP_STRIDE = 2.1;
inline constexpr double LAND_VOLUME = 0.9;
inline constexpr double SWIM_STRIDE = 2.8;
inline constexpr double SPLASH_FULL_SPEED = 9.0;
inline constexpr double SUBMERGED_VOLUME = 0.85;
inline constexpr double WATERFALL_VOLUME = 0.8;
inline constexpr double HURT_VOCAL_GATE = 0.45;
inline constexpr double NUKE_BOOM_VOLUME = 1.0;
inline constexpr double NUKE_BOOM_FLOOR = 0.5;
inline constexpr double NUKE_BOOM_RANGE = 240.0;
inline constexpr double SOUND_SPEED = 343.0;

// Landings: the least fall height in blocks that makes a sound, the height of the medium
// thump and the fall damage of the hard vocal.
inline constexpr double LAND_H_SOFT = 1.05;
inline constexpr double LAND_H_MEDIUM = 2.6;
inline constexpr double LAND_HARD_VOCAL_DMG = 6.0;
inline constexpr double BELL_GATE = 0.55;

}  // namespace qorvale
