#pragma once
// The interior generator's data: low-poly props made of textured boxes (game space: x east,
// y north, z up, metres, the origin at the middle of the footprint on the floor), their
// materials and images, and the room plans that place them. Nothing is random beyond fixed
// seeds, so a rerun writes the same bytes.

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "util/image.h"
#include "util/json.h"

namespace interiorgen {

using V3 = std::array<float, 3>;

struct Material {
  std::string name;
  std::string image;                        // base colour image, also the emission image of a lamp
  std::array<float, 4> factor{1, 1, 1, 1};  // linear
  float metallic = 0.0f, roughness = 0.8f;
  std::array<float, 3> emission{0, 0, 0};
};

struct Box {
  V3 lo, hi;
  std::string material;
};

struct Prop {
  std::string asset, category;
  std::vector<Box> boxes;
  V3 lo() const;
  V3 hi() const;
};

const std::vector<Material>& materials();
std::vector<Prop> props();
// Every image the materials use, by name.
std::vector<std::pair<std::string, util::Image>> images();
std::vector<unsigned char> glb_of(const Prop& prop);
// The images a prop's model uses, sorted.
std::vector<std::string> images_of(const Prop& prop);

// The shipped room plans, by room id.
std::vector<std::pair<std::string, util::Json>> plans(const std::vector<Prop>& props);
// A furnish plan that installs one of each room into a row of shells.
util::Json furnish_fixture();

// Each room stamped offscreen under a sun, in a grid; false when no offscreen output opens.
bool write_sheet(const std::filesystem::path& assets, const std::filesystem::path& png);

}  // namespace interiorgen
