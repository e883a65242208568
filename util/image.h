#pragma once
// Images: width x height pixels of 1 to 4 channels (gray, gray+alpha, RGB, RGBA), 8 or 16
// bits per channel, stored as flat rows with the top row first (as PNG stores them).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace util {

class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Image {
 public:
  Image() = default;
  // Zero-filled. Throws std::invalid_argument for channels outside 1-4, bits other than
  // 8 or 16, a negative size, or more than 2^28 pixels.
  Image(int width, int height, int channels, int bits = 8);

  int width() const { return _width; }
  int height() const { return _height; }
  int channels() const { return _channels; }
  int bits() const { return _bits; }
  bool empty() const { return _width == 0 || _height == 0; }

  // Samples in row order, channels interleaved; each view checks the bit depth.
  std::span<std::uint8_t> samples8();
  std::span<const std::uint8_t> samples8() const;
  std::span<std::uint16_t> samples16();
  std::span<const std::uint16_t> samples16() const;

  // One sample, either depth; no bounds check beyond the standard library's.
  std::uint32_t at(int x, int y, int c) const;
  void set(int x, int y, int c, std::uint32_t value);

 private:
  std::size_t index(int x, int y, int c) const {
    return (static_cast<std::size_t>(y) * static_cast<std::size_t>(_width) + static_cast<std::size_t>(x)) *
               static_cast<std::size_t>(_channels) +
           static_cast<std::size_t>(c);
  }
  int _width = 0, _height = 0, _channels = 1, _bits = 8;
  std::vector<std::uint8_t> _data8;
  std::vector<std::uint16_t> _data16;
};

// Keeps the file's channels (a palette becomes RGB or RGBA) and its depth (8 or 16).
// Throws ImageError for anything that is not a readable PNG.
Image png_read(std::span<const std::uint8_t> file);
// Any colour mode and depth as 8-bit RGBA (grey spread to RGB, missing alpha opaque, 16-bit
// samples scaled down). Throws ImageError like png_read.
Image png_read_rgba8(std::span<const std::uint8_t> file);
struct ImageSize {
  int width, height;
};
// The size a PNG declares in its header, read without decoding; none when the bytes do not
// begin with a PNG signature and a well-formed header chunk.
std::optional<ImageSize> png_size(std::span<const std::uint8_t> file);
// `level` is zlib's 0 (store) to 9 (smallest); large images written often want a low one.
std::vector<std::uint8_t> png_write(const Image& image, int level = 6);
Image png_load(const std::filesystem::path& path);  // file errors are std::system_error
void png_save(const std::filesystem::path& path, const Image& image, int level = 6);  // atomic

enum class Resample { nearest, box, lanczos3 };

// Box and Lanczos-3 weigh colour by alpha, so transparent pixels leave no fringe.
// Throws std::invalid_argument for a negative size.
Image resize(const Image& image, int width, int height, Resample filter);
// Throws std::invalid_argument unless the rectangle lies inside the image.
Image crop(const Image& image, int x, int y, int width, int height);

}  // namespace util
