#pragma once
// The animal generator's model: joints with rest positions (no rest rotation), boxes each
// bound whole to one joint, looping clips of joint rotations and translations, and the
// painted base-colour texture the boxes' faces are laid out on. Space is glTF's: Y up, the
// front along +Z, the left along +X, the feet at y = 0, metres.

#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "util/image.h"

namespace animalgen {

struct V3 {
  float x = 0, y = 0, z = 0;
};
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline float length(V3 a) { return std::sqrt(dot(a, a)); }

// A rotation as a unit quaternion (x, y, z, w), glTF's order.
using Quat = std::array<float, 4>;
inline constexpr Quat NO_TURN{0, 0, 0, 1};
Quat axis_angle(V3 axis, float radians);
Quat operator*(const Quat& a, const Quat& b);  // b first, then a
V3 rotate(const Quat& q, V3 v);

struct Colour {
  float r = 0, g = 0, b = 0;  // sRGB
};

struct Joint {
  std::string name;
  int parent = -1;
  V3 pos;  // rest position in model space
};

// What a box is of the animal: the coat painter colours by it.
enum class Role { Body, Neck, Head, Muzzle, Ear, Leg, Tail, Horn, Mane, Tusk, Beak, Foot, Comb, Wing, Hump };

// A box, optionally narrowed toward one end and turned about its centre.
struct Part {
  int joint = 0;
  Role role = Role::Body;
  V3 centre, size;
  int axis = 1;                // the axis the box narrows along: 0 x, 1 y, 2 z
  float tip_u = 1, tip_v = 1;  // scale of the +axis end across the next two axes in turn
  Quat turn = NO_TURN;

  // The corners in model space, corner k at the -/+ side of x, y, z by its bits 1, 2, 4.
  std::array<V3, 8> corners() const;
};

// The six faces of a part as corner numbers, each wound counter-clockwise seen from outside.
const std::array<std::array<int, 4>, 6>& box_faces();

// A round mark painted over whatever lies within `r` of `at` (eyes, noses).
struct Spot {
  V3 at;
  float r = 0;
  Colour colour;
};

struct Track {
  int joint = 0;
  bool translation = false;                  // else rotation
  std::vector<std::array<float, 4>> values;  // per key: a quaternion (x, y, z, w) or an offset
};

struct Clip {
  std::string name;
  float duration = 1.0f;
  int keys = 9;  // evenly spaced over the duration, the last equal to the first
  std::vector<Track> tracks;
};

// Heights and lengths of the body that the coat patterns are drawn against.
struct BodyLines {
  float belly = 0;            // underside of the trunk
  float back = 0;             // top of the trunk
  float front = 0, rear = 0;  // trunk ends along z
  float hoof = 0;             // top of the hooves or paws
  float knee = 0;             // where socks and stockings end
  std::array<V3, 2> eyes{};
  float eye_r = 0;
};

// Where every face of every part lies in the texture: texture coordinates of its four
// corners in the order of `box_faces`.
using FaceUv = std::array<std::array<float, 2>, 4>;

struct Model {
  std::string key;     // species key, e.g. "Polar_Bear"
  std::string folder;  // folder under assets/animals
  std::string stem;    // file stem, e.g. "Polar_Bear_01"
  std::vector<Joint> joints;
  std::vector<Part> parts;
  std::vector<Spot> spots;
  BodyLines lines;
  std::vector<Clip> clips;
  int triangle_budget = 0;
  // Per part, the faces buried inside another box on the same joint: they never show, so
  // they are neither painted nor written.
  std::vector<std::array<bool, 6>> buried;
  util::Image coat;                        // RGB, sRGB-encoded
  std::vector<std::array<FaceUv, 6>> uvs;  // per part
};

// Every shipped model, in a fixed order, its coat painted.
std::vector<Model> build_models();

// The binary glTF of a model.
std::vector<unsigned char> glb_of(const Model& m);

// Every model as written under `assets`, loaded and held at the middle of its Idle clip,
// rendered offscreen on a grid with its key under it. False when no offscreen output opens.
bool write_sheet(const std::vector<Model>& models, const std::filesystem::path& assets,
                 const std::filesystem::path& png);

}  // namespace animalgen
