#pragma once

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

  const std::vector<Instance>& instances() const { return _instances; }
  void set_instances(std::vector<Instance> instances);
  void add_instance(const Instance& instance);
  void clear_instances() { set_instances({}); }

  std::string_view kind() const override { return KIND; }
  std::unique_ptr<NodePayload> clone() const override;
  std::optional<BoundingSphere> subtree_bounds(std::optional<BoundingSphere> joined) const override;

 private:
  std::vector<Instance> _instances;
};

}  // namespace engine
