#include "util/image.h"

#include <gtest/gtest.h>

#include <vector>

#include "util/crc32.h"

namespace {

using util::Image;
using util::Resample;

Image gray_row(const std::vector<std::uint32_t>& values) {
  Image img(static_cast<int>(values.size()), 1, 1);
  for (std::size_t x = 0; x < values.size(); ++x) img.set(static_cast<int>(x), 0, 0, values[x]);
  return img;
}

std::vector<std::uint32_t> row_of(const Image& img) {
  std::vector<std::uint32_t> out;
  for (int x = 0; x < img.width(); ++x) out.push_back(img.at(x, 0, 0));
  return out;
}

TEST(Image, png_round_trips_every_channel_count_and_depth) {
  for (int bits : {8, 16}) {
    for (int ch = 1; ch <= 4; ++ch) {
      Image img(5, 3, ch, bits);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
          for (int c = 0; c < ch; ++c)
            img.set(x, y, c,
                    bits == 8 ? static_cast<std::uint32_t>(x * 50 + y * 7 + c * 3)
                              : static_cast<std::uint32_t>(0x1234 + x * 4099 + y * 257 + c));
      const Image back = util::png_read(util::png_write(img));
      ASSERT_EQ(back.width(), 5);
      ASSERT_EQ(back.height(), 3);
      ASSERT_EQ(back.channels(), ch);
      ASSERT_EQ(back.bits(), bits);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
          for (int c = 0; c < ch; ++c)
            EXPECT_EQ(back.at(x, y, c), img.at(x, y, c))
                << bits << " bits, " << ch << " ch at " << x << "," << y;
    }
  }
}

TEST(Image, rgb_with_a_transparency_key_reads_as_rgba) {
  Image img(2, 1, 3);
  img.set(0, 0, 0, 255);  // red pixel is the key colour
  img.set(1, 0, 1, 255);
  auto png = util::png_write(img);
  // Insert a tRNS chunk (key colour 255, 0, 0 as 16-bit samples) right after IHDR.
  std::vector<std::uint8_t> chunk = {0, 0, 0, 6, 't', 'R', 'N', 'S', 0, 255, 0, 0, 0, 0};
  const std::uint32_t crc = util::crc32(std::span<const std::uint8_t>(chunk.data() + 4, 10));
  for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<std::uint8_t>(crc >> shift));
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());
  const Image back = util::png_read(png);
  ASSERT_EQ(back.channels(), 4);
  EXPECT_EQ(back.at(0, 0, 3), 0u);
  EXPECT_EQ(back.at(1, 0, 1), 255u);
  EXPECT_EQ(back.at(1, 0, 3), 255u);
}

TEST(Image, bad_png_data_is_an_image_error) {
  Image img(4, 4, 3);
  const auto good = util::png_write(img);
  const std::vector<std::vector<std::uint8_t>> bad = {
      {}, {'n', 'o', 't'}, std::vector<std::uint8_t>(good.begin(), good.begin() + 20)};
  for (const auto& b : bad) EXPECT_THROW(util::png_read(b), util::ImageError);
  EXPECT_THROW(util::png_write(Image(0, 3, 1)), util::ImageError);
  EXPECT_THROW(Image(2, 2, 5), std::invalid_argument);
  EXPECT_THROW(Image(2, 2, 3, 12), std::invalid_argument);
  EXPECT_THROW(Image(1 << 30, 1 << 30, 4), std::invalid_argument);
}

TEST(Image, nearest_samples_pixel_centres) {
  EXPECT_EQ(row_of(util::resize(gray_row({10, 20, 30, 40}), 2, 1, Resample::nearest)),
            (std::vector<std::uint32_t>{20, 40}));
  EXPECT_EQ(row_of(util::resize(gray_row({10, 20}), 5, 1, Resample::nearest)),
            (std::vector<std::uint32_t>{10, 10, 20, 20, 20}));
}

