#pragma once

#include <glm/glm.hpp>
#include <memory>
#include <vector>

#include "engine/scene/node_path.h"

namespace engine {

class Texture;

// A light node's payload. Directional and spot lights shine along their node's +Y.
class Light : public NodePayload {
 public:
  static constexpr std::string_view KIND = "light";
  enum class Type : uint8_t { ambient, directional, point, spot };

  explicit Light(Type kind) : type(kind) {}
  Type type;
  glm::vec4 color{1.0f};
  // Constant, linear and quadratic falloff of point and spot lights.
  glm::vec3 attenuation{1.0f, 0.0f, 0.0f};
  float spot_exponent = 0.0f;
  float spot_cutoff = 45.0f;  // half-angle of the cone, degrees
  // Higher wins a place in the shader's light array.
  int priority = 0;
  // Set by whoever renders the light's depth map: the map (a depth texture, compared on
  // sampling) and world space to its texture space (x, y, depth in 0..1).
  std::shared_ptr<Texture> shadow_map;
  glm::mat4 shadow_matrix{1.0f};

  std::string_view kind() const override { return KIND; }
  std::unique_ptr<NodePayload> clone() const override { return std::make_unique<Light>(*this); }
};

NodePath make_light(const NodePath& parent, std::string name, Light::Type type);
Light* light_of(const NodePath& np);

// The lights of an array that holds `slots`: by priority, then spot, directional, point.
// Ambient lights never take a slot (their sum is the light model's ambient).
std::vector<Node*> select_lights(std::vector<Node*> lights, size_t slots);
// The same in place, allocating nothing (the renderer keeps `lights` between frames).
void select_lights_in_place(std::vector<Node*>& lights, size_t slots);
// The sum of the ambient lights' colours.
glm::vec4 ambient_sum(const std::vector<Node*>& lights);

}  // namespace engine
