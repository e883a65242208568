#pragma once
// The GL tests' offscreen main output: no window (SDL's offscreen driver needs no display)
// and, unless asked, no multisampling, so a pixel reads back exactly as it was drawn.
#include <gtest/gtest.h>

#include <glm/vec4.hpp>
#include <memory>
#include <optional>
#include <string>

#include "engine/core/config_pages.h"
#include "engine/gfx/output.h"
#include "engine/gfx/screenshot.h"
#include "engine/scene/geom.h"
#include "util/image.h"

namespace testsupport {

// An offscreen main output of `width` x `height` pixels; `samples` above 0 asks for a
// multisampled framebuffer (the output falls back to none when that fails).
inline std::unique_ptr<engine::MainOutput> open_offscreen(int width, int height, int samples = 0) {
  engine::ConfigPages pages;
  pages.load_page("offscreen", "win-size " + std::to_string(width) + " " + std::to_string(height) +
                                   "\nwindow-type offscreen\nframebuffer-multisample " +
                                   std::to_string(samples > 0 ? 1 : 0) + "\nmultisamples " +
                                   std::to_string(samples));
  return std::make_unique<engine::MainOutput>(pages);
}

// Renders one frame and reads the window back; empty when the readback failed.
inline std::optional<util::Image> shoot(engine::MainOutput& out) {
  out.render_frame();
  return engine::screenshot(out);
}

// A pixel of a read-back frame, x from the left and y from the top, each channel 0..255.
inline glm::ivec4 rgba_at(const util::Image& shot, int x, int y) {
  return {static_cast<int>(shot.at(x, y, 0)), static_cast<int>(shot.at(x, y, 1)),
          static_cast<int>(shot.at(x, y, 2)), static_cast<int>(shot.at(x, y, 3))};
}

// A read-back pixel's colour, each channel within `tol` of the one wanted.
inline void expect_rgb(const glm::ivec4& got, int red, int green, int blue, int tol = 3) {
  EXPECT_NEAR(got.r, red, tol);
  EXPECT_NEAR(got.g, green, tol);
  EXPECT_NEAR(got.b, blue, tol);
}

// One array of rows, each a point and a float colour: seven floats a row.
inline std::shared_ptr<const engine::VertexFormat> point_colour_format() {
  using engine::ColumnContents;
  using engine::NumericType;
  return engine::VertexFormat::make(
      {engine::VertexArrayFormat()
           .add_column("vertex", 3, NumericType::float32, ColumnContents::point)
           .add_column("color", 4, NumericType::float32, ColumnContents::color)});
}

}  // namespace testsupport
