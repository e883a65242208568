#include "util/npy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "tests/util/numpy_samples.h"
#include "util/fs.h"

// Fixtures in tests/data/util were written by numpy 1.24.2 (Debian python3-numpy):
//   np.save("numpy_int64.npy", np.array([[-1, 2**40], [3, -2**63]], dtype=np.int64))
//   np.lib.format.write_array(f, np.array([1.5, -2.0], dtype=np.float32), version=(2, 0))  -> numpy_v2.npy
//   np.lib.format.write_array(f, np.array([[1, 0], [0, 1]], dtype=np.bool_), version=(3, 0)) -> numpy_v3.npy

namespace {

using util::Array;
using util::DType;

std::vector<std::uint8_t> npy_with_header(int major, const std::string& dict, std::size_t data_bytes) {
  std::string head = "\x93NUMPY";
  head += static_cast<char>(major);
  head += '\0';
  const std::size_t len = dict.size();
  head += static_cast<char>(len & 0xFF);
  head += static_cast<char>((len >> 8) & 0xFF);
  if (major > 1) head += std::string(2, '\0');
  head += dict;
  std::vector<std::uint8_t> out(head.begin(), head.end());
  out.resize(out.size() + data_bytes, 1);
  return out;
}

TEST(Npy, writer_matches_numpy_byte_for_byte) {
  Array a(DType::i8, {2, 2});
  auto v = a.view<std::int64_t>();
  v[0] = -1, v[1] = std::int64_t{1} << 40, v[2] = 3, v[3] = INT64_MIN;
  EXPECT_EQ(util::npy_write(a), util::read_file(NUMPY_SAMPLES + "numpy_int64.npy"));
}

TEST(Npy, reads_numpy_versions_two_and_three) {
  const Array f = util::npy_load(NUMPY_SAMPLES + "numpy_v2.npy");
  ASSERT_EQ(f.dtype(), DType::f4);
  EXPECT_EQ(f.shape(), (std::vector<std::size_t>{2}));
  EXPECT_EQ(f.view<float>()[0], 1.5f);
  EXPECT_EQ(f.view<float>()[1], -2.0f);
  const Array b = util::npy_load(NUMPY_SAMPLES + "numpy_v3.npy");
  ASSERT_EQ(b.dtype(), DType::b1);
  const auto bv = b.view<bool>();
  EXPECT_TRUE(bv[0] && !bv[1] && !bv[2] && bv[3]);
}

TEST(Npy, every_numeric_type_round_trips_with_its_shape) {
  const DType types[] = {DType::u1, DType::i1, DType::b1, DType::u2, DType::i2, DType::u4,
                         DType::i4, DType::i8, DType::f2, DType::f4, DType::f8};
  const std::vector<std::vector<std::size_t>> shapes = {{}, {5}, {2, 3, 4}, {0, 3}};
  for (DType t : types) {
    for (const auto& shape : shapes) {
      Array a(t, shape);
      auto bytes = a.bytes();
      for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(t == DType::b1 ? i % 2 : i * 37 + 11);
      const Array back = util::npy_read(util::npy_write(a));
      EXPECT_EQ(back.dtype(), t);
      EXPECT_EQ(back.shape(), shape);
      EXPECT_TRUE(std::equal(back.bytes().begin(), back.bytes().end(), a.bytes().begin(), a.bytes().end()));
    }
  }
  EXPECT_EQ(Array(DType::f8, {}).size(), 1u);  // 0-d arrays hold one element
}

TEST(Npy, text_arrays_round_trip_as_utf8) {
  const Array a = Array::texts({"stone", "\xc3\xa9", "", "snow \xe2\x9d\x84\xf0\x9d\x84\x9e"}, {2, 2});
  EXPECT_EQ(a.itemsize(), 7u * 4);
  const auto bytes = util::npy_write(a);
  EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("'descr': '<U7'"), std::string::npos);
  const Array back = util::npy_read(bytes);
  ASSERT_EQ(back.dtype(), DType::U);
  EXPECT_EQ(back.text(0), "stone");
  EXPECT_EQ(back.text(1), "\xc3\xa9");
  EXPECT_EQ(back.text(2), "");
  EXPECT_EQ(back.text(3), "snow \xe2\x9d\x84\xf0\x9d\x84\x9e");
  EXPECT_THROW(back.text(4), util::NpyError);
  EXPECT_THROW(Array::texts({"a"}, {2}), util::NpyError);
  EXPECT_THROW(Array::texts({"bad \xff"}, {1}), util::NpyError);
}

// Big-endian files are read into the arrays' own byte order, element by element.
TEST(Npy, big_endian_arrays_are_converted) {
  auto file = npy_with_header(1, "{'descr': '>u2', 'fortran_order': False, 'shape': (2,), }\n", 4);
  const std::uint8_t data[] = {0x01, 0x02, 0x00, 0x7F};
  std::copy(std::begin(data), std::end(data), file.end() - 4);
  const Array ids = util::npy_read(file);
  ASSERT_EQ(ids.dtype(), DType::u2);
  EXPECT_EQ(ids.view<const std::uint16_t>()[0], 0x0102);
  EXPECT_EQ(ids.view<const std::uint16_t>()[1], 0x007F);

  auto text = npy_with_header(1, "{'descr': '>U2', 'fortran_order': False, 'shape': (1,), }\n", 8);
  const std::uint8_t chars[] = {0, 0, 0, 'o', 0, 0, 0x00, 0xE9};
  std::copy(std::begin(chars), std::end(chars), text.end() - 8);
  EXPECT_EQ(util::npy_read(text).text(0), "o\xc3\xa9");
}

