#pragma once

#include <cstdint>
#include <glm/glm.hpp>
#include <memory>
#include <string>
#include <unordered_map>

namespace engine {

class Texture;

// A FreeType face whose glyphs are rasterised on demand into one atlas (white, coverage in
// alpha), each at the pixel size it is drawn, hinted and at small sizes darkened, so a thin
// stem keeps a full pixel however small the text. Layout metrics are in line-height units (a line is 1.0
// high) and do not depend on the size drawn.
class Font {
 public:
  // A glyph's bitmap for lines of one pixel height: whole pixels from the pen on the baseline.
  struct Raster {
    glm::vec2 uv_lo{0.0f}, uv_hi{0.0f};  // atlas rectangle (v = 0 at the bottom)
    glm::ivec2 offset{0};                // lower-left corner from the pen, pixels (y up)
    glm::ivec2 size{0};                  // pixels; zero for a blank
  };

  // Line heights rasterised: smaller ones are drawn at the smallest, larger ones scaled up
  // from the largest.
  static constexpr float MIN_RASTER_PX = 4.0f;
  static constexpr float MAX_RASTER_PX = 200.0f;

  // Nothing when the file cannot be opened as a font. `pixel_size` sets the reference size
  // at which the metrics are taken (and text is drawn before its size on screen is known).
  static std::shared_ptr<Font> load(const std::string& path, int pixel_size = 48);
  // The shipped font: the config variable "text-default-font" when set, else
  // "assets/fonts/DejaVuSans.ttf" below the working folder.
  static std::shared_ptr<Font> default_font();

  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // The advance of a code point, in line units; a character the face lacks takes the room
  // of the face's missing-glyph box.
  float advance(char32_t code_point);
  // The bitmap of a code point for lines `line_px` pixels high (see the raster limits);
  // missing characters show as the missing-glyph box.
  Raster raster(char32_t code_point, float line_px);
  // The height of a line in pixels at the reference size.
  float reference_line_px() const { return _line_px; }
  // The line height rasters are made for when asked for `line_px` (quantised and clamped).
  static float raster_line_px(float line_px);

  const std::shared_ptr<Texture>& atlas() const { return _atlas; }
  // Raised whenever the atlas was emptied to make room: rasters taken before are stale.
  uint32_t generation() const { return _generation; }
  // A fully covered texel of the atlas, for background cards drawn in the same pass.
  glm::vec2 solid_uv() const { return _solid_uv; }
  float ascender() const { return _ascender; }

 private:
  Font() = default;
  bool place(int w, int h, int& x, int& y);
  void clear_atlas();
  bool use_raster_size(int key);

  struct Face;
  std::unique_ptr<Face> _face;
  int _pixel_size = 48;
  float _line_px = 48.0f;
  float _ascender = 0.8f;
  std::shared_ptr<Texture> _atlas;
  glm::vec2 _solid_uv{0.0f};
  uint32_t _generation = 0;
  std::unordered_map<char32_t, float> _advances;
  std::unordered_map<uint64_t, Raster> _rasters;  // by line height (1/64 px) and code point
  int _raster_key = 0;                            // the size the raster size object is set to
  float _darkening = 1.0f;                        // coverage gain at that size
  int _pen_x = 0, _pen_y = 0, _row_h = 0;
};

}  // namespace engine
