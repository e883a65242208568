/*
 * Packs vertex columns into byte buffers, converts values to and from their numeric types, and
 * keeps the geoms that draw those rows. A format comes first, VertexData sizes its buffers from
 * it, and a Geom picks rows by index and derives its bounding sphere from them. Writes take a
 * fresh number from one shared counter, which tells the back end what to upload again. Once CPU
 * copies are released, counts and cached bounds remain, but values can no longer be read or
 * merged.
 */
#include "engine/scene/geom.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <utility>

namespace engine {

// The first stamp is 1, so gpu_modified, which starts at 0, differs from every stamp. Relaxed
// order is enough because only uniqueness matters, not the visibility of other writes.
uint64_t next_modified_stamp() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

int numeric_size(NumericType type) {
  switch (type) {
    case NumericType::uint8:
    case NumericType::int8:
      return 1;
    case NumericType::uint16:
    case NumericType::float16:
      return 2;
    case NumericType::float32:
    case NumericType::uint32:
    case NumericType::int32:
      return 4;
  }
  return 4;
}

// Rebiases the exponent from 127 to 15, shifts the mantissa down and rounds by what falls off. For
// 1.0f, e is 15 and kept is 0x400, giving 0x3c00 + 0x400 - 0x400 = 0x3c00.
uint16_t half_from_float(float v) {
  const auto bits = std::bit_cast<uint32_t>(v);
  const auto sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
  const uint32_t exponent = (bits >> 23) & 0xffu, mantissa = bits & 0x7fffffu;
  if (exponent == 0xffu)  // infinity stays infinity; a NaN stays a (quiet) NaN
    return static_cast<uint16_t>(sign | 0x7c00u | (mantissa ? 0x200u | (mantissa >> 13) : 0u));
  const int e = static_cast<int>(exponent) - 127 + 15;
  if (e >= 31) return static_cast<uint16_t>(sign | 0x7c00u);
  // Normal halves keep 10 mantissa bits; below that the value is a multiple of 2^-24 (a
  // subnormal, or zero), so the implicit bit joins the mantissa and more bits are shifted out.
  const uint32_t full = exponent ? mantissa | 0x800000u : mantissa;
  // Below 2^-14 the shift grows by one per power of two: 2^-24 has e = -9 and shift 23, which
  // leaves kept = 1.
  const int shift = e > 0 ? 13 : 14 - e;
  // Magnitudes below 2^-25 round to a signed zero; returning here also keeps the shifts below
  // under 32 bits, beyond which they are undefined.
  if (shift > 24) return sign;
  uint32_t kept = full >> shift;
  const uint32_t rest = full & ((1u << shift) - 1), half_way = 1u << (shift - 1);
  if (rest > half_way || (rest == half_way && (kept & 1u))) ++kept;  // a carry may raise the exponent
  const uint32_t exponent_bits = e > 0 ? static_cast<uint32_t>(e) << 10 : 0u;
  // For a normal half, kept still holds the implicit bit 0x400, which is taken off here. Adding
  // lets a carry reach the exponent: 65520 rounds to kept = 0x800 with e = 30, giving 0x7800 +
  // 0x400 = 0x7c00, infinity.
  return static_cast<uint16_t>(sign + (e > 0 ? exponent_bits + kept - 0x400u : kept));
}

float float_from_half(uint16_t h) {
  const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
  const uint32_t exponent = (h >> 10) & 0x1fu, mantissa = h & 0x3ffu;
  if (exponent == 0x1fu) return std::bit_cast<float>(sign | 0x7f800000u | (mantissa << 13));
  if (exponent != 0) return std::bit_cast<float>(sign | ((exponent + 127 - 15) << 23) | (mantissa << 13));
  // Zero or a subnormal: mantissa * 2^-24, exact in a float.
  const float magnitude = static_cast<float>(mantissa) * 0x1p-24f;
  return sign ? -magnitude : magnitude;
}

// The order of calls fixes the layout, as each column starts at the row size so far: three float32
// get offset 0, then four uint8 get offset 12 and the stride becomes 16.
VertexArrayFormat& VertexArrayFormat::add_column(std::string name, int components, NumericType type,
                                                 ColumnContents contents) {
  VertexColumn c{std::move(name), components, type, contents, _stride};
  _stride += components * numeric_size(type);
  _columns.push_back(std::move(c));
  return *this;
}

VertexArrayFormat& VertexArrayFormat::align_rows(int bytes) {
  // Integer division rounds up: stride 13 with 4 bytes gives 16 / 4 * 4 = 16. `bytes` must not be
  // zero.
  _stride = (_stride + bytes - 1) / bytes * bytes;
  return *this;
}

std::optional<VertexFormat::Found> VertexFormat::find(std::string_view name) const {
  for (size_t a = 0; a < _arrays.size(); ++a)
    for (const VertexColumn& c : _arrays[a].columns())
      if (c.name == name) return Found{static_cast<int>(a), &c};
  return std::nullopt;
}

// _format is declared before _arrays, so it is already set when the buffer count is read from it;
// the parameter has been moved from by then. The format must not be null.
VertexData::VertexData(std::string name, std::shared_ptr<const VertexFormat> format)
    : _name(std::move(name)), _format(std::move(format)), _arrays(_format->arrays().size()) {}

// Rows that remain keep their bytes and new ones are zero. After the CPU copy was dropped the
// buffers are empty, so every row comes back as zeros and counts as present again.
void VertexData::set_num_rows(size_t rows) {
  _rows = rows;
  for (size_t a = 0; a < _arrays.size(); ++a) _arrays[a].resize(rows * _format->arrays()[a].stride());
  _ram_dropped = false;
  _modified = next_modified_stamp();
}

bool VertexData::append_array(const VertexArrayFormat& array) {
  if (_ram_dropped || array.stride() == 0) return false;
  for (const VertexColumn& c : array.columns())
    if (_format->has_column(c.name)) return false;
  std::vector<VertexArrayFormat> arrays = _format->arrays();
  arrays.push_back(array);
  // The format is shared and const, so a new one is made and other data using the old one keeps
  // its layout.
  _format = VertexFormat::make(std::move(arrays));
  _arrays.emplace_back(_rows * static_cast<size_t>(array.stride()));
  // The buffers on the GPU follow the old format; new ones are made at the next draw.
  gpu.reset();
  gpu_modified = 0;
  _modified = next_modified_stamp();
  return true;
}

// Asking for the writable span counts as a write, even if nothing is changed through it. Readers
// should use the const overload, which leaves the stamp alone. A span ends with the next resize of
// its buffer.
std::span<std::byte> VertexData::array_bytes(int array) {
  _modified = next_modified_stamp();
  return _arrays.at(array);
}

std::span<const std::byte> VertexData::array_bytes(int array) const { return _arrays.at(array); }

bool VertexData::set_array_bytes(int array, std::span<const std::byte> bytes) {
  if (array < 0 || array >= static_cast<int>(_arrays.size())) return false;
  const size_t stride = _format->arrays()[array].stride();
  if (stride == 0 || bytes.size() % stride != 0) return false;
  const size_t rows = bytes.size() / stride;
  // This resizes every array, not just the one given, so that all keep the same row count.
  if (rows != _rows) set_num_rows(rows);
  std::memcpy(_arrays[array].data(), bytes.data(), bytes.size());
  _modified = next_modified_stamp();
  return true;
}

bool VertexData::adopt_arrays(std::vector<std::vector<std::byte>> arrays) {
  const auto& formats = _format->arrays();
  if (arrays.size() != formats.size()) return false;
  // The first array sets the row count and the others must match it. Nothing is stored until all
  // have passed.
  std::optional<size_t> rows;
  for (size_t a = 0; a < arrays.size(); ++a) {
    const size_t stride = formats[a].stride();
    if (stride == 0 || arrays[a].size() % stride != 0) return false;
    if (rows && *rows != arrays[a].size() / stride) return false;
    rows = arrays[a].size() / stride;
  }
  _rows = rows.value_or(0);
  _arrays = std::move(arrays);
  _ram_dropped = false;
  _modified = next_modified_stamp();
  return true;
}

namespace {

// Goes through memcpy because a packed column may start at an address not aligned for its type.
void store(std::byte* at, NumericType type, ColumnContents contents, float v) {
  switch (type) {
    case NumericType::float32:
      std::memcpy(at, &v, 4);
      break;
    case NumericType::uint8: {
      // Adding 0.5 makes the cast round colours to nearest, so 0.5 becomes 128; other contents are
      // cut towards zero.
      const float scaled = contents == ColumnContents::color ? v * 255.0f + 0.5f : v;
      const uint8_t b = static_cast<uint8_t>(std::clamp(scaled, 0.0f, 255.0f));
      std::memcpy(at, &b, 1);
      break;
    }
    case NumericType::uint16: {
      const uint16_t s = static_cast<uint16_t>(std::clamp(v, 0.0f, 65535.0f));
      std::memcpy(at, &s, 2);
      break;
    }
    case NumericType::uint32: {
      const uint32_t u = static_cast<uint32_t>(std::max(v, 0.0f));
      std::memcpy(at, &u, 4);
      break;
    }
    case NumericType::int32: {
      const int32_t i = static_cast<int32_t>(v);
      std::memcpy(at, &i, 4);
      break;
    }
    case NumericType::int8: {
      const int8_t i = static_cast<int8_t>(std::clamp(v, -128.0f, 127.0f));
      std::memcpy(at, &i, 1);
      break;
    }
    case NumericType::float16: {
      const uint16_t h = half_from_float(v);
      std::memcpy(at, &h, 2);
      break;
    }
  }
}

// Reverses store, apart from what the conversion lost: a colour of 0.5 stored as 128 comes back as
// 128 / 255, about 0.502.
float load(const std::byte* at, NumericType type, ColumnContents contents) {
  switch (type) {
    case NumericType::float32: {
      float v;
      std::memcpy(&v, at, 4);
      return v;
    }
    case NumericType::uint8: {
      uint8_t b;
      std::memcpy(&b, at, 1);
      return contents == ColumnContents::color ? b / 255.0f : b;
    }
    case NumericType::uint16: {
      uint16_t s;
      std::memcpy(&s, at, 2);
      return s;
    }
    case NumericType::uint32: {
      uint32_t u;
      std::memcpy(&u, at, 4);
      return static_cast<float>(u);
    }
    case NumericType::int32: {
      int32_t i;
      std::memcpy(&i, at, 4);
      return static_cast<float>(i);
    }
    case NumericType::int8: {
      int8_t i;
      std::memcpy(&i, at, 1);
      return static_cast<float>(i);
    }
    case NumericType::float16: {
      uint16_t h;
      std::memcpy(&h, at, 2);
      return float_from_half(h);
    }
  }
  return 0.0f;
}

}  // namespace

bool VertexData::set_value(std::string_view column, size_t row, const glm::vec4& value) {
  const auto found = _format->find(column);
  if (!found || row >= _rows || _ram_dropped) return false;
  const VertexColumn& c = *found->column;
  std::byte* at = _arrays[found->array].data() + row * _format->arrays()[found->array].stride() + c.offset;
  const int size = numeric_size(c.type);
  for (int i = 0; i < std::min(c.components, 4); ++i) store(at + i * size, c.type, c.contents, value[i]);
  _modified = next_modified_stamp();
  return true;
}

std::optional<glm::vec4> VertexData::get_value(std::string_view column, size_t row) const {
  const auto found = _format->find(column);
  if (!found || row >= _rows || _ram_dropped) return std::nullopt;
  const VertexColumn& c = *found->column;
  const std::byte* at =
      _arrays[found->array].data() + row * _format->arrays()[found->array].stride() + c.offset;
  const int size = numeric_size(c.type);
  // Components the column lacks keep these defaults, so a three-component point reads back with w
  // = 1.
  glm::vec4 v(0.0f, 0.0f, 0.0f, 1.0f);
  for (int i = 0; i < std::min(c.components, 4); ++i) v[i] = load(at + i * size, c.type, c.contents);
  return v;
}

void VertexData::release_ram_after_upload() {
  if (keep_ram) return;
  // Swapping with an empty vector frees the memory, which clear() would not. _rows stays, so
  // num_rows still answers.
  for (auto& a : _arrays) std::vector<std::byte>().swap(a);
  _ram_dropped = true;
}

// Empties the other list so that only the one named by _index_type is filled, and forgets the
// cached sphere, which depends on the rows the indices pick.
void Geom::set_indices(std::vector<uint16_t> indices) {
  _i32.clear();
  _i16 = std::move(indices);
  _index_type = IndexType::u16;
  _released = false;
  _bounds_known = false;
  _modified = next_modified_stamp();
}

void Geom::set_indices(std::vector<uint32_t> indices) {
  _i16.clear();
  _i32 = std::move(indices);
  _index_type = IndexType::u32;
  _released = false;
  _bounds_known = false;
  _modified = next_modified_stamp();
}

void Geom::clear_indices() {
  _i16.clear();
  _i32.clear();
  _index_type = IndexType::none;
  _released = false;
  _bounds_known = false;
  _modified = next_modified_stamp();
}

size_t Geom::num_vertices() const {
  // The index lists are empty after a release, so the count saved just before it is used.
  if (_released) return _count_after_release;
  switch (_index_type) {
    case IndexType::u16:
      return _i16.size();
    case IndexType::u32:
      return _i32.size();
    case IndexType::none:
      return _data ? _data->num_rows() : 0;
  }
  return 0;
}

std::optional<BoundingSphere> Geom::bounds() const {
  if (_bounds_known) return _bounds;
  // Marked as known before the checks, so a failure is cached too: without a CPU copy or a usable
  // column the result stays empty until the indices are set again.
  _bounds_known = true;
  _bounds.reset();
  if (!_data || !_data->has_ram()) return _bounds;
  const auto found = _data->format()->find("vertex");
  if (!found || found->column->components < 3) return _bounds;
  // as_const picks the reading overload; the other one would raise the stamp and make the back end
  // upload unchanged data again.
  const auto bytes = std::as_const(*_data).array_bytes(found->array);
  const int stride = _data->format()->arrays()[found->array].stride();
  const VertexColumn& column = *found->column;
  const int size = numeric_size(column.type);
  std::vector<glm::vec3> points;
  auto add_row = [&](size_t row) {
    if (row >= _data->num_rows()) return;
    const std::byte* at = bytes.data() + row * stride + column.offset;
    glm::vec3 p;
    if (column.type == NumericType::float32) {
      std::memcpy(&p, at, sizeof p);
    } else {
      for (int i = 0; i < 3; ++i) p[i] = load(at + i * size, column.type, column.contents);
    }
    points.push_back(p);
  };
  if (_index_type == IndexType::u16) {
    for (uint16_t i : _i16) add_row(i);
  } else if (_index_type == IndexType::u32) {
    for (uint32_t i : _i32) add_row(i);
  } else {
    for (size_t r = 0; r < _data->num_rows(); ++r) add_row(r);
  }
  _bounds = sphere_around(points.data(), points.size());
  return _bounds;
}

void Geom::release_ram_after_upload() {
  if (keep_ram || _released) return;
  bounds();  // needed by the cull after the CPU copy is gone
  // Must run before the lists are emptied and _released is set, since num_vertices then returns
  // this very field. The bounds above likewise need the vertex data's CPU copy, unless they are
  // already cached.
  _count_after_release = num_vertices();
  std::vector<uint16_t>().swap(_i16);
  std::vector<uint32_t>().swap(_i32);
  _released = true;
}

void GeomNode::add_geom(std::shared_ptr<Geom> geom, RenderState::Ptr state) {
  if (!geom) return;
  // A null state is stored as the empty one, so entries hold a state that merge_geoms can compare.
  _geoms.push_back({std::move(geom), state ? std::move(state) : RenderState::empty()});
  bounds_changed();
}

void GeomNode::remove_all_geoms() {
  _geoms.clear();
  bounds_changed();
}

void GeomNode::set_geom_state(int i, RenderState::Ptr state) {
  _geoms.at(i).state = state ? std::move(state) : RenderState::empty();
}

std::unique_ptr<NodePayload> GeomNode::clone() const {
  auto copy = std::make_unique<GeomNode>();
  copy->_geoms = _geoms;  // geoms and their vertex data stay shared
  return copy;
}

std::optional<BoundingSphere> GeomNode::bounds() const {
  // Starts with no sphere rather than one at the origin, which would stretch the result; geoms
  // without bounds are left out.
  std::optional<BoundingSphere> b;
  for (const Entry& e : _geoms) {
    const auto gb = e.geom->bounds();
    if (gb) b = b ? b->united(*gb) : *gb;
  }
  return b;
}

// For each entry not yet used, gathers the later ones that match it and copies their rows into one
// new VertexData. The source geoms are not modified, as clones of the node may share them. A
// joined geom takes the place of its first member.
void merge_geoms(GeomNode& node) {
  std::vector<GeomNode::Entry> merged;
  std::vector<bool> used(node.entries().size(), false);
  const auto& all = node.entries();
  for (size_t i = 0; i < all.size(); ++i) {
    if (used[i]) continue;
    const auto& first = *all[i].geom;
    std::vector<size_t> group{i};
    for (size_t j = i + 1; j < all.size(); ++j) {
      const auto& g = *all[j].geom;
      if (used[j] || all[j].state != all[i].state || g.primitive_type() != first.primitive_type()) continue;
      if (!g.vertex_data() || !first.vertex_data()) continue;
      if (*g.vertex_data()->format() != *first.vertex_data()->format()) continue;
      group.push_back(j);
    }
    bool mergeable = group.size() > 1;
    // One member without its CPU copy stops the whole group, but only entry i is then set aside;
    // the rest are tried again. If A of A, B, C lacks its copy, A stays alone and B and C are
    // still joined.
    for (size_t k : group) mergeable = mergeable && all[k].geom->vertex_data()->has_ram();
    if (!mergeable) {
      merged.push_back(all[i]);
      used[i] = true;
      continue;
    }
    const auto& format = first.vertex_data()->format();
    auto data = std::make_shared<VertexData>(first.vertex_data()->name(), format);
    size_t rows = 0;
    for (size_t k : group) rows += all[k].geom->vertex_data()->num_rows();
    data->set_num_rows(rows);
    std::vector<uint32_t> indices;
    // Rows already copied, which is what each source index must be shifted by: after a geom of 4
    // rows, index 2 of the next becomes 6.
    size_t base = 0;
    for (size_t k : group) {
      used[k] = true;
      const Geom& g = *all[k].geom;
      const VertexData& src = *g.vertex_data();
      for (size_t a = 0; a < format->arrays().size(); ++a) {
        const auto from = src.array_bytes(static_cast<int>(a));
        std::memcpy(data->array_bytes(static_cast<int>(a)).data() + base * format->arrays()[a].stride(),
                    from.data(), from.size());
      }
      if (g.index_type() == IndexType::u16) {
        for (uint16_t x : g.indices16()) indices.push_back(static_cast<uint32_t>(x + base));
      } else if (g.index_type() == IndexType::u32) {
        for (uint32_t x : g.indices32()) indices.push_back(static_cast<uint32_t>(x + base));
      } else {
        // A geom without indices gets one per row, so that it can be joined with indexed ones.
        for (size_t r = 0; r < src.num_rows(); ++r) indices.push_back(static_cast<uint32_t>(base + r));
      }
      base += src.num_rows();
    }
    auto geom = std::make_shared<Geom>(data, first.primitive_type());
    geom->set_indices(std::move(indices));
    merged.push_back({geom, all[i].state});
  }
  // `all` and `first` refer into the node's own list, so it may be emptied only after the loop.
  node.remove_all_geoms();
  for (auto& e : merged) node.add_geom(e.geom, e.state);
}

}  // namespace engine
