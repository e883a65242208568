/*
 * Checks .npz reading and writing from both sides: archives written by Python must load, and
 * archives built in memory must come back with the same names, order and array bytes. The
 * synthetic array from the helper below feeds both the round trips and the damage cases. A file
 * that cannot be opened surfaces as std::system_error, while bytes that do not form a sound
 * archive surface as util::NpyError.
 */
#include "util/npz.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/util/numpy_samples.h"
#include "util/fs.h"

// numpy_sample.npz was written by numpy 1.24.2 (Debian python3-numpy) with
//   np.savez_compressed("numpy_sample.npz",
//       blocks=np.arange(24, dtype=np.uint16).reshape(2, 3, 4) * 1000,
//       ids=np.array([0, 1, 255, 7], dtype=np.uint8),
//       names=np.array(["stone", "é", "snow ❄"]),   # dtype <U6
//       scale=np.array(2.5))                        # 0-d float64
// numpy writes its members with ZIP64 extra fields, so this also covers ZIP64 reading.
// stored.npz was written by Python's zipfile with ZIP_STORED: "cells.npy" holding
// np.array([[7, 8, 9]], dtype=np.int16), followed by a "README.txt" member.

namespace {

using util::Array;
using util::DType;
using util::Npz;

// The values are scattered but repeat every 913 elements, so deflate has something to shrink. With
// a 64-bit size_t the product does not wrap: i = 1 gives 560, i = 2 gives 207, i = 3 gives 767.
// All stay below 913 and fit the 16-bit elements.
Array chunk_like() {
  Array a(DType::u2, {16, 16, 384});
  auto v = a.view<std::uint16_t>();
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint16_t>((i * 2654435761u) % 913);
  return a;
}

TEST(Npz, reads_an_archive_written_by_numpy) {
  const Npz npz = util::npz_load(NUMPY_SAMPLES + "numpy_sample.npz");
  std::vector<std::string> names;
  for (const auto& e : npz.entries()) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"blocks", "ids", "names", "scale"}));

  const Array& blocks = npz.at("blocks");
  ASSERT_EQ(blocks.dtype(), DType::u2);
  EXPECT_EQ(blocks.shape(), (std::vector<std::size_t>{2, 3, 4}));
  for (std::size_t i = 0; i < 24; ++i) EXPECT_EQ(blocks.view<std::uint16_t>()[i], i * 1000);

  const auto ids = npz.at("ids").view<std::uint8_t>();
  EXPECT_EQ(std::vector<std::uint8_t>(ids.begin(), ids.end()), (std::vector<std::uint8_t>{0, 1, 255, 7}));

  // The U6 elements are padded with zeros to six code points. text() has to drop that padding and
  // return UTF-8, hence the byte escapes.
  const Array& text = npz.at("names");
  ASSERT_EQ(text.dtype(), DType::U);
  EXPECT_EQ(text.text(0), "stone");
  EXPECT_EQ(text.text(1), "\xc3\xa9");
  EXPECT_EQ(text.text(2), "snow \xe2\x9d\x84");

  const Array& scale = npz.at("scale");
  // A 0-d array has an empty shape yet still holds one element.
  EXPECT_TRUE(scale.shape().empty());
  EXPECT_EQ(scale.view<double>()[0], 2.5);
}

TEST(Npz, round_trip_keeps_order_values_and_is_deflated) {
  Npz npz;
  npz.add("blocks", chunk_like());
  npz.add("tag", Array::texts({"a", "bc"}, {2}));
  npz.add("origin", Array(DType::i8, {}));
  const auto bytes = util::npz_write(npz);
  // Bytes 8 and 9 of a ZIP local header hold the compression method, low byte first, and 8 means
  // deflate.
  EXPECT_EQ(bytes[8], 8) << "first member should be deflated";
  EXPECT_LT(bytes.size(), 16u * 16 * 384 * 2);
  EXPECT_EQ(util::npz_write(npz), bytes) << "same arrays, same file";

  const Npz back = util::npz_read(bytes);
  ASSERT_EQ(back.entries().size(), 3u);
  EXPECT_EQ(back.entries()[0].name, "blocks");
  EXPECT_EQ(back.entries()[1].name, "tag");
  EXPECT_EQ(back.entries()[2].name, "origin");
  const Array& blocks = back.at("blocks");
  EXPECT_EQ(blocks.shape(), (std::vector<std::size_t>{16, 16, 384}));
  const Array want = chunk_like();
  // The four-iterator form also fails when the lengths differ.
  EXPECT_TRUE(
      std::equal(blocks.bytes().begin(), blocks.bytes().end(), want.bytes().begin(), want.bytes().end()));
  EXPECT_EQ(back.at("tag").text(1), "bc");
}

TEST(Npz, empty_archive_round_trips) {
  EXPECT_TRUE(util::npz_read(util::npz_write(Npz{})).entries().empty());
}

TEST(Npz, save_and_load_through_files) {
  // The process id keeps test programs running at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("qor_npz_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  Npz npz;
  npz.add("blocks", chunk_like());
  util::npz_save(dir / "-1_0.npz", npz);
  EXPECT_EQ(util::npz_load(dir / "-1_0.npz").at("blocks").shape()[2], 384u);
  EXPECT_THROW(util::npz_load(dir / "missing.npz"), std::system_error);
  std::filesystem::remove_all(dir);
}

TEST(Npz, reads_stored_members_and_skips_other_files) {
  const Npz npz = util::npz_load(NUMPY_SAMPLES + "stored.npz");
  ASSERT_EQ(npz.entries().size(), 1u);
  // The view runs flat over the 1 by 3 array, in storage order.
  const auto cells = npz.at("cells").view<std::int16_t>();
  EXPECT_EQ(std::vector<std::int16_t>(cells.begin(), cells.end()), (std::vector<std::int16_t>{7, 8, 9}));
}

TEST(Npz, missing_member_and_damaged_archives_are_clear_errors) {
  const Npz npz = util::npz_load(NUMPY_SAMPLES + "stored.npz");
  EXPECT_EQ(npz.find("blocks"), nullptr);
  // Caught by hand rather than with EXPECT_THROW, so that the message can be compared too.
  try {
    npz.at("blocks");
    FAIL();
  } catch (const util::NpyError& e) {
    EXPECT_STREQ(e.what(), "no array 'blocks' in the archive");
  }

  // The member is stored uncompressed, so the flipped bit merely turns the first cell from 7 into
  // 71. The array still parses, and the checksum is what gives the damage away.
  std::vector<std::uint8_t> crc_broken = util::read_file(NUMPY_SAMPLES + "stored.npz");
  crc_broken[167] ^= 0x40;  // first data byte of cells.npy
  const auto good = util::npz_write([] {
    Npz n;
    n.add("blocks", chunk_like());
    return n;
  }());
  std::vector<std::uint8_t> deflate_broken = good;
  // XOR with a nonzero value changes every byte it touches, here 280 in a row.
  for (std::size_t i = 120; i < 400; ++i) deflate_broken[i] ^= 0x5A;
  // Cutting the archive in half loses the central directory, which a ZIP file keeps at its end.
  const std::vector<std::vector<std::uint8_t>> damaged = {
      {},
      {'n', 'o', 't', ' ', 'a', ' ', 'z', 'i', 'p'},
      std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)),
      crc_broken,
      deflate_broken,
  };
  for (std::size_t k = 0; k < damaged.size(); ++k)
    EXPECT_THROW(util::npz_read(damaged[k]), util::NpyError) << "case " << k;
}

}  // namespace
