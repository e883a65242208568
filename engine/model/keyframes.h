#pragma once

// Keyframe sampling of glTF animation channels, shared by characters and the render
// package's rigid clips. A channel holds its first value before its first key and its last
// value after its last key; between keys the linear factor is clamped to 0..1.

#include <cstddef>
#include <cstdint>
#include <glm/gtc/quaternion.hpp>
#include <span>
#include <vector>

namespace engine::anim {

enum class Interpolation : uint8_t { linear, step, cubic_spline };

// The key that ends the segment holding `t`: from 1, advanced while `t` is later than that
// key and it is not the last. Needs at least two keys; never past the last.
size_t next_key_index(std::span<const float> times, float t);
// (t - previous) / (next - previous) clamped to 0..1; 1 when the keys share a time.
float linear_factor(float t, float previous, float next);
// Shortest-path spherical interpolation; nearly equal rotations lerp and renormalise.
glm::quat slerp_shortest(const glm::quat& a, const glm::quat& b, float u);

// One animated property. `values` holds `width` floats a key, or for cubic splines three
// groups a key (in-tangent, value, out-tangent). Rotations are (w, x, y, z) quaternions.
struct Track {
  std::vector<float> times;
  std::vector<float> values;
  int width = 3;
  Interpolation interpolation = Interpolation::linear;
  bool rotation = false;

  bool empty() const { return times.empty(); }
  float end_time() const { return times.empty() ? 0.0f : times.back(); }
  // Writes `width` floats at time t; false (nothing written) without keys.
  bool sample(float t, float* out) const;
};

}  // namespace engine::anim
