#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <glm/glm.hpp>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/scene/bounds.h"
#include "engine/scene/gpu_resource.h"
#include "engine/scene/node.h"

namespace engine {

// `int8` columns are read by the shader as floats, unscaled: the compact form of unit vectors
// whose components are whole numbers (the axis-aligned normals and tangents of block faces).
// `float16` is IEEE half precision, read by the shader as floats.
enum class NumericType : uint8_t { float32, uint8, uint16, uint32, int32, int8, float16 };
enum class ColumnContents : uint8_t { point, normal, color, texcoord, other };

int numeric_size(NumericType type);

// IEEE half precision: to the nearest half (ties to even; beyond its range, infinity), and
// back, which is exact.
uint16_t half_from_float(float v);
float float_from_half(uint16_t h);
// Whether a half holds exactly `v` (the same bits once read back, signed zeros too): told from
// the bits, since columns of many rows ask it of every value.
inline bool exactly_half(float v) {
  const uint32_t bits = std::bit_cast<uint32_t>(v);
  const int exponent = static_cast<int>((bits >> 23) & 0xffu) - 127;
  const uint32_t mantissa = bits & 0x7fffffu;
  if (exponent >= -14 && exponent <= 15) return (mantissa & 0x1fffu) == 0;  // a normal half
  // A subnormal half is a multiple of 2^-24: the float's lower mantissa bits must be clear.
  if (exponent >= -24 && exponent < -14) return (mantissa & ((1u << (-1 - exponent)) - 1)) == 0;
  return (bits & 0x7fffffffu) == 0 || bits << 1 == 0xff000000u;  // zeros, infinities
}

struct VertexColumn {
  std::string name;
  int components = 0;
  NumericType type = NumericType::float32;
  ColumnContents contents = ColumnContents::other;
  int offset = 0;  // bytes from the start of a row
  bool operator==(const VertexColumn&) const = default;
};

// Interleaved columns of one vertex buffer.
class VertexArrayFormat {
 public:
  VertexArrayFormat& add_column(std::string name, int components, NumericType type, ColumnContents contents);
  // Pads the row to a multiple of `bytes`, so that every row starts aligned.
  VertexArrayFormat& align_rows(int bytes);
  const std::vector<VertexColumn>& columns() const { return _columns; }
  int stride() const { return _stride; }
  bool operator==(const VertexArrayFormat&) const = default;

 private:
  std::vector<VertexColumn> _columns;
  int _stride = 0;
};

// One or more arrays; column names are unique across them.
class VertexFormat {
 public:
  explicit VertexFormat(std::vector<VertexArrayFormat> arrays) : _arrays(std::move(arrays)) {}
  static std::shared_ptr<const VertexFormat> make(std::vector<VertexArrayFormat> arrays) {
    return std::make_shared<const VertexFormat>(std::move(arrays));
  }
  const std::vector<VertexArrayFormat>& arrays() const { return _arrays; }
  struct Found {
    int array;
    const VertexColumn* column;
  };
  std::optional<Found> find(std::string_view name) const;
  bool has_column(std::string_view name) const { return find(name).has_value(); }
  bool operator==(const VertexFormat&) const = default;

 private:
  std::vector<VertexArrayFormat> _arrays;
};

// How the back end keeps rows on the GPU: `dynamic_draw` for rows rewritten every frame, so
// the driver places them for frequent updates instead of for drawing unchanged.
enum class UsageHint : uint8_t { static_draw, dynamic_draw };

// A number never handed out before, on any thread: the modification stamps of vertex data
// and geoms.
uint64_t next_modified_stamp();

// Rows of vertex data, built on the CPU on any thread and uploaded at its first draw on the
// main thread; the CPU copy is dropped after upload unless `keep_ram` is set.
class VertexData {
 public:
  VertexData(std::string name, std::shared_ptr<const VertexFormat> format);

  const std::string& name() const { return _name; }
  const std::shared_ptr<const VertexFormat>& format() const { return _format; }
  size_t num_rows() const { return _rows; }
  void set_num_rows(size_t rows);
  bool has_column(std::string_view name) const { return _format->has_column(name); }

  // Raw bytes of one array (empty once the CPU copy was dropped).
  std::span<std::byte> array_bytes(int array);
  std::span<const std::byte> array_bytes(int array) const;
  // Copies whole rows in; the byte count must be a multiple of the array's stride.
  bool set_array_bytes(int array, std::span<const std::byte> bytes);
  // Takes finished rows whole, one buffer per array, without copying them: a buffer filled on
  // another thread costs this one nothing. Each size must be a whole number of its array's
  // stride and all must hold the same rows; false (and nothing changed) otherwise.
  bool adopt_arrays(std::vector<std::vector<std::byte>> arrays);

