#pragma once
// The geometry the cinematic camera flies: a spline through keyframes, a still "tripod"
// pose held for a time, and a circle around a point. Each maps a distance along it to a pose;
// beside them, the pacing helpers of a flight. Pure functions: no engine, no world.
//
// World metres, z up. Headings in degrees, 0 looking north (+y), growing counter-clockwise
// seen from above (90 looks west); pitch in degrees, positive upwards.
#include <array>
#include <cmath>
#include <numbers>
#include <utility>
#include <variant>
#include <vector>

namespace qorvale {

// A keyframe: the camera's eye position, heading and pitch.
struct Key {
  std::array<double, 3> pos{};
  double h = 0.0;
  double p = 0.0;
  bool operator==(const Key&) const = default;
};

struct Pose {
  double x, y, z, h, p;
  bool operator==(const Pose&) const = default;
};

class SplinePath {
 public:
  static constexpr int SAMPLES = 48;  // per span between two keys

  // Throws std::invalid_argument("keyframes coincide") when fewer than two keys lie more
  // than 1 cm apart.
  explicit SplinePath(const std::vector<Key>& keys);

  double length() const { return _cum.back(); }
  Pose pose(double s) const;
  const std::vector<Pose>& samples() const { return _samples; }

 private:
  std::vector<Pose> _samples;
  std::vector<double> _cum;  // arc length at each sample
};

// Flown at a speed of 1, so its length is the duration in seconds.
class StillPath {
 public:
  StillPath(const Key& key, double duration);

  double length() const { return _duration; }
  Pose pose(double) const { return _pose; }

 private:
  Pose _pose;
  double _duration;
};

class OrbitPath {
 public:
  // a0: start angle in radians, counter-clockwise from east; arc_rad: signed sweep, a
  // positive one running counter-clockwise seen from above.
  OrbitPath(const std::array<double, 3>& center, double radius, double cam_z, double a0,
            double arc_rad = 2.0 * std::numbers::pi);

  double length() const { return _radius * std::abs(_arc); }
  Pose pose(double s) const;

 private:
  std::array<double, 3> _center;
  double _radius, _cam_z, _a0, _arc;
};

// Any of the three kinds; `pose` clamps s to 0..`length`.
class CameraPath {
 public:
  using Kind = std::variant<SplinePath, StillPath, OrbitPath>;
  CameraPath(SplinePath path) : _path(std::move(path)) {}
  CameraPath(StillPath path) : _path(path) {}
  CameraPath(OrbitPath path) : _path(path) {}

  double length() const;
  Pose pose(double s) const;
  const Kind& kind() const { return _path; }

 private:
  Kind _path;
};

// One step of the eased fly phase: s flown so far, t seconds since the flight began (this
// step's dt included). Eases in by time and out by the distance left, never below 0.12 of
// the cruise speed so that the approach ends.
double advance(double s, double t, double speed, double length, double dt);

// Each heading after the first moves by the step in -180..180 from the one before it.
std::vector<double> unwrap(const std::vector<double>& headings);

// The clock hour at fraction u of a time-lapse from a to b: b not above a runs across
// midnight, a equal to b runs a whole day. Not wrapped into 0..24.
double ramp_hour(double a, double b, double u);

}  // namespace qorvale
