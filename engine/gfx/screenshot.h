#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace engine {

class MainOutput;

// An 8-bit RGBA picture, rows top first (the order of a PNG file).
struct ScreenImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// Reads a single-sample framebuffer's colour; absent on any GL failure.
std::optional<ScreenImage> read_framebuffer(unsigned framebuffer, int width, int height);
// The main output's last finished frame.
std::optional<ScreenImage> screenshot(const MainOutput& output);

}  // namespace engine
