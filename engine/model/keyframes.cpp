/*
 * Samples keyframe tracks. A sample finds the segment around t, turns t into a factor within it
 * and blends the two keys as the track's interpolation asks, on the sphere for linear rotations.
 * No state is kept between calls, so the result depends on the track and t alone.
 */
#include "engine/model/keyframes.h"

#include <algorithm>
#include <cmath>

namespace engine::anim {

namespace {

// The value of key k (the middle group for cubic splines).
const float* key_value(const Track& tr, size_t k) {
  // With width 3, key 2 of a cubic spline has its in-tangent at float 18 and its value at (3 * 2 +
  // 1) * 3 = 21.
  const size_t w = static_cast<size_t>(tr.width);
  return tr.interpolation == Interpolation::cubic_spline ? tr.values.data() + (3 * k + 1) * w
                                                         : tr.values.data() + k * w;
}

void normalise_rotation(float* q) {
  float len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  if (len == 0.0f) len = 1.0f;
  for (int i = 0; i < 4; ++i) q[i] /= len;
}

}  // namespace

// With times 0, 1, 2: t = 1 gives 1, t = 1.5 gives 2, and t = 9 stays at 2.
size_t next_key_index(std::span<const float> times, float t) {
  const size_t last = times.size() - 1;
  size_t i = 1;
  while (i < last && t > times[i]) ++i;
  return i;
}

float linear_factor(float t, float previous, float next) {
  if (!(next > previous)) return 1.0f;
  return std::clamp((t - previous) / (next - previous), 0.0f, 1.0f);
}

glm::quat slerp_shortest(const glm::quat& a, const glm::quat& b_in, float u) {
  glm::quat b = b_in;
  float d = glm::dot(a, b);
  // b and -b are the same rotation; the sign with the positive dot product is the shorter way
  // round.
  if (d < 0.0f) {
    b = -b;
    d = -d;
  }
  glm::quat q;
  // Here the sine of the angle nears zero, and the weights of the other branch would divide by it.
  if (d > 0.9995f) {
    q = glm::quat(a.w + (b.w - a.w) * u, a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u, a.z + (b.z - a.z) * u);
  } else {
    const float theta = std::acos(std::min(1.0f, d));
    const float s = std::sin(theta);
    const float wa = std::sin((1.0f - u) * theta) / s;
    const float wb = std::sin(u * theta) / s;
    q = glm::quat(wa * a.w + wb * b.w, wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z);
  }
  float len = std::sqrt(glm::dot(q, q));
  if (len == 0.0f) len = 1.0f;
  return q / len;
}

bool Track::sample(float t, float* out) const {
  if (times.empty()) return false;
  const size_t w = static_cast<size_t>(width);
  if (times.size() == 1) {
    std::copy_n(key_value(*this, 0), w, out);
    return true;
  }
  const size_t next = next_key_index(times, t);
  const size_t prev = next - 1;
  const float u = linear_factor(t, times[prev], times[next]);
  const float* a = key_value(*this, prev);
  const float* b = key_value(*this, next);
  // Key values are copied out exactly at the ends. This is also how a step track changes to the
  // next value when t reaches its key.
  if (u <= 0.0f || u >= 1.0f) {
    std::copy_n(u <= 0.0f ? a : b, w, out);
    return true;
  }
  switch (interpolation) {
    case Interpolation::step:
      std::copy_n(a, w, out);
      break;
    case Interpolation::cubic_spline: {
      // Tangents are slopes per unit of time, so they are scaled by the segment's length.
      const float td = times[next] - times[prev];
      const float u2 = u * u, u3 = u2 * u;
      const float h00 = 2 * u3 - 3 * u2 + 1, h10 = u3 - 2 * u2 + u, h01 = -2 * u3 + 3 * u2, h11 = u3 - u2;
      const float* out_tangent = a + w;  // key prev's out-tangent follows its value
      const float* in_tangent = b - w;   // key next's in-tangent precedes its value
      for (size_t i = 0; i < w; ++i)
        out[i] = h00 * a[i] + h10 * td * out_tangent[i] + h01 * b[i] + h11 * td * in_tangent[i];
      if (rotation && w == 4) normalise_rotation(out);
      break;
    }
    case Interpolation::linear:
      if (rotation && w == 4) {
        const glm::quat q =
            slerp_shortest(glm::quat(a[0], a[1], a[2], a[3]), glm::quat(b[0], b[1], b[2], b[3]), u);
        out[0] = q.w;
        out[1] = q.x;
        out[2] = q.y;
        out[3] = q.z;
      } else {
        for (size_t i = 0; i < w; ++i) out[i] = a[i] + (b[i] - a[i]) * u;
      }
      break;
  }
  return true;
}

}  // namespace engine::anim
