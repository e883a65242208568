#pragma once

#include <filesystem>
#include <optional>

#include "util/image.h"

namespace engine {

class MainOutput;

// Reads a single-sample framebuffer's colour as 8-bit RGBA, top row first; absent on any
// GL failure.
std::optional<util::Image> read_framebuffer(unsigned framebuffer, int width, int height);
// The main output's last finished frame.
std::optional<util::Image> screenshot(const MainOutput& output);
// Writes the last finished frame as a PNG; false when the frame or the file failed.
bool save_screenshot(const MainOutput& output, const std::filesystem::path& path);

}  // namespace engine
