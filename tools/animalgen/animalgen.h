#pragma once
// The animal generator's model: joints with rest positions (no rest rotation), boxes each
// bound whole to one joint, and looping clips of joint rotations and translations. Space is
// glTF's: Y up, the front along +Z, the feet at y = 0, metres.

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace animalgen {

struct V3 {
  float x = 0, y = 0, z = 0;
};

struct Colour {
  float r = 0, g = 0, b = 0;  // sRGB
};

struct Joint {
  std::string name;
  int parent = -1;
  V3 pos;  // rest position in model space
};

struct Part {
  int joint = 0;
  V3 lo, hi;  // box corners in model space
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

struct Model {
  std::string key;     // species key, e.g. "Polar_Bear"
  std::string folder;  // folder under assets/animals
  std::string stem;    // file stem, e.g. "Polar_Bear_01"
  std::vector<Joint> joints;
  std::vector<Part> parts;
  std::vector<Clip> clips;
};

// Every shipped model, in a fixed order.
std::vector<Model> build_models();

// The binary glTF of a model.
std::vector<unsigned char> glb_of(const Model& m);

// A side view of every model in its rest pose, on a grid.
void write_sheet(const std::vector<Model>& models, const std::filesystem::path& png);

}  // namespace animalgen
