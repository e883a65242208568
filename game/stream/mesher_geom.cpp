#include "game/stream/mesher_geom.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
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

// The same columns with the normal and tangent in one byte each: block faces' frames are
// axis-aligned, and a byte the shader reads as a float is the same -1, 0 or 1 as the float was,
// at 44 bytes a row instead of 64.
engine::VertexArrayFormat packed_array() {
  engine::VertexArrayFormat a;
  a.add_column("vertex", 3, NumericType::float32, ColumnContents::point);
  a.add_column("color", 4, NumericType::float32, ColumnContents::color);
  a.add_column("texcoord", 2, NumericType::float32, ColumnContents::texcoord);
  a.add_column("tangent", 4, NumericType::int8, ColumnContents::other);
  a.add_column("normal", 3, NumericType::int8, ColumnContents::normal);
  a.align_rows(4);
  return a;
}

engine::VertexArrayFormat blocklight_array() {
  engine::VertexArrayFormat light;
  light.add_column("blocklight", 3, NumericType::float32, ColumnContents::other);
  return light;
}

// "Plain", and "with block light": the block light sits in its own array, which is what the
// pipeline's vertex-irradiance variant looks for.
std::shared_ptr<const engine::VertexFormat> vertex_format(bool packed, bool blocklight) {
  static const auto formats = [] {
    std::array<std::shared_ptr<const engine::VertexFormat>, 4> f;
    for (int p = 0; p < 2; ++p) {
      const auto rows = p ? packed_array() : plain_array();
      f[p * 2] = engine::VertexFormat::make({rows});
      f[p * 2 + 1] = engine::VertexFormat::make({rows, blocklight_array()});
    }
    return f;
  }();
  return formats[(packed ? 2 : 0) + (blocklight ? 1 : 0)];
}

}  // namespace

namespace {

constexpr std::size_t NORMAL_AT = 3, TANGENT_AT = 12;

bool unit_step(float v) { return v == 0.0f || v == 1.0f || v == -1.0f; }

// Whether every row's normal and tangent components are -1, 0 or 1 (no plant or model frame).
bool axis_frames(const MeshPart& part) {
  const std::size_t n = part.num_rows();
  const float* row = part.rows.data();
  for (std::size_t i = 0; i < n; ++i, row += part.width) {
    for (std::size_t c = 0; c < 3; ++c)
      if (!unit_step(row[NORMAL_AT + c])) return false;
    for (std::size_t c = 0; c < 4; ++c)
      if (!unit_step(row[TANGENT_AT + c])) return false;
  }
  return true;
}

// Where packed_array puts a column of a row.
std::size_t packed_offset(std::string_view column) {
  const engine::VertexArrayFormat format = packed_array();
  for (const auto& c : format.columns())
    if (c.name == column) return std::size_t(c.offset);
  return 0;
}

std::vector<std::byte> packed_rows(const MeshPart& part) {
  static const std::size_t stride = packed_array().stride(), color = packed_offset("color"),
                           tangent = packed_offset("tangent"), normal = packed_offset("normal");
  const std::size_t n = part.num_rows();
  std::vector<std::byte> out(n * stride);
  const float* row = part.rows.data();
  std::byte* at = out.data();
  for (std::size_t i = 0; i < n; ++i, row += part.width, at += stride) {
    std::memcpy(at, row, 3 * sizeof(float));              // vertex
    std::memcpy(at + color, row + 6, 6 * sizeof(float));  // color, then texcoord
    for (std::size_t c = 0; c < 4; ++c) at[tangent + c] = std::byte(std::int8_t(row[TANGENT_AT + c]));
    for (std::size_t c = 0; c < 3; ++c) at[normal + c] = std::byte(std::int8_t(row[NORMAL_AT + c]));
  }
  return out;
}

// The byte layout of the rows, indices left out.
GeomArrays split_rows(const MeshPart& part) {
  GeomArrays out;
  out.blocklight = part.width == ROW_BLOCKLIGHT;
  out.packed = axis_frames(part);
  const std::size_t n = part.num_rows();
  const auto* rows = reinterpret_cast<const std::byte*>(part.rows.data());
  constexpr std::size_t PLAIN_BYTES = ROW_PLAIN * sizeof(float), LIGHT_BYTES = 3 * sizeof(float);
  constexpr std::size_t ROW_BYTES = ROW_BLOCKLIGHT * sizeof(float);
  if (out.packed) {
    out.arrays.push_back(packed_rows(part));
  } else if (!out.blocklight) {
    out.arrays.emplace_back(rows, rows + n * PLAIN_BYTES);
    return out;
  } else {
    // Each row splits into its 16 plain columns and its 3 block-light columns.
    std::vector<std::byte> plain(n * PLAIN_BYTES);
    for (std::size_t i = 0; i < n; ++i)
      std::memcpy(plain.data() + i * PLAIN_BYTES, rows + i * ROW_BYTES, PLAIN_BYTES);
    out.arrays.push_back(std::move(plain));
  }
  if (out.blocklight) {
    std::vector<std::byte> light(n * LIGHT_BYTES);
    for (std::size_t i = 0; i < n; ++i)
      std::memcpy(light.data() + i * LIGHT_BYTES, rows + i * ROW_BYTES + PLAIN_BYTES, LIGHT_BYTES);
    out.arrays.push_back(std::move(light));
  }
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
  auto data = std::make_shared<engine::VertexData>(name, vertex_format(arrays.packed, arrays.blocklight));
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
