#include "engine/scene/transform.h"

#include <cmath>

namespace engine {

namespace {

glm::quat axis_turn(float degrees, const glm::vec3& axis) {
  return glm::angleAxis(glm::radians(degrees), axis);
}

}  // namespace

glm::quat quat_from_hpr(const glm::vec3& hpr) {
  const glm::quat h = axis_turn(hpr.x, {0.0f, 0.0f, 1.0f});
  const glm::quat p = axis_turn(hpr.y, {1.0f, 0.0f, 0.0f});
  const glm::quat r = axis_turn(hpr.z, {0.0f, 1.0f, 0.0f});
  return h * p * r;
}

glm::mat3 rotation_from_hpr(const glm::vec3& hpr) { return glm::mat3_cast(quat_from_hpr(hpr)); }

glm::vec3 hpr_from_quat(const glm::quat& q) {
  // M = Rz(h) Rx(p) Ry(r): column 1 is the forward vector (-sin h cos p, cos h cos p, sin p).
  const glm::mat3 m = glm::mat3_cast(glm::normalize(q));
  const float sp = glm::clamp(m[1][2], -1.0f, 1.0f);
  const float p = std::asin(sp);
  float h = 0.0f;
  float r = 0.0f;
  if (std::abs(sp) < 0.99999f) {
    h = std::atan2(-m[1][0], m[1][1]);
    r = std::atan2(-m[0][2], m[2][2]);
  } else {
    // Looking straight up or down: heading and roll share one axis; put it all in heading.
    h = std::atan2(m[0][1], m[0][0]);
  }
  return glm::degrees(glm::vec3(h, p, r));
}

glm::vec3 forward_from_hpr(float heading, float pitch) {
  const float h = glm::radians(heading);
  const float p = glm::radians(pitch);
  return {-std::sin(h) * std::cos(p), std::cos(h) * std::cos(p), std::sin(p)};
}

float heading_toward(float dx, float dy) { return glm::degrees(std::atan2(-dx, dy)); }

glm::quat look_at_quat(const glm::vec3& forward, const glm::vec3& up) {
  const float len = glm::length(forward);
  if (len < 1e-12f) return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
  const glm::vec3 f = forward / len;
  glm::vec3 right = glm::cross(f, up);
  if (glm::length(right) < 1e-6f) {
    // Up parallel to the view: any right vector will do, pick one off the Y axis.
    right = glm::cross(f, std::abs(f.y) < 0.9f ? glm::vec3(0, 1, 0) : glm::vec3(1, 0, 0));
  }
  right = glm::normalize(right);
  const glm::vec3 true_up = glm::cross(right, f);
  return glm::quat_cast(glm::mat3(right, f, true_up));
}

glm::mat4 Transform::matrix() const {
  glm::mat4 m = glm::mat4_cast(quat);
  m[0] *= scale.x;
  m[1] *= scale.y;
  m[2] *= scale.z;
  m[3] = glm::vec4(pos, 1.0f);
  return m;
}

bool Transform::is_identity() const {
  return pos == glm::vec3(0.0f) && scale == glm::vec3(1.0f) && quat == glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
}

Transform Transform::from_matrix(const glm::mat4& m) {
  Transform t;
  t.pos = glm::vec3(m[3]);
  glm::vec3 c0(m[0]), c1(m[1]), c2(m[2]);
  t.scale = {glm::length(c0), glm::length(c1), glm::length(c2)};
  // A mirrored matrix keeps its handedness in the scale, not in the rotation.
  if (glm::dot(glm::cross(c0, c1), c2) < 0.0f) t.scale.x = -t.scale.x;
  if (t.scale.x != 0.0f) c0 /= t.scale.x;
  if (t.scale.y != 0.0f) c1 /= t.scale.y;
  if (t.scale.z != 0.0f) c2 /= t.scale.z;
  t.quat = glm::normalize(glm::quat_cast(glm::mat3(c0, c1, c2)));
  return t;
}

}  // namespace engine
