#pragma once
// Map folders made in the test: a manifest of square levels and solid-colour tiles.

#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "util/fs.h"
#include "util/image.h"

namespace qorvale::testing {

// A level of `grid` x `grid` tiles of `tile` pixels at one block per pixel, north up, whose
// north-west corner is world (x0, y0 + span).
inline nlohmann::json square_level(const std::string& id, double x0, double y0, double span, int grid,
                                   double bpp = 1.0) {
  const double k = 1.0 / bpp;
  return {{"id", id},
          {"affine", {{k, 0.0, -x0 * k}, {0.0, -k, (y0 + span) * k}}},
          {"coverage_world", {x0, y0, span, span}},
          {"grid", {grid, grid}},
          {"blocks_per_px", bpp},
          {"fill_rgba", {10, 20, 30, 255}}};
}

inline nlohmann::json manifest_of(const std::vector<nlohmann::json>& levels, int tile_px = 512) {
  return {{"format", "qormap-1"},
          {"world_axis_bearing_deg", 0},
          {"tile_px", tile_px},
          {"attribution", "test map"},
          {"levels", levels}};
}

inline void write_manifest(const std::filesystem::path& dir, const nlohmann::json& manifest) {
  std::filesystem::create_directories(dir);
  util::atomic_write(dir / "manifest.json", manifest.dump(), false);
}

// A solid tile, with its north-west pixel in `corner`.
inline void write_tile(const std::filesystem::path& dir, const std::string& level, int c, int r, int size,
                       std::array<std::uint8_t, 3> colour, std::array<std::uint8_t, 3> corner = {0, 0, 0}) {
  util::Image img(size, size, 3);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      for (int ch = 0; ch < 3; ++ch) img.set(x, y, ch, colour[std::size_t(ch)]);
  for (int ch = 0; ch < 3; ++ch) img.set(0, 0, ch, corner[std::size_t(ch)]);
  std::filesystem::create_directories(dir / level);
  util::png_save(dir / level / (std::to_string(c) + "_" + std::to_string(r) + ".png"), img, 1);
}

}  // namespace qorvale::testing
