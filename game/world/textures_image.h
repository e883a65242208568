#pragma once
// 8-bit image buffers for tile art and atlases, with the PNG and resampling operations the
// texture module needs. Kept to this module until the project-wide image type replaces it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace qorvale {

// Row 0 is the top row; channels are interleaved.
class Image {
public:
    Image() = default;
    Image(int width, int height, int channels)
        : _w(width), _h(height), _ch(channels), _px(static_cast<std::size_t>(width) * height * channels, 0) {}

    int width() const { return _w; }
    int height() const { return _h; }
    int channels() const { return _ch; }
    std::uint8_t* at(int x, int y) { return &_px[(static_cast<std::size_t>(y) * _w + x) * _ch]; }
    const std::uint8_t* at(int x, int y) const { return &_px[(static_cast<std::size_t>(y) * _w + x) * _ch]; }
    const std::vector<std::uint8_t>& bytes() const { return _px; }
    bool operator==(const Image&) const = default;

private:
    int _w = 0, _h = 0, _ch = 4;
    std::vector<std::uint8_t> _px;
};

// Nothing for a missing, undecodable or oversized file (a side above max_side).
std::optional<Image> load_png(const std::filesystem::path& path, int channels, int max_side);
std::vector<std::uint8_t> encode_png(const Image& img, int level);
Image crop(const Image& img, int x, int y, int w, int h);
Image resize_nearest(const Image& img, int w, int h);
Image resize_box(const Image& img, int w, int h);
Image resize_lanczos(const Image& img, int w, int h);

}  // namespace qorvale
