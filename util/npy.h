#pragma once
// NPY arrays: one flat, contiguous, little-endian buffer in C order with its element type
// and shape. Writes format version 1.0; reads 1.0 to 3.0.
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace util {

class NpyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// |u1 |i1 |b1 <u2 <i2 <u4 <i4 <i8 <f2 <f4 <f8, and <U (fixed-width UCS-4 text).
enum class DType : std::uint8_t { u1, i1, b1, u2, i2, u4, i4, i8, f2, f4, f8, U };

template <class T>
constexpr DType dtype_of();
template <>
constexpr DType dtype_of<std::uint8_t>() {
  return DType::u1;
}
template <>
constexpr DType dtype_of<std::int8_t>() {
  return DType::i1;
}
template <>
constexpr DType dtype_of<bool>() {
  return DType::b1;
}
template <>
constexpr DType dtype_of<std::uint16_t>() {
  return DType::u2;
}
template <>
constexpr DType dtype_of<std::int16_t>() {
  return DType::i2;
}
template <>
constexpr DType dtype_of<std::uint32_t>() {
  return DType::u4;
}
template <>
constexpr DType dtype_of<std::int32_t>() {
  return DType::i4;
}
template <>
constexpr DType dtype_of<std::int64_t>() {
  return DType::i8;
}
template <>
constexpr DType dtype_of<float>() {
  return DType::f4;
}
template <>
constexpr DType dtype_of<double>() {
  return DType::f8;
}

class Array {
 public:
  Array() = default;
  // A zero-filled numeric array; an empty shape is a 0-d array of one element.
  Array(DType dtype, std::vector<std::size_t> shape);
  // A text array (dtype <U) as wide as its longest value, at least 1 character.
  static Array texts(const std::vector<std::string>& utf8, std::vector<std::size_t> shape);

  DType dtype() const { return _dtype; }
  const std::vector<std::size_t>& shape() const { return _shape; }
  std::size_t size() const;  // number of elements
  std::size_t itemsize() const { return _itemsize; }
  std::span<const std::uint8_t> bytes() const { return _data; }
  std::span<std::uint8_t> bytes() { return _data; }

  // Typed views; throw NpyError when T is not the element type. <f2 has no view.
  template <class T>
  std::span<T> view() {
    check_view(dtype_of<std::remove_const_t<T>>());
    return {reinterpret_cast<T*>(_data.data()), size()};
  }
  template <class T>
  std::span<const T> view() const {
    check_view(dtype_of<std::remove_const_t<T>>());
    return {reinterpret_cast<const T*>(_data.data()), size()};
  }

  // Element i of a text array as UTF-8, without the padding.
  std::string text(std::size_t i) const;
  // A copy converted to another numeric type, as numpy's astype does (integers wrap;
  // floats truncate toward zero, NaN and out-of-range floats become 0).
  Array astype(DType to) const;
  // Every element as a double (numeric arrays, <f2 included).
  std::vector<double> to_doubles() const;

 private:
  void check_view(DType want) const;
  friend Array npy_read(std::span<const std::uint8_t>);

  DType _dtype = DType::u1;
  std::size_t _itemsize = 1;
  std::vector<std::size_t> _shape;
  std::vector<std::uint8_t> _data;
};

std::vector<std::uint8_t> npy_write(const Array& array);
// Refuses object, structured and Fortran-order arrays and damaged files; big-endian arrays
// are converted.
Array npy_read(std::span<const std::uint8_t> file);

void npy_save(const std::filesystem::path& path, const Array& array);  // atomic
// File errors are std::system_error; format errors NpyError.
Array npy_load(const std::filesystem::path& path);

}  // namespace util
