#pragma once

#include <glm/glm.hpp>
#include <optional>

namespace engine {

// A bounding sphere; an infinite one is never culled.
struct BoundingSphere {
  glm::vec3 center{0.0f};
  float radius = 0.0f;
  bool infinite = false;

  static BoundingSphere make_infinite() { return {glm::vec3(0.0f), 0.0f, true}; }
  // The smallest sphere (of this simple kind) holding both.
  BoundingSphere united(const BoundingSphere& other) const;
  BoundingSphere transformed(const glm::mat4& m) const;
};

// A bounding sphere around points, or nothing for no points.
std::optional<BoundingSphere> sphere_around(const glm::vec3* points, size_t count);

}  // namespace engine
