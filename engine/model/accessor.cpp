/*
 * Turns the raw bytes of a glTF accessor into plain arrays in two steps. dense_accessor_bytes
 * checks the layout against its view, gathers the elements into one packed buffer and writes
 * sparse values over it; decode_floats or decode_uints then widens that buffer by component type.
 * The copies do no bounds checks of their own, so each relies on the checks placed before it.
 * Nothing is kept between calls.
 */
#include "engine/model/accessor.h"

#include <algorithm>
#include <cstring>

namespace engine::gltf {

namespace {

// `error` may be null, and then the reason is dropped.
bool fail(std::string* error, std::string reason) {
  if (error) *error = std::move(reason);
  return false;
}

// a * b + c without wrapping; false when it would.
bool mul_add(size_t a, size_t b, size_t c, size_t& out) {
  // Dividing keeps the test itself from wrapping, and b is tested first because it divides. With a
  // limit of 255, c = 4 and b = 10 the quotient is 25: 25 * 10 + 4 = 254 fits, 26 * 10 + 4 = 264
  // would not.
  if (b != 0 && a > (SIZE_MAX - c) / b) return false;
  out = a * b + c;
  return true;
}

// The bytes [offset, offset + length) must lie inside a region of `size` bytes.
bool fits(size_t offset, size_t length, size_t size) { return offset <= size && length <= size - offset; }

template <class T>
T read_le(const std::byte* p) {
  // Copied rather than read through a cast pointer, since p may not be aligned for T.
  T v;
  std::memcpy(&v, p, sizeof v);  // glTF is little-endian, as is every machine we build for
  return v;
}

}  // namespace

int component_size(int component_type) {
  switch (component_type) {
    case BYTE:
    case UNSIGNED_BYTE:
      return 1;
    case SHORT:
    case UNSIGNED_SHORT:
      return 2;
    case UNSIGNED_INT:
    case FLOAT:
      return 4;
    default:
      return 0;
  }
}

int type_components(std::string_view type) {
  if (type == "SCALAR") return 1;
  if (type == "VEC2") return 2;
  if (type == "VEC3") return 3;
  if (type == "VEC4" || type == "MAT2") return 4;
  if (type == "MAT3") return 9;
  if (type == "MAT4") return 16;
  return 0;
}

std::optional<std::vector<std::byte>> dense_accessor_bytes(const AccessorLayout& a,
                                                           std::span<const std::byte> view,
                                                           const SparseLayout* sparse, std::string* error) {
  const int csize = component_size(a.component_type);
  // A zero from component_size or type_components ends here. The upper limit of 16 components
  // (MAT4) keeps an element within 64 bytes.
  if (csize == 0 || a.components <= 0 || a.components > 16) {
    fail(error, "unknown component type " + std::to_string(a.component_type));
    return std::nullopt;
  }
  const size_t element = static_cast<size_t>(csize) * static_cast<size_t>(a.components);
  const size_t stride = a.byte_stride == 0 ? element : a.byte_stride;
  // Elements in a view are bounded by the file; the others by a fixed limit.
  if (!a.has_view && a.count > MAX_ACCESSOR_ELEMENTS) {
    fail(error, "accessor of " + std::to_string(a.count) + " elements is too large");
    return std::nullopt;
  }
  // An empty accessor skips this block, as count - 1 would wrap at zero.
  if (a.has_view && a.count > 0) {
    if (stride < element) {
      fail(error, "byte stride " + std::to_string(stride) + " is shorter than its element");
      return std::nullopt;
    }
    // The last element needs its own bytes but not the padding after it: stride 16, element 12 and
    // count 3 span 16 * 2 + 12 = 44 bytes, not 48.
    size_t span = 0;
    if (!mul_add(stride, a.count - 1, element, span) || !fits(a.byte_offset, span, view.size())) {
      fail(error, "accessor reaches past its buffer view");
      return std::nullopt;
    }
  }
  // The vector starts zeroed, which is already the result for an accessor without a view. The
  // product cannot wrap: with a view it is no more than the span just checked, without one at most
  // 64 * 2^24.
  std::vector<std::byte> out(element * a.count);
  if (a.has_view && a.count > 0) {
    const std::byte* src = view.data() + a.byte_offset;
    if (stride == element) {
      std::memcpy(out.data(), src, out.size());
    } else {
      for (size_t i = 0; i < a.count; ++i) std::memcpy(out.data() + i * element, src + i * stride, element);
    }
  }
  if (!sparse || sparse->count == 0) return out;

  const SparseLayout& sp = *sparse;
  const int isize = component_size(sp.index_component_type);
  // Indices must be unsigned, so the signed and float types are refused although they have a size.
  if (isize == 0 || sp.index_component_type == BYTE || sp.index_component_type == SHORT ||
      sp.index_component_type == FLOAT) {
    fail(error, "sparse indices of component type " + std::to_string(sp.index_component_type));
    return std::nullopt;
  }
  if (sp.count > a.count) {
    fail(error, "sparse count exceeds the accessor's count");
    return std::nullopt;
  }
  size_t index_bytes = 0, value_bytes = 0;
  if (!mul_add(static_cast<size_t>(isize), sp.count, 0, index_bytes) ||
      !fits(sp.index_offset, index_bytes, sp.index_view.size())) {
    fail(error, "sparse indices reach past their buffer view");
    return std::nullopt;
  }
  if (!mul_add(element, sp.count, 0, value_bytes) ||
      !fits(sp.value_offset, value_bytes, sp.value_view.size())) {
    fail(error, "sparse values reach past their buffer view");
    return std::nullopt;
  }
  const std::byte* ip = sp.index_view.data() + sp.index_offset;
  const std::byte* vp = sp.value_view.data() + sp.value_offset;
  for (size_t k = 0; k < sp.count; ++k) {
    uint32_t index = 0;
    if (isize == 1) {
      index = read_le<uint8_t>(ip + k);
    } else if (isize == 2) {
      index = read_le<uint16_t>(ip + 2 * k);
    } else {
      index = read_le<uint32_t>(ip + 4 * k);
    }
    // Indices come from the file, so each is checked before it becomes a write position. A failure
    // drops the partly patched buffer; when an index repeats, the later value wins.
    if (index >= a.count) {
      fail(error, "sparse index " + std::to_string(index) + " is past the accessor's count");
      return std::nullopt;
    }
    std::memcpy(out.data() + static_cast<size_t>(index) * element, vp + k * element, element);
  }
  return out;
}

// Bytes left over after the last whole component are ignored: 7 bytes of SHORT give 3 values.
std::vector<float> decode_floats(std::span<const std::byte> dense, int component_type, bool normalized) {
  const int csize = component_size(component_type);
  if (csize == 0) return {};
  const size_t n = dense.size() / static_cast<size_t>(csize);
  std::vector<float> out(n);
  const std::byte* p = dense.data();
  switch (component_type) {
    case FLOAT:
      if (n > 0) std::memcpy(out.data(), p, n * 4);
      break;
    case BYTE:
      for (size_t i = 0; i < n; ++i) {
        const float v = read_le<int8_t>(p + i);
        // The signed range has one more step below zero than above: -128 / 127 is about -1.008, so
        // it is floored and both -127 and -128 give -1.
        out[i] = normalized ? std::max(v / 127.0f, -1.0f) : v;
      }
      break;
    case UNSIGNED_BYTE:
      for (size_t i = 0; i < n; ++i) {
        const float v = read_le<uint8_t>(p + i);
        out[i] = normalized ? v / 255.0f : v;
      }
      break;
    case SHORT:
      for (size_t i = 0; i < n; ++i) {
        const float v = read_le<int16_t>(p + 2 * i);
        out[i] = normalized ? std::max(v / 32767.0f, -1.0f) : v;
      }
      break;
    case UNSIGNED_SHORT:
      for (size_t i = 0; i < n; ++i) {
        const float v = read_le<uint16_t>(p + 2 * i);
        out[i] = normalized ? v / 65535.0f : v;
      }
      break;
    case UNSIGNED_INT:
      // `normalized` has no effect on this type. Values above 2^24 may round: 16777217 becomes
      // 16777216.
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<float>(read_le<uint32_t>(p + 4 * i));
      break;
    default:
      break;
  }
  return out;
}

std::vector<uint32_t> decode_uints(std::span<const std::byte> dense, int component_type) {
  const int csize = component_size(component_type);
  if (csize == 0) return {};
  const size_t n = dense.size() / static_cast<size_t>(csize);
  std::vector<uint32_t> out(n);
  const std::byte* p = dense.data();
  for (size_t i = 0; i < n; ++i) {
    switch (component_type) {
      case BYTE:
        // A negative value becomes 0; a plain cast would wrap -1 to 4294967295.
        out[i] = static_cast<uint32_t>(std::max<int8_t>(read_le<int8_t>(p + i), 0));
        break;
      case UNSIGNED_BYTE:
        out[i] = read_le<uint8_t>(p + i);
        break;
      case SHORT:
        out[i] = static_cast<uint32_t>(std::max<int16_t>(read_le<int16_t>(p + 2 * i), 0));
        break;
      case UNSIGNED_SHORT:
        out[i] = read_le<uint16_t>(p + 2 * i);
        break;
      case UNSIGNED_INT:
        out[i] = read_le<uint32_t>(p + 4 * i);
        break;
      case FLOAT: {
        const float f = read_le<float>(p + 4 * i);
        // Converting a float outside the target's range is undefined, so the range is tested
        // first. Negatives, values from the limit up and NaN, which fails both comparisons, give
        // 0.
        out[i] = f >= 0.0f && f < 4294967040.0f ? static_cast<uint32_t>(f) : 0u;
        break;
      }
      default:
        break;
    }
  }
  return out;
}

}  // namespace engine::gltf
