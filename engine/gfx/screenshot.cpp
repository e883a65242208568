#include "engine/gfx/screenshot.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>

#include "engine/gfx/output.h"

namespace engine {

std::optional<ScreenImage> read_framebuffer(unsigned framebuffer, int width, int height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  while (glGetError() != GL_NO_ERROR) {
  }
  GLint previous = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  if (glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
    return std::nullopt;
  }
  ScreenImage image;
  image.width = width;
  image.height = height;
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  image.rgba.resize(row * static_cast<std::size_t>(height));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(framebuffer == 0 ? GL_BACK : GL_COLOR_ATTACHMENT0);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
  const bool ok = glGetError() == GL_NO_ERROR;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
  if (!ok) return std::nullopt;
  // GL rows come bottom first.
  std::vector<std::uint8_t> swap(row);
  for (int y = 0; y < height / 2; ++y) {
    std::uint8_t* top = image.rgba.data() + row * static_cast<std::size_t>(y);
    std::uint8_t* bottom = image.rgba.data() + row * static_cast<std::size_t>(height - 1 - y);
    std::memcpy(swap.data(), top, row);
    std::memcpy(top, bottom, row);
    std::memcpy(bottom, swap.data(), row);
  }
  return image;
}

std::optional<ScreenImage> screenshot(const MainOutput& output) {
  return read_framebuffer(output.resolved_framebuffer(), output.width(), output.height());
}

}  // namespace engine
