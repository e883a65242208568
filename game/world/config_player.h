/*
 * Tunes how the player's body moves and what breaking the world looks like, all as compile-time
 * constants. The movement values are coupled: jump speed and gravity together decide which heights
 * can be cleared, so step and fence heights have to be checked whenever either changes.
 */
#pragma once

// The player: body, movement, reach, the gamepad and destruction.

#include <array>

namespace qorvale {

// Player and interaction.
inline constexpr double EYE_HEIGHT = 1.62;
inline constexpr double PLAYER_HEIGHT = 1.8;
// Half the width, so the body is 0.6 blocks wide and fits a gap of one block.
inline constexpr double PLAYER_HALF_W = 0.3;
inline constexpr double CROUCH_EYE_HEIGHT = 1.27;
inline constexpr int PLAYER_HEIGHT_MIN_CM = 120;
inline constexpr int PLAYER_HEIGHT_MAX_CM = 195;
// Divides the range of 75 cm evenly into 15 steps, so both ends can be reached, and 180 cm, the
// PLAYER_HEIGHT, falls on step 12.
inline constexpr int PLAYER_HEIGHT_STEP_CM = 5;
inline constexpr double CROUCH_SPEED_MULT = 0.35;
inline constexpr double CROUCH_EASE_RATE = 12.0;
inline constexpr double WALK_SPEED = 4.4;
// 4.4 times 1.55 gives a run of 6.82 blocks per second.
inline constexpr double RUN_MULT = 1.55;
inline constexpr double JUMP_SPEED = 8.2;
// A jump rises speed squared over twice gravity: 8.2 * 8.2 / 56, about 1.2 blocks. That clears one
// block but not a fence.
inline constexpr double GRAVITY = 28.0;
// Must stay above the jump's 1.2 blocks, or fences could be jumped.
inline constexpr double FENCE_COLLIDE_H = 1.5;
// Enough for a rise of half a block, while a full block still takes a jump.
inline constexpr double STEP_HEIGHT = 0.55;
inline constexpr double STEP_SMOOTH_RATE = 24.0;
// Slightly more than STEP_HEIGHT, so one full step fits within the limit.
inline constexpr double STEP_SMOOTH_MAX = 0.65;
inline constexpr double FALL_SAFE_H = 3.5;
inline constexpr double FALL_DMG_PER_BLOCK = 1.0;
inline constexpr double SWIM_SPEED = 3.0;
inline constexpr double SWIM_UP_SPEED = 4.5;
// Under gravity alone this speed rises about 1.86 blocks, more than a jump from the ground.
inline constexpr double SWIM_HOP_SPEED = 10.2;
inline constexpr double WATER_DRAG = 4.0;
inline constexpr double LAVA_DMG = 3.0;
// 3 damage each half second makes 6 per second.
inline constexpr double LAVA_DMG_PERIOD = 0.5;
inline constexpr double FLY_SPEED = 14.0;
inline constexpr double FLY_FAST_MULT = 3.5;
inline constexpr double MOUSE_SENSITIVITY = 0.09;
inline constexpr double REACH = 5.5;
inline constexpr std::array<double, 3> HIGHLIGHT_RGB{0.45, 0.8, 1.0};
inline constexpr int WEAPON_SLOT = 9;

// Gamepad.
inline constexpr double GAMEPAD_MOVE_DEADZONE = 0.15;
inline constexpr double GAMEPAD_LOOK_DEADZONE = 0.15;
inline constexpr double GAMEPAD_LOOK_SPEED = 240.0;
// 240 degrees per second times 0.7 gives 168 for pitch.
inline constexpr double GAMEPAD_LOOK_PITCH_MULT = 0.7;
inline constexpr double GAMEPAD_FIRE_THRESHOLD = 0.35;
inline constexpr std::array<double, 2> GAMEPAD_LAND_RUMBLE_SPEEDS{6.0, 18.0};
inline constexpr std::array<double, 2> GAMEPAD_LAND_RUMBLE{0.7, 0.22};
inline constexpr std::array<double, 3> GAMEPAD_BREAK_RUMBLE{0.0, 0.4, 0.08};

// Destruction.
inline constexpr int BLOCK_HITS_REF = 6;
inline constexpr int DECAL_MAX = 64;
inline constexpr int DEBRIS_POOL = 160;
inline constexpr int TREE_FELL_MAX = 144;
inline constexpr int SUPPORT_CAP = 120;
inline constexpr int SUPPORT_RANGE = 10;
inline constexpr int SUPPORT_DEPTH = 14;
inline constexpr int NUKE_DEBRIS_CELLS = 70;
inline constexpr int NUKE_CRUMB_CELLS = 36;
// Falling plants.
inline constexpr int PLANT_PROP_CAP = 24;
inline constexpr double PLANT_PROP_LIFE = 1.05;
inline constexpr double PLANT_PROP_FADE = 0.55;
inline constexpr double PLANT_PROP_GRAVITY = 0.55;
// Impact marks, crack overlays and debris.
inline constexpr double DECAL_SIZE = 0.17;
inline constexpr double DECAL_JITTER = 0.35;
// A small gap off the face, since two surfaces in the same plane flicker against each other.
inline constexpr double DECAL_LIFT = 0.004;
inline constexpr double DECAL_FADE = 0.4;
inline constexpr int DECAL_BIN = 15;
inline constexpr std::array<double, 2> DECAL_STRENGTH{0.45, 0.6};
inline constexpr double DECAL_DIST_NEAR = 30.0;
inline constexpr double DECAL_DIST_FAR = 80.0;
inline constexpr double DECAL_HAZE_PERIOD = 0.12;
inline constexpr int POCK_VARIANTS = 3;
inline constexpr int POCK_SIZE = 96;
inline constexpr int CRACK_POOL = 12;
inline constexpr std::array<double, 2> DEBRIS_LIFE{1.1, 2.1};
// Shorter than the shortest debris life of 1.1 seconds, so a fade fits into any of them.
inline constexpr double DEBRIS_FADE = 0.35;
inline constexpr std::array<double, 2> DEBRIS_SCALE{0.1, 0.26};
// One and a half turns per second.
inline constexpr double DEBRIS_SPIN = 540.0;
inline constexpr double DEBRIS_GRAVITY = 0.9;
inline constexpr double DEBRIS_BOUNCE = 0.35;
// Tree felling.
inline constexpr double FELL_SECONDS = 1.35;
inline constexpr int FELL_REACH = 5;
inline constexpr double TREE_PROP_FADE = 0.6;

}  // namespace qorvale
