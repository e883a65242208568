/*
 * Decodes and encodes PNG data and crops or resizes 8-bit images, returning a new image each time.
 * The two filtered resizers differ only in their weights: each builds one table of source pixels
 * per axis, and `resample` applies both tables. The nearest and crop paths copy pixels unchanged.
 */
#include "game/world/textures_image.h"

#include <algorithm>
#include <cmath>

// Static linkage keeps these decoders private to this file.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "util/fs.h"

namespace qorvale {

std::optional<Image> load_png(const std::filesystem::path& path, int channels, int max_side) {
    std::vector<std::uint8_t> data;
    try {
        data = util::read_file(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    int w = 0, h = 0, n = 0;
    // stb takes the length as an int, so the size is capped at the largest one.
    const int len = static_cast<int>(std::min<std::size_t>(data.size(), 0x7fffffff));
    // Check the header first so a huge declared size is refused before any allocation.
    if (!stbi_info_from_memory(data.data(), len, &w, &h, &n) || w <= 0 || h <= 0 || w > max_side || h > max_side)
        return std::nullopt;
    // `channels` makes stb convert to that layout, whatever the file holds; n still receives the
    // file's own count and is not used for sizing.
    unsigned char* px = stbi_load_from_memory(data.data(), len, &w, &h, &n, channels);
    if (!px) return std::nullopt;
    Image img(w, h, channels);
    // stb owns its buffer, so the pixels are copied out before it is freed.
    std::copy(px, px + static_cast<std::size_t>(w) * h * channels, img.at(0, 0));
    stbi_image_free(px);
    return img;
}

std::vector<std::uint8_t> encode_png(const Image& img, int level) {
    stbi_write_png_compression_level = level;
    std::vector<std::uint8_t> out;
    // The encoder hands over its output through the callback, which appends to `out`. The last
    // argument is the row stride: rows are packed without padding.
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) {
            auto* bytes = static_cast<std::vector<std::uint8_t>*>(ctx);
            bytes->insert(bytes->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
        },
        &out, img.width(), img.height(), img.channels(), img.at(0, 0), img.width() * img.channels());
    return out;
}

// The rectangle must lie inside `img`, since neither this copy nor `at` checks bounds.
Image crop(const Image& img, int x0, int y0, int w, int h) {
    Image out(w, h, img.channels());
    for (int y = 0; y < h; ++y)
        std::copy(img.at(x0, y0 + y), img.at(x0, y0 + y) + w * img.channels(), out.at(0, y));
    return out;
}

Image resize_nearest(const Image& img, int w, int h) {
    Image out(w, h, img.channels());
    for (int y = 0; y < h; ++y) {
        // Rounds down, so shrinking 4 rows to 2 takes rows 0 and 2. The product is 64-bit because
        // y * height could overflow an int.
        const int sy = static_cast<int>(static_cast<std::int64_t>(y) * img.height() / h);
        for (int x = 0; x < w; ++x) {
            const int sx = static_cast<int>(static_cast<std::int64_t>(x) * img.width() / w);
            std::copy(img.at(sx, sy), img.at(sx, sy) + img.channels(), out.at(x, y));
        }
    }
    return out;
}

namespace {

// One separable pass: weights[i] lists (source index, weight) for output index i.
using Taps = std::vector<std::vector<std::pair<int, double>>>;

// Filters across into `rows`, which has the new width but the old height, then down into the
// result. The intermediate stays in doubles so that rounding happens once, at the end.
Image resample(const Image& img, int w, int h, const Taps& xs, const Taps& ys) {
    const int ch = img.channels();
    std::vector<double> rows(static_cast<std::size_t>(w) * img.height() * ch);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < w; ++x)
            for (const auto& [sx, wt] : xs[static_cast<std::size_t>(x)])
                for (int c = 0; c < ch; ++c)
                    rows[(static_cast<std::size_t>(y) * w + x) * ch + c] += wt * img.at(sx, y)[c];
    Image out(w, h, ch);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < ch; ++c) {
                double v = 0.0;
                for (const auto& [sy, wt] : ys[static_cast<std::size_t>(y)])
                    v += wt * rows[(static_cast<std::size_t>(sy) * w + x) * ch + c];
                // Lanczos weights can be negative, so sums may fall below 0 or above 255; without
                // the clamp the cast would wrap.
                out.at(x, y)[c] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
            }
    return out;
}

// Area averaging: each output pixel covers an interval of source pixels.
Taps box_taps(int src, int dst) {
    Taps taps(static_cast<std::size_t>(dst));
    const double scale = static_cast<double>(src) / dst;
    for (int i = 0; i < dst; ++i) {
        // Shrinking 5 pixels to 2 gives a scale of 2.5: output 0 spans 0 to 2.5 and takes pixels 0
        // and 1 at 0.4 each and pixel 2 at 0.2.
        const double a = i * scale, b = (i + 1) * scale;
        for (int s = static_cast<int>(std::floor(a)); s < std::min(src, static_cast<int>(std::ceil(b))); ++s) {
            const double cover = std::min<double>(b, s + 1) - std::max<double>(a, s);
            if (cover > 0) taps[static_cast<std::size_t>(i)].push_back({s, cover / scale});
        }
    }
    return taps;
}

// sinc(x) * sinc(x / 3), cut off at 3. Zero is handled apart because the formula would divide by
// zero there.
double lanczos3(double x) {
    if (x == 0.0) return 1.0;
    if (std::abs(x) >= 3.0) return 0.0;
    const double px = M_PI * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

Taps lanczos_taps(int src, int dst) {
    Taps taps(static_cast<std::size_t>(dst));
    const double scale = static_cast<double>(src) / dst;
    // When shrinking, the kernel widens with the scale so that every source pixel contributes;
    // when enlarging it keeps its radius of 3.
    const double support = 3.0 * std::max(1.0, scale);
    const double stretch = std::max(1.0, scale);
    for (int i = 0; i < dst; ++i) {
        // Positions are pixel centres, hence the halves here and in the weight below. At a scale
        // of 2, output 0 is centred on 1.0, midway between source centres 0.5 and 1.5.
        const double centre = (i + 0.5) * scale;
        double total = 0.0;
        auto& t = taps[static_cast<std::size_t>(i)];
        for (int s = static_cast<int>(std::floor(centre - support)); s <= static_cast<int>(std::ceil(centre + support)); ++s) {
            const double wt = lanczos3((s + 0.5 - centre) / stretch);
            if (wt == 0.0) continue;
            // Taps past the border repeat the edge pixel, so one index can occur several times;
            // `resample` simply adds them up.
            t.push_back({std::clamp(s, 0, src - 1), wt});
            total += wt;
        }
        // Makes the weights sum to 1, so a flat colour keeps its value.
        for (auto& tap : t) tap.second /= total;
    }
    return taps;
}

}  // namespace

Image resize_box(const Image& img, int w, int h) {
    return resample(img, w, h, box_taps(img.width(), w), box_taps(img.height(), h));
}

Image resize_lanczos(const Image& img, int w, int h) {
    return resample(img, w, h, lanczos_taps(img.width(), w), lanczos_taps(img.height(), h));
}

}  // namespace qorvale
