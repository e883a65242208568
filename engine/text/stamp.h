#pragma once
// Text stamped into an image in memory, for the generators' contact sheets: the font's glyph
// coverage blended over the pixels, centred in a width and shrunk to fit it.
#include <array>
#include <string_view>

#include "util/image.h"

namespace engine {

class Font;

// `line_px` is the height of a line in pixels before shrinking; `baseline` counts from the top.
void stamp_text(util::Image& image, Font& font, std::string_view text, int x, int baseline, int width,
                const std::array<float, 3>& rgb, float line_px = 13.0f);

}  // namespace engine
