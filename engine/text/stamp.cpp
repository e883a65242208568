/*
 * Draws one line of text into an image in two passes over the string. The first adds up advances
 * to find the shrink factor and the centred start; the second blends each glyph's atlas alpha into
 * the image. A raster is used up before the next is requested, because a request can empty the
 * atlas.
 */
#include "engine/text/stamp.h"

#include <algorithm>
#include <cmath>

#include "engine/gfx/texture.h"
#include "engine/text/font.h"

namespace engine {

namespace {

// `rgb` is on the image's own value scale: old 200, colour 0 and alpha 0.25 give 150. A fourth
// channel stays as it was.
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
  for (char ch : text) pen += font.advance(static_cast<unsigned char>(ch)) * line_px;
  // Text 80 pixels long in a width of 60 gives 0.75, so a line of 13 becomes 9.75. The floor of 1
  // avoids dividing by zero for empty text.
  const float fit = std::min(1.0f, static_cast<float>(width) / std::max(pen, 1.0f));
  const float px = Font::raster_line_px(line_px * fit);
  pen = static_cast<float>(x) + (static_cast<float>(width) - pen * fit) * 0.5f;
  for (char ch : text) {
    // The glyph rasterised at the size it is stamped, copied pixel for pixel.
    const Font::Raster g = font.raster(static_cast<unsigned char>(ch), px);
    // Image rows count downward: baseline 20, offset -3 and height 10 put the top row at 13.
    const int ox = static_cast<int>(std::lround(pen)) + g.offset.x, top = baseline - (g.offset.y + g.size.y);
    const int tx0 = static_cast<int>(std::lround(g.uv_lo.x * aw)),
              ty_top = static_cast<int>(std::lround(g.uv_hi.y * ah));
    for (int j = 0; j < g.size.y; ++j)
      for (int i = 0; i < g.size.x; ++i) {
        // Atlas rows run bottom first; the glyph's top row is the one under uv_hi.y.
        const int tx = std::clamp(tx0 + i, 0, aw - 1), ty = std::clamp(ty_top - 1 - j, 0, ah - 1);
        const float a = atlas->ram_image()[(static_cast<std::size_t>(ty) * aw + tx) * 4 + 3] / 255.0f;
        blend(image, ox + i, top + j, rgb, a);
      }
    pen += font.advance(static_cast<unsigned char>(ch)) * px;
  }
}

}  // namespace engine
