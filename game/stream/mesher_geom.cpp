#include "game/stream/mesher_geom.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/scene/geom.h"
#include "game/mesh/mesher_cube.h"

namespace qorvale {

namespace {

using engine::ColumnContents;
using engine::NumericType;

engine::VertexArrayFormat plain_array() {
  engine::VertexArrayFormat a;
  a.add_column("vertex", 3, NumericType::float32, ColumnContents::point);
  a.add_column("normal", 3, NumericType::float32, ColumnContents::normal);
  a.add_column("color", 4, NumericType::float32, ColumnContents::color);
  a.add_column("texcoord", 2, NumericType::float32, ColumnContents::texcoord);
  a.add_column("tangent", 4, NumericType::float32, ColumnContents::other);
  return a;
}

// "Plain"
std::shared_ptr<const engine::VertexFormat> plain_format() {
  static const auto format = engine::VertexFormat::make({plain_array()});
  return format;
}

// "With block light": the block light sits in its own array, which is what the pipeline's
// vertex-irradiance variant looks for.
std::shared_ptr<const engine::VertexFormat> blocklight_format() {
  static const auto format = [] {
    engine::VertexArrayFormat light;
    light.add_column("blocklight", 3, NumericType::float32, ColumnContents::other);
    return engine::VertexFormat::make({plain_array(), light});
  }();
  return format;
}

}  // namespace

namespace {

// The byte layout of the rows, indices left out.
GeomArrays split_rows(const MeshPart& part) {
  GeomArrays out;
  out.blocklight = part.width == ROW_BLOCKLIGHT;
  const std::size_t n = part.num_rows();
  const auto* rows = reinterpret_cast<const std::byte*>(part.rows.data());
  if (!out.blocklight) {
    out.arrays.emplace_back(rows, rows + n * ROW_PLAIN * sizeof(float));
    return out;
  }
  // Each row splits into its 16 plain columns and its 3 block-light columns.
  constexpr std::size_t PLAIN_BYTES = ROW_PLAIN * sizeof(float), LIGHT_BYTES = 3 * sizeof(float);
  constexpr std::size_t ROW_BYTES = ROW_BLOCKLIGHT * sizeof(float);
  std::vector<std::byte> plain(n * PLAIN_BYTES), light(n * LIGHT_BYTES);
  for (std::size_t i = 0; i < n; ++i) {
    std::memcpy(plain.data() + i * PLAIN_BYTES, rows + i * ROW_BYTES, PLAIN_BYTES);
    std::memcpy(light.data() + i * LIGHT_BYTES, rows + i * ROW_BYTES + PLAIN_BYTES, LIGHT_BYTES);
  }
  out.arrays.push_back(std::move(plain));
  out.arrays.push_back(std::move(light));
  return out;
}

}  // namespace

GeomArrays geom_arrays(const MeshPart& part) {
  GeomArrays out = split_rows(part);
  out.indices = part.indices;
  return out;
}

GeomArrays geom_arrays(MeshPart&& part) {
  GeomArrays out = split_rows(part);
  out.indices = std::move(part.indices);
  return out;
}

engine::NodePath build_geomnode(const std::string& name, GeomArrays arrays) {
  auto data =
      std::make_shared<engine::VertexData>(name, arrays.blocklight ? blocklight_format() : plain_format());
  // The buffers match the format by construction: geom_arrays lays them out from it.
  data->adopt_arrays(std::move(arrays.arrays));
  auto geom = std::make_shared<engine::Geom>(data);
  geom->set_indices(std::move(arrays.indices));
  auto payload = std::make_unique<engine::GeomNode>();
  payload->add_geom(std::move(geom));
  engine::NodePath node(name);
  node.node()->set_payload(std::move(payload));
  return node;
}

engine::NodePath build_geomnode(const std::string& name, const MeshPart& part) {
  return build_geomnode(name, geom_arrays(part));
}

}  // namespace qorvale
