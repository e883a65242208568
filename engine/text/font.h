#pragma once

#include <glm/glm.hpp>
#include <memory>
#include <string>
#include <unordered_map>

namespace engine {

class Texture;

// A FreeType face rendered on demand into one glyph atlas (white, coverage in alpha).
// Metrics are in line-height units: a line is 1.0 high.
class Font {
 public:
  struct Glyph {
    glm::vec2 uv_lo, uv_hi;  // atlas rectangle (v = 0 at the bottom)
    glm::vec2 offset;        // lower-left corner from the pen, line units
    glm::vec2 size;          // line units
    float advance;           // line units
  };

  // Nothing when the file cannot be opened as a font.
  static std::shared_ptr<Font> load(const std::string& path, int pixel_size = 48);
  // The shipped font: the config variable "text-default-font" when set, else
  // "assets/fonts/DejaVuSans.ttf" below the working folder.
  static std::shared_ptr<Font> default_font();

  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // The glyph of a code point; a character the face lacks shows as the face's
  // missing-glyph box, so every typed character takes room.
  const Glyph& glyph(char32_t code_point);
  const std::shared_ptr<Texture>& atlas() const { return _atlas; }
  // A fully covered texel of the atlas, for background cards drawn in the same pass.
  glm::vec2 solid_uv() const { return _solid_uv; }
  float ascender() const { return _ascender; }

 private:
  Font() = default;
  bool place(int w, int h, int& x, int& y);

  struct Face;
  std::unique_ptr<Face> _face;
  int _pixel_size = 48;
  float _line_px = 48.0f;
  float _ascender = 0.8f;
  std::shared_ptr<Texture> _atlas;
  glm::vec2 _solid_uv{0.0f};
  std::unordered_map<char32_t, Glyph> _glyphs;
  int _pen_x = 0, _pen_y = 0, _row_h = 0;
};

}  // namespace engine
