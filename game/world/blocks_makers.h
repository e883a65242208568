// The generators of the block families that come in rotations, pairs or levels.
// Only the registry's table uses them.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "game/world/blocks.h"

namespace qorvale {

std::vector<std::string> cube(const std::string& tile);
std::array<float, 4> glow(float r, float g, float b, float radius);
std::array<float, 3> rgb(float r, float g, float b);

struct RotationCall {
  int first;
  std::string base;
  std::string tile;
  double hardness;
  std::string step_sound;
  std::string shape;  // stair, wedge, wedge_top, hip or valley
  std::string label;  // short, ends in a colon
  std::string category = "shape";
  bool cutout = false;
};
// Four ids facing e, n, w, s; all but the east row are hidden variants.
void add_rotation_family(std::vector<Block>& defs, const RotationCall& call);

struct SlabCall {
  int first;
  std::string base;  // the material; the rows are base_slab and base_slab_top
  std::string tile;
  double hardness;
  std::string step_sound;
  std::string label;
};
void add_slab_pair(std::vector<Block>& defs, const SlabCall& call);

struct DoorCall {
  int first;
  std::string base;
  std::vector<std::string> tiles;  // upper leaf, lower leaf, edge
  double hardness;
  std::string closed_desc;
  std::string open_desc;
  bool cutout;
};
// Eight ids: closed e, n, w, s, then open e, n, w, s.
void add_door(std::vector<Block>& defs, const DoorCall& call);

// One id per suffix, facing e, n, w, s by position.
void add_street_lamp(std::vector<Block>& defs, int first, const std::string& base, const std::string& desc,
                     const std::vector<std::string>& suffixes = {"", "_n", "_w", "_s"});

// lava_flow_7..1 at 223..229 and water_flow_7..1 at 230..236.
void add_fluid_flows(std::vector<Block>& defs);

}  // namespace qorvale
