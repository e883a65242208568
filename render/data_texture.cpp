#include "render/data_texture.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "engine/gfx/texture.h"

namespace qorlume {

using engine::Texture;
using Format = Texture::Format;

std::shared_ptr<Texture> data_texture(const std::shared_ptr<Texture>& tex) {
  if (!tex) return tex;
  // The engine never compresses textures nor rescales them to powers of two, so only the
  // colour-space rule is left: single-channel formats here are already R16 and R32F.
  Format format = tex->format();
  if (format == Format::srgb8) format = Format::rgb8;
  if (format == Format::srgb8_alpha8) format = Format::rgba8;
  // set_format re-uploads the texels with the new format.
  if (format != tex->format()) tex->set_format(format);
  return tex;
}

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Portable float map: "PF" (RGB) or "Pf" (grey), size, scale (negative: little-endian), then
// rows bottom first, which is already the engine's row order.
std::shared_ptr<Texture> read_pfm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::string magic;
  long long w = 0, h = 0;
  double scale = 0.0;
  in >> magic >> w >> h >> scale;
  if (!in || (magic != "PF" && magic != "Pf") || w <= 0 || h <= 0 || w > 65536 || h > 65536 || scale == 0.0)
    return nullptr;
  in.get();  // the single whitespace byte that ends the header
  const int comps = magic == "PF" ? 3 : 1;
  const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h) * comps;
  std::vector<uint8_t> bytes(count * 4);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
    return nullptr;
  const bool little = scale < 0.0;
  const uint16_t probe = 1;
  const bool host_little = *reinterpret_cast<const uint8_t*>(&probe) == 1;
  if (little != host_little)
    for (size_t i = 0; i < count; ++i) {
      uint8_t* p = bytes.data() + i * 4;
      std::swap(p[0], p[3]);
      std::swap(p[1], p[2]);
    }
  auto tex = std::make_shared<Texture>(path);
  tex->setup_2d(static_cast<int>(w), static_cast<int>(h), comps == 3 ? Format::rgb32f : Format::r32f);
  if (!tex->set_ram_image(std::move(bytes))) return nullptr;
  return tex;
}

}  // namespace

std::shared_ptr<Texture> load_data_texture(const std::string& path, const std::optional<std::string>& name) {
  const std::filesystem::path fs_path(path);
  const std::string ext = lower(fs_path.extension().string());
  // No reader for EXR here: such a file fails like any unreadable one.
  std::shared_ptr<Texture> tex;
  if (ext == ".pfm") {
    tex = read_pfm(path);
  } else if (ext != ".exr") {
    tex = Texture::load(path);
  }
  if (!tex) throw std::runtime_error("load_data_texture: cannot read " + path);
  tex->set_name(name.value_or(fs_path.filename().string()));
  return data_texture(tex);
}

ShCoeffs sh_from_cubemap(const Texture& tex, const glm::vec3& band_factors) {
  if (tex.type() != Texture::Type::cube || tex.width() <= 0)
    throw std::invalid_argument("sh_from_cubemap needs a loaded cube map texture");
  const int n = tex.width();
  std::array<glm::dvec3, 9> sum{};
  for (int face = 0; face < 6; ++face) {
    if (!tex.read_texel(0, 0, face))
      throw std::runtime_error("sh_from_cubemap: cannot read face " + std::to_string(face));
    for (int py = 0; py < n; ++py) {
      // py counts from the top; the RAM image stores the bottom row first.
      const int row = n - 1 - py;
      for (int px = 0; px < n; ++px) {
        const double a = 2.0 * (px + 0.5) / n - 1.0;
        const double b = 2.0 * (1.0 - (py + 0.5) / n) - 1.0;
        glm::dvec3 d;
        switch (face) {
          case 0:
            d = {1.0, -b, -a};
            break;
          case 1:
            d = {-1.0, -b, a};
            break;
          case 2:
            d = {a, 1.0, b};
            break;
          case 3:
            d = {a, -1.0, -b};
            break;
          case 4:
            d = {a, -b, 1.0};
            break;
          default:
            d = {-a, -b, -1.0};
            break;
        }
        const double r2 = a * a + b * b + 1.0;
        const double len = std::sqrt(r2);
        const double x = d.x / len, y = d.y / len, z = d.z / len;
        const double weight = (2.0 / n) * (2.0 / n) / (r2 * len);
        const glm::dvec3 c = glm::dvec3(glm::vec3(*tex.read_texel(px, row, face))) * weight;
        const double basis[9] = {0.282095,
                                 0.488603 * x,
                                 0.488603 * z,
                                 0.488603 * y,
                                 1.092548 * x * z,
                                 1.092548 * y * z,
                                 1.092548 * y * x,
                                 0.946176 * z * z - 0.315392,
                                 0.546274 * (x * x - y * y)};
        for (int i = 0; i < 9; ++i) sum[static_cast<size_t>(i)] += c * basis[i];
      }
    }
  }
  ShCoeffs out;
  for (int i = 0; i < 9; ++i) {
    const float factor = i == 0 ? band_factors[0] : i < 4 ? band_factors[1] : band_factors[2];
    out[static_cast<size_t>(i)] = glm::vec3(sum[static_cast<size_t>(i)]) * factor;
  }
  return out;
}

}  // namespace qorlume
