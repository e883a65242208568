/*
 * Holds the numbers that steer plant placement as compile-time constants, plus one style setting
 * that can change while the game runs. Chances lie between 0 and 1, and the multipliers may exceed
 * 1.
 */
#pragma once

// Flora placement: the mesh/sprite style and the chances and depths of each plant.

#include <array>
#include <atomic>
#include <string_view>
#include <utility>

namespace qorvale {

// Flora.
enum class FloraStyle { mesh, sprite };
// Atomic, so one thread may switch the style while others read it.
inline std::atomic<FloraStyle> FLORA_STYLE{FloraStyle::mesh};
// Anything but mesh is named "sprite", so a third style would need its own branch here.
constexpr std::string_view flora_style_name(FloraStyle s) {
  return s == FloraStyle::mesh ? "mesh" : "sprite";
}
// The eleven shares add up to 1, so raising one means lowering another. Removing a row without
// lowering the 11 leaves an entry with an empty name and share 0.
inline constexpr std::array<std::pair<std::string_view, double>, 11> FLORA_GRASS_SPLIT{{
    {"tall_grass", 0.7},
    {"poppy", 0.055},
    {"dandelion", 0.055},
    {"flower_white", 0.04},
    {"flower_blue", 0.04},
    {"flower_pink", 0.035},
    {"flower_purple", 0.025},
    {"bush", 0.02},
    {"bush_autumn", 0.01},
    {"moss_clump", 0.01},
    {"mushroom", 0.01},
}};
inline constexpr double FLORA_DESERT_YUCCA = 0.01;
inline constexpr double FLORA_DESERT_DRY_GRASS = 0.03;
inline constexpr double FLORA_DESERT_CACTUS_FLOWER = 0.006;
inline constexpr double FLORA_SNOW_BUSH = 0.008;
inline constexpr int FLORA_SNOW_CEIL = 50;
inline constexpr double FLORA_LILY = 0.05;
inline constexpr double FLORA_REED_WATER = 0.1;
inline constexpr double FLORA_REED_BANK = 0.22;
inline constexpr double FLORA_SNOW_LOGS = 0.006;
inline constexpr double FLORA_AUTUMN_COVER = 0.1;
inline constexpr double FLORA_SEAGRASS = 0.34;
inline constexpr std::array<int, 2> FLORA_SEAGRASS_DEPTH{2, 6};
inline constexpr double FLORA_KELP = 0.11;
inline constexpr int FLORA_KELP_DEPTH = 5;
inline constexpr double FLORA_SEA_MEADOW_P = 0.3;
inline constexpr double FLORA_BOLETE = 0.055;
// The base chance of 0.055 times this is 0.11; keep such products at or below 1.
inline constexpr double FLORA_BOLETE_FOREST_MULT = 2.0;
inline constexpr int FLORA_BOLETE_HOST_R = 4;
inline constexpr double FLORA_FLY_AGARIC = 0.05;
inline constexpr int FLORA_FLY_AGARIC_HOST_R = 3;
inline constexpr double FLORA_FOREST_LOGS = 0.011;
inline constexpr double FLORA_FOREST_LOGS_FOREST_MULT = 2.0;
inline constexpr int FLORA_FOREST_LOGS_HOST_R = 5;
inline constexpr double FLORA_DEAD_BIRCH = 0.12;

}  // namespace qorvale
