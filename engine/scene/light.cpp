/*
 * Makes light nodes and chooses which lights fill a limited number of slots. select_lights works
 * on its own copy of the list and hands it to select_lights_in_place, which drops nodes without a
 * light and ambient lights, sorts the rest and cuts the tail. Because that pass discards ambient
 * lights, ambient_sum has to be given the list from before it.
 */
#include "engine/scene/light.h"

#include <algorithm>

namespace engine {

NodePath make_light(const NodePath& parent, std::string name, Light::Type type) {
  return parent.attach_new_node(std::make_unique<Light>(type), std::move(name));
}

Light* light_of(const NodePath& np) { return np.is_empty() ? nullptr : np.node()->payload_as<Light>(); }

namespace {

int type_rank(Light::Type t) {
  switch (t) {
    case Light::Type::spot:
      return 0;
    case Light::Type::directional:
      return 1;
    case Light::Type::point:
      return 2;
    case Light::Type::ambient:
      return 3;
  }
  return 3;
}

}  // namespace

std::vector<Node*> select_lights(std::vector<Node*> lights, size_t slots) {
  select_lights_in_place(lights, slots);
  return lights;
}

void select_lights_in_place(std::vector<Node*>& lights, size_t slots) {
  std::erase_if(lights, [](Node* n) {
    const auto* l = n->payload_as<Light>();
    return !l || l->type == Light::Type::ambient;
  });
  const auto before = [](Node* a, Node* b) {
    const auto* la = a->payload_as<Light>();
    const auto* lb = b->payload_as<Light>();
    if (la->priority != lb->priority) return la->priority > lb->priority;
    return type_rank(la->type) < type_rank(lb->type);
  };
  // A stable insertion sort: a light set is a handful of lights, and std::stable_sort
  // takes a scratch buffer from the heap.
  for (size_t i = 1; i < lights.size(); ++i) {
    Node* n = lights[i];
    size_t j = i;
    // The comparison is strict, so ties keep their incoming order: spots with priorities 0, 5, 0
    // become 5, 0, 0, and the two zeros never swap.
    for (; j > 0 && before(n, lights[j - 1]); --j) lights[j] = lights[j - 1];
    lights[j] = n;
  }
  if (lights.size() > slots) lights.resize(slots);
}

glm::vec4 ambient_sum(const std::vector<Node*>& lights) {
  glm::vec4 sum(0.0f);
  for (Node* n : lights)
    if (const auto* l = n->payload_as<Light>(); l && l->type == Light::Type::ambient) sum += l->color;
  return sum;
}

}  // namespace engine
