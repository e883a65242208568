/*
 * Keeps a texture's texels in a byte array in main memory and moves them between formats, single
 * texel reads and writes, and PNG files. The setup methods fix type, size and format first,
 * because the array's length and each texel's address are worked out from those fields. Texels lie
 * by layer, then row, then column, then component. Edits made here end in touch(), which raises
 * the change number that marks the texture for upload.
 */
#include "engine/gfx/texture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "util/image.h"

namespace engine {

std::shared_ptr<Texture> Texture::make_2d(std::string name, int width, int height, Format format) {
  auto t = std::make_shared<Texture>(std::move(name));
  t->setup_2d(width, height, format);
  return t;
}

int Texture::components_of(Format format) {
  switch (format) {
    case Format::rgb8:
    case Format::srgb8:
    case Format::rgb32f:
      return 3;
    case Format::rgba8:
    case Format::srgb8_alpha8:
    case Format::rgba16f:
      return 4;
    case Format::r16:
    case Format::r32f:
    case Format::depth24:
      return 1;
  }
  // Reached only by a value outside the enum; the switch names each format.
  return 4;
}

int Texture::component_bytes(Format format) {
  switch (format) {
    case Format::rgb8:
    case Format::rgba8:
    case Format::srgb8:
    case Format::srgb8_alpha8:
      return 1;
    case Format::r16:
      return 2;
    // rgba16f and depth24 are held as 32-bit floats here too, so an rgba16f texel takes 16 bytes
    // in RAM.
    default:
      return 4;
  }
}

void Texture::setup(Type type, int width, int height, int layers, Format format) {
  _type = type;
  // A negative size becomes 0, which leaves the array empty and makes has_ram_image() false.
  _width = std::max(width, 0);
  _height = std::max(height, 0);
  _layers = std::max(layers, 1);
  _format = format;
  // Must follow the assignments above, since expected_ram_size() reads those fields.
  _ram.assign(expected_ram_size(), 0);
  touch();
}

void Texture::setup_2d(int width, int height, Format format) {
  setup(Type::tex_2d, width, height, 1, format);
}
void Texture::setup_cube(int size, Format format) { setup(Type::cube, size, size, 6, format); }
void Texture::setup_2d_array(int width, int height, int layers, Format format) {
  setup(Type::array_2d, width, height, layers, format);
}

size_t Texture::expected_ram_size() const {
  // The cast comes first so the whole product is computed in size_t. A 4x2 rgb8 texture with one
  // layer needs 4 * 2 * 1 * 3 * 1 = 24 bytes.
  return static_cast<size_t>(_width) * _height * _layers * components_of(_format) * component_bytes(_format);
}

bool Texture::set_ram_image(std::vector<uint8_t> bytes) {
  // A refused image leaves the old texels and the change number as they were.
  if (bytes.size() != expected_ram_size()) return false;
  _ram = std::move(bytes);
  touch();
  return true;
}

std::optional<glm::vec4> Texture::read_texel(int x, int y, int layer) const {
  // The size fields outlive clear_ram_image(), so coordinates in range do not prove there are
  // bytes to read.
  if (x < 0 || y < 0 || x >= _width || y >= _height || layer < 0 || layer >= _layers || !has_ram_image())
    return std::nullopt;
  const int comps = components();
  const int cb = component_bytes(_format);
  // In a 4x2 rgba8 texture, texel (1, 1) of layer 0 starts at ((0 * 2 + 1) * 4 + 1) * 4 * 1 = byte
  // 20.
  const size_t at = ((static_cast<size_t>(layer) * _height + y) * _width + x) * comps * cb;
  glm::vec4 v(0.0f, 0.0f, 0.0f, 1.0f);
  for (int c = 0; c < comps; ++c) {
    const uint8_t* p = _ram.data() + at + c * cb;
    if (cb == 1) {
      v[c] = *p / 255.0f;
    } else if (cb == 2) {
      uint16_t s;
      // Copied with memcpy because the byte array gives no typed 16-bit object to read through a
      // pointer.
      std::memcpy(&s, p, 2);
      v[c] = s / 65535.0f;
    } else {
      // Floats pass through unscaled, so they may lie outside 0..1.
      std::memcpy(&v[c], p, 4);
    }
  }
  return v;
}

bool Texture::write_texel(int x, int y, const glm::vec4& value, int layer) {
  if (x < 0 || y < 0 || x >= _width || y >= _height || layer < 0 || layer >= _layers || !has_ram_image())
    return false;
  const int comps = components();
  const int cb = component_bytes(_format);
  const size_t at = ((static_cast<size_t>(layer) * _height + y) * _width + x) * comps * cb;
  for (int c = 0; c < comps; ++c) {
    uint8_t* p = _ram.data() + at + c * cb;
    // Integer formats clamp before rounding, so the cast cannot wrap: 0.5 gives 127.5 and is
    // stored as 128, and 2.0 is stored as 255.
    if (cb == 1) {
      *p = static_cast<uint8_t>(std::lround(std::clamp(value[c], 0.0f, 1.0f) * 255.0f));
    } else if (cb == 2) {
      const auto s = static_cast<uint16_t>(std::lround(std::clamp(value[c], 0.0f, 1.0f) * 65535.0f));
      std::memcpy(p, &s, 2);
    } else {
      std::memcpy(p, &value[c], 4);
    }
  }
  touch();
  return true;
}

void Texture::set_format(Format format) {
  if (format == _format) return;
  if (has_ram_image()) {
    const Format old = _format;
    // Moving the bytes out keeps the old texels while _ram is rebuilt in the new layout.
    std::vector<uint8_t> old_ram = std::move(_ram);
    const int old_comps = components_of(old);
    const bool same_layout =
        old_comps == components_of(format) && component_bytes(old) == component_bytes(format);
    // Set before any conversion, because expected_ram_size() and write_texel() both go by _format.
    _format = format;
    // With an equal layout the bytes stay as they are: rgb8 to srgb8 changes how they are
    // interpreted, not their values.
    if (same_layout) {
      _ram = std::move(old_ram);
    } else {
      // Convert through normalised values, texel by texel.
      Texture from;
      // The temporary carries the old format so that read_texel() decodes the old bytes correctly.
      from.setup(_type, _width, _height, _layers, old);
      from._ram = std::move(old_ram);
      _ram.assign(expected_ram_size(), 0);
      for (int l = 0; l < _layers; ++l)
        for (int y = 0; y < _height; ++y)
          for (int x = 0; x < _width; ++x) {
            // The result can be dereferenced unchecked: the loops stay within the shared size and
            // the moved image is not empty.
            glm::vec4 v = *from.read_texel(x, y, l);
            // A single channel becomes grey, so an r16 value of 0.5 turns into (0.5, 0.5, 0.5, 1)
            // instead of red.
            if (old_comps == 1) v = glm::vec4(v.r, v.r, v.r, 1.0f);
            write_texel(x, y, v, l);
          }
    }
  } else {
    _format = format;
  }
  touch();
}

}  // namespace engine

