/*
 * Turns one mesher part into a scene node, with the part's row width choosing the layout. Plain
 * rows go into a single vertex array in one copy, while wider rows are split between that array
 * and a second one for block light. The vertex data then goes into a geom with the part's indices,
 * and the geom into the payload of a new node.
 */
#include "game/world/mesher_geom.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/scene/geom.h"
#include "game/world/mesher_cube.h"

namespace qorvale {

namespace {

using engine::ColumnContents;
using engine::NumericType;

// The columns must keep the order and sizes of the floats in a mesher row, because rows are copied
// in as raw bytes: 3 + 3 + 4 + 2 + 4 = 16 floats, or 64 bytes.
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
  // Built on the first call; later calls hand out the same shared format.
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

engine::NodePath build_geomnode(const std::string& name, const MeshPart& part) {
  const bool lit = part.width == ROW_BLOCKLIGHT;
  const std::size_t n = part.num_rows();
  auto data = std::make_shared<engine::VertexData>(name, lit ? blocklight_format() : plain_format());
  data->set_num_rows(n);
  const std::span<std::byte> plain = data->array_bytes(0);
  if (!lit) {
    std::memcpy(plain.data(), part.rows.data(), n * ROW_PLAIN * sizeof(float));
  } else {
    // Each row splits into its 16 plain columns and its 3 block-light columns.
    const std::span<std::byte> light = data->array_bytes(1);
    constexpr std::size_t PLAIN_BYTES = ROW_PLAIN * sizeof(float), LIGHT_BYTES = 3 * sizeof(float);
    // Source rows are 19 floats apart, but each array is packed to its own stride. Row 2 starts at
    // float 38 and lands at byte 128 of the plain array and byte 24 of the light array.
    for (std::size_t i = 0; i < n; ++i) {
      const float* row = &part.rows[i * ROW_BLOCKLIGHT];
      std::memcpy(plain.data() + i * PLAIN_BYTES, row, PLAIN_BYTES);
      std::memcpy(light.data() + i * LIGHT_BYTES, row + ROW_PLAIN, LIGHT_BYTES);
    }
  }
  auto geom = std::make_shared<engine::Geom>(data);
  geom->set_indices(part.indices);
  auto payload = std::make_unique<engine::GeomNode>();
  payload->add_geom(std::move(geom));
  engine::NodePath node(name);
  node.node()->set_payload(std::move(payload));
  return node;
}

}  // namespace qorvale
