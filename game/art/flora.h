#pragma once

// The flora templates: small plant, tree and street-lamp models that the mesher stamps into
// chunk meshes in mesh style, and the per-cell hash that picks a cell's model, yaw and scale.
// Plain arrays, no engine objects; built once on the main thread and read-only afterwards,
// so chunk workers share one set through a shared_ptr<const FloraSet>.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "game/world/blocks.h"

namespace qorvale {

// One quarter-turn of a model: positions (scaled by the type's `scale`), unit normals, and
// unit tangents in the surface (so normal maps never see a tangent along the normal).
struct FloraYaw {
  std::vector<std::array<float, 3>> positions, normals, tangents;
};

struct FloraModel {
  std::string name;
  std::array<FloraYaw, 4> yaws;           // yaw k: turned k x 90 degrees counter-clockwise about +z
  std::vector<std::array<float, 3>> rgb;  // linear vertex colours
  std::vector<std::uint32_t> indices;     // triangle corners, each below the vertex count
  std::optional<std::vector<bool>> emis;  // emissive vertices

  std::size_t num_vertices() const { return rgb.size(); }
};

struct FloraEntry {
  std::vector<FloraModel> models;  // manifest order, at least one
  std::array<float, 2> jitter{1.0f, 1.0f};
  std::optional<int> yaw;  // a fixed quarter-turn; absent lets the hash choose
};

// Receives each warning line; the console when not given.
using FloraLog = std::function<void(const std::string&)>;

class FloraSet {
 public:
  // Reads "flora" and then "streetlights" under `assets`.
  explicit FloraSet(const std::filesystem::path& assets, const FloraLog& log = {});
  // The shipped assets folder.
  FloraSet();

  std::map<BlockId, FloraEntry> by_bid;
  std::vector<bool> mask;  // MAX_ID entries, true exactly for the ids in `by_bid`

  const FloraEntry* find(BlockId id) const {
    return id < mask.size() && mask[id] ? &by_bid.find(id)->second : nullptr;
  }
  bool empty() const { return by_bid.empty(); }
};

// CRC-32 of x, y, z and bid as little-endian signed 32-bit integers; x and y are world cells.
std::uint32_t cell_hash(int x, int y, int z, int bid);

// What a cell shows, from its hash.
struct FloraVariant {
  std::size_t model;
  int yaw;
  float scale;
};
FloraVariant flora_variant(const FloraEntry& entry, std::uint32_t hash);
// The per-cell scale factor alone: lo + ((h >> 16) & 255) / 255 x (hi - lo).
float hash_scale(std::uint32_t hash, float lo, float hi);

// The shipped set in mesh style, absent in sprite style (without reading a file). The set is
// read from disk once per process and shared afterwards: the files do not change while the
// game runs.
std::shared_ptr<const FloraSet> load_flora();
// The shipped set whatever the style, for what copies templates at run time (falling props).
std::shared_ptr<const FloraSet> shipped_flora();

}  // namespace qorvale
