#pragma once

// The visible side of road traffic: the vehicle manifest and its templates, split into a body
// and lamp children that share one vertex table, the lamp materials, and the night rule that
// lights head, tail and street lamps. The manager's lamp, light and sound steps are in
// traffic_visual.cpp too.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/scene/node_path.h"

namespace engine {
class VertexData;
}
namespace util {
class Npz;
}

namespace qorvale {

// Lamp codes in the order lamps are split out: code n is LAMP_CODES[n - 1].
inline constexpr std::array<const char*, 5> LAMP_CODES{"headlight", "brake", "reverse", "fog", "accent"};
// Signal-head lamp swatches in 0-255 units, in red, amber, green order.
inline constexpr std::array<const char*, 3> LAMP_COLOURS{"red", "amber", "green"};
inline constexpr std::array<std::array<int, 3>, 3> LAMP_PALETTE{{{199, 10, 9}, {255, 114, 0}, {14, 89, 16}}};

struct VehicleRecord {
  std::string kind;
  double length = 4.0;  // the second element of `blocks`
  // Lamp key → emission colour; only keys with a colour.
  std::map<std::string, std::array<double, 3>> lamps;
  bool has_lamps = false;
};

struct Vehicles {
  std::map<std::string, VehicleRecord> records;  // by template name
};

// Reads `manifest.json`; throws std::runtime_error on a file that is not a usable manifest.
Vehicles load_vehicle_manifest(const std::filesystem::path& path);

// A template's arrays, checked: float32 (N, 3) verts, normals and rgb, int32 triangles
// ((M, 3) or a flat 3M), uint8 (N) lamp codes when present. Throws std::runtime_error naming
// the first problem.
struct TemplateArrays {
  std::vector<float> verts, normals, rgb;
  std::vector<std::uint32_t> indices;
  std::optional<std::vector<std::uint8_t>> lamp;
  std::size_t vertex_count() const { return verts.size() / 3; }
};
TemplateArrays template_arrays(const util::Npz& npz);

// Triangle lists split by lamp code: one list per lamp key in code order (only the codes in
// `wanted`, a triangle going to a lamp only when its three vertices carry that code), and
// the body with the rest.
struct LampSplit {
  std::vector<std::pair<std::string, std::vector<std::uint32_t>>> lamps;
  std::vector<std::uint32_t> body;
};
LampSplit split_by_code(const TemplateArrays& arrays, const std::vector<std::string>& wanted);
// The signal head's lamps by colour: triangles whose three vertex colours round to within 8 of
// a swatch in every channel.
LampSplit split_by_palette(const TemplateArrays& arrays);

// A template's node tree, built once and copied for every car or furniture piece.
struct VehicleTemplate {
  engine::NodePath node;
  std::vector<std::string> lamp_keys;
};
// The template's whole vertex table (position, normal, RGBA colour), shared by its children.
std::shared_ptr<engine::VertexData> vertex_table(const std::string& name, const TemplateArrays& arrays);
// One geometry node over the shared vertex table holding only `triangles`.
engine::NodePath _build_geomnode(const std::string& name, const std::shared_ptr<engine::VertexData>& vertices,
                                 const std::vector<std::uint32_t>& triangles);

// The night rule: lamps on from 19.0, off from 6.5; `hour` already taken modulo 24.
bool headlamps_on(double hour);

}  // namespace qorvale
