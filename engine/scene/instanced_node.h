#pragma once

#include <cstdint>
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/scene/node.h"

namespace engine {

// One placement of an instanced subtree, relative to the InstancedNode. Rotation and uniform
// scale only: the instancing shaders rotate normals by the matrix without an inverse-transpose.
struct Instance {
  glm::vec3 pos{0.0f};
  glm::quat quat{1.0f, 0.0f, 0.0f, 0.0f};
  float scale = 1.0f;

  glm::mat4 matrix() const;
  bool operator==(const Instance&) const = default;
};

// Draws the subtree below it once for every instance in its list, each culled on its own.
// Geoms whose composed shader attribute sets ShaderAttrib::F_hardware_instancing draw in one
// instanced call per geom (the matrix between the geom node's transform and the vertex, so the
// prototype's child transforms must be flattened first); all others draw once per instance.
class InstancedNode : public NodePayload {
 public:
  static constexpr std::string_view KIND = "InstancedNode";
  InstancedNode() { changed(); }

  const std::vector<Instance>& instances() const { return _instances; }
  // Each instance's matrix, made when the list is set; drawn as it is when all are in view.
  const std::vector<glm::mat4>& matrices() const { return _matrices; }
  // Changes with every change of the list and is never the same for two lists, whatever the
  // node, so a renderer can keep what it uploaded for it; never 0.
  uint64_t revision() const { return _revision; }
  void set_instances(std::vector<Instance> instances);
  void add_instance(const Instance& instance);
  void clear_instances() { set_instances({}); }

  std::string_view kind() const override { return KIND; }
  std::unique_ptr<NodePayload> clone() const override;
  std::optional<BoundingSphere> subtree_bounds(std::optional<BoundingSphere> joined) const override;

 private:
  void changed();

  std::vector<Instance> _instances;
  std::vector<glm::mat4> _matrices;
  uint64_t _revision = 0;
};

}  // namespace engine
