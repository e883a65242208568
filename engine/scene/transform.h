#pragma once

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace engine {

// Z up, cameras look along +Y. Heading turns about +Z (counter-clockwise seen from above),
// pitch about the local X axis, roll about the local Y axis; roll is applied first, then
// pitch, then heading. Angles in degrees. glm's column-vector convention throughout.
glm::quat quat_from_hpr(const glm::vec3& hpr);
glm::vec3 hpr_from_quat(const glm::quat& q);
glm::mat3 rotation_from_hpr(const glm::vec3& hpr);
// The unit vector a node with this heading and pitch looks along.
glm::vec3 forward_from_hpr(float heading, float pitch);
// Heading (degrees) that turns +Y toward a direction on the ground plane.
float heading_toward(float dx, float dy);
// Quaternion turning +Y toward `forward` with +Z toward `up` (as far as possible).
glm::quat look_at_quat(const glm::vec3& forward, const glm::vec3& up);

// A node's local transform: scale, then rotate, then translate.
struct Transform {
  glm::vec3 pos{0.0f};
  glm::quat quat{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 scale{1.0f};

  glm::mat4 matrix() const;
  bool is_identity() const;
  // Splits an affine matrix without shear back into its parts.
  static Transform from_matrix(const glm::mat4& m);
  bool operator==(const Transform&) const = default;
};

}  // namespace engine
