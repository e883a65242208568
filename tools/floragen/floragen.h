#pragma once
// The flora generator's toolkit: a small mesh builder with the shapes low-poly plants,
// trees and lamps are made of. Positions are in blocks, relative to the centre of the base
// cell's floor, z up. Colours are given in sRGB and stored linear. Every triangle winds
// counter-clockwise seen from the side its vertex normals face.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace floragen {

inline constexpr float TWO_PI = 6.28318530718f;

struct V3 {
  float x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b);
V3 operator-(V3 a, V3 b);
V3 operator*(V3 a, float s);
float dot(V3 a, V3 b);
V3 cross(V3 a, V3 b);
float length(V3 a);
V3 normalize(V3 a);
V3 lerp(V3 a, V3 b, float t);
// The point at `angle` radians on the circle of radius r about the z axis, at height z.
V3 around(float angle, float r, float z = 0.0f);

// An sRGB colour in [0, 1].
struct Colour {
  float r = 0, g = 0, b = 0;
};
Colour srgb(int r, int g, int b);
Colour mix(Colour a, Colour b, float t);
Colour shade(Colour c, float f);  // multiplies every channel

// A seeded stream: the same name always gives the same shapes.
class Rng {
 public:
  explicit Rng(std::string_view key);
  float uniform(float lo = 0.0f, float hi = 1.0f);
  int integer(int lo, int hi);  // [lo, hi]

 private:
  std::mt19937 _gen;
};

struct Mesh {
  std::vector<V3> verts, normals;
  std::vector<Colour> rgb;  // sRGB; converted to linear when written
  std::vector<bool> emis;
  std::vector<std::uint32_t> indices;

  std::uint32_t vertex(V3 p, V3 n, Colour c, bool glow = false);
  void triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    indices.insert(indices.end(), {a, b, c});
  }
  std::size_t triangles() const { return indices.size() / 3; }
  void append(const Mesh& other);
};

// A flat-shaded triangle or quad (corners counter-clockwise seen from the front); `both`
// adds the back face too, for leaves and petals seen from either side.
void flat_tri(Mesh& m, V3 a, V3 b, V3 c, Colour col, bool both = false, bool glow = false);
void flat_quad(Mesh& m, V3 a, V3 b, V3 c, V3 d, Colour col, bool both = false, bool glow = false);

// A tapered tube through `path` (at least two points) with a radius per point and `sides`
// around; smooth sides, a flat cap at the end when `cap`. `colour` is asked per ring
// (t from 0 at the start to 1 at the end) and per side.
using RingColour = std::function<Colour(float t, int side)>;
void tube(Mesh& m, const std::vector<V3>& path, const std::vector<float>& radii, int sides,
          const RingColour& colour, bool cap = true, bool glow = false);
void tube(Mesh& m, V3 a, V3 b, float r0, float r1, int sides, Colour colour, bool cap = true,
          bool glow = false);

// A lumpy ellipsoid from a subdivided icosahedron (80 triangles at detail 1, 320 at 2),
// smooth-shaded; `bumps` displaces it by up to that fraction. `colour` is asked per vertex
// with its unit direction from the centre.
using PointColour = std::function<Colour(V3 dir, Rng& rng)>;
void blob(Mesh& m, V3 centre, V3 radii, int detail, float bumps, Rng& rng, const PointColour& colour,
          bool glow = false);
void blob(Mesh& m, V3 centre, V3 radii, int detail, float bumps, Rng& rng, Colour colour, bool glow = false);

// A cone of `sides` from a base circle to an apex, with its base disc.
void cone(Mesh& m, V3 base, float radius, float height, int sides, Colour side, Colour bottom);

// A box with flat faces.
void box(Mesh& m, V3 lo, V3 hi, Colour colour, bool glow = false);

// A double-sided strip leaf from `base` along `dir`, bending toward `bend` as it rises,
// its normals tipped up toward the sky,
// `width` at its widest and tapering to a point; colour from base to tip.
void blade(Mesh& m, V3 base, V3 dir, V3 bend, float length, float width, int segments, Colour root,
           Colour tip);

// Scales the model so its horizontal reach is at most `width` / 2 from the axis and its top
// is at `height`; normals follow the stretch.
void fit(Mesh& m, float width, float height);
// Bounds for the checks: largest distance from the z axis, lowest and highest z.
struct Extent {
  float reach, zlo, zhi;
};
Extent extent(const Mesh& m);

// One block type of a manifest: its models and placement settings.
struct TypeEntry {
  std::vector<std::string> models;
  std::array<float, 2> jitter{0.85f, 1.15f};
  int yaw = -1;  // -1: chosen per cell
};

struct Catalogue {
  std::map<std::string, Mesh> models;      // file stem -> model
  std::map<std::string, TypeEntry> types;  // block name -> entry, in name order
};

// The plants, trees and lamps, each filling its catalogue.
void build_plants(Catalogue& out);
void build_trees(Catalogue& out);
void build_lamps(Catalogue& out);

}  // namespace floragen