namespace engine {

// A decoding exception and an empty image both end in null. The path becomes the texture's name.
std::shared_ptr<Texture> Texture::load(const std::string& path) {
  util::Image img;
  try {
    img = util::png_load(path);
  } catch (const std::exception&) {
    return nullptr;
  }
  if (img.empty()) return nullptr;
  const int ch = img.channels();
  // Grey with alpha widens to rgba8 and 8-bit grey to rgb8; only 16-bit single-channel grey keeps
  // its full depth.
  Format format = ch == 4 || ch == 2 ? Format::rgba8 : Format::rgb8;
  if (img.bits() == 16 && ch == 1) format = Format::r16;
  auto tex = std::make_shared<Texture>(path);
  tex->setup_2d(img.width(), img.height(), format);
  const int comps = tex->components();
  const int cb = component_bytes(format);
  const int w = img.width(), h = img.height();
  // PNG rows run top first; ours bottom first.
  for (int y = 0; y < h; ++y) {
    // With h = 4, our row 0 comes from PNG row 3 and our row 3 from PNG row 0.
    const int src_y = h - 1 - y;
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < comps; ++c) {
        // Grey spreads over RGB; grey + alpha keeps its alpha in the fourth channel.
        int sc = c;
        if (ch <= 2) sc = c < 3 ? 0 : 1;
        uint32_t v = img.at(x, src_y, sc);
        uint8_t* p = tex->_ram.data() + ((static_cast<size_t>(y) * w + x) * comps + c) * cb;
        if (cb == 2) {
          const auto s = static_cast<uint16_t>(v);
          std::memcpy(p, &s, 2);
        } else {
          // Colour with 16 bits keeps its high byte: 0xABCD becomes 0xAB.
          if (img.bits() == 16) v >>= 8;
          *p = static_cast<uint8_t>(v);
        }
      }
    }
  }
  // The loop writes _ram directly, bypassing write_texel(), so the change is recorded here.
  tex->touch();
  return tex;
}

bool Texture::write(const std::string& path) const {
  if (!has_ram_image() || _width == 0 || _height == 0) return false;
  // Only these two spellings pass; a mixed-case ending such as ".Png" is refused.
  if (path.size() < 4 ||
      (path.compare(path.size() - 4, 4, ".png") != 0 && path.compare(path.size() - 4, 4, ".PNG") != 0))
    return false;
  const int comps = components();
  // Float formats are written with 16 bits to keep more precision, but values outside 0..1 are
  // still clamped below.
  const bool wide = _format == Format::r16 || component_bytes(_format) == 4;
  util::Image img(_width, _height, comps, wide ? 16 : 8);
  for (int y = 0; y < _height; ++y)
    for (int x = 0; x < _width; ++x) {
      const glm::vec4 v = *read_texel(x, y);
      for (int c = 0; c < comps; ++c) {
        const float f = std::clamp(v[c], 0.0f, 1.0f);
        img.set(x, _height - 1 - y, c, static_cast<uint32_t>(std::lround(f * (wide ? 65535.0f : 255.0f))));
      }
    }
  try {
    util::png_save(path, img);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace engine
