/*
 * Maps a distance flown to a camera pose for three path shapes, and supplies the pacing and angle
 * helpers around them. The spline does its work once, in its constructor: it cleans the keys,
 * samples the curve densely and sums up the distances, so that a later lookup is a search and a
 * linear blend. A flight calls advance() to move its distance on, then asks the path for the pose
 * there. Headings are unwrapped before any blending, because blending raw angles would spin the
 * camera the long way round.
 */
#include "game/film/camerapath.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "game/world/config_film.h"
#include "util/pymath.h"

namespace qorvale {

namespace {

using Point = std::array<double, 5>;  // x, y, z, heading, pitch

constexpr double CLEAN_DIST = 0.01;
constexpr double KNOT_DIST_FLOOR = 0.0001;

double rad2deg(double r) { return r * (180.0 / std::numbers::pi); }

double dist3(const Point& a, const Point& b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                   (a[2] - b[2]) * (a[2] - b[2]));
}

double dist3(const Pose& a, const Pose& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// The value at `t` on the line through a at `ta` and b at `tb`. A `t` outside that range
// extrapolates, which the spline relies on; `ta` and `tb` must differ.
Point lerp(const Point& a, const Point& b, double t, double ta, double tb) {
  const double w = (t - ta) / (tb - ta);
  Point out;
  for (int i = 0; i < 5; ++i) out[i] = a[i] + (b[i] - a[i]) * w;
  return out;
}

Pose to_pose(const Point& p) { return {p[0], p[1], p[2], p[3], p[4]}; }

// Runs from 0 to 1 with no slope at either end, so speed changes start and finish softly.
double smoothstep(double u) { return u * u * (3.0 - 2.0 * u); }

}  // namespace

SplinePath::SplinePath(const std::vector<Key>& keys) {
  std::vector<double> headings;
  headings.reserve(keys.size());
  for (const Key& k : keys) headings.push_back(k.h);
  // Unwrapping comes before keys are dropped, so a turn made in place still counts. Headings 0,
  // 120, 240 keep 240 for the last key even if the middle one goes; unwrapped afterwards it would
  // become -120.
  headings = unwrap(headings);

  // A key that only turns the camera in place has no length to carry the turn, so it goes.
  std::vector<Point> real;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const Point pt{keys[i].pos[0], keys[i].pos[1], keys[i].pos[2], headings[i], keys[i].p};
    // Compares with the last key kept, not the previous one in the list, so of a tight cluster the
    // first survives.
    if (real.empty() || dist3(pt, real.back()) > CLEAN_DIST) real.push_back(pt);
  }
  if (real.size() < 2) throw std::invalid_argument("keyframes coincide");

  std::vector<Point> pts;
  pts.reserve(real.size() + 2);
  // These references point into `real`, which must not grow from here on.
  const Point &f = real[0], &g = real[1], &l = real.back(), &k = real[real.size() - 2];
  Point lead, trail;
  for (int i = 0; i < 5; ++i) {
    // The end spans need a neighbour on both sides, so each end is mirrored: keys at x = 0 and 10
    // give a lead point at -10.
    lead[i] = 2.0 * f[i] - g[i];
    trail[i] = 2.0 * l[i] - k[i];
  }
  pts.push_back(lead);
  pts.insert(pts.end(), real.begin(), real.end());
  pts.push_back(trail);

  // Centripetal knots: the square root of the chord keeps the curve from looping or
  // overshooting where keys bunch up.
  std::vector<double> knots{0.0};
  for (std::size_t i = 1; i < pts.size(); ++i)
    knots.push_back(knots.back() + std::sqrt(std::max(dist3(pts[i - 1], pts[i]), KNOT_DIST_FLOOR)));

  _samples.reserve(SAMPLES * (real.size() - 1) + 1);
  // Each pass covers the span from p1 to p2, with p0 and p3 only shaping it. Three keys make two
  // spans and 2 × 48 + 1 = 97 samples.
  for (std::size_t j = 1; j + 2 < pts.size(); ++j) {
    const Point &p0 = pts[j - 1], &p1 = pts[j], &p2 = pts[j + 1], &p3 = pts[j + 2];
    const double t0 = knots[j - 1], t1 = knots[j], t2 = knots[j + 1], t3 = knots[j + 2];
    // The curve passes through each key; taking it as it stands keeps the ends exact.
    _samples.push_back(to_pose(p1));
    for (int i = 1; i < SAMPLES; ++i) {
      const double t = t1 + (t2 - t1) * i / SAMPLES;
      // Three rounds of blending over ever narrower sets of points give the curve at `t`; the knot
      // ranges must match the points each blend joins.
      const Point a1 = lerp(p0, p1, t, t0, t1), a2 = lerp(p1, p2, t, t1, t2), a3 = lerp(p2, p3, t, t2, t3);
      const Point b1 = lerp(a1, a2, t, t0, t2), b2 = lerp(a2, a3, t, t1, t3);
      _samples.push_back(to_pose(lerp(b1, b2, t, t1, t2)));
    }
  }
  _samples.push_back(to_pose(real.back()));

