#pragma once

#include <cmath>
#include <glm/glm.hpp>

#include "engine/scene/node_path.h"

namespace engine {

// A rectangle of an output that a camera draws into. Regions draw in ascending sort.
struct DisplayRegion {
  NodePath camera;
  int sort = 0;
  bool active = true;
  // Left, right, bottom, top as fractions of the output.
  glm::vec4 dimensions{0.0f, 1.0f, 0.0f, 1.0f};
  bool clear_color_active = false;
  glm::vec4 clear_color{0.0f, 0.0f, 0.0f, 1.0f};
  bool clear_depth_active = false;
  // The window-space depth range the region's geometry maps to (the held-item view uses 0..0.05).
  float depth_near = 0.0f;
  float depth_far = 1.0f;
  // Keeps a perspective lens's aspect ratio at the region's pixel aspect.
  bool auto_aspect = true;

  // Its rectangle on an output of this size, in pixels: x, y, width, height.
  glm::ivec4 pixels(int out_w, int out_h) const {
    const int x = static_cast<int>(std::lround(dimensions.x * out_w));
    const int y = static_cast<int>(std::lround(dimensions.z * out_h));
    return {x, y, static_cast<int>(std::lround(dimensions.y * out_w)) - x,
            static_cast<int>(std::lround(dimensions.w * out_h)) - y};
  }
  void set_depth_range(float near_value, float far_value) {
    depth_near = near_value;
    depth_far = far_value;
  }
  void set_clear_color(const glm::vec4& c) {
    clear_color = c;
    clear_color_active = true;
  }
};

}  // namespace engine
