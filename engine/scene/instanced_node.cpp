/*
 * Keeps a list of placements and one matrix for each in the same order. Setting the list rebuilds
 * both, adding extends both, and either way ends in changed(), which takes a new revision and
 * reports the bounds. Those bounds join the subtree's sphere as moved by each matrix.
 */
#include "engine/scene/instanced_node.h"

#include <atomic>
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
  _matrices.clear();
  _matrices.reserve(_instances.size());
  for (const Instance& i : _instances) _matrices.push_back(i.matrix());
  changed();
}

void InstancedNode::add_instance(const Instance& instance) {
  _instances.push_back(instance);
  _matrices.push_back(instance.matrix());
  changed();
}

void InstancedNode::changed() {
  // Lists may be set from any thread that builds nodes.
  static std::atomic<uint64_t> last{0};
  _revision = ++last;
  bounds_changed();
}

std::unique_ptr<NodePayload> InstancedNode::clone() const {
  auto copy = std::make_unique<InstancedNode>();
  // Going through set_instances rebuilds the matrices and gives the copy its own revision.
  copy->set_instances(_instances);
  return copy;
}

std::optional<BoundingSphere> InstancedNode::subtree_bounds(std::optional<BoundingSphere> joined) const {
  // An infinite sphere is passed on even when the list is empty; a finite one then yields no
  // bounds.
  if (!joined || joined->infinite) return joined;
  std::optional<BoundingSphere> out;
  for (const glm::mat4& m : _matrices) {
    const BoundingSphere moved = joined->transformed(m);
    out = out ? out->united(moved) : moved;
  }
  return out;
}

}  // namespace engine
