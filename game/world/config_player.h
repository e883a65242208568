#pragma once

// The player: body, movement, reach, the gamepad and destruction.

#include <array>

namespace qorvale {

// Player and interaction.
inline constexpr double EYE_HEIGHT = 1.62;
inline constexpr double PLAYER_HEIGHT = 1.8;
inline constexpr double PLAYER_HALF_W = 0.3;
inline constexpr double CROUCH_EYE_HEIGHT = 1.27;
inline constexpr int PLAYER_HEIGHT_MIN_CM = 120;
inline constexpr int PLAYER_HEIGHT_MAX_CM = 195;
inline constexpr int PLAYER_HEIGHT_STEP_CM = 5;
inline constexpr double CROUCH_SPEED_MULT = 0.35;
inline constexpr double CROUCH_EASE_RATE = 12.0;
inline constexpr double WALK_SPEED = 4.4;
inline constexpr double RUN_MULT = 1.55;
inline constexpr double JUMP_SPEED = 8.2;
inline constexpr double GRAVITY = 28.0;
inline constexpr double FENCE_COLLIDE_H = 1.5;
inline constexpr double STEP_HEIGHT = 0.55;
inline constexpr double STEP_SMOOTH_RATE = 24.0;
inline constexpr double STEP_SMOOTH_MAX = 0.65;
inline constexpr double FALL_SAFE_H = 3.5;
inline constexpr double FALL_DMG_PER_BLOCK = 1.0;
inline constexpr double SWIM_SPEED = 3.0;
inline constexpr double SWIM_UP_SPEED = 4.5;
inline constexpr double SWIM_HOP_SPEED = 10.2;
inline constexpr double WATER_DRAG = 4.0;
inline constexpr double LAVA_DMG = 3.0;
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

}  // namespace qorvale
