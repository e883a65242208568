/*
 * Copies a framebuffer's colour into a CPU image, flips it upright and can write it out as a PNG.
 * Saving builds on the capture, which builds on the raw read, so a failed read travels up as an
 * empty optional and ends as false. A GL context must be current.
 */
#include "engine/gfx/screenshot.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <span>
#include <vector>

#include "engine/gfx/gl_objects.h"
#include "engine/gfx/output.h"

namespace engine {

std::optional<util::Image> read_framebuffer(unsigned framebuffer, int width, int height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  // An error left by earlier calls would otherwise make the glGetError check below reject a good
  // read.
  drop_gl_errors();
  GLint previous = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  if (glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
    return std::nullopt;
  }
  util::Image image(width, height, 4);
  const std::span<std::uint8_t> pixels = image.samples8();
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  // Rows must land tightly packed: at an alignment of 8, a 3-pixel row of 12 bytes would be padded
  // to 16.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(framebuffer == 0 ? GL_BACK : GL_COLOR_ATTACHMENT0);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  const bool ok = glGetError() == GL_NO_ERROR;
  // Restored before the result is checked, so a failed read also leaves the caller's binding in
  // place.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
  if (!ok) return std::nullopt;
  // GL rows come bottom first.
  std::vector<std::uint8_t> swap(row);
  // With height 5 this swaps rows 0 and 4, then 1 and 3; the middle row stays.
  for (int y = 0; y < height / 2; ++y) {
    std::uint8_t* top = pixels.data() + row * static_cast<std::size_t>(y);
    std::uint8_t* bottom = pixels.data() + row * static_cast<std::size_t>(height - 1 - y);
    std::memcpy(swap.data(), top, row);
    std::memcpy(top, bottom, row);
    std::memcpy(bottom, swap.data(), row);
  }
  return image;
}

std::optional<util::Image> screenshot(const MainOutput& output) {
  return read_framebuffer(output.resolved_framebuffer(), output.width(), output.height());
}

bool save_screenshot(const MainOutput& output, const std::filesystem::path& path) {
  const auto image = screenshot(output);
  if (!image) return false;
  try {
    util::png_save(path, *image);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace engine
