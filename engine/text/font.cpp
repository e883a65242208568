#include "engine/text/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SIZES_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "engine/core/config_pages.h"
#include "engine/gfx/texture.h"

namespace engine {

namespace {

constexpr int ATLAS_SIZE = 1024;
constexpr int PAD = 1;
// The autohinter in its light mode fits heights to whole pixels and leaves widths and
// advances as designed: the normal mode also snaps stems sideways, which at small sizes
// widens some letters and narrows others until "rn" reads as "m" and gaps open inside words.
constexpr FT_Int32 LOAD = FT_LOAD_RENDER | FT_LOAD_FORCE_AUTOHINT | FT_LOAD_TARGET_LIGHT;
// The most coverage is raised by at small sizes (see Font::use_raster_size).
constexpr float MAX_DARKENING = 3.0f;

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
  FT_Size reference = nullptr;  // the face's own size object, at the reference size
  FT_Size drawn = nullptr;      // the size the next rasters are made at
  ~Face() {
    if (face) FT_Done_Face(face);  // frees its size objects too
  }
};

Font::~Font() = default;

std::shared_ptr<Font> Font::load(const std::string& path, int pixel_size) {
  FT_Library lib = freetype();
  if (!lib || pixel_size <= 0) return nullptr;
  auto face = std::make_unique<Face>();
  if (FT_New_Face(lib, path.c_str(), 0, &face->face) != 0) return nullptr;
  if (FT_Set_Pixel_Sizes(face->face, 0, static_cast<FT_UInt>(pixel_size)) != 0) return nullptr;
  face->reference = face->face->size;
  if (FT_New_Size(face->face, &face->drawn) != 0) return nullptr;
  FT_Activate_Size(face->reference);
  std::shared_ptr<Font> font(new Font());
  font->_face = std::move(face);
  font->_pixel_size = pixel_size;
  const FT_Size_Metrics& m = font->_face->reference->metrics;
  font->_line_px = std::max(1.0f, m.height / 64.0f);
  font->_ascender = (m.ascender / 64.0f) / font->_line_px;
  font->_atlas = Texture::make_2d("font-atlas", ATLAS_SIZE, ATLAS_SIZE, Texture::Format::rgba8);
  font->_atlas->wrap_u = font->_atlas->wrap_v = Texture::Wrap::clamp;
  font->_atlas->min_filter = font->_atlas->mag_filter = Texture::Filter::linear;
  font->clear_atlas();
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

void Font::clear_atlas() {
  std::vector<uint8_t>& ram = _atlas->modify_ram_image();
  std::fill(ram.begin(), ram.end(), uint8_t{0});
  _pen_x = _pen_y = _row_h = 0;
  _rasters.clear();
  // A solid block for background cards, sampled at its centre.
  int sx = 0, sy = 0;
  place(4, 4, sx, sy);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) _atlas->write_texel(sx + x, sy + y, glm::vec4(1.0f));
  _solid_uv = {(sx + 2.0f) / ATLAS_SIZE, (sy + 2.0f) / ATLAS_SIZE};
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

float Font::raster_line_px(float line_px) {
  return std::round(std::clamp(line_px, MIN_RASTER_PX, MAX_RASTER_PX) * 64.0f) / 64.0f;
}

float Font::advance(char32_t cp) {
  const auto found = _advances.find(cp);
  if (found != _advances.end()) return found->second;
  FT_Face face = _face->face;
  FT_Activate_Size(_face->reference);
  float advance = 0.0f;
  // Index 0 is the face's missing-glyph box: it stands for characters the face lacks.
  if (FT_Load_Glyph(face, FT_Get_Char_Index(face, cp), FT_LOAD_DEFAULT) == 0)
    advance = (face->glyph->advance.x / 64.0f) / _line_px;
  return _advances.emplace(cp, advance).first->second;
}

bool Font::use_raster_size(int key) {
  if (FT_Activate_Size(_face->drawn) != 0) return false;
  if (key == _raster_key) return true;
  // The em size whose line is `key` / 64 pixels high, from the face's own proportions.
  const FT_Face face = _face->face;
  const double em_px = key / 64.0 * face->units_per_EM / std::max<int>(face->height, 1);
  if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(em_px * 64.0)), 72, 72) != 0)
    return false;
  _raster_key = key;
  // Below about ten pixels an em, a stem is thinner than a pixel, and the light hinting
  // (heights only, so widths and spacing stay true) may put it across two columns, where it
  // would show grey: coverage is raised until the faintest stem of "l", "i" and "I" is full.
  _darkening = 1.0f;
  int faintest = 255;
  for (const char32_t stem : {U'l', U'i', U'I'}) {
    if (FT_Load_Glyph(face, FT_Get_Char_Index(face, stem), LOAD) != 0) continue;
    const FT_Bitmap& bm = face->glyph->bitmap;
    int peak = 0;
    for (unsigned row = 0; row < bm.rows; ++row)
      for (unsigned col = 0; col < bm.width; ++col)
        peak = std::max<int>(peak, bm.buffer[row * bm.pitch + col]);
    if (peak > 0) faintest = std::min(faintest, peak);
  }
  _darkening = std::clamp(255.0f / static_cast<float>(faintest), 1.0f, MAX_DARKENING);
  return true;
}

Font::Raster Font::raster(char32_t cp, float line_px) {
  const int key = static_cast<int>(std::lround(raster_line_px(line_px) * 64.0f));
  const uint64_t id = (static_cast<uint64_t>(key) << 21) | static_cast<uint64_t>(cp & 0x1FFFFF);
  if (const auto found = _rasters.find(id); found != _rasters.end()) return found->second;
  Raster r;
  FT_Face face = _face->face;
  if (use_raster_size(key) && FT_Load_Glyph(face, FT_Get_Char_Index(face, cp), LOAD) == 0) {
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bm = slot->bitmap;
    const int w = static_cast<int>(bm.width), h = static_cast<int>(bm.rows);
    int ax = 0, ay = 0;
    bool placed = w > 0 && h > 0 && place(w, h, ax, ay);
    if (w > 0 && h > 0 && !placed) {
      // Full: start the atlas afresh; whoever holds older rasters sees the new generation.
      clear_atlas();
      ++_generation;
      placed = place(w, h, ax, ay);
    }
    if (placed) {
      std::vector<uint8_t>& ram = _atlas->modify_ram_image();
      for (int row = 0; row < h; ++row) {
        // Bitmap rows run top first; atlas rows bottom first.
        const int ty = ay + (h - 1 - row);
        for (int col = 0; col < w; ++col) {
          uint8_t* p = ram.data() + (static_cast<size_t>(ty) * ATLAS_SIZE + ax + col) * 4;
          p[0] = p[1] = p[2] = 255;
          const float coverage = bm.buffer[row * bm.pitch + col] * _darkening;
          p[3] = static_cast<uint8_t>(std::min(255.0f, std::round(coverage)));
        }
      }
      r.uv_lo = {static_cast<float>(ax) / ATLAS_SIZE, static_cast<float>(ay) / ATLAS_SIZE};
      r.uv_hi = {static_cast<float>(ax + w) / ATLAS_SIZE, static_cast<float>(ay + h) / ATLAS_SIZE};
      r.offset = {slot->bitmap_left, slot->bitmap_top - h};
      r.size = {w, h};
    }
  }
  FT_Activate_Size(_face->reference);
  return _rasters.emplace(id, r).first->second;
}

}  // namespace engine
