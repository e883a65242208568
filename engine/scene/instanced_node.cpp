#include "engine/scene/instanced_node.h"

#include <glm/gtc/matrix_transform.hpp>

namespace engine {

glm::mat4 Instance::matrix() const {
  glm::mat4 m = glm::mat4_cast(quat);
  m[0] *= scale;
  m[1] *= scale;
  m[2] *= scale;
  m[3] = glm::vec4(pos, 1.0f);
  return m;
}

void InstancedNode::set_instances(std::vector<Instance> instances) {
  _instances = std::move(instances);
  bounds_changed();
}

void InstancedNode::add_instance(const Instance& instance) {
  _instances.push_back(instance);
  bounds_changed();
}

std::unique_ptr<NodePayload> InstancedNode::clone() const {
  auto copy = std::make_unique<InstancedNode>();
  copy->_instances = _instances;
  return copy;
}

std::optional<BoundingSphere> InstancedNode::subtree_bounds(std::optional<BoundingSphere> joined) const {
  if (!joined || joined->infinite) return joined;
  std::optional<BoundingSphere> out;
  for (const Instance& i : _instances) {
    const BoundingSphere moved = joined->transformed(i.matrix());
    out = out ? out->united(moved) : moved;
  }
  return out;
}

}  // namespace engine
