#pragma once

// glTF 2.0 accessor decoding, shared by the model loader and the render package's clip
// reader: component and element sizes, strided views, view-less and sparse accessors,
// normalised integers. Every size is checked against the bytes given before anything is
// allocated, so a hostile file is refused instead of read past its end.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace engine::gltf {

enum ComponentType : int {
  BYTE = 5120,
  UNSIGNED_BYTE = 5121,
  SHORT = 5122,
  UNSIGNED_SHORT = 5123,
  UNSIGNED_INT = 5125,
  FLOAT = 5126,
};

// Bytes of one component; 0 for a type glTF does not define.
int component_size(int component_type);
// Components of an element type ("SCALAR" 1 ... "MAT4" 16); 0 for an unknown name.
int type_components(std::string_view type);

// The most elements a view-less accessor may hold (it has no bytes to bound it).
inline constexpr size_t MAX_ACCESSOR_ELEMENTS = size_t{1} << 24;

// Where an accessor's elements lie in its buffer view (`view` is the whole view's bytes).
struct AccessorLayout {
  int component_type = FLOAT;
  int components = 1;
  size_t count = 0;
  size_t byte_offset = 0;  // within the view
  size_t byte_stride = 0;  // 0: tightly packed
  bool normalized = false;
  bool has_view = true;  // false: every element is zero before sparse values
};

// Sparse replacement of chosen elements: `count` indices of `index_component_type` and as
// many tightly packed elements, each read from its own view at its offset.
struct SparseLayout {
  size_t count = 0;
  int index_component_type = UNSIGNED_INT;
  std::span<const std::byte> index_view;
  size_t index_offset = 0;
  std::span<const std::byte> value_view;
  size_t value_offset = 0;
};

// The accessor's elements tightly packed: its view (zeros without one) with any sparse
// values written over. Nothing, with the reason in `error`, when a size does not fit the
// bytes given, an index reaches past `count`, or the layout is not glTF's.
std::optional<std::vector<std::byte>> dense_accessor_bytes(const AccessorLayout& layout,
                                                           std::span<const std::byte> view,
                                                           const SparseLayout* sparse, std::string* error);

// Packed elements as floats; normalised integers map to 0..1 (or
// -1..1, floored at -1) as glTF defines, other integers keep their value.
std::vector<float> decode_floats(std::span<const std::byte> dense, int component_type, bool normalized);
// Packed unsigned integer elements (indices, joint numbers); floats are truncated.
std::vector<uint32_t> decode_uints(std::span<const std::byte> dense, int component_type);

}  // namespace engine::gltf