  _cum.reserve(_samples.size());
  _cum.push_back(0.0);
  // Only position counts as distance; heading and pitch ride along with it.
  for (std::size_t i = 1; i < _samples.size(); ++i)
    _cum.push_back(_cum.back() + dist3(_samples[i - 1], _samples[i]));
}

Pose SplinePath::pose(double s) const {
  // Written as a negation so that NaN also lands on the first sample.
  if (!(s > 0.0)) return _samples.front();
  if (s >= _cum.back()) return _samples.back();
  // Finds the last sample at or before `s`. With sums 0, 2, 5 and s = 3 it is index 1, and the
  // blend weight is 1/3. The two returns above keep i + 1 in range.
  const std::size_t i = std::upper_bound(_cum.begin(), _cum.end(), s) - _cum.begin() - 1;
  const double step = _cum[i + 1] - _cum[i];
  const double w = step > 0.0 ? (s - _cum[i]) / step : 0.0;
  const Pose &a = _samples[i], &b = _samples[i + 1];
  return {a.x + (b.x - a.x) * w, a.y + (b.y - a.y) * w, a.z + (b.z - a.z) * w, a.h + (b.h - a.h) * w,
          a.p + (b.p - a.p) * w};
}

StillPath::StillPath(const Key& key, double duration)
    : _pose{key.pos[0], key.pos[1], key.pos[2], key.h, key.p}, _duration(duration) {}

OrbitPath::OrbitPath(const std::array<double, 3>& center, double radius, double cam_z, double a0,
                     double arc_rad)
    : _center(center), _radius(radius), _cam_z(cam_z), _a0(a0), _arc(arc_rad) {}

// Distance over radius is the angle in radians, so the radius must not be zero.
Pose OrbitPath::pose(double s) const {
  s = s > 0.0 ? std::min(s, length()) : 0.0;
  const double a = _a0 + (_arc >= 0.0 ? s : -s) / _radius;
  const double x = _center[0] + _radius * std::cos(a);
  const double y = _center[1] + _radius * std::sin(a);
  const double dx = _center[0] - x, dy = _center[1] - y;
  // Both angles look at the centre. An eye due east of it gets heading 90, west; an eye 10 m above
  // it at radius 10 gets pitch -45.
  return {x, y, _cam_z, rad2deg(std::atan2(-dx, dy)), rad2deg(std::atan2(_center[2] - _cam_z, _radius))};
}

double CameraPath::length() const {
  return std::visit([](const auto& p) { return p.length(); }, _path);
}

Pose CameraPath::pose(double s) const {
  return std::visit([s](const auto& p) { return p.pose(s); }, _path);
}

// Does not stop `s` at `length`, so the caller must test for the end itself. The braking distance
// grows with speed but is at least half a metre.
double advance(double s, double t, double speed, double length, double dt) {
  const double ramp_in = smoothstep(std::min(1.0, t / std::max(CINE_EASE_S, 0.001)));
  const double brake = std::max(0.5, speed * CINE_EASE_S * 0.5);
  const double ramp_out = std::max(0.12, smoothstep(std::min(1.0, (length - s) / brake)));
  return s + speed * ramp_in * ramp_out * dt;
}

std::vector<double> unwrap(const std::vector<double>& headings) {
  std::vector<double> out;
  out.reserve(headings.size());
  for (double h : headings) {
    if (out.empty()) {
      out.push_back(h);
      continue;
    }
    const double prev = out.back();
    // From 350 to 10 the step is +20, giving 370. An exact half turn goes to -180.
    out.push_back(prev + util::fmod_py(h - prev + 180.0, 360.0) - 180.0);
  }
  return out;
}

double ramp_hour(double a, double b, double u) {
  double span = util::fmod_py(b - a, 24.0);
  // Equal hours leave a remainder of zero, which stands for a whole day here. From 22 to 4 the
  // span is 6, so the halfway point is hour 25.
  if (span == 0.0) span = 24.0;
  return a + span * std::clamp(u, 0.0, 1.0);
}

}  // namespace qorvale
