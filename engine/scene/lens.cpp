/*
 * Builds the matrices that take camera space to clip space, and tests spheres against the planes
 * of such a matrix. Both lenses turn the axes first, then project, then shift by the film offset.
 * The perspective lens stores its horizontal angle and derives the vertical one unless both were
 * given.
 */
#include "engine/scene/lens.h"

#include <cmath>
#include <glm/gtc/matrix_transform.hpp>

namespace engine {

glm::mat4 eye_from_camera() {
  glm::mat4 m(0.0f);
  m[0][0] = 1.0f;   // x stays
  m[2][1] = 1.0f;   // camera z becomes eye y
  m[1][2] = -1.0f;  // camera y becomes eye -z
  m[3][3] = 1.0f;
  return m;
}

glm::mat4 Lens::offset_matrix() const {
  glm::mat4 shift(1.0f);
  const glm::vec2 film = get_film_size();
  // The film spans 2 units here, hence the factor: an offset of 1 on a film 2 wide gives 1, half
  // the image.
  const glm::vec2 ndc = film.x > 0.0f && film.y > 0.0f ? 2.0f * _film_offset / film : glm::vec2(0.0f);
  shift[3] = glm::vec4(-ndc.x, -ndc.y, 0.0f, 1.0f);
  return shift;
}

std::optional<glm::vec2> Lens::project(const glm::vec3& point) const {
  const glm::vec4 clip = projection() * glm::vec4(point, 1.0f);
  // Points level with or behind a perspective camera have w <= 0 and must go before the division,
  // which would mirror them into view.
  if (clip.w <= 0.0f) return std::nullopt;
  const glm::vec3 ndc = glm::vec3(clip) / clip.w;
  if (std::abs(ndc.x) > 1.0f || std::abs(ndc.y) > 1.0f || std::abs(ndc.z) > 1.0f) return std::nullopt;
  return glm::vec2(ndc);
}

void PerspectiveLens::set_fov(float horizontal) {
  _hfov = horizontal;
  _vfov = 0.0f;
}

void PerspectiveLens::set_fov(float horizontal, float vertical) {
  _hfov = horizontal;
  _vfov = vertical;
  _aspect = std::tan(glm::radians(horizontal) * 0.5f) / std::tan(glm::radians(vertical) * 0.5f);
}

void PerspectiveLens::set_aspect_ratio(float aspect) {
  if (aspect <= 0.0f) return;
  _aspect = aspect;
  _vfov = 0.0f;
}

float PerspectiveLens::get_aspect_ratio() const { return _aspect; }

void PerspectiveLens::set_film_size(glm::vec2 size) {
  if (size.x <= 0.0f || size.y <= 0.0f) return;
  _film_width = size.x;
  set_aspect_ratio(size.x / size.y);
}

float PerspectiveLens::vfov() const {
  if (_vfov > 0.0f) return _vfov;
  // With 90 degrees across and an aspect of 2, this is 2 * atan(1 / 2), about 53.1 degrees.
  return glm::degrees(2.0f * std::atan(std::tan(glm::radians(_hfov) * 0.5f) / _aspect));
}

glm::mat4 PerspectiveLens::projection() const {
  const float tx = std::tan(glm::radians(_hfov) * 0.5f);
  const float ty = std::tan(glm::radians(vfov()) * 0.5f);
  glm::mat4 p(0.0f);
  p[0][0] = 1.0f / tx;
  p[1][1] = 1.0f / ty;
  p[2][2] = -(_far + _near) / (_far - _near);
  p[2][3] = -1.0f;
  p[3][2] = -2.0f * _far * _near / (_far - _near);
  return offset_matrix() * p * eye_from_camera();
}

glm::mat4 OrthographicLens::projection() const {
  const glm::mat4 p =
      glm::ortho(-_film.x * 0.5f, _film.x * 0.5f, -_film.y * 0.5f, _film.y * 0.5f, _near, _far);
  return offset_matrix() * p * eye_from_camera();
}

Frustum Frustum::from_matrix(const glm::mat4& m) {
  const glm::mat4 t = glm::transpose(m);  // rows of m
  Frustum f;
  // A point is inside when -w <= x <= w, and likewise for y and z, so each plane is the last row
  // plus or minus another.
  f.planes = {t[3] + t[0], t[3] - t[0], t[3] + t[1], t[3] - t[1], t[3] + t[2], t[3] - t[2]};
  // Unit normals make the plane's dot product a true distance, comparable with a radius.
  for (auto& p : f.planes) p /= glm::length(glm::vec3(p));
  return f;
}

// Rejects only a sphere wholly behind one plane, so one just outside a corner may still pass.
bool Frustum::intersects(const BoundingSphere& s) const {
  if (s.infinite) return true;
  for (const auto& p : planes)
    if (glm::dot(glm::vec3(p), s.center) + p.w < -s.radius) return false;
  return true;
}

bool Frustum::contains(const BoundingSphere& s) const {
  if (s.infinite) return false;
  for (const auto& p : planes)
    if (glm::dot(glm::vec3(p), s.center) + p.w < s.radius) return false;
  return true;
}

}  // namespace engine
