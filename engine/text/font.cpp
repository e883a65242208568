#include "engine/text/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "engine/core/config_pages.h"
#include "engine/gfx/texture.h"

namespace engine {

namespace {

constexpr int ATLAS_SIZE = 1024;
constexpr int PAD = 1;

FT_Library freetype() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) l = nullptr;
    return l;
  }();
  return lib;
}

}  // namespace

struct Font::Face {
  FT_Face face = nullptr;
  ~Face() {
    if (face) FT_Done_Face(face);
  }
};

Font::~Font() = default;

std::shared_ptr<Font> Font::load(const std::string& path, int pixel_size) {
  FT_Library lib = freetype();
  if (!lib || pixel_size <= 0) return nullptr;
  auto face = std::make_unique<Face>();
  if (FT_New_Face(lib, path.c_str(), 0, &face->face) != 0) return nullptr;
  if (FT_Set_Pixel_Sizes(face->face, 0, static_cast<FT_UInt>(pixel_size)) != 0) return nullptr;
  std::shared_ptr<Font> font(new Font());
  font->_face = std::move(face);
  font->_pixel_size = pixel_size;
  const FT_Size_Metrics& m = font->_face->face->size->metrics;
  font->_line_px = std::max(1.0f, m.height / 64.0f);
  font->_ascender = (m.ascender / 64.0f) / font->_line_px;
  font->_atlas = Texture::make_2d("font-atlas", ATLAS_SIZE, ATLAS_SIZE, Texture::Format::rgba8);
  font->_atlas->wrap_u = font->_atlas->wrap_v = Texture::Wrap::clamp;
  font->_atlas->min_filter = font->_atlas->mag_filter = Texture::Filter::linear;
  // A solid block for background cards, sampled at its centre.
  int sx = 0, sy = 0;
  font->place(4, 4, sx, sy);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) font->_atlas->write_texel(sx + x, sy + y, glm::vec4(1.0f));
  font->_solid_uv = {(sx + 2.0f) / ATLAS_SIZE, (sy + 2.0f) / ATLAS_SIZE};
  return font;
}

std::shared_ptr<Font> Font::default_font() {
  // Kept once loaded; a failed load is tried again, since the configuration may come later.
  static std::shared_ptr<Font> font;
  if (font) return font;
  const auto configured = config_pages().get("text-default-font");
  const std::string path = configured && !configured->empty() ? *configured : "assets/fonts/DejaVuSans.ttf";
  font = load(path);
  if (!font) std::fprintf(stderr, "[engine] cannot load the default font %s\n", path.c_str());
  return font;
}

bool Font::place(int w, int h, int& x, int& y) {
  if (_pen_x + w + PAD > ATLAS_SIZE) {
    _pen_x = 0;
    _pen_y += _row_h + PAD;
    _row_h = 0;
  }
  if (_pen_y + h + PAD > ATLAS_SIZE || w + PAD > ATLAS_SIZE) return false;
  x = _pen_x + PAD;
  y = _pen_y + PAD;
  _pen_x += w + PAD;
  _row_h = std::max(_row_h, h);
  return true;
}

const Font::Glyph& Font::glyph(char32_t cp) {
  const auto found = _glyphs.find(cp);
  if (found != _glyphs.end()) return found->second;
  Glyph g{};
  FT_Face face = _face->face;
  // Index 0 is the face's missing-glyph box: shown for characters the face lacks.
  const FT_UInt index = FT_Get_Char_Index(face, cp);
  if (FT_Load_Glyph(face, index, FT_LOAD_RENDER) == 0) {
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bm = slot->bitmap;
    g.advance = (slot->advance.x / 64.0f) / _line_px;
    const int w = static_cast<int>(bm.width), h = static_cast<int>(bm.rows);
    int ax = 0, ay = 0;
    if (w > 0 && h > 0 && place(w, h, ax, ay)) {
      std::vector<uint8_t>& ram = _atlas->modify_ram_image();
      for (int row = 0; row < h; ++row) {
        // Bitmap rows run top first; atlas rows bottom first.
        const int ty = ay + (h - 1 - row);
        for (int col = 0; col < w; ++col) {
          const uint8_t a = bm.buffer[row * bm.pitch + col];
          uint8_t* p = ram.data() + (static_cast<size_t>(ty) * ATLAS_SIZE + ax + col) * 4;
          p[0] = p[1] = p[2] = 255;
          p[3] = a;
        }
      }
      g.uv_lo = {static_cast<float>(ax) / ATLAS_SIZE, static_cast<float>(ay) / ATLAS_SIZE};
      g.uv_hi = {static_cast<float>(ax + w) / ATLAS_SIZE, static_cast<float>(ay + h) / ATLAS_SIZE};
      g.offset = {slot->bitmap_left / _line_px, (slot->bitmap_top - h) / _line_px};
      g.size = {w / _line_px, h / _line_px};
    }
  }
  return _glyphs.emplace(cp, g).first->second;
}

}  // namespace engine
