/*
 * Builds, merges and moves bounding spheres, with an infinite one staying infinite through both
 * merging and transforming.
 */
#include "engine/scene/bounds.h"

#include <algorithm>
#include <cmath>

namespace engine {

BoundingSphere BoundingSphere::united(const BoundingSphere& other) const {
  if (infinite || other.infinite) return make_infinite();
  const glm::vec3 d = other.center - center;
  const float dist = glm::length(d);
  if (dist + other.radius <= radius) return *this;
  if (dist + radius <= other.radius) return other;
  // The new sphere spans both far sides: radii 1 and 1 with centres 4 apart give r = 3, the centre
  // moving 2 toward the other. Concentric spheres returned above, so dist is not zero here.
  const float r = 0.5f * (dist + radius + other.radius);
  const glm::vec3 c = center + d * ((r - radius) / dist);
  return {c, r, false};
}

BoundingSphere BoundingSphere::transformed(const glm::mat4& m) const {
  if (infinite) return *this;
  const float sx = glm::length(glm::vec3(m[0]));
  const float sy = glm::length(glm::vec3(m[1]));
  const float sz = glm::length(glm::vec3(m[2]));
  // The largest axis scale keeps the sphere big enough under uneven scaling.
  return {glm::vec3(m * glm::vec4(center, 1.0f)), radius * std::max({sx, sy, sz}), false};
}

std::optional<BoundingSphere> sphere_around(const glm::vec3* points, size_t count) {
  if (count == 0) return std::nullopt;
  glm::vec3 lo = points[0], hi = points[0];
  for (size_t i = 1; i < count; ++i) {
    lo = glm::min(lo, points[i]);
    hi = glm::max(hi, points[i]);
  }
  // The centre is the middle of the points' box, so the sphere may be larger than the tightest
  // one.
  const glm::vec3 c = 0.5f * (lo + hi);
  float r2 = 0.0f;
  for (size_t i = 0; i < count; ++i) {
    const glm::vec3 d = points[i] - c;
    r2 = std::max(r2, glm::dot(d, d));
  }
  return BoundingSphere{c, std::sqrt(r2), false};
}

}  // namespace engine
