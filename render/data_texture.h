#pragma once

#include <array>
#include <glm/glm.hpp>
#include <memory>
#include <optional>
#include <string>

namespace engine {
class Texture;
}

namespace qorlume {

// Keeps a texture whose texels are data (heights, masks, weights, deltas) away from colour
// treatment: sRGB formats become their linear twins. Returns the same texture; a second
// call changes nothing.
std::shared_ptr<engine::Texture> data_texture(const std::shared_ptr<engine::Texture>& tex);

// Reads a file into a new data texture named `name` (else the file's base name). "pfm" files
// load as 32-bit floats, anything else as an ordinary image (16-bit PNGs keep 16 bits).
// Throws std::runtime_error "load_data_texture: cannot read <file>".
std::shared_ptr<engine::Texture> load_data_texture(const std::string& path,
                                                   const std::optional<std::string>& name = std::nullopt);

// Per-band factors that turn radiance coefficients into irradiance: the cosine lobe.
inline constexpr glm::vec3 SH_COSINE_LOBE{3.14159265358979f, 2.0f * 3.14159265358979f / 3.0f,
                                          3.14159265358979f / 4.0f};
using ShCoeffs = std::array<glm::vec3, 9>;

// Projects a cube map's base level onto nine irradiance coefficients in the slot order the
// material shader evaluates (constant, x, z, y, xz, yz, xy, 3z^2 - 1, x^2 - y^2).
// Throws std::invalid_argument when the texture is no cube map or has size 0, and
// std::runtime_error when a face has no image in memory.
ShCoeffs sh_from_cubemap(const engine::Texture& tex, const glm::vec3& band_factors = SH_COSINE_LOBE);

}  // namespace qorlume
