#pragma once
// The art generator's toolkit: periodic noise and cell patterns for seamless material bakes,
// and a small shape rasterizer for cut-out sprites. Every pattern is seeded from the tile's
// name, so the same build always writes the same files.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/image.h"

namespace artgen {

inline constexpr int MAT = 128;    // side of a material bake
inline constexpr int SPRITE = 32;  // side of a sprite
inline constexpr float PI = 3.14159265f;

struct Rgb {
  float r = 0, g = 0, b = 0;
};
Rgb mix(Rgb a, Rgb b, float t);
Rgb shade(Rgb c, float delta);  // adds delta to every channel
Rgb scale(Rgb c, float f);
float smoothstep(float e0, float e1, float x);

std::uint64_t seed_of(std::string_view key);

// Gradient noise on a lattice of `period` cells per tile side, wrapping at the tile edge;
// u and v run over [0, 1). Result roughly in [-1, 1].
float pnoise(std::uint64_t seed, float u, float v, int period_u, int period_v);
inline float pnoise(std::uint64_t seed, float u, float v, int period) {
  return pnoise(seed, u, v, period, period);
}
// Octaves doubling the period from `period`.
float fbm(std::uint64_t seed, float u, float v, int period, int octaves, float gain = 0.5f);

// Jittered cells on an nx x ny grid that wraps at the tile edge: distances (in tile units)
// to the nearest and second-nearest centre and a stable id of the nearest cell.
struct Cell {
  float f1, f2;
  std::uint32_t id;
  float cx, cy;  // the nearest centre, unwrapped near the pixel
};
Cell cells(std::uint64_t seed, float u, float v, int nx, int ny, float jitter);

// A uniform value in [0, 1) keyed by a seed and integers (a cell id, a row).
float hash01(std::uint64_t seed, std::int64_t a, std::int64_t b = 0, std::int64_t c = 0);

// One material sample per pixel; height drives the normal map and the occlusion.
struct Sample {
  Rgb colour;
  float height = 0.5f;     // 0 (deep) to 1 (high)
  float roughness = 0.8f;  // 0 to 1
  float metallic = 0.0f;   // 0 to 1
};
using MaterialFn = std::function<Sample(float u, float v, int x, int y)>;

struct MaterialBake {
  util::Image albedo;  // RGBA
  util::Image normal;  // RGB, tangent space, green = +v (up the image)
  util::Image orm;     // RGB: occlusion, roughness, metallic
};
// `relief` scales the height's slope into the normal.
MaterialBake bake_material(const MaterialFn& fn, float relief);

// Material recipes by tile name.
const std::map<std::string, std::pair<MaterialFn, float>>& MATERIALS();

// A sprite canvas: drawing in world units (x across, centred at 0; y up from the ground),
// stretched over width x height blocks, so shapes come out pre-squashed for the quad the
// mesher stretches the sprite over. Coverage is taken at 4 x 4 sub-samples per pixel and cut
// to binary alpha.
class Sprite {
 public:
  Sprite(float width, float height);
  float width() const { return _w; }
  float height() const { return _h; }
  // Paints `colour(x, y)` wherever `inside(x, y)` holds; later shapes cover earlier ones.
  void paint(const std::function<bool(float, float)>& inside, const std::function<Rgb(float, float)>& colour);
  void paint(const std::function<bool(float, float)>& inside, Rgb colour);
  util::Image image() const;

 private:
  float _w, _h;
  std::vector<Rgb> _colour;  // per sub-sample
  std::vector<std::uint8_t> _cover;
};

// Sprite recipes by tile name, each returning the 32-pixel RGBA art, and the folder it
// belongs in ("flora/sprites" or "streetlights/sprites").
struct SpriteRecipe {
  std::function<util::Image()> draw;
  std::string folder;
};
const std::map<std::string, SpriteRecipe>& SPRITES();

// One image of every tile at atlas scale with its name under it.
util::Image contact_sheet(const std::map<std::string, util::Image, std::less<>>& tiles);

}  // namespace artgen
