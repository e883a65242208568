#include "game/stream/mesher_geom.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/scene/geom.h"
#include "game/mesh/mesher_cube.h"

namespace qorvale {

namespace {

using engine::ColumnContents;
using engine::NumericType;

// Where each column starts in a mesher row.
constexpr std::size_t VERTEX_AT = 0, NORMAL_AT = 3, COLOR_AT = 6, ALPHA_AT = 9, TEXCOORD_AT = 10,
                      TANGENT_AT = 12, BLOCKLIGHT_AT = ROW_PLAIN;

struct Column {
  const char* name;
  std::size_t at;  // in the mesher row
  int components;
  NumericType type;
  ColumnContents contents;
};

// A form's columns, the widest numbers first so that each starts aligned to its own size.
std::vector<Column> columns_of(RowForm f) {
  std::vector<Column> columns = {
      {"vertex", VERTEX_AT, 3, f.half_vertex ? NumericType::float16 : NumericType::float32,
       ColumnContents::point},
      {"normal", NORMAL_AT, 3, f.byte_frames ? NumericType::int8 : NumericType::float32,
       ColumnContents::normal},
      {"color", COLOR_AT, f.opaque ? 3 : 4, NumericType::float32, ColumnContents::color},
      {"texcoord", TEXCOORD_AT, 2, f.half_texcoord ? NumericType::float16 : NumericType::float32,
       ColumnContents::texcoord},
      {"tangent", TANGENT_AT, 4, f.byte_frames ? NumericType::int8 : NumericType::float32,
       ColumnContents::other},
  };
  std::stable_sort(columns.begin(), columns.end(), [](const Column& a, const Column& b) {
    return engine::numeric_size(a.type) > engine::numeric_size(b.type);
  });
  return columns;
}

engine::VertexArrayFormat rows_array(RowForm f) {
  engine::VertexArrayFormat a;
  for (const Column& c : columns_of(f)) a.add_column(c.name, c.components, c.type, c.contents);
  a.align_rows(4);
  return a;
}

engine::VertexArrayFormat blocklight_array() {
  engine::VertexArrayFormat light;
  light.add_column("blocklight", 3, NumericType::float32, ColumnContents::other);
  return light;
}

constexpr int FORMS = 16;

int form_index(RowForm f) {
  return int(f.half_vertex) | int(f.byte_frames) << 1 | int(f.half_texcoord) << 2 | int(f.opaque) << 3;
}

RowForm form_at(int index) { return {bool(index & 1), bool(index & 2), bool(index & 4), bool(index & 8)}; }

// Each form "plain" and "with block light": the block light sits in its own array, which is
// what the pipeline's vertex-irradiance variant looks for.
std::shared_ptr<const engine::VertexFormat> vertex_format(RowForm form, bool blocklight) {
  static const auto formats = [] {
    std::array<std::shared_ptr<const engine::VertexFormat>, 2 * FORMS> f;
    for (int i = 0; i < FORMS; ++i) {
      const auto rows = rows_array(form_at(i));
      f[2 * i] = engine::VertexFormat::make({rows});
      f[2 * i + 1] = engine::VertexFormat::make({rows, blocklight_array()});
    }
    return f;
  }();
  return formats[2 * form_index(form) + (blocklight ? 1 : 0)];
}

// A form's columns with the byte offsets its array gives them.
struct Layout {
  struct Placed {
    std::size_t at, offset;
    int components;
    NumericType type;
  };
  std::vector<Placed> columns;
  std::size_t stride = 0;
};

const Layout& layout_of(RowForm form) {
  static const auto layouts = [] {
    std::array<Layout, FORMS> out;
    for (int i = 0; i < FORMS; ++i) {
      const engine::VertexArrayFormat array = rows_array(form_at(i));
      const std::vector<Column> columns = columns_of(form_at(i));  // in the array's order
      out[i].stride = std::size_t(array.stride());
      for (std::size_t k = 0; k < columns.size(); ++k)
        out[i].columns.push_back(
            {columns[k].at, std::size_t(array.columns()[k].offset), columns[k].components, columns[k].type});
    }
    return out;
  }();
  return layouts[form_index(form)];
}

bool unit_step(float v) { return v == 0.0f || v == 1.0f || v == -1.0f; }

// Column by column, each in one tight loop over the rows.
std::vector<std::byte> form_rows(const MeshPart& part, RowForm form) {
  const Layout& layout = layout_of(form);
  const std::size_t n = part.num_rows(), width = std::size_t(part.width), stride = layout.stride;
  std::vector<std::byte> out(n * stride);
  for (const Layout::Placed& c : layout.columns) {
    const float* from = part.rows.data() + c.at;
    std::byte* to = out.data() + c.offset;
    const auto k_end = std::size_t(c.components);
    switch (c.type) {
      case NumericType::float16:
        for (std::size_t i = 0; i < n; ++i, from += width, to += stride)
          for (std::size_t k = 0; k < k_end; ++k) {
            const std::uint16_t h = engine::half_from_float(from[k]);
            std::memcpy(to + 2 * k, &h, 2);
          }
        break;
      case NumericType::int8:
        for (std::size_t i = 0; i < n; ++i, from += width, to += stride)
          for (std::size_t k = 0; k < k_end; ++k) to[k] = std::byte(std::int8_t(from[k]));
        break;
      default:  // a component at a time: a copy of a size known here is a move, not a call
        for (std::size_t i = 0; i < n; ++i, from += width, to += stride)
          for (std::size_t k = 0; k < k_end; ++k) std::memcpy(to + 4 * k, from + k, 4);
        break;
    }
  }
  return out;
}

// The byte layout of the rows, indices left out.
GeomArrays split_rows(const MeshPart& part) {
  GeomArrays out;
  out.blocklight = part.width == ROW_BLOCKLIGHT;
  out.form = row_form(part);
  const std::size_t n = part.num_rows();
  const auto* rows = reinterpret_cast<const std::byte*>(part.rows.data());
  if (out.form == RowForm{} && !out.blocklight) {
    // Rows that nothing narrows are the array as they stand.
    out.arrays.emplace_back(rows, rows + n * ROW_PLAIN * sizeof(float));
    return out;
  }
  out.arrays.push_back(form_rows(part, out.form));
  if (out.blocklight) {
    constexpr std::size_t LIGHT_BYTES = 3 * sizeof(float), ROW_BYTES = ROW_BLOCKLIGHT * sizeof(float);
    std::vector<std::byte> light(n * LIGHT_BYTES);
    for (std::size_t i = 0; i < n; ++i)
      std::memcpy(light.data() + i * LIGHT_BYTES, rows + i * ROW_BYTES + BLOCKLIGHT_AT * sizeof(float),
                  LIGHT_BYTES);
    out.arrays.push_back(std::move(light));
  }
  return out;
}

// Row numbers up to 65535 fit 16 bits, which the GPU copy takes anyway; wider ones are taken
// as they come (moved from a part given up).
template <class Indices>
GeomArrays with_indices(GeomArrays out, std::size_t rows, Indices&& indices) {
  if (rows <= 0x10000u)
    out.indices16.assign(indices.begin(), indices.end());
  else
    out.indices32 = std::forward<Indices>(indices);
  return out;
}

}  // namespace

RowForm row_form(const MeshPart& part) {
  RowForm f{true, true, true, true};
  const std::size_t n = part.num_rows();
  const float* row = part.rows.data();
  for (std::size_t i = 0; i < n && f != RowForm{}; ++i, row += part.width) {
    for (std::size_t c = 0; c < 3 && f.half_vertex; ++c)
      f.half_vertex = engine::exactly_half(row[VERTEX_AT + c]);
    for (std::size_t c = 0; c < 3 && f.byte_frames; ++c) f.byte_frames = unit_step(row[NORMAL_AT + c]);
    for (std::size_t c = 0; c < 4 && f.byte_frames; ++c) f.byte_frames = unit_step(row[TANGENT_AT + c]);
    for (std::size_t c = 0; c < 2 && f.half_texcoord; ++c)
      f.half_texcoord = engine::exactly_half(row[TEXCOORD_AT + c]);
    f.opaque = f.opaque && row[ALPHA_AT] == 1.0f;
  }
  return f;
}

GeomArrays geom_arrays(const MeshPart& part) {
  return with_indices(split_rows(part), part.num_rows(), part.indices);
}

GeomArrays geom_arrays(MeshPart&& part) {
  return with_indices(split_rows(part), part.num_rows(), std::move(part.indices));
}

engine::NodePath build_geomnode(const std::string& name, GeomArrays arrays) {
  auto data = std::make_shared<engine::VertexData>(name, vertex_format(arrays.form, arrays.blocklight));
  // The buffers match the format by construction: geom_arrays lays them out from it.
  data->adopt_arrays(std::move(arrays.arrays));
  auto geom = std::make_shared<engine::Geom>(data);
  if (arrays.indices32.empty()) {
    geom->set_indices(std::move(arrays.indices16));
  } else {
    geom->set_indices(std::move(arrays.indices32));
  }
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
