#pragma once
// Block ids the generator places, looked up once by name.
#include "game/world/blocks.h"

namespace qorvale {

struct GenIds {
  BlockId grass, dirt, stone, bedrock, sand, sandstone, gravel, water, lava, snowy_grass, snow, ice, granite,
      slate, basalt, mossy_rock, forest_moss, forest_floor, mud, clay, coal_ore, iron_ore, gold_ore,
      diamond_ore;
  BlockId oak_log, oak_leaves, spruce_log, spruce_leaves;
  static const GenIds& get();
};

}  // namespace qorvale