TEST(Npy, refuses_what_it_cannot_hold_with_a_clear_error) {
  struct Case {
    std::vector<std::uint8_t> file;
    const char* says;
  };
  const Case cases[] = {
      {npy_with_header(1, "{'descr': '|O', 'fortran_order': False, 'shape': (2,), }\n", 16), "object"},
      {npy_with_header(1, "{'descr': '<u2', 'fortran_order': True, 'shape': (2, 2), }\n", 8), "Fortran"},
      {npy_with_header(1, "{'descr': [('a', '<i4')], 'fortran_order': False, 'shape': (1,), }\n", 4),
       "structured"},
      {npy_with_header(1, "{'descr': '<c16', 'fortran_order': False, 'shape': (1,), }\n", 16),
       "element type"},
      {npy_with_header(1, "{'descr': '<u2', 'fortran_order': False, 'shape': (16, 16, 384), }\n", 100),
       "truncated"},
      {npy_with_header(
           1,
           "{'descr': '<u2', 'fortran_order': False, 'shape': (99999999999, 99999999999, 99999999999), }\n",
           4),
       "too large"},
      {npy_with_header(1, "{'descr': '<u2', 'shape': (2,), }\n", 4), "lacks"},
      {npy_with_header(1, "{'descr': '<u2', 'fortran_order': False, 'shape': (2,)\n", 4), "malformed"},
      {npy_with_header(4, "{'descr': '<u2', 'fortran_order': False, 'shape': (2,), }\n", 4), "version"},
      {npy_with_header(1, "{'descr': '<U1', 'fortran_order': False, 'shape': (1,), }\n", 4),
       "invalid character"},
      {{'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0, 0}, "not an NPY"},
      {{0x93, 'N', 'U', 'M', 'P', 'Y', 1, 0, 0xFF, 0x7F}, "truncated"},
  };
  for (const auto& c : cases) {
    try {
      util::npy_read(c.file);
      ADD_FAILURE() << "accepted a file that should say " << c.says;
    } catch (const util::NpyError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

TEST(Npy, bool_bytes_read_as_zero_or_one) {
  auto file = npy_with_header(1, "{'descr': '|b1', 'fortran_order': False, 'shape': (2,), }\n", 0);
  file.push_back(0);
  file.push_back(7);
  const Array a = util::npy_read(file);
  EXPECT_EQ(a.bytes()[0], 0);
  EXPECT_EQ(a.bytes()[1], 1);
}

TEST(Npy, astype_widens_losslessly_and_wraps_like_numpy) {
  Array bytes(DType::u1, {3});
  bytes.view<std::uint8_t>()[0] = 0, bytes.view<std::uint8_t>()[1] = 200, bytes.view<std::uint8_t>()[2] = 255;
  const Array wide = bytes.astype(DType::u2);
  EXPECT_EQ(wide.shape(), bytes.shape());
  EXPECT_EQ(wide.view<std::uint16_t>()[1], 200);
  EXPECT_EQ(wide.view<std::uint16_t>()[2], 255);

  Array ints(DType::i4, {3});
  ints.view<std::int32_t>()[0] = -1, ints.view<std::int32_t>()[1] = 300,
  ints.view<std::int32_t>()[2] = 65536 + 7;
  const Array narrowed = ints.astype(DType::u2);
  EXPECT_EQ(narrowed.view<std::uint16_t>()[0], 65535);
  EXPECT_EQ(narrowed.view<std::uint16_t>()[2], 7);

  Array floats(DType::f8, {3});
  floats.view<double>()[0] = -2.7, floats.view<double>()[1] = std::nan(""), floats.view<double>()[2] = 1e300;
  const Array trunc = floats.astype(DType::i8);
  EXPECT_EQ(trunc.view<std::int64_t>()[0], -2);
  EXPECT_EQ(trunc.view<std::int64_t>()[1], 0);
  EXPECT_EQ(trunc.view<std::int64_t>()[2], 0);

  EXPECT_THROW(bytes.view<std::uint16_t>(), util::NpyError);
}

TEST(Npy, half_floats_read_as_doubles) {
  Array h(DType::f2, {4});
  const std::uint16_t bits[] = {0x3C00, 0xC000, 0x0001, 0x7C00};  // 1, -2, smallest subnormal, inf
  std::memcpy(h.bytes().data(), bits, sizeof bits);
  const auto d = h.to_doubles();
  EXPECT_EQ(d[0], 1.0);
  EXPECT_EQ(d[1], -2.0);
  EXPECT_EQ(d[2], std::ldexp(1.0, -24));
  EXPECT_TRUE(std::isinf(d[3]));
}

}  // namespace
