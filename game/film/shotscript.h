#pragma once
// The shot-script language: a creator's film as a titled series of shots (keyframed moves,
// still "tripod" shots and orbits), read from `shots/<world>.txt`, and the camera path of
// each shot. Pure functions over text: no engine, no world, no window.
#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "game/film/camerapath.h"

namespace qorvale {

// A bad script: the first error found, with the line it is on.
class ScriptError : public std::invalid_argument {
 public:
  ScriptError(int lineno, const std::string& msg);
  int lineno() const { return _lineno; }
  const std::string& msg() const { return _msg; }

 private:
  int _lineno;
  std::string _msg;
};

struct Orbit {
  double cx = 0.0, cy = 0.0, cz = 0.0;
  double radius = 0.0;
  double height = 0.0;  // the camera's absolute z
  double arc = 360.0;   // degrees
  double from = 0.0;    // compass bearing from the centre to the camera's start
  bool cw = false;
  bool operator==(const Orbit&) const = default;
};

// An orbit shot has an `orbit`, a still shot a `duration` and one key, a move two or more keys.
struct Shot {
  std::string name;
  double speed = 8.0;
  std::optional<double> hold;  // absent: the cinematic default
  double settle = 0.0;
  std::optional<double> hour;
  std::optional<double> hour2;  // end hour of a time-lapse
  std::optional<double> duration;
  std::optional<double> fov;
  std::optional<std::array<double, 3>> aim;
  std::vector<Key> keys;
  std::optional<Orbit> orbit;
  int line = 0;  // of the `shot` line
  bool has_speed = false;
};

struct ScriptMeta {
  std::string title;
  std::optional<int> view;
};

struct Script {
  ScriptMeta meta;
  std::vector<Shot> shots;
};

// Throws ScriptError for a bad script, and std::invalid_argument (not a ScriptError) for
// text that is not UTF-8.
Script parse_script(std::string_view text);

// Throws std::invalid_argument("keyframes coincide") for a move whose keys all lie within
// 1 cm of each other.
CameraPath build_path(const Shot& shot);

}  // namespace qorvale
