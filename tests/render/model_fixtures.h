#pragma once

// glTF props of the model-feature tests, written with the loader tests' file builder.

#include <cmath>

#include "engine/model/gltf_fixture.h"

namespace qorlume::testing_support {

// glTF (x, y, z, w) of a turn of `degrees` about glTF's up axis (+Y), the engine's heading.
inline std::vector<float> gltf_turn(float degrees) {
  const float h = degrees * 3.14159265f / 360.0f;
  return {0.0f, std::sin(h), 0.0f, std::cos(h)};
}

// A door: node "Door" holding the leaf "Leaf", a quad 1 wide and 2 tall hinged on its left
// edge, facing glTF +Z (the engine's -Y), resting at glTF (0.5, 0, 0.25) turned 20 degrees.
// Clip "Open" turns it from 20 to 110 degrees over one second and keeps its place.
inline engine::test::Gltf door() {
  engine::test::Gltf g;
  const std::vector<float> pos = {0, 0, 0, 1, 0, 0, 1, 2, 0, 0, 2, 0};
  const std::vector<float> nrm = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
  const std::vector<uint16_t> index = {0, 1, 2, 0, 2, 3};
  const int p = g.floats(pos, "VEC3", 3);
  g.doc["accessors"][p]["min"] = {0, 0, 0};
  g.doc["accessors"][p]["max"] = {1, 2, 0};
  const int n = g.floats(nrm, "VEC3", 3);
  const int i = g.accessor(index, 5123, "SCALAR", index.size());
  g.push("materials",
         {{"name", "leaf"},
          {"pbrMetallicRoughness", {{"baseColorFactor", {0.9, 0.9, 0.9, 1.0}}, {"metallicFactor", 0.0}}},
          {"emissiveFactor", {1.0, 1.0, 1.0}}});
  g.push("meshes", {{"name", "leaf"},
                    {"primitives",
                     {{{"attributes", {{"POSITION", p}, {"NORMAL", n}}}, {"indices", i}, {"material", 0}}}}});
  g.push("nodes", {{"name", "Door"}, {"children", {1}}});
  g.push("nodes",
         {{"name", "Leaf"}, {"mesh", 0}, {"translation", {0.5, 0, 0.25}}, {"rotation", gltf_turn(20)}});
  g.doc["scenes"] = {{{"nodes", {0}}}};
  g.doc["scene"] = 0;
  const int t = g.times({0.0f, 1.0f});
  std::vector<float> turn = gltf_turn(20);
  const std::vector<float> open = gltf_turn(110);
  turn.insert(turn.end(), open.begin(), open.end());
  const int r = g.floats(turn, "VEC4", 4);
  const int tr = g.floats({0.5f, 0, 0.25f, 0.5f, 0, 0.25f}, "VEC3", 3);
  g.push("animations", {{"name", "Open"},
                        {"samplers", {{{"input", t}, {"output", r}}, {{"input", t}, {"output", tr}}}},
                        {"channels",
                         {{{"sampler", 0}, {"target", {{"node", 1}, {"path", "rotation"}}}},
                          {{"sampler", 1}, {"target", {{"node", 1}, {"path", "translation"}}}}}}});
  return g;
}

}  // namespace qorlume::testing_support