TEST(Image, box_and_lanczos_match_the_reference_weights) {
  // Expected rows computed independently in Python from the same kernel definitions.
  const Image row = gray_row({0, 0, 0, 255, 255, 0, 0, 0, 40, 80});
  struct Case {
    int width;
    Resample filter;
    std::vector<std::uint32_t> want;
  };
  const Case cases[] = {
      {4, Resample::lanczos3, {0, 185, 24, 38}},
      {13, Resample::lanczos3, {0, 7, 0, 38, 247, 255, 121, 0, 2, 0, 17, 59, 82}},
      {3, Resample::box, {0, 128, 40}},
      {7, Resample::box, {0, 0, 255, 128, 0, 20, 80}},
  };
  for (const auto& c : cases) EXPECT_EQ(row_of(util::resize(row, c.width, 1, c.filter)), c.want) << c.width;
}

TEST(Image, box_downscale_averages_blocks_in_both_axes) {
  Image img(4, 4, 1, 16);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) img.set(x, y, 0, static_cast<std::uint32_t>((x + 4 * y) * 1000));
  const Image out = util::resize(img, 2, 2, Resample::box);
  EXPECT_EQ(out.bits(), 16);
  EXPECT_EQ(out.at(0, 0, 0), 2500u);   // (0 + 1000 + 4000 + 5000) / 4
  EXPECT_EQ(out.at(1, 1, 0), 12500u);  // (10000 + 11000 + 14000 + 15000) / 4
}

TEST(Image, flat_images_stay_flat_and_transparent_pixels_leave_no_fringe) {
  Image img(6, 6, 4);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 6; ++x) {
      const bool opaque = x < 3;
      img.set(x, y, 0, opaque ? 0 : 255);  // hidden red in the transparent half
      img.set(x, y, 1, opaque ? 200 : 0);
      img.set(x, y, 2, 0);
      img.set(x, y, 3, opaque ? 255 : 0);
    }
  }
  for (Resample f : {Resample::box, Resample::lanczos3}) {
    for (int size : {4, 9}) {
      const Image out = util::resize(img, size, size, f);
      for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
          if (out.at(x, y, 3) == 0) continue;
          EXPECT_EQ(out.at(x, y, 0), 0u) << "red bled in at " << x << "," << y;
          EXPECT_EQ(out.at(x, y, 1), 200u);
        }
      }
    }
  }
}

TEST(Image, crop_copies_the_rectangle_and_refuses_outside) {
  Image img(4, 3, 2);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) img.set(x, y, 1, static_cast<std::uint32_t>(10 * y + x));
  const Image part = util::crop(img, 1, 1, 3, 2);
  EXPECT_EQ(part.width(), 3);
  EXPECT_EQ(part.at(0, 0, 1), 11u);
  EXPECT_EQ(part.at(2, 1, 1), 23u);
  EXPECT_THROW(util::crop(img, 2, 0, 3, 1), std::invalid_argument);
  EXPECT_THROW(util::crop(img, -1, 0, 1, 1), std::invalid_argument);
}

}  // namespace

namespace {

TEST(Image, png_size_reads_the_header_alone_and_rgba8_reads_any_mode) {
  Image grey16(7, 3, 1, 16);
  grey16.set(2, 1, 0, 0xFFFF);
  auto png = util::png_write(grey16);
  const auto size = util::png_size(png);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 7);
  EXPECT_EQ(size->height, 3);
  // The header alone is enough: the image data may be anything.
  std::vector<std::uint8_t> header(png.begin(), png.begin() + 33);
  header.resize(200, 0xAB);
  ASSERT_TRUE(util::png_size(header));
  EXPECT_EQ(util::png_size(header)->width, 7);
  EXPECT_FALSE(util::png_size(std::vector<std::uint8_t>(png.begin(), png.begin() + 20)));
  std::vector<std::uint8_t> not_png = png;
  not_png[1] = 'X';
  EXPECT_FALSE(util::png_size(not_png));

  const Image rgba = util::png_read_rgba8(png);
  EXPECT_EQ(rgba.channels(), 4);
  EXPECT_EQ(rgba.bits(), 8);
  EXPECT_EQ(rgba.at(2, 1, 0), 255u);
  EXPECT_EQ(rgba.at(2, 1, 2), 255u);
  EXPECT_EQ(rgba.at(0, 0, 1), 0u);
  EXPECT_EQ(rgba.at(0, 0, 3), 255u);  // no alpha in the file: opaque
  EXPECT_THROW(util::png_read_rgba8(header), util::ImageError);
}

}  // namespace
