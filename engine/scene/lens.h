#pragma once

#include <array>
#include <glm/glm.hpp>
#include <memory>
#include <optional>

#include "engine/scene/bounds.h"

namespace engine {

// Maps camera space (x right, y forward, z up) onto the film (-1..1 on both axes) and depth.
class Lens {
 public:
  virtual ~Lens() = default;
  virtual std::unique_ptr<Lens> clone() const = 0;
  // Camera space to GL clip space.
  virtual glm::mat4 projection() const = 0;

  void set_near_far(float near_dist, float far_dist) {
    _near = near_dist;
    _far = far_dist;
  }
  void set_near(float d) { _near = d; }
  void set_far(float d) { _far = d; }
  float get_near() const { return _near; }
  float get_far() const { return _far; }
  // Width and height of the film; the offset is in the same units (a shift of a whole film
  // width moves the image by its width).
  virtual glm::vec2 get_film_size() const = 0;
  // Moves the film (and so the view's centre) by this much; positive x looks further right.
  void set_film_offset(glm::vec2 offset) { _film_offset = offset; }
  glm::vec2 get_film_offset() const { return _film_offset; }

  // Film coordinates (-1..1) of a camera-space point inside the view volume, else nothing.
  std::optional<glm::vec2> project(const glm::vec3& point) const;

 protected:
  glm::mat4 offset_matrix() const;
  float _near = 1.0f;
  float _far = 100000.0f;
  glm::vec2 _film_offset{0.0f};
};

class PerspectiveLens : public Lens {
 public:
  PerspectiveLens() = default;
  std::unique_ptr<Lens> clone() const override { return std::make_unique<PerspectiveLens>(*this); }
  glm::mat4 projection() const override;

  // Horizontal fov in degrees; the vertical one follows the aspect ratio.
  void set_fov(float horizontal);
  void set_fov(float horizontal, float vertical);
  glm::vec2 get_fov() const { return {_hfov, vfov()}; }
  // True after `set_fov` with both angles, until the horizontal one or the aspect changes.
  bool vertical_fov_pinned() const { return _vfov > 0.0f; }
  // Width over height; keeps the horizontal fov.
  void set_aspect_ratio(float aspect);
  float get_aspect_ratio() const;
  // The film's shape sets the aspect ratio (the horizontal fov stays).
  void set_film_size(glm::vec2 size);
  glm::vec2 get_film_size() const override { return {_film_width, _film_width / _aspect}; }

 private:
  float vfov() const;
  float _hfov = 40.0f;
  float _vfov = 0.0f;  // 0: derived from the aspect ratio
  float _aspect = 4.0f / 3.0f;
  float _film_width = 1.0f;
};

class OrthographicLens : public Lens {
 public:
  OrthographicLens() {
    _near = 0.0f;
    _far = 1000.0f;
  }
  std::unique_ptr<Lens> clone() const override { return std::make_unique<OrthographicLens>(*this); }
  glm::mat4 projection() const override;
  // Width and height of the view in camera units; near may be negative.
  void set_film_size(glm::vec2 size) { _film = size; }
  void set_film_size(float size) { _film = {size, size}; }
  glm::vec2 get_film_size() const override { return _film; }

 private:
  glm::vec2 _film{2.0f, 2.0f};
};

// The six planes of a view volume (normals inward), for sphere tests.
struct Frustum {
  std::array<glm::vec4, 6> planes;
  static Frustum from_matrix(const glm::mat4& clip_from_space);
  bool intersects(const BoundingSphere& s) const;
  // The whole sphere lies inside.
  bool contains(const BoundingSphere& s) const;
};

// Camera space (x right, y forward, z up) to GL eye space (x right, y up, -z forward).
glm::mat4 eye_from_camera();

}  // namespace engine
