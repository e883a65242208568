#include "engine/text/stamp.h"

#include <algorithm>
#include <cmath>

#include "engine/gfx/texture.h"
#include "engine/text/font.h"

namespace engine {

namespace {

void blend(util::Image& image, int x, int y, const std::array<float, 3>& rgb, float alpha) {
  if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) return;
  for (int c = 0; c < std::min(3, image.channels()); ++c) {
    const float old = static_cast<float>(image.at(x, y, c));
    image.set(
        x, y, c,
        static_cast<std::uint32_t>(std::lround(old + (rgb[static_cast<std::size_t>(c)] - old) * alpha)));
  }
}

}  // namespace

void stamp_text(util::Image& image, Font& font, std::string_view text, int x, int baseline, int width,
                const std::array<float, 3>& rgb, float line_px) {
  const auto& atlas = font.atlas();
  const int aw = atlas->width(), ah = atlas->height();
  float pen = 0;
  for (char ch : text) pen += font.glyph(static_cast<unsigned char>(ch)).advance * line_px;
  const float fit = std::min(1.0f, static_cast<float>(width) / std::max(pen, 1.0f));
  const float px = line_px * fit;
  pen = static_cast<float>(x) + (static_cast<float>(width) - pen * fit) * 0.5f;
  for (char ch : text) {
    const Font::Glyph& g = font.glyph(static_cast<unsigned char>(ch));
    const int gw = static_cast<int>(std::lround(g.size.x * px)),
              gh = static_cast<int>(std::lround(g.size.y * px));
    const float ox = pen + g.offset.x * px, oy = static_cast<float>(baseline) - (g.offset.y + g.size.y) * px;
    for (int j = 0; j < gh; ++j)
      for (int i = 0; i < gw; ++i) {
        // Atlas rows run bottom first; the glyph's top is at uv_hi.y.
        const float u = g.uv_lo.x + (g.uv_hi.x - g.uv_lo.x) * (i + 0.5f) / static_cast<float>(gw);
        const float v = g.uv_hi.y - (g.uv_hi.y - g.uv_lo.y) * (j + 0.5f) / static_cast<float>(gh);
        const int tx = std::clamp(static_cast<int>(u * aw), 0, aw - 1),
                  ty = std::clamp(static_cast<int>(v * ah), 0, ah - 1);
        const float a = atlas->ram_image()[(static_cast<std::size_t>(ty) * aw + tx) * 4 + 3] / 255.0f;
        blend(image, static_cast<int>(ox) + i, static_cast<int>(oy) + j, rgb, a);
      }
    pen += g.advance * px;
  }
}

}  // namespace engine