  // Writes up to four float components of a column (converted to its numeric type; colours
  // in uint8 are scaled from 0..1). False when the column is missing or the row is out of range.
  bool set_value(std::string_view column, size_t row, const glm::vec4& value);
  std::optional<glm::vec4> get_value(std::string_view column, size_t row) const;

  // Appends an array (zero-filled for every row) to the format; the GPU copy is made again.
  // False, with nothing changed, when the CPU copy was dropped or a column name is taken.
  bool append_array(const VertexArrayFormat& array);

  bool keep_ram = false;
  UsageHint usage = UsageHint::static_draw;
  bool has_ram() const { return !_ram_dropped; }
  // Raised by every write; the back end re-uploads when it sees a newer number. Numbers come
  // from one counter shared with every geom (`next_modified_stamp`), so a record of what was
  // drawn never mistakes new data at a freed address for the old.
  uint64_t modified() const { return _modified; }

  // For the back end: drops the CPU copy once uploaded (keeps it when keep_ram).
  void release_ram_after_upload();
  std::shared_ptr<GpuResource> gpu;
  uint64_t gpu_modified = 0;

 private:
  std::string _name;
  std::shared_ptr<const VertexFormat> _format;
  size_t _rows = 0;
  std::vector<std::vector<std::byte>> _arrays;
  bool _ram_dropped = false;
  uint64_t _modified = next_modified_stamp();
};

enum class PrimitiveType : uint8_t { triangles, lines, points };
enum class IndexType : uint8_t { none, u16, u32 };

// A primitive over vertex data: triangles (or lines, points), indexed with 16- or 32-bit
// indices, or drawn in row order without indices.
class Geom {
 public:
  Geom(std::shared_ptr<VertexData> data, PrimitiveType type = PrimitiveType::triangles)
      : _data(std::move(data)), _type(type) {}

  const std::shared_ptr<VertexData>& vertex_data() const { return _data; }
  PrimitiveType primitive_type() const { return _type; }
  void set_indices(std::vector<uint16_t> indices);
  void set_indices(std::vector<uint32_t> indices);
  void clear_indices();
  IndexType index_type() const { return _index_type; }
  const std::vector<uint16_t>& indices16() const { return _i16; }
  const std::vector<uint32_t>& indices32() const { return _i32; }
  // Indices, or rows when not indexed.
  size_t num_vertices() const;
  // Bounds of the `vertex` column over the vertices drawn (computed once).
  std::optional<BoundingSphere> bounds() const;

  bool keep_ram = false;
  void release_ram_after_upload();
  uint64_t modified() const { return _modified; }
  std::shared_ptr<GpuResource> gpu;
  uint64_t gpu_modified = 0;

 private:
  std::shared_ptr<VertexData> _data;
  PrimitiveType _type;
  IndexType _index_type = IndexType::none;
  std::vector<uint16_t> _i16;
  std::vector<uint32_t> _i32;
  size_t _count_after_release = 0;
  bool _released = false;
  uint64_t _modified = next_modified_stamp();
  mutable bool _bounds_known = false;
  mutable std::optional<BoundingSphere> _bounds;
};

// A node payload holding geoms, each with its own render state.
class GeomNode : public NodePayload {
 public:
  static constexpr std::string_view KIND = "geom";
  struct Entry {
    std::shared_ptr<Geom> geom;
    RenderState::Ptr state;
  };

  void add_geom(std::shared_ptr<Geom> geom, RenderState::Ptr state = RenderState::empty());
  void remove_all_geoms();
  int get_num_geoms() const { return static_cast<int>(_geoms.size()); }
  const std::shared_ptr<Geom>& get_geom(int i) const { return _geoms.at(i).geom; }
  const RenderState::Ptr& get_geom_state(int i) const { return _geoms.at(i).state; }
  void set_geom_state(int i, RenderState::Ptr state);
  const std::vector<Entry>& entries() const { return _geoms; }

  std::string_view kind() const override { return KIND; }
  std::unique_ptr<NodePayload> clone() const override;
  std::optional<BoundingSphere> bounds() const override;

 private:
  std::vector<Entry> _geoms;
};

// Joins geoms of equal state that share a vertex format and primitive type into one geom each,
// so that many small pieces draw as few (the CPU copies must still be present).
void merge_geoms(GeomNode& node);

}  // namespace engine
